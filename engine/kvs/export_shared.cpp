#include "engine/kvs/export_shared.h"

#include <algorithm>

#include "engine/kvs/transaction.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/syntax/api_definition.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/text/escape.h"
#include "engine/sql/text/pretty.h"
#include "engine/sql/text/render_line_breaks.h"
#include "engine/sql/value/node_ops.h"

namespace qlr::engine::kvs {

namespace {

sql::DefineApiStatement export_api_statement(const sql::ApiDefinition& api) {
  sql::DefineApiStatement s;
  s.path = sql::Value::strand(sql::path_text(api.path));
  s.actions = api.actions;
  s.fallback = api.fallback;
  s.config = api.config;
  return s;
}

bool export_field_made_by_another(const sql::DefineTableStatement& tb, const sql::DefineFieldStatement& f) {
  std::string name;
  sql::SqlWriter w(name, false);
  node_fmt(f.name, w);
  const bool relation_end = tb.kind.kind == sql::TableType::Kind::Relation && (name == "in" || name == "out");
  return relation_end || name.ends_with("[*]");
}

}  // namespace

bool export_held_back(const std::vector<std::string>& held, std::string_view name) {
  return std::find(held.begin(), held.end(), name) != held.end();
}

std::vector<sql::DefineIndexStatement> export_held_in_background(const std::vector<sql::DefineIndexStatement>& indexes,
                                                                 const std::vector<std::string>& held) {
  std::vector<sql::DefineIndexStatement> out;
  for (const auto& ix : indexes) {
    if (!export_held_back(held, ix.name)) continue;
    sql::DefineIndexStatement background = ix;
    background.concurrently = true;
    out.push_back(std::move(background));
  }
  return out;
}

EngineResult<std::vector<std::string>> export_unbuildable_indexes(KvTransaction& tx, std::string_view ns,
                                                                 std::string_view db, std::string_view tb) {
  std::vector<std::string> out;
  auto indexes = QLR_TRY(tx.all_tb_indexes(ns, db, tb));
  if (std::ranges::none_of(*indexes, [](const auto& ix) { return ix.index.kind == sql::Index::Kind::Search; }))
    return out;
  auto analyzers = QLR_TRY(tx.all_db_analyzers(ns, db));
  for (const auto& ix : *indexes) {
    if (ix.index.kind != sql::Index::Kind::Search) continue;
    const auto az = std::ranges::find(*analyzers, ix.index.search.az, &sql::DefineAnalyzerStatement::name);
    bool buildable = az != analyzers->end();
    if (buildable && az->function) {
      auto functions = QLR_TRY(tx.all_db_functions(ns, db));
      buildable = std::ranges::find(*functions, *az->function, &sql::DefineFunctionStatement::name) != functions->end();
    }
    if (!buildable) out.push_back(ix.name);
  }
  return out;
}

sql::DefineFieldStatement export_field_as_written(const sql::DefineTableStatement& tb,
                                                  const sql::DefineFieldStatement& f) {
  sql::DefineFieldStatement written = f;
  if (export_field_made_by_another(tb, f)) written.overwrite = true;
  return written;
}

std::string export_title_name(std::string_view tb) {
  std::string name;
  {
    const sql::ReadableNames readable;
    name = sql::escape_ident(tb);
  }
  std::string out;
  sql::StringSink sink(out);
  sql::LineBreakEscaper escaper(sink);
  (void)escaper.write_str(name);
  return out;
}

EngineResult<std::vector<sql::DefineApiStatement>> export_api_statements(KvTransaction& tx, std::string_view ns,
                                                                         std::string_view db) {
  std::vector<sql::DefineApiStatement> apis;
  for (const auto& api : *QLR_TRY(tx.all_db_apis(ns, db))) apis.push_back(export_api_statement(api));
  return apis;
}

}  // namespace qlr::engine::kvs
