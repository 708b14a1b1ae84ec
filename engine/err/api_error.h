// Errors of the engine's API request handling, carried inside EngineError's
// ApiError variant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/err/engine_error.h"

namespace qlr::engine {

class ApiError final : public ErrorObject {
 public:
  enum class Kind : uint8_t {
    InvalidRequestBody,
    RequestBodyTooLarge,
    BodyDecodeFailure,
    BodyEncodeFailure,
    InvalidApiResponse,
    InvalidFormat,
    MissingFormat,
    Unreachable,
  };

  explicit ApiError(Kind kind, std::string text = {}, uint64_t size = 0)
      : kind_(kind), text_(std::move(text)), size_(size) {}

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] std::string text() const override;
  [[nodiscard]] std::string debug() const override;

 private:
  Kind kind_;
  std::string text_;  // InvalidApiResponse, Unreachable
  uint64_t size_;     // RequestBodyTooLarge: the maximum payload size
};

class IamError final : public ErrorObject {
 public:
  // An unrecognised role name.
  [[nodiscard]] static IamError invalid_role(std::string role);
  // The acting identity, the attempted action and the resource, as texts.
  [[nodiscard]] static IamError not_allowed(std::string actor, std::string action, std::string resource);

  [[nodiscard]] bool is_invalid_role() const { return role_.has_value(); }
  [[nodiscard]] std::string text() const override;
  [[nodiscard]] std::string debug() const override;

 private:
  IamError() = default;
  std::optional<std::string> role_;
  std::string actor_, action_, resource_;
};

// Byte count in its text form: the largest unit of b, kb, mb, gb, tb, pb
// (powers of 1024) that divides it exactly.
[[nodiscard]] std::string bytesize_text(uint64_t bytes);

}  // namespace qlr::engine
