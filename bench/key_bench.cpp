// Encoding and decoding of a record key and of a stored object of about
// 1 KiB: the two forms every record read and write goes through.
#include <benchmark/benchmark.h>

#include "engine/key/record_keys.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/value/thing.h"

namespace {

using namespace qlr::engine;

// Built on the first call and then shared by reference, so both key benchmarks work on the same
// 26-character string id.
const sql::Id& record_id() {
  static const sql::Id id = sql::Id::string("01HZX3K7Q9V2M8N4P6R5T1W0YB");
  return id;
}

// Each round adds two fields with names made unique by i: a 24-character string and a number. The
// size is tested between rounds, so the loop stops after 23 of them (i from 0 to 22) with 46
// fields, 552 bytes of them string content.
sql::Value kib_object() {
  sql::Object o;
  for (int i = 0; o.size() < 46; ++i) {
    o.insert("field_" + std::to_string(i), sql::Value::strand(std::string(24, static_cast<char>('a' + i % 26))));
    o.insert("n_" + std::to_string(i), sql::Value(i * 1000));
  }
  return sql::Value(std::move(o));
}

void BM_RecordKeyEncode(benchmark::State& state) {
  const key::Thing k("quorin", "memory", "qn_nodes", record_id());
  for (auto _ : state) benchmark::DoNotOptimize(k.encode());
}
BENCHMARK(BM_RecordKeyEncode);

void BM_RecordKeyDecode(benchmark::State& state) {
  // Encoded once before the loop, so the timing covers decoding alone.
  const key::Bytes bytes = key::Thing("quorin", "memory", "qn_nodes", record_id()).encode().value();
  for (auto _ : state) benchmark::DoNotOptimize(key::Thing::decode(bytes));
}
BENCHMARK(BM_RecordKeyDecode);

void BM_StoredObjectEncode(benchmark::State& state) {
  const sql::Value v = kib_object();
  // Declared outside the loop because the counters below need the encoded length after the last
  // iteration; the input never changes, so one length stands for them all.
  size_t size = 0;
  for (auto _ : state) {
    auto b = sql::encode_stored_record(v);
    size = b->size();
    benchmark::DoNotOptimize(b);
  }
  state.counters["bytes"] = static_cast<double>(size);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_StoredObjectEncode);

void BM_StoredObjectDecode(benchmark::State& state) {
  const std::vector<uint8_t> bytes = sql::encode_stored_record(kib_object()).value();
  for (auto _ : state) benchmark::DoNotOptimize(sql::decode_stored_record<sql::Value>(bytes));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_StoredObjectDecode);

}  // namespace
