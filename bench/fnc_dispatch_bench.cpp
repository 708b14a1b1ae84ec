// Cost of one synchronous built-in call through the dispatcher: table
// lookup, argument conversion and body, for a cheap body (math::abs) and
// for string::lowercase of 1 KiB of text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "engine/dbs/context.h"
#include "engine/dbs/options.h"
#include "engine/eval/eval.h"
#include "engine/fnc/dispatch.h"
#include "engine/sql/value/value.h"

namespace {

using namespace qlr::engine;

void call(benchmark::State& state, std::string_view name, const sql::Value& arg) {
  const dbs::FrozenContext ctx = dbs::Context::freeze(dbs::Context::new_root());
  const dbs::Options opt;
  eval::Stk stk;
  for (auto _ : state) {
    std::vector<sql::Value> args{arg};
    auto r = fnc::run(name, std::move(args), stk, ctx, opt, nullptr);
    benchmark::DoNotOptimize(r);
  }
}

void BM_MathAbs(benchmark::State& state) { call(state, "math::abs", sql::Value(-42)); }
void BM_StringLowercase1KiB(benchmark::State& state) {
  call(state, "string::lowercase", sql::Value::strand(std::string(1024, 'A')));
}

BENCHMARK(BM_MathAbs);
BENCHMARK(BM_StringLowercase1KiB);

}  // namespace
