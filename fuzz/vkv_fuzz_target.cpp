// libFuzzer target over the 0.2 store's files as `export` opens them: the
// input is cut into files of a store directory, the store is opened (which
// replays the commit log and repairs a damaged tail) and every key, value
// and kept version is read back.
//
// Input: one flags byte, then chunks of [file u8][length u16 LE][bytes]
// appended to the file the table below names (a short last chunk takes what
// is left). Flags: 1 recomputes the checksum of each whole record in the
// commit-log files, so that mutations reach what lies behind the check; 2
// opens with kept versions; 4 keeps no value inline in the index, so every
// value is read from the log; 8 opens the store through the engine instead,
// as `export` does, and reads the four legacy tables and the catalog of
// quorin/vesk (so that the engine meets what the log holds).
//
// The store directories go below $TMPDIR (or /tmp); /dev/shm is faster.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "engine/dbs/session.h"
#include "engine/exe/query.h"
#include "engine/kvs/datastore.h"
#include "kv/bytes.h"
#include "kv/console.h"
#include "kv/file.h"
#include "kv/store.h"

namespace {

namespace fs = std::filesystem;
using namespace qlr::kv;

constexpr const char* kFiles[] = {
    "manifest/00000000000000000000.manifest",
    "clog/00000000000000000000.clog",
    "clog/00000000000000000001.clog",
    "clog/00000000000000000002.clog",
    "manifest/00000000000000000001.manifest",
    "clog/00000000000000000001.repair",
    ".recovery_state",
    ".merge/clog/00000000000000000000.clog",
};

uint64_t be(const std::string& s, size_t at, int width) {
  uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = v << 8 | static_cast<uint8_t>(s[at + i]);
  return v;
}

void le(std::string& out, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// Rewrites the checksum of every whole record after the segment header,
// over the fields in the order the checksum takes them.
void fix_record_checksums(std::string& seg) {
  if (seg.size() < 4) return;
  size_t at = 4 + be(seg, 0, 4);
  while (at + 28 <= seg.size()) {
    const size_t start = at;
    const uint64_t version = be(seg, at + 4, 2), id = be(seg, at + 6, 8), ts = be(seg, at + 14, 8);
    const size_t mlen = be(seg, at + 22, 2);
    at += 24;
    if (mlen > 2 || at + mlen + 4 > seg.size()) return;
    int marks = mlen > 0 ? 0 : -1;  // -1: no metadata
    for (size_t i = 0; i < mlen;) {
      const uint8_t kind = static_cast<uint8_t>(seg[at + i]);
      if (kind > 1) {
        ++i;
        continue;
      }
      marks |= 1 << kind;
      i += 2;
    }
    at += mlen;
    const size_t klen = be(seg, at, 4);
    at += 4;
    if (at + klen + 4 > seg.size()) return;
    const std::string_view key(seg.data() + at, klen);
    at += klen;
    const size_t vlen = be(seg, at, 4);
    at += 4;
    if (at + vlen > seg.size()) return;
    std::string in;
    le(in, id, 8);
    le(in, ts, 8);
    le(in, version, 2);
    le(in, klen, 4);
    le(in, klen, 8);
    in += key;
    if (marks < 0) {
      le(in, 0, 8);
    } else {
      le(in, 1, 8);
      for (int k = 0; k < 2; ++k)
        if (marks & (1 << k)) le(in, k, 8);
    }
    le(in, vlen, 4);
    le(in, vlen, 8);
    in.append(seg, at, vlen);
    at += vlen;
    const uint32_t crc = crc32_update(0, in.data(), in.size());
    for (int i = 0; i < 4; ++i) seg[start + i] = static_cast<char>(crc >> (8 * (3 - i)));
  }
}

std::string make_store_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/qlr-vkv-fuzz-XXXXXX";
  if (!::mkdtemp(templ.data())) std::abort();
  return templ;
}

// What a reader of the store sees: every key with its value as the scan
// and as a point read give it, then every kept version. A value that
// cannot be read is written as such, so a store that reopens to other
// damage reads differently too.
std::string read_everything(Store& store, bool versions) {
  std::string seen;
  auto txn = store.begin(TransactionMode::ReadOnly);
  if (!txn) return "<no transaction>";
  auto put = [&](std::string_view tag, std::string_view bytes) {
    seen += tag;
    le(seen, bytes.size(), 4);
    seen += bytes;
  };
  const std::string end(16, '\xff');
  auto scan = txn->scan("", end);
  if (!scan) return "<no scan>";
  while (auto item = scan->next()) {
    put("k", item->key);
    if (item->value)
      put("v", *item->value);
    else
      seen += "<unreadable>";
    // Point reads refuse the empty key, which only a damaged log can hold.
    if (!item->value || item->key.empty()) continue;
    auto got = txn->get(item->key);
    if (!got || !*got || **got != *item->value) {
      std::fprintf(stderr, "vkv: the point read of a scanned key (%zu bytes) differs from the scan: %s\n",
                   item->key.size(), !got ? got.error().display().c_str() : !*got ? "absent" : "another value");
      std::abort();
    }
  }
  if (versions) {
    auto all = txn->scan_all_versions("", end);
    if (!all) return seen + "<no version scan>";
    while (auto item = all->next()) {
      if (!*item) {
        seen += "<unreadable version>";
        continue;
      }
      put("K", (*item)->key);
      put((*item)->deleted ? "D" : "V", (*item)->value);
      le(seen, (*item)->ts, 8);
    }
  }
  return seen;
}

// The legacy tables as `export` reads them, as one text; empty when the
// store does not open through the engine.
std::optional<std::string> read_through_engine(const std::string& dir) {
  auto opened = qlr::engine::kvs::KvDatastore::open("veldrinkv://" + dir);
  if (!opened) return std::nullopt;
  const auto session = qlr::engine::dbs::Session::owner().with_ns("quorin").with_db("vesk");
  (void)qlr::engine::exe::execute(*opened, "INFO FOR ROOT; INFO FOR NS; INFO FOR DB;", session, std::nullopt);
  auto results = qlr::engine::exe::execute(
      *opened, "SELECT * FROM workspace; SELECT * FROM subject; SELECT * FROM memory_atom; SELECT * FROM memory_edge;",
      session, std::nullopt);
  std::string seen;
  if (!results) {
    seen = "<failed>";
  } else {
    for (const auto& r : *results) seen += (r.result ? r.result->to_sql() : "<error>") + "\n";
  }
  (void)opened->shutdown();
  return seen;
}

[[noreturn]] void reopened_differs(const char* how) {
  std::fprintf(stderr, "vkv: %s\n", how);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Damage lines are expected by the thousand; syncs only cost time here.
  static const bool quiet = [] {
    set_console_sink([](ConsoleStream, std::string_view) {});
    fault::skip_syncs(true);
    qlr::engine::exe::install_seams();
    return true;
  }();
  (void)quiet;
  if (size == 0) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const uint8_t flags = data[0];
  std::string files[std::size(kFiles)];
  bool present[std::size(kFiles)] = {};
  for (size_t at = 1; at < in.size();) {
    const size_t file = static_cast<uint8_t>(in[at]) % std::size(kFiles);
    size_t len = at + 2 < in.size() ? static_cast<uint8_t>(in[at + 1]) | static_cast<uint8_t>(in[at + 2]) << 8 : 0;
    at = std::min(in.size(), at + 3);
    len = std::min(len, in.size() - at);
    files[file].append(in.substr(at, len));
    present[file] = true;
    at += len;
  }
  const std::string dir = make_store_dir();
  for (size_t i = 0; i < std::size(kFiles); ++i) {
    if (!present[i]) continue;
    if ((flags & 1) && fs::path(kFiles[i]).extension() == ".clog") fix_record_checksums(files[i]);
    const fs::path path = fs::path(dir) / kFiles[i];
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(files[i].data(), static_cast<std::streamsize>(files[i].size()));
  }
  // A store that opens, repaired or not, reads the same when opened again:
  // a repair keeps what it says it kept, and the next open finds just that.
  if (flags & 8) {
    if (const auto first = read_through_engine(dir)) {
      const auto second = read_through_engine(dir);
      if (!second) reopened_differs("a store the engine opened does not open again");
      if (*second != *first) reopened_differs("the legacy tables read differently after a reopen");
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
  }
  Options opts;
  opts.dir = dir;
  opts.keep_versions = (flags & 2) != 0;
  if (flags & 4) opts.max_value_threshold = 0;
  if (auto store = Store::open(opts)) {
    const std::string first = read_everything(*store, opts.keep_versions);
    const bool repaired = store->repair_report().has_value();
    (void)store->close();
    auto again = Store::open(opts);
    if (!again) {
      std::fprintf(stderr, "vkv: reopening: %s\n", again.error().display().c_str());
      reopened_differs(repaired ? "a repaired store does not open again" : "a store that opened does not open again");
    }
    // A repair leaves only whole records behind, so the next open has nothing to repair.
    if (again->repair_report())
      reopened_differs(repaired ? "a repaired store is repaired again" : "a store that opened is repaired on reopening");
    if (read_everything(*again, opts.keep_versions) != first)
      reopened_differs(repaired ? "a repaired store reopens to other contents than the repair kept"
                                : "a store reopens to other contents");
    (void)again->close();
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
