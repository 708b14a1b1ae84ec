// Reading back the key forms that the syntax types write themselves
// (Kind::serialize_key, Operator::serialize_key ...): the same fields in
// the same order, each union by its u32 BE variant index, refused with
// "invalid value: integer `N`, expected variant index 0 <= i < M" when the
// index is out of range.
#pragma once

#include <cstdint>

#include "engine/key/codec.h"

namespace qlr::engine::sql {
struct Kind;
struct Literal;
struct Operator;
struct Distance;
struct Base;
struct TableType;
struct JwtAccess;
struct BearerAccess;
struct AccessType;
struct With;
enum class Dir : uint8_t;
}  // namespace qlr::engine::sql

namespace qlr::engine::key {

// The tag, then: the table or geometry names ended by 0x01 (Record,
// Geometry); the one inner kind (Option); the members ended by 0x01
// (Either); the element kind and an optional u64 maximum (Set, Array);
// optional arguments and an optional return kind (Function); the literal;
// an optional table and an optional path idiom (References).
[[nodiscard]] DecodeResult<sql::Kind> decode_kind(Reader& r);
[[nodiscard]] DecodeResult<sql::Literal> decode_literal(Reader& r);

// The tag, then the optional reference byte (Matches), k and the optional
// distance (Knn), or k and ef (Ann).
[[nodiscard]] DecodeResult<sql::Operator> decode_operator(Reader& r);
// The kind, then the order of Minkowski as a Number.
[[nodiscard]] DecodeResult<sql::Distance> decode_distance(Reader& r);
[[nodiscard]] DecodeResult<sql::Dir> decode_dir(Reader& r);
// The level, then the scope name of Sc.
[[nodiscard]] DecodeResult<sql::Base> decode_base(Reader& r);
// The table type, then for Relation: optional IN kind, optional OUT kind,
// the ENFORCED flag.
[[nodiscard]] DecodeResult<sql::TableType> decode_table_type(Reader& r);

// The index hint: NoIndex, or Index and its index names ended by 0x01.
[[nodiscard]] DecodeResult<sql::With> decode_with(Reader& r);

// Access methods; the SIGNUP and SIGNIN values of record access are read
// with the value key form.
[[nodiscard]] DecodeResult<sql::JwtAccess> decode_jwt_access(Reader& r);
[[nodiscard]] DecodeResult<sql::BearerAccess> decode_bearer_access(Reader& r);
[[nodiscard]] DecodeResult<sql::AccessType> decode_access_type(Reader& r);

}  // namespace qlr::engine::key
