// migration::diagnose: walks the catalog and the stored records and reports
// what the next major engine version reads differently. Definitions and
// values go through the migration pass, which records its own findings; the
// record-key probe here adds the tables whose numeric keys will sort in
// another order.
#include <limits>
#include <map>
#include <variant>

#include "engine/cnf/settings.h"
#include "engine/dbs/options.h"
#include "engine/eval/convert.h"
#include "engine/fnc/body_util.h"
#include "engine/key/record_keys.h"
#include "engine/key/table_keys.h"
#include "engine/kvs/migration_issue.h"
#include "engine/kvs/migration_pass.h"
#include "engine/kvs/transaction.h"
#include "engine/kvs/transaction_catalog.h"
#include "engine/kvs/transaction_catalog_users.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/syntax/api_definition.h"

namespace qlr::engine::fnc {

namespace {

using sql::Value;

// What one call shares across its walks.
struct Walk {
  // Findings from the migration passes and from key_finding gather here, and diagnose turns them
  // into the result in this order.
  std::vector<kvs::MigrationIssue> issues;
  // Where the walk stands, as word and name pairs: "ns", its name, "db", its name, "table", its
  // name, and so on. Below "record" the second item is the id as a value, not as text.
  std::vector<Value> path;
  // Text buffer shared by the passes and cleared before each one, so no pass starts with the text
  // of another.
  std::string scratch;
  // When true, a configured count limits the records read per table; when false, the whole table
  // is read.
  bool probe = true;
};

// Truncates the path back to where it stood when the scope began.
class PathScope {
 public:
  // Only the length is remembered, so scopes must nest, with the inner one ending first. Since the
  // destructor does the truncation, an early return through QLR_TRY restores the path too.
  explicit PathScope(Walk& w) : w_(w), size_(w.path.size()) {}
  ~PathScope() { w_.path.resize(size_); }
  PathScope(const PathScope&) = delete;
  PathScope& operator=(const PathScope&) = delete;

  void enter(std::string_view word, std::string name) {
    w_.path.push_back(Value::strand(std::string(word)));
    w_.path.push_back(Value::strand(std::move(name)));
  }

 private:
  Walk& w_;
  size_t size_;
};

// Turns a formatter result into an EngineResult, so that a failed write stops the walk through
// QLR_TRY_VOID like any other error.
EngineResult<void> written(sql::FmtResult r) {
  if (!r) return fail(EngineError::make(ErrorCode::Internal, std::string("migration text could not be written")));
  return {};
}

// One definition under `word` and `name`, through a fresh pass.
template <class F>
EngineResult<void> visit(Walk& w, std::string_view word, std::string name, F&& write) {
  // Declared before the pass, so it is destroyed after it: the path still names this definition
  // for the whole life of the pass.
  PathScope scope(w);
  scope.enter(word, std::move(name));
  w.scratch.clear();
  kvs::MigrationPass pass(w.issues, w.scratch, w.path);
  return write(pass);
}

// ---- record-key probe

enum class NumKind : uint8_t { Unset, Int, Float, Decimal };

// Upper bound on the nodes of one table's schema, root included. It limits memory when the keys of
// a table differ widely in shape.
constexpr size_t kSchemaNodes = 1024;

using KeyPosition = std::variant<size_t, std::string>;

// One position within the keys of a table. Children are indexes into KeySchema's node vector, not
// pointers, because that vector reallocates as it grows. Array positions and object fields use
// different variant alternatives, so index 0 and a field named "0" stay apart.
struct SchemaNode {
  std::map<KeyPosition, size_t> children;
  NumKind kind = NumKind::Unset;
};

enum class Check : uint8_t { Ok, Conflict, TooLarge };

NumKind kind_of(const sql::Number& n) {
  if (n.is_int()) return NumKind::Int;
  if (n.is_float()) return NumKind::Float;
  return NumKind::Decimal;
}

// Merges the shapes of a table's keys into one tree that remembers a single number kind per
// position. With the keys [1, "a"] and [1.5, "b"], the first stores Int at position 0; the second
// finds that node, sees Float and reports Conflict.
class KeySchema {
 public:
  // The root is node 0 and must exist before the first check, which starts there.
  KeySchema() { nodes_.emplace_back(); }

