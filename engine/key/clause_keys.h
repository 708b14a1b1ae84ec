// Key forms of the syntax trees that values and the data statements hold:
// idioms and their parts, graph steps, blocks, subqueries, closures, edge
// sets, record references, queries, the data clause and the statements
// SELECT, CREATE, UPDATE, UPSERT, DELETE, INSERT, RELATE and FOR.
//
// Every enum is its u32 BE variant index then its payload, every record
// its members in declaration order (an optional one behind its option tag),
// every list its elements then 0x01. A list element that would begin with
// 0x01 (an empty idiom, an empty VALUES row, a reference naming its table)
// could not be told from the list end and is refused.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/key/codec.h"

namespace qlr::engine::sql {
struct Idiom;
struct Block;
struct Edges;
struct Subquery;
struct Query;
struct Closure;
struct Refs;
struct Data;
struct Kind;
struct Statement;
enum class StatementKind : uint8_t;
}  // namespace qlr::engine::sql

namespace qlr::engine::key {

// An idiom: its parts, then 0x01.
[[nodiscard]] EncodeResult<void> encode_idiom(Encoder& e, const sql::Idiom& i);
[[nodiscard]] DecodeResult<sql::Idiom> decode_idiom(Reader& r);
// The idiom writer that kinds take for a References path.
[[nodiscard]] Result<void, std::string> idiom_key_writer(const sql::Idiom& i, std::vector<uint8_t>& out);
// A kind in its key form, References paths included.
[[nodiscard]] EncodeResult<void> encode_kind(Encoder& e, const sql::Kind& k);

// A block (and a future's block): its entries, then 0x01; an entry is its
// index, then its value or its statement's record.
[[nodiscard]] EncodeResult<void> encode_block(Encoder& e, const sql::Block& b);
[[nodiscard]] DecodeResult<sql::Block> decode_block(Reader& r);

[[nodiscard]] EncodeResult<void> encode_subquery(Encoder& e, const sql::Subquery& s);
[[nodiscard]] DecodeResult<sql::Subquery> decode_subquery(Reader& r);

// The direction, the record id, then the edge tables.
[[nodiscard]] EncodeResult<void> encode_edges(Encoder& e, const sql::Edges& x);
[[nodiscard]] DecodeResult<sql::Edges> decode_edges(Reader& r);

// The statements (each with its index), then 0x01.
[[nodiscard]] EncodeResult<void> encode_query(Encoder& e, const sql::Query& q);
[[nodiscard]] DecodeResult<sql::Query> decode_query(Reader& r);

// The (name, kind) parameters, then 0x01; the optional return kind; the body.
[[nodiscard]] EncodeResult<void> encode_closure(Encoder& e, const sql::Closure& c);
[[nodiscard]] DecodeResult<sql::Closure> decode_closure(Reader& r);

// The (optional table, optional path) pairs, then 0x01.
[[nodiscard]] EncodeResult<void> encode_refs(Encoder& e, const sql::Refs& x);
[[nodiscard]] DecodeResult<sql::Refs> decode_refs(Reader& r);

[[nodiscard]] EncodeResult<void> encode_data(Encoder& e, const sql::Data& d);
[[nodiscard]] DecodeResult<sql::Data> decode_data(Reader& r);

// The record of a SELECT, CREATE, UPDATE, UPSERT, DELETE, INSERT, RELATE or
// FOR statement, without the statement's index.
[[nodiscard]] EncodeResult<void> encode_data_statement(Encoder& e, const sql::Statement& s);
[[nodiscard]] DecodeResult<sql::Statement> decode_data_statement(Reader& r, sql::StatementKind k);

}  // namespace qlr::engine::key
