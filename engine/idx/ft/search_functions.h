// Bodies of the full-text built-ins search::analyze, search::score,
// search::highlight and search::offsets, routed here by the function
// dispatcher. Each takes its raw arguments and checks their count itself.
//
// score, highlight and offsets need the MATCHES condition of the running
// SELECT: the query planner registers a resolver (install_match_resolver)
// that finds, for a table and a match reference, the opened index and the
// query's terms. Without one, or outside such a SELECT, they give NONE.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/dbs/context.h"
#include "engine/err/engine_error.h"
#include "engine/idx/ft/ft_index.h"

namespace qlr::engine::sql {
class Value;
struct Idiom;
}  // namespace qlr::engine::sql

namespace qlr::engine::dbs {
struct Options;
}

namespace qlr::engine::eval {
struct Stk;
struct CursorDoc;
}  // namespace qlr::engine::eval

namespace qlr::engine::idx::ft {

[[nodiscard]] EngineResult<sql::Value> search_analyze(std::vector<sql::Value> args, eval::Stk& stk,
                                                      const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                      const eval::CursorDoc* doc);
[[nodiscard]] EngineResult<sql::Value> search_score(std::vector<sql::Value> args, eval::Stk& stk,
                                                    const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                    const eval::CursorDoc* doc);
[[nodiscard]] EngineResult<sql::Value> search_highlight(std::vector<sql::Value> args, eval::Stk& stk,
                                                        const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                        const eval::CursorDoc* doc);
[[nodiscard]] EngineResult<sql::Value> search_offsets(std::vector<sql::Value> args, eval::Stk& stk,
                                                      const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                      const eval::CursorDoc* doc);

// What a MATCHES condition of the running statement holds for one match
// reference: the index it opened, its query terms and their document sets.
struct MatchEntry {
  std::shared_ptr<FullTextIndex> index;
  std::vector<QueryTerm> terms;
  QueryDocs docs;  // one per term
  std::shared_ptr<const sql::Idiom> field;      // the indexed field, for highlights
  bool scoring = true;                          // BM25 index
};

// Finds the entry of `table` for match reference `ref` (already reduced to
// 8 bits) in the context's query executor; null when there is none.
using MatchResolver = std::shared_ptr<const MatchEntry> (*)(const dbs::Context& ctx, std::string_view table,
                                                            uint8_t ref);
void install_match_resolver(MatchResolver fn);

}  // namespace qlr::engine::idx::ft
