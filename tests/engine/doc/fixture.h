// A bench for the iterator and the document pipeline: a scratch datastore,
// one write transaction on a root context, namespace and database "test",
// definitions written straight into the catalog, and the data statements
// run through doc::Iterator as their statements would run them.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dbs/context.h"
#include "engine/dbs/options.h"
#include "engine/doc/document.h"
#include "engine/doc/iterator.h"
#include "engine/eval/eval.h"
#include "engine/iam/auth.h"
#include "engine/key/db_keys.h"
#include "engine/key/record_keys.h"
#include "engine/key/table_keys.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/transaction.h"
#include "engine/kvs/transaction_catalog.h"
#include "engine/sql/syntax/data.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_define_event.h"
#include "engine/sql/stored/stored_define_field.h"
#include "engine/sql/stored/stored_define_index.h"
#include "engine/sql/stored/stored_define_table.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"
#include "engine/syn/entry.h"
#include "support/temp_dir.h"

namespace qlr::engine::doc::test {

// Text passed to run() is parsed, and each statement goes through statement(): a DEFINE is encoded
// and set under its catalog key by define(), while the others reach data(), which feeds an
// Iterator and returns its output. They all share tx_ and ctx_, so a statement sees the
// definitions and records written before it. Whatever replaces tx_ must also rebuild ctx_. A
// failing data statement becomes an "ERR: " line, whereas a failing parse, DEFINE or setup step
// throws.
class DocFixture {
 public:
  explicit DocFixture(std::string backend = "veldrinkv://") : ds_(open(dir_, backend)) {
    tx_ = must(ds_.transaction(kvs::TransactionMode::Write, kvs::LockMode::Optimistic));
    opt_ = dbs::Options().with_ns(std::make_shared<const std::string>("test"))
               .with_db(std::make_shared<const std::string>("test"))
               .with_auth(std::make_shared<const iam::Auth>(iam::Auth::for_system(sql::Role::Owner)));
    opt_.node_id = platform::Uuid::v7();
    // Comes last because the context is built around tx_, which has to be open by then.
    rebuild_context();
  }
  ~DocFixture() {
    // The result is dropped because a destructor must not throw. tx_ may also be a transaction
    // already committed, if commit() threw while opening the next one.
    if (tx_) (void)tx_->cancel();
  }

  dbs::Options& options() { return opt_; }
  const dbs::FrozenContext& context() const { return ctx_; }
  kvs::KvTransaction& tx() { return *tx_; }
  void set_context(dbs::Context ctx) {
    // Puts the fixture's own transaction into the given context, so statements run under it still
    // share tx_ with the helpers that read keys directly. The context lasts until the next
    // commit(), which builds a fresh one.
    ctx.replace_transaction(tx_);
    ctx_ = dbs::Context::freeze(std::move(ctx));
  }
  dbs::Context child() { return dbs::Context::new_child(ctx_); }

  // Commits the work so far and carries on in a new transaction.
  void commit(kvs::TransactionMode next = kvs::TransactionMode::Write) {
    // A failed commit throws here, before tx_ is replaced. The next mode may be Read, which lets a
    // test see how writes are refused.
    must_void(tx_->commit());
    tx_ = must(ds_.transaction(next, kvs::LockMode::Optimistic));
    rebuild_context();
  }
  const kvs::KvDatastore& datastore() const { return ds_; }

  // Runs every statement of `text`; one line per statement: the output's
  // text, or "ERR: " and the message.
  std::vector<std::string> run(std::string_view text) {
    syn::ExperimentalCapabilities caps;
    caps.record_references = true;
    auto q = syn::parse_with_capabilities(text, caps);
    if (!q) throw std::runtime_error("parse: " + q.error().message());
    std::vector<std::string> out;
    // Statements run in order on one transaction. An "ERR: " line does not stop the loop, so later
    // statements still run and the result has one line for each statement.
    for (const auto& s : q->statements) out.push_back(statement(s));
    return out;
  }
  // The single statement's line.
  std::string one(std::string_view text) {
    auto lines = run(text);
    if (lines.size() != 1) throw std::runtime_error("not one statement");
    return lines.front();
  }

