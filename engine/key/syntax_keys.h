// Key forms of the small syntax types that definitions and values carry:
// permissions, RETURN clauses, full-text scoring, stemming languages and
// the statements a value can hold without clauses. Each is its variant
// index (u32 BE), then its payload; decoding gives the index message
// ("variant index 0 <= i < N") for an index out of range.
#pragma once

#include "engine/key/codec.h"

namespace qlr::engine::sql {
struct Permission;
struct Permissions;
struct Output;
struct Scoring;
struct Statement;
struct Fields;
enum class Language : uint8_t;
enum class StatementKind : uint8_t;
}  // namespace qlr::engine::sql

namespace qlr::engine::key {

[[nodiscard]] EncodeResult<void> encode_permission(Encoder& e, const sql::Permission& p);
[[nodiscard]] DecodeResult<sql::Permission> decode_permission(Reader& r);
// The four permissions in a row (select, create, update, delete).
[[nodiscard]] EncodeResult<void> encode_permissions(Encoder& e, const sql::Permissions& p);
[[nodiscard]] DecodeResult<sql::Permissions> decode_permissions(Reader& r);

// Fields: each field (All 0; Single 1, its value, its optional alias
// idiom), the list end 0x01, then the VALUE flag.
[[nodiscard]] EncodeResult<void> encode_fields(Encoder& e, const sql::Fields& f);
[[nodiscard]] DecodeResult<sql::Fields> decode_fields(Reader& r);

[[nodiscard]] EncodeResult<void> encode_output(Encoder& e, const sql::Output& o);
[[nodiscard]] DecodeResult<sql::Output> decode_output(Reader& r);

// Bm: k1 then b as order-preserving 32-bit floats.
void encode_scoring(Encoder& e, const sql::Scoring& s);
[[nodiscard]] DecodeResult<sql::Scoring> decode_scoring(Reader& r);

void encode_language(Encoder& e, sql::Language l);
[[nodiscard]] DecodeResult<sql::Language> decode_language(Reader& r);

// The statement's index, then its record with the members in order (an
// optional one behind its option tag, a list ended by 0x01), an enum
// statement (INFO, ANALYZE, REBUILD, REMOVE, ALTER, ACCESS, DEFINE) first
// writing its own index: a Value's key form; nothing for BEGIN, BREAK,
// CONTINUE, CANCEL and COMMIT; SLEEP's seconds (u64) and nanoseconds (u32).
// The data statements and FOR are written by clause_keys.h, the DEFINE
// kinds other than NAMESPACE, DATABASE, PARAM and MODEL and a LIVE
// statement's session authentication by define_keys.h.
[[nodiscard]] EncodeResult<void> encode_statement(Encoder& e, const sql::Statement& s);
[[nodiscard]] DecodeResult<sql::Statement> decode_statement(Reader& r);

// The statement's record alone, without its index: what block entries and
// subqueries hold after their own index.
[[nodiscard]] EncodeResult<void> encode_statement_payload(Encoder& e, const sql::Statement& s);
[[nodiscard]] DecodeResult<sql::Statement> decode_statement_payload(Reader& r, sql::StatementKind k);

}  // namespace qlr::engine::key
