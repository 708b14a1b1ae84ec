// What the engine client adds per call, in one run: one small parameterised
// query through the client handle (request channel, local engine thread,
// router, response back as values) beside the same query on a datastore
// directly through the query entry, both on VeldrinKV stores holding the same
// ten records (under /dev/shm when it exists).
// The direct calls run on a big-stack thread (see big_stack_main.h).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "bench/big_stack_main.h"
#include "bench/bench_support.h"
#include "engine/client/client.h"
#include "engine/dbs/session.h"
#include "engine/exe/query.h"
#include "engine/kvs/datastore.h"
#include "engine/sql/value/value.h"

namespace {

using namespace qlr::engine;

constexpr const char* kQuery = "SELECT * FROM t WHERE v = $v;";
constexpr const char* kSeed = "FOR $i IN 0..10 { CREATE type::thing('t', $i) SET v = $i, w = 'text' };";

struct Direct {
  std::filesystem::path dir = qlr::bench::scratch("client", "direct");
  kvs::KvDatastore ds = open(dir);
  dbs::Session session = dbs::Session::owner().with_ns("test").with_db("test");

  static kvs::KvDatastore open(const std::filesystem::path& dir) {
    return qlr::bench::open_engine("veldrinkv://" + (dir / "db").string());
  }
  Direct() { (void)run(kSeed, std::nullopt); }
  ~Direct() {
    (void)ds.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  size_t run(const char* text, exe::Variables vars) {
    auto r = exe::execute(ds, text, session, std::move(vars));
    if (!r || !r->back().result) throw std::runtime_error("direct query failed");
    return r->back().result->is_array() ? r->back().result->as_array().size() : 0;
  }
};

struct Client {
  std::filesystem::path dir = qlr::bench::scratch("client", "client");
  client::ClientHandle db;

  Client() {
    auto c = client::connect(dir / "db").wait();
    if (!c) throw std::runtime_error("connect failed");
    db = std::move(*c);
    if (!db.use_ns("test").use_db("test").wait()) throw std::runtime_error("use failed");
    if (!db.query(kSeed).wait()) throw std::runtime_error("seed failed");
  }
  ~Client() {
    db = client::ClientHandle();  // the last copy ends the engine
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  size_t run(int64_t v) {
    auto r = db.query(kQuery).bind("v", sql::Value(v)).wait();
    if (!r) throw std::runtime_error("client query failed");
    auto rows = r->take_values(0);
    if (!rows) throw std::runtime_error("client take failed");
    return rows->size();
  }
};

void BM_QueryDirect(benchmark::State& st) {
  static Direct d;
  int64_t v = 0;
  size_t rows = 0;
  for (auto _ : st) {
    std::map<std::string, sql::Value> vars{{"v", sql::Value(v++ % 10)}};
    rows += d.run(kQuery, std::move(vars));
  }
  st.counters["rows_per_call"] = static_cast<double>(rows) / static_cast<double>(st.iterations());
}

void BM_QueryClient(benchmark::State& st) {
  static Client c;
  int64_t v = 0;
  size_t rows = 0;
  for (auto _ : st) rows += c.run(v++ % 10);
  st.counters["rows_per_call"] = static_cast<double>(rows) / static_cast<double>(st.iterations());
}

// Real time: the client's work happens on the engine's threads.
BENCHMARK(BM_QueryDirect)->Unit(benchmark::kMicrosecond)->Repetitions(3)->UseRealTime();
BENCHMARK(BM_QueryClient)->Unit(benchmark::kMicrosecond)->Repetitions(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return qlr::bench::big_stack_main(argc, argv); }