  // SELECT * over ready-made iterables (edge sets, ranges ...), with an
  // optional EXPLAIN clause.
  std::string select_iterables(std::vector<Iterable> its, std::optional<sql::Explain> explain = std::nullopt) {
    std::string out;
    // The evaluation runs inside the lambda and hands its text out through the captured string.
    eval::run_on_big_stack([&] {
      eval::Stk stk;
      sql::SelectStatement st;
      st.expr.fields.push_back(sql::Field::all());
      st.explain = explain;
      StatementRef ref(st);
      Iterator it;
      for (auto& i : its) it.ingest(std::move(i));
      auto r = it.output(stk, ctx_, opt_, ref, RecordStrategy::KeysAndValues);
      out = r ? r->to_sql() : "ERR: " + r.error().message();
    });
    return out;
  }

  // The stored record's text (NONE when absent).
  std::string stored(std::string_view rid) {
    sql::Thing t = must(syn::thing(rid));
    auto v = must(tx_->get_record("test", "test", t.tb, t.id));
    return v->to_sql();
  }
  // Every key whose bytes begin with `prefix`.
  std::vector<kvs::Key> keys_with_prefix(const kvs::Key& prefix) {
    kvs::Key end = prefix;
    end.push_back(0xFF);
    return must(tx_->keys({prefix, end}, 10000));
  }

  // Unwraps a result or throws its message, which fails the running test. The value is moved out,
  // so the result is taken by value. Being static, it also works for helpers that have no fixture
  // at hand.
  template <class T>
  static T must(EngineResult<T> r) {
    if (!r) throw std::runtime_error(r.error().message());
    return std::move(*r);
  }
  static void must_void(EngineResult<void> r) {
    if (!r) throw std::runtime_error(r.error().message());
  }

 private:
  // Static because the constructor calls it from its initializer list, before the object is
  // complete. The location is the backend prefix followed by the entry "db" in the scratch
  // directory.
  static kvs::KvDatastore open(const qlr::test::TempDir& dir, const std::string& backend) {
    const std::string path = backend == "rocksdb:" ? backend + (dir / "db").string() : backend + (dir / "db").string();
    return must(kvs::KvDatastore::open(path));
  }
  // Has to follow each assignment to tx_, or ctx_ would go on holding the previous transaction.
  void rebuild_context() {
    dbs::Context root = must(ds_.query_context());
    root.replace_transaction(tx_);
    ctx_ = dbs::Context::freeze(std::move(root));
  }

  // Encodes one definition and sets it under its key in the open transaction. Like other writes it
  // lasts only if commit() follows, since the destructor cancels.
  template <class T>
  void put_definition(kvs::Key key, const T& def) {
    must_void(tx_->set(std::move(key), must(kvs::catalog::encode<T>(def))));
    tx_->clear();
  }

  // Picks the catalog key by the kind of definition. An unsupported kind throws, so it never shows
  // up as an "ERR: " line that a test could take for an engine answer.
  std::string define(const sql::DefineStatement& def) {
    if (const auto* tb = std::get_if<sql::Box<sql::DefineTableStatement>>(&def.body)) {
      sql::DefineTableStatement t = **tb;
      // Fresh stamps on each DEFINE, so defining a table again gives it stamps that differ from
      // the earlier ones.
      t.cache_fields_ts = platform::Uuid::v7();
      t.cache_events_ts = platform::Uuid::v7();
      t.cache_indexes_ts = platform::Uuid::v7();
      t.cache_tables_ts = platform::Uuid::v7();
      (void)must(tx_->get_or_add_db_upwards("test", "test", false, true));
      put_definition(must(key::TableKey("test", "test", t.name).encode()), t);
      // A view is also stored under each table it reads. A view v over a and b is written three
      // times: under its own table key, and under the view keys of a and b.
      if (t.view) {
        for (const auto& src : t.view->what) {
          put_definition(must(key::TableViewKey("test", "test", src, t.name).encode()), t);
        }
      }
    } else if (const auto* fd = std::get_if<sql::Box<sql::DefineFieldStatement>>(&def.body)) {
      // The name is a parsed path, so the key takes its printed text.
      const std::string name = sql::Value((*fd)->name).to_sql();
      sql::DefineFieldStatement d = **fd;
      // Set on the copy before it is encoded, because the stored bytes must already carry the
      // limit.
      d.auth_limit = definer();
      put_definition(must(key::FieldKey("test", "test", d.what, name).encode()), d);
    } else if (const auto* ix = std::get_if<sql::Box<sql::DefineIndexStatement>>(&def.body)) {
      put_definition(must(key::IndexDefKey("test", "test", (*ix)->what, (*ix)->name).encode()), **ix);
    } else if (const auto* ev = std::get_if<sql::Box<sql::DefineEventStatement>>(&def.body)) {
      sql::DefineEventStatement d = **ev;
      d.auth_limit = definer();
      put_definition(must(key::EventKey("test", "test", d.what, d.name).encode()), d);
    } else {
      throw std::runtime_error("unsupported DEFINE");
    }
    return "NONE";
  }

