// The ways into the parser for the rest of the engine: each takes a whole
// text, refuses one that spans cannot address, parses it with the settings
// that suit its callers, insists that nothing follows, and returns the
// engine's invalid-query error carrying the rendered syntax error.
#pragma once

#include <string_view>

#include "engine/err/engine_error.h"
#include "engine/syn/rendered_error.h"

namespace qlr::engine::sql {
class Value;
class Datetime;
class Duration;
struct Thing;
struct Kind;
struct Query;
struct Block;
struct Idiom;
}  // namespace qlr::engine::sql

namespace qlr::engine::syn {

// Inert data: numbers, durations, strands, arrays, objects and record ids;
// nothing is ever evaluated.
[[nodiscard]] EngineResult<sql::Value> json(std::string_view text);
// An expression, with legacy strands re-read as record ids, datetimes and
// uuids.
[[nodiscard]] EngineResult<sql::Value> value_legacy_strand(std::string_view text);
[[nodiscard]] EngineResult<sql::Thing> thing(std::string_view text);
// A record id whose key may be a range.
[[nodiscard]] EngineResult<sql::Thing> thing_with_range(std::string_view text);
[[nodiscard]] EngineResult<sql::Kind> kind(std::string_view text);
// A bare datetime text: no quotes, no prefix, no surrounding whitespace.
[[nodiscard]] EngineResult<sql::Datetime> datetime(std::string_view text);
// A duration; whitespace around it is allowed.
[[nodiscard]] EngineResult<sql::Duration> duration(std::string_view text);

// The experimental features a session allows; each gates a statement form.
struct ExperimentalCapabilities {
  bool record_references = false;
  bool bearer_access = false;  // the ACCESS statement and DEFINE ACCESS ... TYPE BEARER
  bool define_api = false;
};

// A whole query: statements separated by any number of `;`.
[[nodiscard]] EngineResult<sql::Query> parse_with_capabilities(std::string_view text,
                                                               ExperimentalCapabilities caps);
// As parse_with_capabilities with no experimental feature allowed.
[[nodiscard]] EngineResult<sql::Query> parse(std::string_view text);
// A braced block of entries: `{ ... }`.
[[nodiscard]] EngineResult<sql::Block> block(std::string_view text);
[[nodiscard]] EngineResult<sql::Idiom> idiom(std::string_view text);

// A parse failure of the statement stream as the entries' InvalidQuery.
[[nodiscard]] EngineError invalid_query_error(RenderedError error);
// The rendered error inside an InvalidQuery error; nullptr for any other.
[[nodiscard]] const RenderedError* rendered_error_of(const EngineError& error);

}  // namespace qlr::engine::syn
