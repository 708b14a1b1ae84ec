/*
 * Turns a database's catalog and records into statement text, sent piece by piece into a channel.
 * Definitions, table structure, table data and held indexes are separate entry points that share
 * one transaction and one sender, and the held indexes belong after the data of their table.
 * Catalog objects are rendered by one template, while record values take a computed rendering.
 * Record pages are decoded and sorted into edges and plain records, and the edges of a page are
 * sent after its plain ones. The first failed read, decode or send is returned at once, so text
 * already sent stays sent.
 */
#include "engine/kvs/export_v2.h"

#include "engine/key/record_keys.h"
#include "engine/key/table_keys.h"
#include "engine/kvs/export_shared.h"
#include "engine/kvs/transaction.h"
#include "engine/kvs/transaction_catalog.h"
#include "engine/kvs/transaction_catalog_users.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/text/escape.h"
#include "engine/sql/value/node_ops.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::kvs {

namespace {

constexpr std::string_view kV2Rule = "-- ------------------------------\n";

// Renders through node_fmt, so it takes whatever definition or statement type has an overload,
// REMOVE FIELD statements included. The ReadableNames object works by its lifetime and has to stay
// alive until node_fmt has returned.
template <class T>
std::string v2_definition_line(const T& def) {
  const sql::ReadableNames readable;
  std::string out;
  sql::SqlWriter w(out, false);
  w.set_readable();
  node_fmt(def, w);
  out += ";\n";
  return out;
}

// The title goes into the comment line unchanged, so it must hold no line break, or its remainder
// would be read as statements. Table titles pass through export_title_name for this reason.
EngineResult<void> v2_header(ExportSender& out, std::string title) {
  QLR_TRY_VOID(export_send(out, std::string(kV2Rule)));
  QLR_TRY_VOID(export_send(out, "-- " + title + "\n"));
  QLR_TRY_VOID(export_send(out, std::string(kV2Rule)));
  return export_send(out, "\n");
}

// A section of definitions; an empty list writes nothing at all.
template <class List>
EngineResult<void> v2_section(ExportSender& out, std::string title, const List& items) {
  if (items.empty()) return {};
  QLR_TRY_VOID(v2_header(out, std::move(title)));
  for (const auto& def : items) QLR_TRY_VOID(export_send(out, v2_definition_line(def)));
  return export_send(out, "\n");
}

// With open "INSERT [ " and the items a and b this gives "INSERT [ a, b ];" and a line feed. The
// opening bracket comes from the caller and the closing one from here. Callers check that the list
// is not empty first.
std::string v2_joined(std::string_view open, const std::vector<std::string>& items) {
  std::string line(open);
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) line += ", ";
    line += items[i];
  }
  line += " ];\n";
  return line;
}

// Records are written in the text that reads back as the same values.
std::string v2_value_text(const sql::Value& v) {
  const sql::ReadableNames readable;
  return v.to_computed_sql();
}

// Gives the record's id as a table and key pair, for statements that name a record instead of
// carrying its value. The computed scope must be open before node_fmt writes the id.
std::string v2_record_text(std::string_view tb, const sql::Id& id) {
  const sql::ReadableNames readable;
  std::string out;
  sql::SqlWriter w(out, false);
  w.set_readable();
  const sql::SqlWriter::ComputedScope computed(w, true);
  node_fmt(sql::Thing{std::string(tb), id}, w);
  return out;
}

// An entry without bytes has nothing to decode and becomes NONE; handing it to the decoder is
// avoided. Other bytes that fail to decode end the export with that error.
EngineResult<sql::Value> v2_record_value(const Val& bytes) {
  if (bytes.empty()) return sql::Value::none();
  return catalog::decode<sql::Value>(bytes);
}

