#include "engine/kvs/export_shared.h"

#include <algorithm>
#include <functional>
#include <map>

#include "engine/kvs/transaction.h"
#include "engine/syn/entry.h"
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

std::string field_name_text(const sql::Idiom& name) {
  std::string out;
  sql::SqlWriter w(out, false);
  node_fmt(name, w);
  return out;
}

// Whether `name` is the `in` or `out` of a relation table, which holds a
// record type and no other.
bool relation_end(const sql::DefineTableStatement& tb, std::string_view name) {
  return tb.kind.kind == sql::TableType::Kind::Relation && (name == "in" || name == "out");
}

bool export_field_made_by_another(const sql::DefineTableStatement& tb, const sql::DefineFieldStatement& f) {
  const std::string name = field_name_text(f.name);
  return relation_end(tb, name) || name.ends_with("[*]");
}

// Whether the kind's text reads back as the same kind. A type that DEFINE
// FIELD gives an element field need not: `any | int` and `option<int> |
// string` do not parse, and the one-member union of `array<int> | string`
// reads back as `int`.
bool kind_reads_back(const sql::Kind& k) {
  auto parsed = syn::kind(k.to_string());
  return parsed && *parsed == k;
}

// A type whose elements are of the union `k` and whose text reads back: a
// field of that type makes an element field of type `k`.
std::optional<sql::Kind> union_maker(const sql::Kind& k) {
  if (k.tag != sql::Kind::Tag::Either || k.inner.empty()) return std::nullopt;
  std::vector<sql::Kind> members;
  for (const auto& m : k.inner) members.push_back(sql::Kind::array(m));
  // A union of one member needs a second, which gives no elements.
  if (members.size() == 1) members.emplace_back(sql::Kind::Tag::Bool);
  sql::Kind maker = sql::Kind::either(std::move(members));
  const auto elements = maker.element_kind();
  if (!elements || !(*elements == k) || !kind_reads_back(maker)) return std::nullopt;
  return maker;
}

bool same_reference(const std::optional<sql::Reference>& a, const std::optional<sql::Reference>& b) {
  return a.has_value() == b.has_value() && (!a || node_eq(*a, *b));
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
  auto functions = QLR_TRY(tx.all_db_functions(ns, db));
  for (const auto& ix : *indexes) {
    if (ix.index.kind != sql::Index::Kind::Search) continue;
    const auto az = std::ranges::find(*analyzers, ix.index.search.az, &sql::DefineAnalyzerStatement::name);
    const bool buildable =
        az != analyzers->end() &&
        (!az->function ||
         std::ranges::find(*functions, *az->function, &sql::DefineFunctionStatement::name) != functions->end());
    if (!buildable) out.push_back(ix.name);
  }
  return out;
}

EngineResult<sql::DefineTableStatement> export_table_as_written(KvTransaction& tx, std::string_view ns,
                                                               std::string_view db,
                                                               const sql::DefineTableStatement& tb) {
  sql::DefineTableStatement written = tb;
  if (!tb.view || tb.view->what.empty()) return written;
  auto filed = QLR_TRY(tx.all_tb_views(ns, db, tb.view->what.front()));
  const auto copy = std::ranges::find(*filed, tb.name, &sql::DefineTableStatement::name);
  if (copy != filed->end()) {
    written.if_not_exists = copy->if_not_exists;
    written.overwrite = copy->overwrite;
  }
  return written;
}

bool export_field_made_by_table(const sql::DefineTableStatement& tb, const sql::DefineFieldStatement& f) {
  if (tb.kind.kind != sql::TableType::Kind::Relation) return false;
  for (auto [name, end] : {std::pair{"in", &tb.kind.relation.from}, std::pair{"out", &tb.kind.relation.to}}) {
    if (end->has_value()) continue;
    sql::DefineFieldStatement made;
    made.name = sql::Idiom{{sql::Part::field(name)}};
    made.what = tb.name;
    made.kind = sql::Kind::record({});
    if (sql::node_eq(f, made)) return true;
  }
  return false;
}

