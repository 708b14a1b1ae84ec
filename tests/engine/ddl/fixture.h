// A bench for the definition statements: a scratch datastore, a root owner
// with namespace "test" and database "test" selected, and a runner that
// parses a text and evaluates each DEFINE, REMOVE, ALTER, INFO or ACCESS
// statement of it in one write transaction.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cnf/capabilities.h"
#include "engine/dbs/context.h"
#include "engine/dbs/options.h"
#include "engine/ddl/ddl.h"
#include "engine/eval/eval.h"
#include "engine/iam/auth.h"
#include "engine/key/record_keys.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/transaction.h"
#include "engine/kvs/transaction_catalog.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"
#include "engine/syn/entry.h"
#include "support/temp_dir.h"

namespace qlr::engine::ddl::test {

template <class T>
T must(EngineResult<T> r) {
  if (!r) throw std::runtime_error(r.error().message());
  return std::move(*r);
}
inline void must_void(EngineResult<void> r) {
  if (!r) throw std::runtime_error(r.error().message());
}

class DdlFixture {
 public:
  // `experimental`: the datastore and the parser allow every experimental
  // feature (record references).
  explicit DdlFixture(bool experimental = false)
      : ds_(open_store(dir_, experimental)) {
    if (experimental) caps_.record_references = true;
    auth_ = std::make_shared<const iam::Auth>(iam::Auth::for_system(sql::Role::Owner));
    select("test", "test");
  }

  kvs::KvDatastore& ds() { return ds_; }
  dbs::Options& options() { return opt_; }

  // Runs the next statements as `auth`.
  void as(std::shared_ptr<const iam::Auth> auth) {
    auth_ = std::move(auth);
    select(*opt_.ns_name, *opt_.db_name);
  }

  void select(std::optional<std::string> ns, std::optional<std::string> db) {
    dbs::Options o = dbs::Options().with_auth(auth_);
    if (ns) o = std::move(o).with_ns(std::make_shared<const std::string>(*ns));
    if (db) o = std::move(o).with_db(std::make_shared<const std::string>(*db));
    o.strict = opt_.strict;
    opt_ = std::move(o);
  }

  // Each statement's result, in order; the transaction commits when every
  // statement succeeded and `commit` is set, and is cancelled otherwise.
  std::vector<EngineResult<sql::Value>> run(std::string_view text, bool commit = true) {
    auto parsed = syn::parse_with_capabilities(text, caps_);
    if (!parsed) throw std::runtime_error(std::string(text) + ": " + parsed.error().message());
    sql::Query q = std::move(*parsed);
    auto tx = must(ds_.transaction(kvs::TransactionMode::Write, kvs::LockMode::Optimistic));
    dbs::Context ctx = must(ds_.query_context());
    ctx.replace_transaction(tx);
    dbs::FrozenContext frozen = dbs::Context::freeze(std::move(ctx));
    std::vector<EngineResult<sql::Value>> out;
    bool ok = true;
    for (const auto& stm : q.statements) {
      out.push_back(evaluate(stm, frozen));
      ok = ok && out.back().has_value();
    }
    if (ok && commit) {
      must_void(tx->commit());
    } else {
      (void)tx->cancel();
    }
    return out;
  }

  // One statement that must succeed; its value.
  sql::Value one(std::string_view text) {
    auto rs = run(text);
    if (rs.size() != 1) throw std::runtime_error("expected one statement");
    return must(std::move(rs.front()));
  }

  // The error of a single failing statement, as its message.
  std::string error(std::string_view text) {
    auto rs = run(text);
    if (rs.size() != 1 || rs.front()) return "<no error>";
    return rs.front().error().message();
  }

  // Stores `record` (an object text) under the record id text, committed.
  void put_record(std::string_view rid, std::string_view record) {
    sql::Thing t = must(syn::thing(rid));
    sql::Value v = must(syn::json(record));
    if (v.is_object()) v.as_object_mut().insert("id", sql::Value(t));
    auto tx = must(ds_.transaction(kvs::TransactionMode::Write, kvs::LockMode::Optimistic));
    auto key = must(key::Thing(*opt_.ns_name, *opt_.db_name, t.tb, t.id).encode());
    must_void(tx->set(key, must(kvs::catalog::encode<sql::Value>(v))));
    must_void(tx->commit());
  }

  // Every key and value stored under `prefix`, for comparing states.
  std::vector<kvs::KeyVal> dump(const kvs::Key& prefix) {
    auto tx = must(ds_.transaction(kvs::TransactionMode::Read, kvs::LockMode::Optimistic));
    kvs::Key end = prefix;
    end.push_back(0xFF);
    auto all = must(tx->getr(kvs::KeyRange(prefix, end)));
    (void)tx->cancel();
    return all;
  }

  std::shared_ptr<kvs::KvTransaction> read_tx() {
    return must(ds_.transaction(kvs::TransactionMode::Read, kvs::LockMode::Optimistic));
  }

 private:
  static kvs::KvDatastore open_store(const qlr::test::TempDir& dir, bool experimental) {
    kvs::KvDatastore ds = must(kvs::KvDatastore::open("veldrinkv://" + (dir / "db").string()));
    if (!experimental) return ds;
    cnf::Capabilities caps;
    caps.allow_experimental = cnf::Targets<cnf::ExperimentalTarget>::all();
    return std::move(ds).with_capability_set(std::move(caps));
  }

  EngineResult<sql::Value> evaluate(const sql::Statement& stm, const dbs::FrozenContext& ctx) {
    eval::Stk stk;
    if (const auto* d = stm.get<sql::DefineStatement>()) return compute_define(*d, stk, ctx, opt_, nullptr);
    if (const auto* r = stm.get<sql::RemoveStatement>()) return compute_remove(*r, stk, ctx, opt_, nullptr);
    if (const auto* a = stm.get<sql::AlterStatement>()) return compute_alter(*a, stk, ctx, opt_, nullptr);
    if (const auto* i = stm.get<sql::InfoStatement>()) return compute_info(*i, stk, ctx, opt_, nullptr);
    if (const auto* a = stm.get<sql::AccessStatement>()) return compute_access(*a, stk, ctx, opt_, nullptr);
    throw std::runtime_error("not a definition statement");
  }

  syn::ExperimentalCapabilities caps_{false, true, true};
  qlr::test::TempDir dir_;
  kvs::KvDatastore ds_;
  std::shared_ptr<const iam::Auth> auth_;
  dbs::Options opt_;
};

}  // namespace qlr::engine::ddl::test