  // Definitions carry the authority of the session that wrote them.
  static sql::AuthLimit definer() { return sql::AuthLimit{sql::Level::root(), sql::Role::Owner}; }

  std::string statement(const sql::Statement& s) {
    // DEFINE is handled first because data() has no branch for it and would answer with an
    // Unimplemented error.
    if (const auto* def = s.get<sql::DefineStatement>()) return define(*def);
    std::string out;
    eval::run_on_big_stack([&] {
      eval::Stk stk;
      EngineResult<sql::Value> r = data(s, stk);
      out = r ? r->to_sql() : "ERR: " + r.error().message();
    });
    return out;
  }

  // Shared by SELECT, CREATE, UPDATE, UPSERT and DELETE. It evaluates each target, hands the value
  // to the iterator, then asks for the output once. An error at any step returns at once. Options
  // come in as a parameter because data() may have set a version on its own copy.
  template <class S>
  EngineResult<sql::Value> targets(const S& st, eval::Stk& stk, const dbs::Options& opt) {
    Iterator it;
    StatementRef ref(st);
    // Compiled for SELECT alone, and done before any target is prepared.
    if constexpr (std::is_same_v<S, sql::SelectStatement>) QLR_TRY_VOID(it.setup_limit(stk, ctx_, opt, ref));
    for (const auto& w : st.what) {
      sql::Value v = QLR_TRY(eval::compute(w, stk, ctx_, opt, nullptr));
      QLR_TRY_VOID(it.prepare(stk, ctx_, opt, ref, v));
    }
    return only(st, QLR_TRY(it.output(stk, ctx_, opt, ref, RecordStrategy::KeysAndValues)));
  }

  // Unwraps the answer of an ONLY statement: [x] becomes x and [] becomes NONE. A value that is
  // not an array passes through unchanged, as does the answer of a statement without ONLY.
  template <class S>
  static sql::Value only(const S& st, sql::Value out) {
    if (!st.only || !out.is_array()) return out;
    return out.as_array().empty() ? sql::Value::none() : out.as_array().front();
  }

  EngineResult<sql::Value> data(const sql::Statement& s, eval::Stk& stk) {
    // A copy, so the version of one SELECT does not leak into the statements after it.
    dbs::Options opt = opt_;
    if (const auto* x = s.get<sql::SelectStatement>()) {
      if (x->version) {
        sql::Value v = QLR_TRY(eval::compute(x->version->value, stk, ctx_, opt, nullptr));
        if (v.is(sql::ValueKind::Datetime)) {
          // The version is a count of nanoseconds since the Unix epoch: 2 seconds and 5
          // nanoseconds give 2000000005. A VERSION value of another kind leaves the option as it
          // was.
          opt.version = static_cast<uint64_t>(v.as_datetime().unix_secs()) * 1000000000ULL + v.as_datetime().nanos();
        }
      }
      return targets(*x, stk, opt);
    }
    if (const auto* x = s.get<sql::CreateStatement>()) return targets(*x, stk, opt);
    if (const auto* x = s.get<sql::UpdateStatement>()) return targets(*x, stk, opt);
    if (const auto* x = s.get<sql::UpsertStatement>()) return targets(*x, stk, opt);
    if (const auto* x = s.get<sql::DeleteStatement>()) return targets(*x, stk, opt);
    if (const auto* x = s.get<sql::InsertStatement>()) return insert(*x, stk, opt);
    if (const auto* x = s.get<sql::RelateStatement>()) return relate(*x, stk, opt);
    // A bare expression is computed without any iterator or document.
    if (const auto* v = s.value()) return eval::compute(*v, stk, ctx_, opt, nullptr);
    return fail(EngineError::make(ErrorCode::Unimplemented, "statement kind in the doc fixture"));
  }

