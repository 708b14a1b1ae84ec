// Evaluation cost: an arithmetic and logical expression over a 10-field
// document, an idiom through three linked records, and a closure call.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>

#include "engine/dbs/context.h"
#include "engine/dbs/options.h"
#include "engine/eval/eval.h"
#include "engine/key/record_keys.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/transaction.h"
#include "engine/kvs/transaction_catalog.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"
#include "engine/syn/entry.h"

namespace {

using namespace qlr::engine;

// Unwraps a result by moving its value out, or throws with the engine's message, so a broken setup
// stops before anything is timed.
template <class T>
T must(EngineResult<T> r) {
  if (!r) throw std::runtime_error(r.error().message());
  return std::move(*r);
}

// Parses the text as a query and copies out the value of its first statement, so the text should
// be a bare expression.
sql::Value parse(std::string_view text) {
  sql::Query q = must(syn::parse(text));
  return *q.statements.at(0).value();
}

// One scratch datastore with three linked records, a transaction on a
// root context, namespace and database selected.
struct Bench {
  // Must stay ahead of ds, whose initializer builds the store path from it.
  std::filesystem::path dir;
  kvs::KvDatastore ds;
  std::shared_ptr<kvs::KvTransaction> tx;
  dbs::FrozenContext ctx;
  dbs::Options opt;

  Bench()
      : dir(std::filesystem::temp_directory_path() / ("qlr-eval-bench-" + std::to_string(::getpid()))),
        ds(must(kvs::KvDatastore::open("veldrinkv://" + (dir / "db").string()))) {
    // This one write transaction stays open for all the cases: the records are never committed,
    // and evaluation sees them only because the context carries the same transaction.
    tx = must(ds.transaction(kvs::TransactionMode::Write, kvs::LockMode::Optimistic));
    put("a:1", "{ next: b:1 }");
    put("b:1", "{ next: c:1 }");
    put("c:1", "{ name: 'end' }");
    dbs::Context root = must(ds.query_context());
    root.replace_transaction(tx);
    // Stored as a parameter, which is how the closure case reaches it as $inc. It has to be added
    // before the context is frozen.
    root.add_value("inc", std::make_shared<const sql::Value>(parse("|$x: int| $x + 1")));
    ctx = dbs::Context::freeze(std::move(root));
    // The same names as in the keys put() builds; with others the record links would lead to a
    // different database.
    opt = dbs::Options().with_ns(std::make_shared<const std::string>("test"))
              .with_db(std::make_shared<const std::string>("test"));
  }
  ~Bench() {
    (void)tx->cancel();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  // Writes the encoded record straight under its key, without running a CREATE statement.
  void put(std::string_view rid, std::string_view rec) {
    sql::Thing t = must(syn::thing(rid));
    auto key = must(key::Thing("test", "test", t.tb, t.id).encode());
    auto r = tx->set(key, must(kvs::catalog::encode<sql::Value>(parse(rec))));
    if (!r) throw std::runtime_error(r.error().message());
  }
  // The whole timed loop runs inside one big-stack call, so entering it is not counted per
  // iteration. `doc` is null for expressions that read no current document.
  void run(benchmark::State& state, const sql::Value& v, const eval::CursorDoc* doc) {
    eval::run_on_big_stack([&] {
      eval::Stk stk;
      for (auto _ : state) {
        auto r = eval::compute(v, stk, ctx, opt, doc);
        if (!r) state.SkipWithError(r.error().message().c_str());
        benchmark::DoNotOptimize(r);
      }
    });
  }
};

// Built on first use and shared by the cases, before the timed loop starts.
Bench& bench() {
  static Bench b;
  return b;
}

void BM_ExpressionOverDocument(benchmark::State& state) {
  eval::CursorDoc doc(nullptr, parse("{ a: 1, b: 2, c: 3, d: 4, e: 5, f: 'x', g: true, h: [1, 2], i: 1.5, j: NONE }"));
  sql::Value v = parse("(a + b * c - d) / e > 0 AND g AND f = 'x' OR (i * 2 >= 3 AND h CONTAINS 2) AND j ?? 7");
  bench().run(state, v, &doc);
}
BENCHMARK(BM_ExpressionOverDocument);

void BM_IdiomThroughThreeRecords(benchmark::State& state) {
  // Goes from a:1 to b:1 to c:1 and ends at the name 'end'; the links are resolved anew in each
  // iteration.
  sql::Value v = parse("a:1.next.next.name");
  bench().run(state, v, nullptr);
}
BENCHMARK(BM_IdiomThroughThreeRecords);

void BM_ClosureCall(benchmark::State& state) {
  // The closure adds 1, so each call yields 42.
  sql::Value v = parse("$inc(41)");
  bench().run(state, v, nullptr);
}
BENCHMARK(BM_ClosureCall);

}  // namespace
