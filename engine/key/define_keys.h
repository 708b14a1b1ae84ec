// Key forms of the DEFINE records of the kinds FUNCTION, ANALYZER, TABLE,
// EVENT, FIELD, INDEX, USER, ACCESS, CONFIG and API, of the session
// authentication of a LIVE statement, and of the access, API and index
// types they hold: members in declaration order, each union by its u32 BE
// variant index ("variant index 0 <= i < N" past the end), an optional
// member behind its option tag, a list ended by 0x01, durations as seconds
// (u64) then nanoseconds (u32).
//
// Idioms and blocks (the name of DEFINE FIELD, the columns of DEFINE INDEX,
// the body of DEFINE FUNCTION, a view's GROUP BY and a field alias) take the
// key form of the value they would be, without its variant index.
#pragma once

#include <cstdint>

#include "engine/key/codec.h"

namespace qlr::engine::sql {
class Level;
struct Auth;
struct AuthLimit;
struct ApiAction;
struct ApiConfig;
struct DefineStatement;
struct Filter;
struct Index;
struct Resource;
struct ResourceKind;
}  // namespace qlr::engine::sql

namespace qlr::engine::key {

// The DefineStatement index, then the record (every kind but NAMESPACE,
// DATABASE, PARAM and MODEL, which syntax_keys.cpp writes).
[[nodiscard]] EncodeResult<void> encode_define_record(Encoder& e, const sql::DefineStatement& d);
// The record of DefineStatement variant `index`, the index already read.
[[nodiscard]] DecodeResult<sql::DefineStatement> decode_define_record(Reader& r, uint32_t index);

// Auth is its actor: the resource (id, kind, level), then the roles.
[[nodiscard]] EncodeResult<void> encode_auth(Encoder& e, const sql::Auth& a);
[[nodiscard]] DecodeResult<sql::Auth> decode_auth(Reader& r);

[[nodiscard]] EncodeResult<void> encode_level(Encoder& e, const sql::Level& l);
[[nodiscard]] DecodeResult<sql::Level> decode_level(Reader& r);
// Config is followed by its ConfigKind index.
void encode_resource_kind(Encoder& e, const sql::ResourceKind& k);
[[nodiscard]] DecodeResult<sql::ResourceKind> decode_resource_kind(Reader& r);
[[nodiscard]] EncodeResult<void> encode_resource(Encoder& e, const sql::Resource& res);
[[nodiscard]] DecodeResult<sql::Resource> decode_resource(Reader& r);
[[nodiscard]] EncodeResult<void> encode_auth_limit(Encoder& e, const sql::AuthLimit& a);
[[nodiscard]] DecodeResult<sql::AuthLimit> decode_auth_limit(Reader& r);

[[nodiscard]] EncodeResult<void> encode_api_action(Encoder& e, const sql::ApiAction& a);
[[nodiscard]] DecodeResult<sql::ApiAction> decode_api_action(Reader& r);
[[nodiscard]] EncodeResult<void> encode_api_config(Encoder& e, const sql::ApiConfig& a);
[[nodiscard]] DecodeResult<sql::ApiConfig> decode_api_config(Reader& r);

[[nodiscard]] EncodeResult<void> encode_index_kind(Encoder& e, const sql::Index& i);
[[nodiscard]] DecodeResult<sql::Index> decode_index_kind(Reader& r);
[[nodiscard]] EncodeResult<void> encode_filter(Encoder& e, const sql::Filter& f);
[[nodiscard]] DecodeResult<sql::Filter> decode_filter(Reader& r);

}  // namespace qlr::engine::key