  // Compares a value with node n and extends the tree where the value has something new. It stops
  // at the first result that is not Ok and may leave the tree partly extended, so the caller
  // should not go on with the schema after that.
  Check check(const Value& v, size_t n) {
    if (v.is_array()) {
      const auto& a = v.as_array();
      for (size_t i = 0; i < a.size(); ++i) {
        if (Check c = check_child(n, KeyPosition(i), a[i]); c != Check::Ok) return c;
      }
      return Check::Ok;
    }
    if (v.is_object()) {
      for (const auto& [k, e] : v.as_object()) {
        if (Check c = check_child(n, KeyPosition(k), e); c != Check::Ok) return c;
      }
      return Check::Ok;
    }
    if (v.is_number()) {
      const NumKind k = kind_of(v.as_number());
      // A position keeps Unset while it has held no number, so text there neither sets a kind nor
      // conflicts. For the keys ["a"], [1] and [1.0], the second sets Int and the third is the
      // conflict.
      if (nodes_[n].kind == NumKind::Unset) {
        nodes_[n].kind = k;
      } else if (nodes_[n].kind != k) {
        return Check::Conflict;
      }
    }
    return Check::Ok;
  }

 private:
  Check check_child(size_t n, KeyPosition pos, const Value& e) {
    auto it = nodes_[n].children.find(pos);
    if (it != nodes_[n].children.end()) return check(e, it->second);
    // No earlier key had this position, so there is nothing to compare and the whole subtree is
    // added as it stands.
    auto built = build(e);
    if (!built) return Check::TooLarge;
    // nodes_[n] is looked up again here because build may have reallocated the vector; a reference
    // taken before the call would dangle.
    nodes_[n].children.emplace(std::move(pos), *built);
    return Check::Ok;
  }

  // Children go in before their parent; nullopt once the schema is full.
  std::optional<size_t> build(const Value& v) {
    // Kept as a local until its children are stored, so their push_back calls cannot invalidate
    // it.
    SchemaNode node;
    if (v.is_array()) {
      const auto& a = v.as_array();
      for (size_t i = 0; i < a.size(); ++i) {
        auto c = build(a[i]);
        if (!c) return std::nullopt;
        node.children.emplace(KeyPosition(i), *c);
      }
    } else if (v.is_object()) {
      for (const auto& [k, e] : v.as_object()) {
        auto c = build(e);
        if (!c) return std::nullopt;
        node.children.emplace(KeyPosition(k), *c);
      }
    } else if (v.is_number()) {
      node.kind = kind_of(v.as_number());
    }
    // Children already stored stay in the vector when this fails. They have no parent, which does
    // no harm because TooLarge ends the checking for the table.
    if (nodes_.size() >= kSchemaNodes) return std::nullopt;
    nodes_.push_back(std::move(node));
    return nodes_.size() - 1;
  }

