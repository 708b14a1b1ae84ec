#include "engine/api/body_decode.h"

#include <string_view>

#include "engine/api/cbor_value.h"
#include "engine/api/msgpack_value.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/syn/entry.h"

namespace qlr::engine::api {
namespace {

std::string_view as_chars(std::span<const uint8_t> body) {
  return {reinterpret_cast<const char*>(body.data()), body.size()};
}

}  // namespace

Result<sql::Value, BodyDecodeError> cbor_bytes_to_value(std::span<const uint8_t> body) {
  auto item = read_cbor_item(body);
  if (!item) return fail(BodyDecodeError::parse());
  auto v = value_try_from_cbor(std::move(*item));
  if (!v) return fail(BodyDecodeError::conversion(std::move(v.error())));
  return std::move(*v);
}

Result<sql::Value, BodyDecodeError> msgpack_bytes_to_value(std::span<const uint8_t> body) {
  auto item = read_msgpack_item(body);
  if (!item) return fail(BodyDecodeError::parse());
  auto v = value_try_from_msgpack(std::move(*item));
  if (!v) return fail(BodyDecodeError::conversion(std::move(v.error())));
  return std::move(*v);
}

Result<sql::Value, BodyDecodeError> revisioned_bytes_to_value(std::span<const uint8_t> body) {
  auto v = sql::decode_stored_record<sql::Value>(as_chars(body));
  if (!v) return fail(BodyDecodeError::parse());
  return std::move(*v);
}

Result<sql::Value, BodyDecodeError> json_bytes_to_value(std::span<const uint8_t> body) {
  auto v = syn::json(as_chars(body));
  if (!v) return fail(BodyDecodeError::parse());
  return std::move(*v);
}

Result<sql::Value, BodyDecodeError> decode_body(BodyFormat format, std::span<const uint8_t> body) {
  switch (format) {
    case BodyFormat::Json: return json_bytes_to_value(body);
    case BodyFormat::Cbor: return cbor_bytes_to_value(body);
    case BodyFormat::MessagePack: return msgpack_bytes_to_value(body);
    case BodyFormat::Veldrindb: return revisioned_bytes_to_value(body);
  }
  return fail(BodyDecodeError::parse());
}

}  // namespace qlr::engine::api
