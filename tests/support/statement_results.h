// Runs a query text and gives each statement's result as VeldrinQL text, a
// failed one as "ERR <message>" (a text that fails as a whole gives that one
// line): the form engine tests compare against.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dbs/session.h"
#include "engine/exe/query.h"
#include "engine/kvs/datastore.h"
#include "engine/sql/value/value.h"

namespace qlr::test {

inline std::vector<std::string> statement_results(const engine::kvs::KvDatastore& ds, std::string_view text,
                                                  const engine::dbs::Session& session) {
  auto r = engine::exe::execute(ds, text, session, std::nullopt);
  if (!r) return {"ERR " + r.error().message()};
  std::vector<std::string> out;
  for (const auto& x : *r) out.push_back(x.result ? x.result->to_sql() : "ERR " + x.result.error().message());
  return out;
}

// The same, one line per statement.
inline std::string statement_results_text(const engine::kvs::KvDatastore& ds, std::string_view text,
                                          const engine::dbs::Session& session) {
  std::string out;
  for (const auto& line : statement_results(ds, text, session)) out += line + "\n";
  return out;
}

}  // namespace qlr::test