// Whether a record reads back through the relation form of insertion. The
// fields `__`, `in` and `out` alone do not tell: outside a relation table
// only a related record has the graph keys of its ends (a normal table
// holds relations made before it became normal, and records of its own
// with such fields). Those keys go with the record: a version of a record
// deleted since (`record`, its key, in the versioned text) keeps the test
// of its fields.
EngineResult<bool> v2_is_edge(KvTransaction& tx, std::string_view ns, std::string_view db,
                              const sql::DefineTableStatement& tb, const sql::Id& id, const sql::Value& value,
                              const Key* record = nullptr) {
  // This test comes first because the code below reads `out` as a record link without checking
  // that it is there or of that type. It also spares ordinary records the key lookup.
  if (!is_edge_record(value)) return false;
  // In a relation table the fields settle it. The other kinds go on to the lookup of the graph
  // key.
  switch (tb.kind.kind) {
    case sql::TableType::Kind::Relation: return true;
    case sql::TableType::Kind::Normal:
    case sql::TableType::Kind::Any: break;
  }
  const sql::Thing& out = value.as_object().get("out")->as_thing();
  // One key is enough to look for: the outgoing one, built from this record's id and the target in
  // its `out` field.
  auto key = QLR_TRY(key::Graph(ns, db, tb.name, id, key::Dir::Out, out.tb, out.id).encode());
  if (QLR_TRY(tx.exists(std::move(key)))) return true;
  // Reached when the graph key is missing. Without `record` the answer is no. With it, a record
  // that still exists is plain, while one that is gone now counts as an edge, since its missing
  // key proves nothing.
  return record && !QLR_TRY(tx.exists(*record));
}

}  // namespace

EngineResult<void> export_send(ExportSender& out, std::string text) {
  // The text is copied into a byte message. Whatever reason the send gives for failing, callers
  // see the same Channel error.
  auto r = out.send(ExportBytes(text.begin(), text.end()));
  if (!r) return fail(EngineError::make(ErrorCode::Channel, std::string("sending into a closed channel")));
  return {};
}

EngineResult<void> export_v2_definitions(KvTransaction& tx, const ExportConfig& cfg, std::string_view ns,
                                         std::string_view db, ExportSender& out) {
  QLR_TRY_VOID(v2_header(out, "OPTION"));
  // Goes out ahead of all definitions, so the import has the option set before it runs the first
  // of them.
  QLR_TRY_VOID(export_send(out, "OPTION IMPORT;\n"));
  QLR_TRY_VOID(export_send(out, "\n"));
  if (cfg.users) QLR_TRY_VOID(v2_section(out, "USERS", *QLR_TRY(all_db_users(tx, ns, db))));
  if (cfg.accesses) QLR_TRY_VOID(v2_section(out, "ACCESSES", *QLR_TRY(tx.all_db_accesses(ns, db))));
  if (cfg.params) QLR_TRY_VOID(v2_section(out, "PARAMS", *QLR_TRY(tx.all_db_params(ns, db))));
  if (cfg.functions) QLR_TRY_VOID(v2_section(out, "FUNCTIONS", *QLR_TRY(tx.all_db_functions(ns, db))));
  // An analyzer can name a function, so this section follows the functions.
  if (cfg.analyzers) QLR_TRY_VOID(v2_section(out, "ANALYZERS", *QLR_TRY(tx.all_db_analyzers(ns, db))));
  // APIs and configurations have no flag of their own: left out, they
  // would be lost with an export that says nothing of them.
  QLR_TRY_VOID(v2_section(out, "APIS", QLR_TRY(export_api_statements(tx, ns, db))));
  QLR_TRY_VOID(v2_section(out, "CONFIGS", *QLR_TRY(tx.all_db_configs(ns, db))));
  return {};
}

