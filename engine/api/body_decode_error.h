// The failure of a request-body decoder. The API layer reports both kinds to
// the client as BodyDecodeFailure and never shows the message; it is kept
// for logs and tests.
#pragma once

#include <cstdint>
#include <string>

namespace qlr::engine::api {

struct BodyDecodeError {
  enum class Kind : uint8_t {
    Parse,    // the bytes are not one well-formed item of their format
    Message,  // the item did not convert to a value; `message` says why
  };

  Kind kind = Kind::Parse;
  std::string message;

  [[nodiscard]] static BodyDecodeError parse() { return {Kind::Parse, {}}; }
  [[nodiscard]] static BodyDecodeError conversion(std::string text) { return {Kind::Message, std::move(text)}; }

  friend bool operator==(const BodyDecodeError&, const BodyDecodeError&) = default;
};

}  // namespace qlr::engine::api
