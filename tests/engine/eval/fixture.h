// An evaluation bench for tests: a scratch datastore, one write transaction
// attached to a root context, namespace "test" and database "test" selected,
// and helpers to store records and definitions and to evaluate texts.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/dbs/context.h"
#include "engine/dbs/options.h"
#include "engine/eval/eval.h"
#include "engine/key/db_keys.h"
#include "engine/key/record_keys.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/transaction.h"
#include "engine/kvs/transaction_catalog.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_define_function.h"
#include "engine/sql/stored/stored_define_param.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"
#include "engine/syn/entry.h"
#include "engine/sql/statements/query.h"
#include "support/temp_dir.h"

namespace qlr::engine::eval::test {

// Everything a test stores goes into one write transaction that is not committed, only cancelled
// at the end. The evaluation context shares that transaction, which is how later texts see the
// stored records and definitions. Helpers throw on failure, so a broken setup ends the test
// instead of giving a misleading answer.
class EvalFixture {
 public:
  // ds_ is opened inside dir_ and needs it constructed already. The context comes last because it
  // takes over tx_.
  EvalFixture() : ds_(open(dir_)) {
    tx_ = must(ds_.transaction(kvs::TransactionMode::Write, kvs::LockMode::Optimistic));
    opt_ = dbs::Options().with_ns(std::make_shared<const std::string>("test"))
               .with_db(std::make_shared<const std::string>("test"));
    rebuild_context();
  }
  ~EvalFixture() {
    // The result is dropped because a destructor has no way to report it.
    if (tx_) (void)tx_->cancel();
  }

  // The reference is mutable and run() reads the options on every call, so a changed depth or flag
  // applies from the next evaluation.
  dbs::Options& options() { return opt_; }
  const dbs::FrozenContext& context() const { return ctx_; }
  kvs::KvTransaction& tx() { return *tx_; }

  // The datastore's shortcut groups, in the context and the transaction
  // the fixture evaluates in.
  void set_shortcuts(dbs::Shortcuts s) {
    // The open transaction is kept, so it has to be switched separately from the datastore. The
    // context is then made anew from the datastore.
    ds_.set_shortcuts_for_tests(s);
    tx_->set_shortcuts(s);
    rebuild_context();
  }

  // Binds a query variable on the root context.
  void bind(std::string name, const std::string& value_text) { bind_value(std::move(name), parse(value_text)); }
  void bind_value(std::string name, sql::Value value) {
    // The frozen context is not extended; the variable joins the list and the context is rebuilt
    // from it. Binding a name again keeps both entries and adds the newer one later.
    vars_.emplace_back(std::move(name), std::move(value));
    rebuild_context();
  }

  // Stores `record` (an object text) under the record id text.
  void put_record(std::string_view rid, std::string_view record) {
    sql::Thing t = must(syn::thing(rid));
    sql::Value v = parse(record);
    // The id field is overwritten from the record id text, so the stored object and its key agree.
    // A record that is no object is stored without one.
    if (v.is_object()) v.as_object_mut().insert("id", sql::Value(t));
    auto key = must(key::Thing("test", "test", t.tb, t.id).encode());
    must_void(tx_->set(key, must(kvs::catalog::encode<sql::Value>(v))));
  }

  // An edge record `edge` from `from` to `to`, with its four graph keys.
  void relate(std::string_view from, std::string_view edge, std::string_view to, std::string_view record = "{}") {
    sql::Thing f = must(syn::thing(from)), e = must(syn::thing(edge)), t = must(syn::thing(to));
    sql::Value v = parse(record);
    // The record text must be an object. put_record() then adds the id and stores it under the
    // edge's key.
    v.as_object_mut().insert("in", sql::Value(f));
    v.as_object_mut().insert("out", sql::Value(t));
    put_record(edge, v.to_sql());
    using D = sql::Dir;
    // The key alone carries the link, so the stored value is empty.
    auto put = [&](const sql::Thing& a, D d, const sql::Thing& b) {
      auto k = must(key::Graph("test", "test", a.tb, a.id, d, b.tb, b.id).encode());
      must_void(tx_->set(k, kvs::Val{}));
    };
    // Both links are written from both of their ends, so a walk finds them in either direction.
    // For a:1, e:1 and b:1 these are a:1 out to e:1, e:1 in from a:1, e:1 out to b:1, and b:1 in
    // from e:1.
    put(f, D::Out, e);
    put(e, D::In, f);
    put(e, D::Out, t);
    put(t, D::In, e);
  }