EngineResult<void> export_v2_table_structure(KvTransaction& tx, std::string_view ns, std::string_view db,
                                             const sql::DefineTableStatement& tb,
                                             const std::vector<std::string>& held, ExportSender& out) {
  QLR_TRY_VOID(v2_header(out, "TABLE: " + export_title_name(tb.name)));
  QLR_TRY_VOID(export_send(out, v2_definition_line(QLR_TRY(export_table_as_written(tx, ns, db, tb)))));
  QLR_TRY_VOID(export_send(out, "\n"));
  {
    auto fields = QLR_TRY(tx.all_tb_fields(ns, db, tb.name));
    // Fields that the table's own definition makes are dropped before export_fields_as_written
    // works out the order, so it neither writes nor counts them.
    std::vector<sql::DefineFieldStatement> own;
    for (const auto& f : *fields)
      if (!export_field_made_by_table(tb, f)) own.push_back(f);
    const ExportFields written = export_fields_as_written(tb, own);
    for (const auto& f : written.written) QLR_TRY_VOID(export_send(out, v2_definition_line(f)));
    // Removals must follow all the written fields: those are what bring these element fields into
    // being, and an earlier removal would be undone by a later definition.
    for (const auto& name : written.removed)
      QLR_TRY_VOID(export_send(out, v2_definition_line(sql::RemoveStatement{sql::RemoveFieldStatement{name, tb.name}})));
  }
  QLR_TRY_VOID(export_send(out, "\n"));
  {
    auto indexes = QLR_TRY(tx.all_tb_indexes(ns, db, tb.name));
    // An index skipped here reaches the text only through export_v2_held_indexes, so both calls
    // need the same `held` list.
    for (const auto& ix : *indexes)
      if (!export_held_back(held, ix.name)) QLR_TRY_VOID(export_send(out, v2_definition_line(ix)));
  }
  QLR_TRY_VOID(export_send(out, "\n"));
  {
    auto events = QLR_TRY(tx.all_tb_events(ns, db, tb.name));
    for (const auto& ev : *events) QLR_TRY_VOID(export_send(out, v2_definition_line(ev)));
  }
  return export_send(out, "\n");
}

EngineResult<void> export_v2_held_indexes(KvTransaction& tx, std::string_view ns, std::string_view db,
                                          const sql::DefineTableStatement& tb, const std::vector<std::string>& held,
                                          ExportSender& out) {
  // Returns before the catalog is read.
  if (held.empty()) return {};
  auto indexes = QLR_TRY(tx.all_tb_indexes(ns, db, tb.name));
  for (const auto& ix : export_held_in_background(*indexes, held))
    QLR_TRY_VOID(export_send(out, v2_definition_line(ix)));
  return export_send(out, "\n");
}

// What lands in `relations` depends on `version`: with one it is a whole statement, without one a
// bare value for v2_joined to wrap. One list must therefore not mix the two. For plain records, an
// absent `deleted` means a current record, true a DELETE and false an INSERT at its version.
std::string export_v2_version_line(std::string_view tb, const sql::Id& id, const sql::Value& value, bool edge,
                                   std::vector<std::string>& relations, std::vector<std::string>& plain,
                                   std::optional<bool> deleted, std::optional<uint64_t> version) {
  // Tested before `deleted`, so an edge is written as an insertion whatever that flag says.
  if (edge) {
    if (version)
      relations.push_back("INSERT RELATION " + v2_value_text(value) + " VERSION d'" + export_version_time(*version) +
                          "';");
    else
      relations.push_back(v2_value_text(value));
    return {};
  }
  if (!deleted) {
    plain.push_back(v2_value_text(value));
    return {};
  }
  // The table name is escaped like every other identifier of the text: a
  // bare name that needs quoting would not parse back, or would name
  // another table.
  if (*deleted) return "DELETE " + v2_record_text(tb, id) + ";";
  return "INSERT " + v2_value_text(value) + " VERSION d'" + export_version_time(version.value_or(0)) + "';";
}

