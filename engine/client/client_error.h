// ClientError: the error of every engine-client operation. An engine failure
// travels up unchanged; the client layer's own failures are ApiErrors with
// fixed messages (api_error.def). Errors are plain owned values, moved from
// the engine's request threads to the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/sql/value/value.h"
#include "platform/result.h"

namespace qlr::engine::client {

struct QueryResponse;

// A Semantic Versioning 2.0.0 version.
struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre;    // dot-separated pre-release identifiers, empty when none
  std::string build;  // build metadata, empty when none

  // Fails on anything that is not major.minor.patch[-pre][+build].
  [[nodiscard]] static std::optional<SemVer> parse(std::string_view text);
  [[nodiscard]] std::string to_string() const;
  friend bool operator==(const SemVer&, const SemVer&) = default;
};

enum class ApiErrorKind : uint8_t {
#define QLR_API_ERROR(name, message) name,
#include "engine/client/api_error.def"
#undef QLR_API_ERROR
};

class ApiError {
 public:
  // The fields are rendered once, when the error is made.
  ApiError(ApiErrorKind kind, std::vector<std::string> args = {});

  [[nodiscard]] static ApiError message(std::string text) { return {ApiErrorKind::Message, {std::move(text)}}; }
  [[nodiscard]] static ApiError internal(std::string text) { return {ApiErrorKind::InternalError, {std::move(text)}}; }
  [[nodiscard]] static ApiError value_conversion(sql::Value value, std::string error);
  [[nodiscard]] static ApiError invalid_namespace_name(std::string_view name);
  [[nodiscard]] static ApiError invalid_database_name(std::string_view name);
  [[nodiscard]] static ApiError not_live_query(size_t index);
  [[nodiscard]] static ApiError duplicate_request_id(int64_t id);
  [[nodiscard]] static ApiError file_open(std::string path, std::string io_error);
  [[nodiscard]] static ApiError file_read(std::string path, std::string io_error);
  // Keeps the whole response so the caller can still recover every result.
  [[nodiscard]] static ApiError multiple_results(std::shared_ptr<QueryResponse> response);
  [[nodiscard]] static ApiError invalid_function_target(bool wildcard);

  [[nodiscard]] ApiErrorKind kind() const { return kind_; }
  [[nodiscard]] std::string message() const;
  [[nodiscard]] const std::vector<std::string>& args() const { return args_; }
  // The value of ValueConversion.
  [[nodiscard]] const std::optional<sql::Value>& value() const { return value_; }
  [[nodiscard]] const std::shared_ptr<QueryResponse>& response() const { return response_; }

 private:
  ApiErrorKind kind_;
  std::vector<std::string> args_;
  std::optional<sql::Value> value_;
  std::shared_ptr<QueryResponse> response_;
};

// The quoted form of a name in messages: "a\"b", with \t \r \n \0 escaped
// and other unprintable characters as \u{hex}.
[[nodiscard]] std::string quoted_name(std::string_view name);

class ClientError {
 public:
  ClientError(EngineError e) : e_(std::move(e)) {}
  ClientError(ApiError e) : e_(std::move(e)) {}

  [[nodiscard]] const EngineError* engine() const { return std::get_if<EngineError>(&e_); }
  [[nodiscard]] const ApiError* api() const { return std::get_if<ApiError>(&e_); }
  // The case's own message, nothing added.
  [[nodiscard]] std::string message() const;

 private:
  std::variant<EngineError, ApiError> e_;
};

template <class T>
using ClientResult = Result<T, ClientError>;

}  // namespace qlr::engine::client