  // INSERT INTO t <object or array of objects> [...]: one Mergeable per row.
  EngineResult<sql::Value> insert(const sql::InsertStatement& st, eval::Stk& stk, const dbs::Options& opt) {
    Iterator it;
    StatementRef ref(st);
    const std::string tb = st.into ? st.into->as_text() : std::string();
    sql::Value rows = QLR_TRY(eval::compute(st.data.value, stk, ctx_, opt, nullptr));
    // A single object is treated as a list of one row.
    sql::Array list = rows.is_array() ? rows.as_array() : sql::Array{rows};
    for (auto& row : list) {
      // The random id stands unless the row names one. For table t, id: 1 gives t:1, while an id
      // that is already a record is used whole, with its own table.
      sql::Thing id{tb, sql::Id::random()};
      if (const sql::Value* given = row.as_object().get("id")) {
        id = given->is_thing() ? given->as_thing() : sql::Thing{tb, QLR_TRY(sql_id(*given))};
      }
      // An INSERT RELATION row supplies both ends of the edge from in and out, and the whole row
      // travels along as data.
      if (st.relation) {
        const sql::Value* in = row.as_object().get("in");
        const sql::Value* out = row.as_object().get("out");
        it.ingest(iterable::Relatable{in->as_thing(), id, out->as_thing(), row});
      } else {
        it.ingest(iterable::Mergeable{id, row});
      }
    }
    return it.output(stk, ctx_, opt, ref, RecordStrategy::KeysAndValues);
  }
  // Turns a plain id value into a record key: 7 becomes an integer id and 'x' a string id. Other
  // kinds give IdInvalid, which insert() returns before it asks for any output.
  static EngineResult<sql::Id> sql_id(const sql::Value& v) {
    if (v.is_number()) return sql::Id(v.as_number().as_int());
    if (v.is_strand()) return sql::Id::string(v.as_text());
    return fail(EngineError::make(ErrorCode::IdInvalid, v.to_sql()));
  }

  // RELATE a->e->b: one Relatable, the edge id random unless given.
  EngineResult<sql::Value> relate(const sql::RelateStatement& st, eval::Stk& stk, const dbs::Options& opt) {
    Iterator it;
    StatementRef ref(st);
    sql::Value from = QLR_TRY(eval::compute(st.from, stk, ctx_, opt, nullptr));
    sql::Value with = QLR_TRY(eval::compute(st.with, stk, ctx_, opt, nullptr));
    sql::Value kind = QLR_TRY(eval::compute(st.kind, stk, ctx_, opt, nullptr));
    // A full record such as e:1 names the edge itself, while a bare table name gets a random id.
    sql::Thing edge = kind.is_thing() ? kind.as_thing() : sql::Thing{kind.as_text(), sql::Id::random()};
    // No row data goes with the edge here, unlike in insert().
    it.ingest(iterable::Relatable{from.as_thing(), edge, with.as_thing(), std::nullopt});
    return only(st, QLR_TRY(it.output(stk, ctx_, opt, ref, RecordStrategy::KeysAndValues)));
  }

  // Declaration order matters. The directory must exist before the datastore opens inside it, and
  // destruction runs in reverse, so the context and transaction let go before the datastore closes
  // and the directory goes last.
  qlr::test::TempDir dir_;
  kvs::KvDatastore ds_;
  std::shared_ptr<kvs::KvTransaction> tx_;
  dbs::Options opt_;
  dbs::FrozenContext ctx_;
};

}  // namespace qlr::engine::doc::test
