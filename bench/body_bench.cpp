// Request-body decoding: a 64 KiB body of mixed values (objects of integers,
// texts, floats, booleans, nulls and arrays) in CBOR and in MessagePack,
// beside the same records as a JSON body. Each body is filled with records
// until it reaches 64 KiB, so bytes per second compare across formats. The
// JSON reader parses on a big-stack thread, so the figures use real time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/body_decode.h"

namespace {

using qlr::engine::api::BodyFormat;
using qlr::engine::api::decode_body;

// A floor, not an exact size: make_body returns the first body to reach it, so a body can run past
// 65536 bytes, by a different amount in each format.
constexpr size_t kBodyBytes = 64 * 1024;

// A record in the three encodings, written out here so the benchmark does
// not depend on any encoder of the code base.
struct BodyWriter {
  std::vector<uint8_t> out;
  virtual ~BodyWriter() = default;
  virtual void begin_array(size_t n) = 0;
  // CBOR and MessagePack announce the item count up front and need no closing mark; JsonWriter
  // overrides both end methods to write its brackets.
  virtual void end_array() {}
  virtual void begin_map(size_t n) = 0;
  virtual void end_map() {}
  virtual void key(const std::string& k) { text(k); }
  virtual void integer(int64_t v) = 0;
  virtual void number(double v) = 0;
  virtual void text(const std::string& s) = 0;
  virtual void boolean(bool b) = 0;
  virtual void null() = 0;
  void raw(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
  }
  // Appends the low `bytes` bytes of v, most significant first, the byte order both binary formats
  // use: be(300, 2) appends 0x01 0x2c. Higher bytes are dropped, so the caller picks a wide enough
  // width.
  void be(uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
};

struct CborWriter : BodyWriter {
  // The major type sits in the top three bits. The low five hold n itself below 24, or 24 to 27 to
  // say that 1, 2, 4 or 8 bytes of n follow: head(0, 300) gives 0x19 0x01 0x2c.
  void head(uint8_t major, uint64_t n) {
    const uint8_t m = static_cast<uint8_t>(major << 5);
    if (n < 24) out.push_back(m | static_cast<uint8_t>(n));
    else if (n <= 0xff) out.push_back(m | 24), be(n, 1);
    else if (n <= 0xffff) out.push_back(m | 25), be(n, 2);
    else if (n <= 0xffffffff) out.push_back(m | 26), be(n, 4);
    else out.push_back(m | 27), be(n, 8);
  }
  void begin_array(size_t n) override { head(4, n); }
  void begin_map(size_t n) override { head(5, n); }
  // CBOR stores a negative v as -1 - v under major type 1, so -500 goes out as 499; even the
  // smallest int64_t does not overflow this way.
  void integer(int64_t v) override { v >= 0 ? head(0, v) : head(1, static_cast<uint64_t>(-1 - v)); }
  void number(double v) override {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    out.push_back(0xfb), be(bits, 8);
  }
  void text(const std::string& s) override { head(3, s.size()), raw(s.data(), s.size()); }
  void boolean(bool b) override { out.push_back(b ? 0xf5 : 0xf4); }
  void null() override { out.push_back(0xf6); }
};

struct MsgpackWriter : BodyWriter {
  // Up to 15 items the count shares the type byte, so three tags start with 0x93; from 16 on a
  // 32-bit count follows.
  void begin_array(size_t n) override { n < 16 ? out.push_back(0x90 | n) : (out.push_back(0xdd), be(n, 4)); }
  void begin_map(size_t n) override { n < 16 ? out.push_back(0x80 | n) : (out.push_back(0xdf), be(n, 4)); }
  // Only 0 to 127 take the one-byte form. The rest, negatives included, take nine bytes, so each
  // id but the first record's 0 has the full width.
  void integer(int64_t v) override {
    if (v >= 0 && v < 128) out.push_back(static_cast<uint8_t>(v));
    else out.push_back(0xd3), be(static_cast<uint64_t>(v), 8);
  }
  void number(double v) override {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    out.push_back(0xcb), be(bits, 8);
  }
  void text(const std::string& s) override {
    if (s.size() < 32) out.push_back(0xa0 | s.size());
    else out.push_back(0xda), be(s.size(), 2);
    raw(s.data(), s.size());
  }
  void boolean(bool b) override { out.push_back(b ? 0xc3 : 0xc2); }
  void null() override { out.push_back(0xc0); }
};

struct JsonWriter : BodyWriter {
  // One flag per open array or object, true while the next item needs no comma before it.
  std::vector<bool> first;
  void put(const std::string& s) { raw(s.data(), s.size()); }
  // Called before each item. At the top level no container is open, so nothing is written.
  void item() {
    if (!first.empty()) {
      if (!first.back()) put(",");
      first.back() = false;
    }
  }
  void begin_array(size_t) override { item(), put("["), first.push_back(true); }
  void end_array() override { first.pop_back(), put("]"); }
  void begin_map(size_t) override { item(), put("{"), first.push_back(true); }
  void end_map() override { first.pop_back(), put("}"); }
  // Setting the flag again after the colon keeps the value from getting a comma; the value's own
  // item() clears it, so the next key gets one.
  void key(const std::string& k) override { item(), put("\"" + k + "\":"), first.back() = true; }
  void integer(int64_t v) override { item(), put(std::to_string(v)); }
  // std::to_string prints six decimals, so a third becomes 0.333333 here while the binary formats
  // carry all eight bytes of the double.
  void number(double v) override { item(), put(std::to_string(v)); }
  // Nothing is escaped, so texts must be free of quotes, backslashes and control characters, as
  // those of write_record are.
  void text(const std::string& s) override { item(), put("\"" + s + "\""); }
  void boolean(bool b) override { item(), put(b ? "true" : "false"); }
  void null() override { item(), put("null"); }
};

// The 6 and the 3 must match the keys and tags written below: the binary heads go out first, and a
// wrong count would make the decoder misread what follows.
void write_record(BodyWriter& w, int64_t i) {
  w.begin_map(6);
  w.key("id"), w.integer(i * 7919);
  w.key("name"), w.text("memory node " + std::to_string(i));
  w.key("score"), w.number(static_cast<double>(i) / 3.0);
  w.key("live"), w.boolean(i % 2 == 0);
  w.key("parent"), w.null();
  w.key("tags"), w.begin_array(3), w.text("note"), w.integer(i % 5), w.number(0.25), w.end_array();
  w.end_map();
}

// Records are added until the body holds 64 KiB; the count heads the array.
template <class Writer>
std::vector<uint8_t> make_body() {
  size_t records = 1;
  for (;;) {
    Writer w;
    w.begin_array(records);
    for (size_t i = 0; i < records; ++i) write_record(w, static_cast<int64_t>(i));
    w.end_array();
    if (w.out.size() >= kBodyBytes) return w.out;
    // The count is written before the records, so each try rebuilds the whole body. The growth
    // scales with what is missing: one record of 100 bytes would add 65436 / 100 = 654 records.
    // The minimum of 1 guarantees progress when the division rounds down to 0.
    records += std::max<size_t>(1, records * (kBodyBytes - w.out.size()) / w.out.size());
  }
}

void decode_bench(benchmark::State& state, BodyFormat format, const std::vector<uint8_t>& body) {
  // One decode before the timed loop, so that a rejected body is reported rather than timed as a
  // fast failure.
  if (!decode_body(format, body)) {
    state.SkipWithError("the body does not decode");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(decode_body(format, body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["body_bytes"] = static_cast<double>(body.size());
}

void BM_DecodeJsonBody(benchmark::State& state) { decode_bench(state, BodyFormat::Json, make_body<JsonWriter>()); }
BENCHMARK(BM_DecodeJsonBody)->UseRealTime();
void BM_DecodeCborBody(benchmark::State& state) { decode_bench(state, BodyFormat::Cbor, make_body<CborWriter>()); }
BENCHMARK(BM_DecodeCborBody)->UseRealTime();
void BM_DecodeMsgpackBody(benchmark::State& state) {
  decode_bench(state, BodyFormat::MessagePack, make_body<MsgpackWriter>());
}
BENCHMARK(BM_DecodeMsgpackBody)->UseRealTime();

}  // namespace
