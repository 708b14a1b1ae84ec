// Key forms of the engine's values: Value (a u32 BE variant index, then the
// payload), Number, Id, the range bounds, and the HNSW vector. The order of
// the encodings is the key order, which differs from the value order on
// purpose in places (every Int before every Float before every Decimal;
// decimals and datetimes by their texts).
//
// Casts and expressions are written with the key forms of their kinds and
// operators (value_key_syntax.h); idioms, blocks, futures, edges,
// subqueries, queries, closures and references with those of clause_keys.h.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/key/codec.h"

namespace qlr::platform {
class Uuid;
}  // namespace qlr::platform

namespace qlr::engine::sql {
using Uuid = platform::Uuid;
class Value;
class Number;
class Id;
struct IdRange;
class Datetime;
class Duration;
using Array = std::vector<Value>;
}  // namespace qlr::engine::sql

namespace qlr::engine::key {

[[nodiscard]] EncodeResult<void> encode_value(Encoder& e, const sql::Value& v);
[[nodiscard]] DecodeResult<sql::Value> decode_value(Reader& r);
// Steps over one value as decode_value reads it, without building it: the
// same bytes are consumed and the same inputs fail (with its error).
[[nodiscard]] DecodeResult<void> skip_value(Reader& r);

void encode_number(Encoder& e, const sql::Number& n);
[[nodiscard]] DecodeResult<sql::Number> decode_number(Reader& r);

// Seconds (u64) then nanoseconds (u32); a span past the largest duration
// is "overflow deserializing Duration".
[[nodiscard]] DecodeResult<sql::Duration> decode_duration(Reader& r);

// A uuid as its 16 raw bytes behind a byte count.
void encode_uuid(Encoder& e, const sql::Uuid& u);
[[nodiscard]] DecodeResult<sql::Uuid> decode_uuid(Reader& r);

[[nodiscard]] EncodeResult<void> encode_id(Encoder& e, const sql::Id& id);
[[nodiscard]] DecodeResult<sql::Id> decode_id(Reader& r);
// The two bounds of a record-id range, each its index then the id.
[[nodiscard]] EncodeResult<void> encode_id_range(Encoder& e, const sql::IdRange& rg);
[[nodiscard]] DecodeResult<sql::IdRange> decode_id_range(Reader& r);

// Each value in its key form, then 0x01 (the payload of an Array value and
// the value array of an index entry).
[[nodiscard]] EncodeResult<void> encode_values(Encoder& e, const sql::Array& values);
[[nodiscard]] DecodeResult<sql::Array> decode_values(Reader& r);

// The datetime's key text (RFC 3339 in UTC, 0/3/6/9 fraction digits, a sign
// and at least four digits for years outside 0..9999) and its parse.
[[nodiscard]] std::string datetime_key_text(const sql::Datetime& d);
[[nodiscard]] DecodeResult<sql::Datetime> parse_datetime_text(std::string_view text);

// Whole-buffer conveniences: a fresh vector, or the value read from the
// front of the bytes (trailing bytes ignored).
[[nodiscard]] EncodeResult<Bytes> value_key_bytes(const sql::Value& v);
[[nodiscard]] DecodeResult<sql::Value> value_from_key_bytes(const Bytes& b);

// The vector of an HNSW `!hv` key: element type, elements, 0x01. Elements
// are not escaped, so an element may begin with 0x01 and only the count
// tells where the list ends: decode_vector takes the index's dimension and
// refuses a key whose list does not end right after that many elements.
struct KeyVector {
  enum class Type : uint8_t { F64, F32, I64, I32, I16 };
  Type type = Type::F64;
  std::vector<double> f64;
  std::vector<float> f32;
  std::vector<int64_t> i64;
  std::vector<int32_t> i32;
  std::vector<int16_t> i16;
};
[[nodiscard]] EncodeResult<void> encode_vector(Encoder& e, const KeyVector& v);
[[nodiscard]] DecodeResult<KeyVector> decode_vector(Reader& r, size_t dimension);

}  // namespace qlr::engine::key
