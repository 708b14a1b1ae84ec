// Value comparison, hashing, text and JSON conversion on a document of
// 10k elements: the shapes the memory store reads back from the engine.
#include <benchmark/benchmark.h>

#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"
#include "platform/json.h"

namespace {

using namespace qlr::engine::sql;

Value make_document(size_t n) {
  Array rows;
  rows.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    Object o;
    o.insert("id", Value(Thing{"node", Id::string("n" + std::to_string(i))}));
    o.insert("title", Value::strand("title of node " + std::to_string(i)));
    o.insert("version", Value(static_cast<int64_t>(i)));
    o.insert("score", Value(static_cast<double>(i) / 7.0));
    o.insert("weight", Value(*Decimal::from_str(std::to_string(i) + ".50")));
    o.insert("tags", Value(Array{Value::strand("a"), Value::strand("b")}));
    rows.emplace_back(std::move(o));
  }
  return Value(std::move(rows));
}

const Value& document() {
  static const Value doc = make_document(10000);
  return doc;
}

void BM_ValueEq(benchmark::State& state) {
  const Value& a = document();
  const Value b = a;
  for (auto _ : state) benchmark::DoNotOptimize(a.eq(b));
}
BENCHMARK(BM_ValueEq);

// The document pipeline's change test on an unchanged record.
void BM_ValueIdentical(benchmark::State& state) {
  const Value& a = document();
  const Value b = a;
  for (auto _ : state) benchmark::DoNotOptimize(a.identical(b));
}
BENCHMARK(BM_ValueIdentical);

void BM_ValuePartialCmp(benchmark::State& state) {
  const Value& a = document();
  const Value b = a;
  for (auto _ : state) benchmark::DoNotOptimize(a.partial_cmp(b));
}
BENCHMARK(BM_ValuePartialCmp);

void BM_ValueHash(benchmark::State& state) {
  const Value& a = document();
  for (auto _ : state) benchmark::DoNotOptimize(a.hash());
}
BENCHMARK(BM_ValueHash);

void BM_ValueIntoJson(benchmark::State& state) {
  const Value& a = document();
  for (auto _ : state) benchmark::DoNotOptimize(a.into_json());
}
BENCHMARK(BM_ValueIntoJson);

void BM_ValueJsonText(benchmark::State& state) {
  const Value& a = document();
  for (auto _ : state) benchmark::DoNotOptimize(qlr::json::to_compact(a.into_json()));
}
BENCHMARK(BM_ValueJsonText);

void BM_ValueToSql(benchmark::State& state) {
  const Value& a = document();
  for (auto _ : state) benchmark::DoNotOptimize(a.to_sql());
}
BENCHMARK(BM_ValueToSql);

}  // namespace