sql::DefineFieldStatement export_field_as_written(const sql::DefineTableStatement& tb,
                                                  const sql::DefineFieldStatement& f) {
  sql::DefineFieldStatement written = f;
  if (export_field_made_by_another(tb, f)) written.overwrite = true;
  return written;
}

ExportFields export_fields_as_written(const sql::DefineTableStatement& tb,
                                     const std::vector<sql::DefineFieldStatement>& fields) {
  const auto text = sql::field_path_text;
  auto is_element = [](const sql::DefineFieldStatement& f) {
    return !f.name.parts.empty() && f.name.parts.back().kind == sql::Part::Kind::All;
  };
  std::map<std::string, size_t> listed;
  for (size_t i = 0; i < fields.size(); ++i) listed.emplace(text(fields[i].name), i);
  // What the import holds once the definitions written so far have run,
  // in the order they came, and where each name is in it.
  std::vector<sql::DefineFieldStatement> made;
  std::map<std::string, size_t> at;
  auto keep = [&](sql::DefineFieldStatement f) {
    auto [slot, fresh] = at.emplace(text(f.name), made.size());
    if (fresh) made.push_back(std::move(f));
    else made[slot->second] = std::move(f);
  };
  auto made_as_stored = [&](const sql::DefineFieldStatement& f) {
    auto slot = at.find(text(f.name));
    if (slot == at.end()) return false;
    sql::DefineFieldStatement alike = made[slot->second];
    alike.auth_limit = f.auth_limit;
    return node_eq(alike, f);
  };
  ExportFields out;
  auto write = [&](const sql::DefineFieldStatement& f, bool overwrite) {
    sql::DefineFieldStatement written = export_field_as_written(tb, f);
    written.overwrite = written.overwrite || overwrite;
    out.written.push_back(std::move(written));
    keep(f);
    if (f.kind)
      for (auto& e : sql::element_field_definitions(f, made)) keep(std::move(e));
  };
  // Writes what makes the element field `f` on import as the table has it
  // when its type has no text that reads back: `f` without its type and
  // reference, then a field above it of a type that makes it, which gives
  // them back, and that field brought back in its turn as the table has it
  // (or removed after the fields when the table has none).
  std::function<bool(const sql::DefineFieldStatement&)> bring = [&](const sql::DefineFieldStatement& f) {
    if (!is_element(f) || !f.kind || kind_reads_back(*f.kind)) {
      write(f, true);
      return true;
    }
    sql::Idiom name = f.name;
    name.parts.pop_back();
    auto above = listed.find(text(name));
    const sql::DefineFieldStatement* held = above == listed.end() ? nullptr : &fields[above->second];
    // The field above, as the table has it, may give the type itself.
    const auto given = held && held->kind ? held->kind->element_kind() : std::nullopt;
    const bool gives = given && *given == *f.kind && same_reference(held->reference, f.reference);
    // A relation refuses its ends any type but a record: no type makes the
    // elements of one, which are then written with their own type's text.
    const auto maker = gives || relation_end(tb, text(name)) ? std::nullopt : union_maker(*f.kind);
    if (!gives && !maker) return false;
    sql::DefineFieldStatement bare = f;
    bare.kind.reset();
    bare.reference.reset();
    write(bare, true);
    if (maker) {
      sql::DefineFieldStatement make;
      make.name = std::move(name);
      make.what = f.what;
      make.kind = *maker;
      make.reference = f.reference;
      write(make, true);
    }
    return !held || bring(*held);
  };
  for (size_t i = 0; i < fields.size(); ++i) {
    const auto& f = fields[i];
    if (made_as_stored(f)) continue;
    if (is_element(f) && f.kind && !kind_reads_back(*f.kind)) {
      const auto before_made = made;
      const auto before_at = at;
      const size_t lines = out.written.size();
      // Every field up to this one must come out as the table has it.
      if (bring(f) && std::all_of(fields.begin(), fields.begin() + static_cast<long>(i) + 1, made_as_stored))
        continue;
      made = before_made;
      at = before_at;
      out.written.resize(lines);
    }
    write(f, false);
  }
  for (const auto& m : made)
    if (!listed.contains(text(m.name))) out.removed.push_back(m.name);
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