  std::vector<SchemaNode> nodes_;
};

void key_finding(Walk& w, std::string error) {
  kvs::MigrationIssue issue;
  issue.error = std::move(error);
  issue.severity = kvs::IssueSeverity::CanBreak;
  issue.kind = kvs::IssueKind::NumberKeyOrdering;
  // The path is copied, so the finding keeps pointing at the record that triggered it after the
  // walk moves on.
  issue.origin = w.path;
  w.issues.push_back(std::move(issue));
}

EngineResult<void> probe_records(Walk& w, kvs::KvTransaction& tx, std::string_view ns, std::string_view db,
                                 std::string_view tb) {
  auto beg = QLR_TRY(key::TableRootKey::records_prefix(ns, db, tb));
  auto end = QLR_TRY(key::TableRootKey::records_suffix(ns, db, tb));
  // The number of records still to be read. Without the probe limit it starts at the largest
  // value, so in practice the loop ends at an empty page.
  uint64_t remaining = w.probe ? cnf::migration_table_probe_count() : std::numeric_limits<uint64_t>::max();
  KeySchema schema;
  // Turned off after the first key finding, so a table reports at most one. The record values are
  // still examined after that.
  bool checking = true;
  while (remaining > 0) {
    // Pages hold at most 1024 records: a limit of 1500 is read as 1024 and then 476.
    const uint64_t batch = std::min<uint64_t>(remaining, 1024);
    auto pairs = QLR_TRY(tx.scan(kvs::KeyRange{beg, end}, static_cast<uint32_t>(batch)));
    if (pairs.empty()) break;
    for (size_t i = 0; i < pairs.size(); ++i) {
      const auto& [k, v] = pairs[i];
      auto rid = key::Thing::decode(k);
      if (!rid) return fail(EngineError::make(ErrorCode::Decode));
      // Opened for each record, so the key finding and the findings about its value share an
      // origin, and the id is gone from the path before the next record.
      PathScope scope(w);
      w.path.push_back(Value::strand("record"));
      w.path.push_back(eval::id_into_value(rid->id));
      // Refers to the last element of the path, so nothing may be pushed onto the path while it is
      // in use.
      const Value& id_value = w.path.back();
      // Only array and object ids have inner positions to compare; any other id skips the schema.
      if (checking && (id_value.is_array() || id_value.is_object())) {
        switch (schema.check(id_value, 0)) {
          case Check::TooLarge:
            key_finding(w, "Found table key schema with a very poly-morphic type, table could contain keys which might "
                           "have a different ordering in 3.0");
            checking = false;
            break;
          case Check::Conflict:
            key_finding(w, "Found number keys with different types in the same position within a record-id key which "
                           "will have a different order in 3.0");
            checking = false;
            break;
          case Check::Ok: break;
        }
      }
      auto value = kvs::catalog::decode<Value>(v);
      if (!value) return fail(EngineError::make(ErrorCode::Revision, value.error().message()));
      w.scratch.clear();
      {
        // Stored record values are passed with both flags set, while the passes over definitions
        // in this walk use the default flags.
        kvs::MigrationFlags flags;
        flags.stores_future = true;
        flags.stores_closure = true;
        kvs::MigrationPass pass(w.issues, w.scratch, w.path, flags);
        QLR_TRY_VOID(written(pass.write_value(*value)));
      }
      // After the last record of a page, the start of the range moves to that record's key plus a
      // 0xFF byte, which sorts after the key itself. Without this step the next scan would return
      // the same page again.
      if (i + 1 == pairs.size()) {
        auto again = key::Thing(ns, db, tb, rid->id).encode();
        if (!again) return fail(EngineError::make(ErrorCode::Encode));
        beg = std::move(*again);
        beg.push_back(0xFF);
      }
    }
    // Takes off the size asked for, not the number received. batch never exceeds remaining, so the
    // unsigned value cannot wrap.
    remaining -= batch;
  }
  return {};
}

// ---- walks

EngineResult<void> walk_table(Walk& w, kvs::KvTransaction& tx, std::string_view ns, std::string_view db,
                              const sql::DefineTableStatement& tb) {
  // Opened directly rather than through visit, because the table's entry must stay on the path
  // while its fields, events, indexes and records are walked.
  PathScope scope(w);
  scope.enter("table", tb.name);
  w.scratch.clear();
  {
    // The block ends the table's own pass before the passes of its fields begin, as they clear and
    // reuse the same scratch buffer.
    kvs::MigrationPass pass(w.issues, w.scratch, w.path);
    QLR_TRY_VOID(written(pass.write_define_table(tb)));
  }
  for (const auto& fd : *QLR_TRY(tx.all_tb_fields(ns, db, tb.name))) {
    // A field's name is a structured value, so its SQL text is what goes into the path.
    QLR_TRY_VOID(visit(w, "field", Value(fd.name).to_sql(),
                       [&](kvs::MigrationPass& p) { return written(p.write_define_field(fd)); }));
  }
  for (const auto& ev : *QLR_TRY(tx.all_tb_events(ns, db, tb.name))) {
    QLR_TRY_VOID(visit(w, "event", ev.name, [&](kvs::MigrationPass& p) { return written(p.write_define_event(ev)); }));
  }
  for (const auto& ix : *QLR_TRY(tx.all_tb_indexes(ns, db, tb.name))) {
    QLR_TRY_VOID(visit(w, "index", ix.name, [&](kvs::MigrationPass& p) { return written(p.write_define_index(ix)); }));
  }
  return probe_records(w, tx, ns, db, tb.name);
}

EngineResult<void> diagnose_database(Walk& w, const dbs::FrozenContext& ctx, const dbs::Options& given,
                                     const std::string& db) {
  // Works on a copy of the options with this database selected, so the permission check below
  // applies to it and the caller's options stay unchanged. A refusal is returned as an error and
  // ends the whole diagnosis, not just this database.
  dbs::Options opt = dbs::Options(given).with_db(std::make_shared<const std::string>(db));
  QLR_TRY_VOID(opt.check_action_allowed(iam::Action::View, sql::ResourceKind(sql::ResourceKind::Tag::Database),
                                        sql::Base{sql::Base::Kind::Db, {}}));
  const std::string ns(QLR_TRY(opt.ns()));
  auto tx = QLR_TRY(ctx->transaction_handle());
  PathScope scope(w);
  scope.enter("db", db);
  for (const auto& us : *QLR_TRY(kvs::all_db_users(*tx, ns, db))) {
    QLR_TRY_VOID(visit(w, "user", us.name, [](kvs::MigrationPass&) -> EngineResult<void> { return {}; }));
  }
  for (const auto& ac : *QLR_TRY(tx->all_db_accesses(ns, db))) {
    QLR_TRY_VOID(visit(w, "access", ac.name, [&](kvs::MigrationPass& p) { return written(p.write_define_access(ac)); }));
  }
  for (const auto& api : *QLR_TRY(tx->all_db_apis(ns, db))) {
    // The actions, the fallback and the config of one API go through a single pass, so their
    // findings share one path. The fallback and the config are optional.
    QLR_TRY_VOID(visit(w, "api", sql::path_text(api.path), [&](kvs::MigrationPass& p) -> EngineResult<void> {
      for (const auto& action : api.actions) QLR_TRY_VOID(written(p.write_api_action(action)));
      if (api.fallback) QLR_TRY_VOID(written(p.write_value(*api.fallback)));
      if (api.config) QLR_TRY_VOID(written(p.write_api_config(*api.config)));
      return {};
    }));
  }
  for (const auto& pa : *QLR_TRY(tx->all_db_params(ns, db))) {
    QLR_TRY_VOID(visit(w, "param", pa.name, [&](kvs::MigrationPass& p) { return written(p.write_define_param(pa)); }));
  }
  for (const auto& fc : *QLR_TRY(tx->all_db_functions(ns, db))) {
    QLR_TRY_VOID(
        visit(w, "function", fc.name, [&](kvs::MigrationPass& p) { return written(p.write_define_function(fc)); }));
  }
  for (const auto& tb : *QLR_TRY(tx->all_tb(ns, db))) QLR_TRY_VOID(walk_table(w, *tx, ns, db, tb));
  return {};
}

EngineResult<void> diagnose_namespace(Walk& w, const dbs::FrozenContext& ctx, const dbs::Options& given,
                                      const std::string& ns) {
  dbs::Options opt = dbs::Options(given).with_ns(std::make_shared<const std::string>(ns));
  PathScope scope(w);
  scope.enter("ns", ns);
  // With a database selected, only that one is diagnosed; the accesses and users of the namespace
  // are left out. The check on the namespace is skipped as well, since diagnose_database makes its
  // own.
  if (opt.db_name) return diagnose_database(w, ctx, opt, *opt.db_name);
  QLR_TRY_VOID(opt.check_action_allowed(iam::Action::View, sql::ResourceKind(sql::ResourceKind::Tag::Database),
                                        sql::Base{sql::Base::Kind::Ns, {}}));
  auto tx = QLR_TRY(ctx->transaction_handle());
  // Each database is checked again for permission inside diagnose_database, in addition to the
  // check above.
  for (const auto& db : *QLR_TRY(tx->all_db(ns))) QLR_TRY_VOID(diagnose_database(w, ctx, opt, db.name));
  for (const auto& ac : *QLR_TRY(tx->all_ns_accesses(ns))) {
    QLR_TRY_VOID(visit(w, "access", ac.name, [&](kvs::MigrationPass& p) { return written(p.write_define_access(ac)); }));
  }
  for (const auto& us : *QLR_TRY(kvs::all_ns_users(*tx, ns))) {
    QLR_TRY_VOID(visit(w, "user", us.name, [](kvs::MigrationPass&) -> EngineResult<void> { return {}; }));
  }
  return {};
}

EngineResult<Value> diagnose(Call& c) {
  // Takes at most one argument, a boolean; leaving it out means true, the limited probe.
  auto [probe] = QLR_TRY((from_args_opt<0, arg::Bool>(c.name, std::move(c.args))));
  Walk w;
  w.probe = probe.value_or(true);
  // The options decide how far the walk reaches: a selected namespace limits it to that namespace,
  // and otherwise the root check must pass before every namespace is visited, followed by the root
  // accesses and users.
  if (c.opt.ns_name) {
    QLR_TRY_VOID(diagnose_namespace(w, c.ctx, c.opt, *c.opt.ns_name));
  } else {
    QLR_TRY_VOID(c.opt.check_action_allowed(iam::Action::View, sql::ResourceKind(sql::ResourceKind::Tag::Namespace),
                                            sql::Base{sql::Base::Kind::Root, {}}));
    auto tx = QLR_TRY(c.ctx->transaction_handle());
    for (const auto& ns : *QLR_TRY(tx->all_ns())) QLR_TRY_VOID(diagnose_namespace(w, c.ctx, c.opt, ns.name));
    for (const auto& ac : *QLR_TRY(tx->all_root_accesses())) {
      QLR_TRY_VOID(
          visit(w, "access", ac.name, [&](kvs::MigrationPass& p) { return written(p.write_define_access(ac)); }));
    }
    for (const auto& us : *QLR_TRY(kvs::all_root_users(*tx))) {
      QLR_TRY_VOID(visit(w, "user", us.name, [](kvs::MigrationPass&) -> EngineResult<void> { return {}; }));
    }
  }
  // Reached only when the whole walk succeeded; an error on the way is returned instead of the
  // findings gathered so far. With no findings the result is an empty array.
  sql::Array out;
  out.reserve(w.issues.size());
  for (const auto& issue : w.issues) out.push_back(issue.serialize());
  return Value(std::move(out));
}

const Route kMigrationRoutes[] = {
    Route{"migration::diagnose", diagnose},
};

}  // namespace

// The span views an array of static duration, so callers may keep it.
std::span<const Route> migration_routes() { return kMigrationRoutes; }

}  // namespace qlr::engine::fnc
