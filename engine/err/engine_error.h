// EngineError: the one error type of the embedded engine, a closed set of
// variants with fixed English messages (engine_error.def). Besides failures
// it carries control flow (Break, Continue, Return, Ignore, RetryWithId) up
// through the evaluator, which turns those back into values.
//
// This layer sits below the value model, so engine objects carried in
// fields (values, record ids, idioms, nested errors) travel as ErrorObject:
// the layer that defines them wraps them and renders them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/result.h"

namespace qlr::engine {

enum class ErrorCode : uint16_t {
#define QLR_ENGINE_ERROR(name, fields, message) name,
#include "engine/err/engine_error.def"
#undef QLR_ENGINE_ERROR
};

// An engine object carried by an error; text() is its form in messages.
class ErrorObject {
 public:
  virtual ~ErrorObject();
  [[nodiscard]] virtual std::string text() const = 0;
  [[nodiscard]] virtual std::string debug() const = 0;
};

using ErrorObjectPtr = std::shared_ptr<const ErrorObject>;
using ErrorField = std::variant<std::string, uint64_t, double, bool, ErrorObjectPtr>;

class EngineError {
 public:
  // Fields in the order of the variant's field list; the count must match.
  EngineError(ErrorCode code, std::vector<ErrorField> fields = {});

  template <class... A>
  [[nodiscard]] static EngineError make(ErrorCode code, A&&... args) {
    std::vector<ErrorField> fields;
    fields.reserve(sizeof...(A));
    (fields.push_back(to_field(std::forward<A>(args))), ...);
    return EngineError(code, std::move(fields));
  }

  [[nodiscard]] ErrorCode code() const { return code_; }
  [[nodiscard]] bool is(ErrorCode c) const { return code_ == c; }
  // The variant's name ("Ignore", "ConvertTo" ...).
  [[nodiscard]] std::string_view name() const;
  // The fixed message with its arguments.
  [[nodiscard]] std::string message() const;
  // Name alone, Name(positional, ...) or Name { field: value, ... }.
  [[nodiscard]] std::string debug() const;

  [[nodiscard]] const std::vector<ErrorField>& fields() const { return fields_; }
  // A field by its name in the variant's list (positional: "0", "1" ...).
  [[nodiscard]] const ErrorField* field(std::string_view name) const;
  [[nodiscard]] const ErrorObject* object(std::string_view name) const;
  [[nodiscard]] const std::string* text(std::string_view name) const;

  [[nodiscard]] bool is_control_flow() const {
    return code_ == ErrorCode::Ignore || code_ == ErrorCode::Break || code_ == ErrorCode::Continue ||
           code_ == ErrorCode::Return || code_ == ErrorCode::RetryWithId;
  }

  // Table introspection, for tests and tools.
  [[nodiscard]] static size_t variant_count();
  [[nodiscard]] static std::string_view field_spec(ErrorCode code);
  [[nodiscard]] static std::string_view message_template(ErrorCode code);

 private:
  static ErrorField to_field(std::string s) { return ErrorField(std::move(s)); }
  static ErrorField to_field(std::string_view s) { return ErrorField(std::string(s)); }
  static ErrorField to_field(const char* s) { return ErrorField(std::string(s)); }
  static ErrorField to_field(bool b) { return ErrorField(b); }
  static ErrorField to_field(double d) { return ErrorField(d); }
  static ErrorField to_field(ErrorObjectPtr p) { return ErrorField(std::move(p)); }
  template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
  static ErrorField to_field(T v) {
    return ErrorField(static_cast<uint64_t>(v));
  }

  ErrorCode code_;
  std::vector<ErrorField> fields_;
};

template <class T>
using EngineResult = Result<T, EngineError>;

// Text in its debug form: double quotes, with backslash, double quote and
// control characters escaped.
[[nodiscard]] std::string debug_quote(std::string_view text);

}  // namespace qlr::engine