  // Runs a DEFINE PARAM or DEFINE FUNCTION text into the catalog.
  void define(std::string_view text) {
    // The definition is encoded straight into the catalog without running the statement. Further
    // statements in the text are ignored.
    sql::Query q = must(syn::parse(text));
    const auto* def = q.statements.at(0).get<sql::DefineStatement>();
    if (!def) throw std::runtime_error("not a DEFINE statement");
    if (const auto* pa = std::get_if<sql::Box<sql::DefineParamStatement>>(&def->body)) {
      auto key = must(key::ParamKey("test", "test", (*pa)->name).encode());
      must_void(tx_->set(key, must(kvs::catalog::encode<sql::DefineParamStatement>(**pa))));
    } else if (const auto* fc = std::get_if<sql::Box<sql::DefineFunctionStatement>>(&def->body)) {
      auto key = must(key::FunctionKey("test", "test", (*fc)->name).encode());
      must_void(tx_->set(key, must(kvs::catalog::encode<sql::DefineFunctionStatement>(**fc))));
    } else {
      throw std::runtime_error("unsupported DEFINE");
    }
  }

  static sql::Value parse(std::string_view text) {
    auto q = syn::parse(text);
    if (!q) throw std::runtime_error("parse: " + q.error().message());
    // A text such as "1; 2" or a lone statement that is no value throws here.
    if (q->statements.size() != 1 || !q->statements[0].value())
      throw std::runtime_error("not a single value: " + std::string(text));
    return *q->statements[0].value();
  }

  // The computed value's canonical text, or "ERR: " and the message.
  std::string eval(std::string_view text, const CursorDoc* doc = nullptr) {
    // A parse failure throws and is not turned into an "ERR: " text, so such an answer comes from
    // the evaluation.
    sql::Value v = parse(text);
    return run(v, doc);
  }
  std::string run(const sql::Value& v, const CursorDoc* doc = nullptr) {
    std::string out;
    run_on_big_stack([&] {
      Stk stk;
      auto r = compute(v, stk, ctx_, opt_, doc);
      // The result is turned into text inside the callback, so the value does not leave the scope
      // of the Stk it was computed with.
      out = r ? r->to_sql() : "ERR: " + r.error().message();
    });
    return out;
  }

  // Takes the result by value and moves the content out, which also allows types that cannot be
  // copied, provided they can be moved.
  template <class T>
  static T must(EngineResult<T> r) {
    if (!r) throw std::runtime_error(r.error().message());
    return std::move(*r);
  }
  static void must_void(EngineResult<void> r) {
    if (!r) throw std::runtime_error(r.error().message());
  }

 private:
  // Static because it runs in the initializer list, before the fixture's other members exist.
  static kvs::KvDatastore open(const qlr::test::TempDir& dir) {
    return must(kvs::KvDatastore::open("veldrinkv://" + (dir / "db").string()));
  }
  void rebuild_context() {
    dbs::Context root = must(ds_.query_context());
    root.replace_transaction(tx_);
    // Variables must be added before the freeze, which consumes the root.
    for (const auto& [k, v] : vars_) root.add_value(k, std::make_shared<const sql::Value>(v));
    ctx_ = dbs::Context::freeze(std::move(root));
  }

  // Must stay ahead of ds_: members are built in this order and destroyed in reverse, so the
  // datastore closes before its directory goes away.
  qlr::test::TempDir dir_;
  kvs::KvDatastore ds_;
  std::shared_ptr<kvs::KvTransaction> tx_;
  dbs::Options opt_;
  dbs::FrozenContext ctx_;
  std::vector<std::pair<std::string, sql::Value>> vars_;
};

}  // namespace qlr::engine::eval::test