EngineResult<void> export_v2_table_data(KvTransaction& tx, const ExportConfig& cfg, std::string_view ns,
                                        std::string_view db, const sql::DefineTableStatement& tb,
                                        ExportSender& out) {
  QLR_TRY_VOID(v2_header(out, "TABLE DATA: " + export_title_name(tb.name)));
  // Serves both as the limit of each page read and as the number of entries between BEGIN and
  // COMMIT.
  const uint32_t n = export_page_size();
  std::optional<KeyRange> range = KeyRange{QLR_TRY(key::TableRootKey::records_prefix(ns, db, tb.name)),
                                           QLR_TRY(key::TableRootKey::records_suffix(ns, db, tb.name))};
  while (range) {
    if (cfg.versions) {
      // The range is moved into the call and must be set again from page.next straight after; a
      // page without a next range ends the loop.
      auto page = QLR_TRY(tx.batch_keys_vals_versions(std::move(*range), n));
      range = std::move(page.next);
      if (page.result.empty()) break;
      std::vector<std::string> relations;
      relations.reserve(n);
      uint32_t count = 0;
      // The key whose versions went with the edges. Its later versions
      // follow them there: a deletion sent ahead of the edge it removes
      // would leave the edge in place once the text is read back.
      const Key* held = nullptr;
      // `held` points into page.result, so it may not outlive this page. It need not: the page's
      // edges are sent before the next page is read, so a key whose versions run on into the next
      // page keeps their order.
      for (const auto& e : page.result) {
        // With n = 3 and 7 entries, BEGIN goes out before entries 1, 4 and 7 and COMMIT after 3
        // and 6; the check after the loop closes the last group. Entries diverted to `relations`
        // count too.
        if (count % n == 0) QLR_TRY_VOID(export_send(out, "BEGIN;\n"));
        auto k = QLR_TRY(key::Thing::decode(e.key));
        auto value = QLR_TRY(v2_record_value(e.value));
        std::vector<std::string> plain;
        const size_t before = relations.size();
        const bool edge = QLR_TRY(v2_is_edge(tx, ns, db, tb, k.id, value, &e.key));
        std::string line = export_v2_version_line(k.tb, k.id, value, edge, relations, plain, e.deleted, e.version);
        // A longer list shows that the call filed this version as an edge and returned an empty
        // line.
        if (relations.size() != before) {
          held = &e.key;
        } else if (held && *held == e.key) {
          relations.push_back(std::move(line));
        } else if (!line.empty()) {
          QLR_TRY_VOID(export_send(out, line + "\n"));
        }
        ++count;
        if (count % n == 0) QLR_TRY_VOID(export_send(out, "COMMIT;\n"));
      }
      if (count % n != 0) QLR_TRY_VOID(export_send(out, "COMMIT;\n"));
      if (!relations.empty()) {
        // The page's edges share one transaction, not split by n, after the transactions of its
        // plain versions.
        QLR_TRY_VOID(export_send(out, "BEGIN;\n"));
        for (auto& r : relations) QLR_TRY_VOID(export_send(out, r + "\n"));
        QLR_TRY_VOID(export_send(out, "COMMIT;\n"));
      }
    } else {
      auto page = QLR_TRY(tx.batch_keys_vals(std::move(*range), n));
      range = std::move(page.next);
      if (page.result.empty()) break;
      std::vector<std::string> plain, relations;
      plain.reserve(n);
      relations.reserve(n);
      for (const auto& kv : page.result) {
        auto k = QLR_TRY(key::Thing::decode(kv.first));
        auto value = QLR_TRY(catalog::decode<sql::Value>(kv.second));
        // No key is passed: these are current records, so the rule for deleted ones does not
        // apply.
        const bool edge = QLR_TRY(v2_is_edge(tx, ns, db, tb, k.id, value));
        (void)export_v2_version_line(k.tb, k.id, value, edge, relations, plain, std::nullopt, std::nullopt);
      }
      // A page gives at most two statements, plain records first. Plain a and b with edge e give
      // "INSERT [ a, b ];" and then "INSERT RELATION [ e ];".
      if (!plain.empty()) QLR_TRY_VOID(export_send(out, v2_joined("INSERT [ ", plain)));
      if (!relations.empty()) QLR_TRY_VOID(export_send(out, v2_joined("INSERT RELATION [ ", relations)));
    }
  }
  return export_send(out, "\n");
}

}  // namespace qlr::engine::kvs
