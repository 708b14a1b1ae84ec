// Request bodies into engine values: the one entry the API invocation calls,
// and the per-format decoders behind it.
//
//   auto v = api::decode_body(api::BodyFormat::Cbor, body);
//   if (!v) return fail(ApiError::body_decode_failure());
//
// Bodies come from outside: every malformed body gives a BodyDecodeError,
// memory is spent only on what the body holds (never on a length it merely
// declares), and nesting is bounded per format (CBOR 256, MessagePack 1024,
// the stored format its reader's own limit). Only the first item of a body
// is read; bytes after it are ignored.
#pragma once

#include <cstdint>
#include <span>

#include "engine/api/body_decode_error.h"
#include "engine/api/body_format.h"
#include "engine/sql/value/value.h"
#include "platform/result.h"

namespace qlr::engine::api {

[[nodiscard]] Result<sql::Value, BodyDecodeError> decode_body(BodyFormat format,
                                                              std::span<const uint8_t> body);

// RFC 8949 items with the engine's tag assignment.
[[nodiscard]] Result<sql::Value, BodyDecodeError> cbor_bytes_to_value(std::span<const uint8_t> body);
// MessagePack values with the engine's extension types 1 to 6.
[[nodiscard]] Result<sql::Value, BodyDecodeError> msgpack_bytes_to_value(std::span<const uint8_t> body);
// One value in the stored record format: revision, variant index, fields.
[[nodiscard]] Result<sql::Value, BodyDecodeError> revisioned_bytes_to_value(std::span<const uint8_t> body);
// Inert JSON data, as the query language reads it.
[[nodiscard]] Result<sql::Value, BodyDecodeError> json_bytes_to_value(std::span<const uint8_t> body);

}  // namespace qlr::engine::api
