// Bridges values and EngineError: values carried in error fields, the
// common constructors, and the Return value taken back out.
#pragma once

#include <string>
#include <string_view>

#include "engine/err/engine_error.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

// A value inside an error; renders as its query-language text.
class ValueObject final : public ErrorObject {
 public:
  explicit ValueObject(Value v) : value_(std::move(v)) {}
  [[nodiscard]] const Value& value() const { return value_; }
  [[nodiscard]] std::string text() const override;
  [[nodiscard]] std::string debug() const override;

 private:
  Value value_;
};

[[nodiscard]] ErrorObjectPtr error_object(Value v);
// The value of a value field ("from" of ConvertTo, "value" of Return ...).
[[nodiscard]] const Value* error_value(const EngineError& e, std::string_view field);

[[nodiscard]] EngineError convert_to_error(Value from, std::string into);
[[nodiscard]] EngineError coerce_to_error(Value from, std::string into);
// TryFrom: the value's text and the target name.
[[nodiscard]] EngineError try_from_error(const Value& v, std::string_view target);
[[nodiscard]] EngineError return_error(Value v);
[[nodiscard]] EngineError id_invalid_error(std::string value_text);

// For built-in functions that take no arguments.
[[nodiscard]] Result<void, EngineError> check_no_arguments(std::string_view name, Array args);

// Text from outside input may not hold NUL: it would end keys early and make
// distinct texts collide. Fails with "contained NUL byte".
[[nodiscard]] Result<void, EngineError> check_text(std::string_view text);
[[nodiscard]] Result<Value, EngineError> make_strand(std::string text);

}  // namespace qlr::engine::sql
