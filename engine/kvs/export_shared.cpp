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

sql::DefineFieldStatement export_field_as_written(const sql::DefineTableStatement& tb,
                                                  const sql::DefineFieldStatement& f) {
  sql::DefineFieldStatement written = f;
  if (export_field_made_by_another(tb, f)) written.overwrite = true;
  return written;
}

ExportFields export_fields_as_written(const sql::DefineTableStatement& tb,
                                     const std::vector<sql::DefineFieldStatement>& fields) {
  // What the import holds once the definitions written so far have run.
  std::vector<sql::DefineFieldStatement> made;
  auto text = [](const sql::Idiom& name) {
    std::string t;
    sql::SqlWriter w(t, false);
    node_fmt(name, w);
    return t;
  };
  auto slot = [&](const sql::Idiom& name) {
    const std::string t = text(name);
    return std::find_if(made.begin(), made.end(), [&](const sql::DefineFieldStatement& m) { return text(m.name) == t; });
  };
  auto keep = [&](sql::DefineFieldStatement f) {
    auto at = slot(f.name);
    if (at == made.end()) made.push_back(std::move(f));
    else *at = std::move(f);
  };
  ExportFields out;
  for (const auto& f : fields) {
    if (auto at = slot(f.name); at != made.end()) {
      sql::DefineFieldStatement alike = *at;
      alike.auth_limit = f.auth_limit;
      if (node_eq(alike, f)) continue;
    }
    out.written.push_back(export_field_as_written(tb, f));
    keep(f);
    for (auto& e : sql::element_field_definitions(f, made)) keep(std::move(e));
  }
  for (const auto& m : made) {
    const std::string t = text(m.name);
    if (std::none_of(fields.begin(), fields.end(), [&](const sql::DefineFieldStatement& f) { return text(f.name) == t; }))
      out.removed.push_back(m.name);
  }
  return out;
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
