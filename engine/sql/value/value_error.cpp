/*
 * Wraps a Value in a shared ErrorObject so that an EngineError can carry it, and unwraps it again
 * by field name. The conversion, coercion and return errors take the value in whole, while
 * try_from_error and id_invalid_error carry text only. The two checks report through Result, and
 * make_strand builds its strand only after the NUL check has passed.
 */
#include "engine/sql/value/value_error.h"

namespace qlr::engine::sql {

std::string ValueObject::text() const { return value_.to_sql(); }
std::string ValueObject::debug() const { return value_.to_sql(); }

ErrorObjectPtr error_object(Value v) { return std::make_shared<ValueObject>(std::move(v)); }

const Value* error_value(const EngineError& e, std::string_view field) {
  // The cast yields nullptr when the object is absent or of another type, so callers must test the
  // result. The pointer leads into the object the error holds and must not outlive it.
  const auto* obj = dynamic_cast<const ValueObject*>(e.object(field));
  return obj ? &obj->value() : nullptr;
}

EngineError convert_to_error(Value from, std::string into) {
  return EngineError::make(ErrorCode::ConvertTo, error_object(std::move(from)), std::move(into));
}

EngineError coerce_to_error(Value from, std::string into) {
  return EngineError::make(ErrorCode::CoerceTo, error_object(std::move(from)), std::move(into));
}

EngineError try_from_error(const Value& v, std::string_view target) {
  return EngineError::make(ErrorCode::TryFrom, v.to_sql(), target);
}

EngineError return_error(Value v) { return EngineError::make(ErrorCode::Return, error_object(std::move(v))); }

EngineError id_invalid_error(std::string value_text) {
  return EngineError::make(ErrorCode::IdInvalid, std::move(value_text));
}

Result<void, EngineError> check_no_arguments(std::string_view name, Array args) {
  if (args.empty()) return {};
  return fail(EngineError::make(ErrorCode::InvalidArguments, name, "Expected no arguments."));
}

Result<void, EngineError> check_text(std::string_view text) {
  if (text.find('\0') != std::string_view::npos)
    return fail(EngineError::make(ErrorCode::Serialization, "contained NUL byte"));
  return {};
}

Result<Value, EngineError> make_strand(std::string text) {
  // Has to run first, since the next line moves the text away.
  QLR_TRY_VOID(check_text(text));
  return Value::strand(std::move(text));
}

}  // namespace qlr::engine::sql
