// Put and get of 1 KiB and 1 MiB blobs through the content archive, beside
// plain SQLite doing the same rows with the same pragmas on a file of the
// same schema. The plain side skips the digest (its keys are counters), so
// the ratio shows what the archive adds: SHA-256 of every put and get, the
// read-back of the stored row, the locks and the error mapping.
//
// Where page faults are dear (sandboxes), the 1 MiB gets measure glibc more
// than SQLite: the archive's two live 1 MiB buffers (SQLite's value and the
// returned copy) make free() trim the heap, and the next get faults it back.
// MALLOC_TRIM_THRESHOLD_=268435456 MALLOC_MMAP_THRESHOLD_=268435456 in the
// environment shows the cost of the work itself.
#include "archive/content_archive.h"
#include "archive/sqlite.h"
#include "model/ids.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qlr::archive::ContentArchive;
namespace sqlite = qlr::archive::sqlite;

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "qlr-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::vector<std::uint8_t> content_of(std::size_t size, std::uint64_t serial) {
  std::vector<std::uint8_t> bytes(size, 0x5a);
  std::memcpy(bytes.data(), &serial, sizeof serial);  // distinct content per serial
  return bytes;
}

qlr::model::StreamId owner() { return qlr::model::StreamId::maintenance(); }

void BM_ArchivePut(benchmark::State& state) {
  ScratchDir dir;
  auto archive = ContentArchive::open(dir.path()).value();
  const auto size = static_cast<std::size_t>(state.range(0));
  std::uint64_t serial = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto bytes = content_of(size, ++serial);
    state.ResumeTiming();
    auto ref = archive->put(bytes, "application/octet-stream", owner());
    if (!ref) state.SkipWithError(ref.error().to_string().c_str());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_ArchiveGet(benchmark::State& state) {
  ScratchDir dir;
  auto archive = ContentArchive::open(dir.path()).value();
  const auto size = static_cast<std::size_t>(state.range(0));
  auto hash = archive->put(content_of(size, 1), "application/octet-stream", owner())
                  .value()
                  .hash.as_str();
  for (auto _ : state) {
    auto bytes = archive->get(hash);
    if (!bytes || !bytes->has_value()) state.SkipWithError("get failed");
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// A plain connection on a file made by the archive, tuned as its write
// connection is: WAL (recorded in the file), synchronous FULL, busy timeout.
sqlite::Connection plain_connection(const fs::path& dir) {
  ContentArchive::open(dir).value()->close().value();
  auto c = sqlite::Connection::open((dir / "archive.sqlite3").string(),
                                    sqlite::archive_open_flags())
               .value();
  c.set_busy_timeout(5000).value();
  c.exec("PRAGMA journal_mode = WAL").value();
  c.exec("PRAGMA synchronous = 'FULL'").value();
  return c;
}

void step_all(sqlite::Statement& s) {
  while (s.step().value() == sqlite::Step::row) {
  }
}

void BM_PlainSqlitePut(benchmark::State& state) {
  ScratchDir dir;
  auto c = plain_connection(dir.path());
  const auto size = static_cast<std::size_t>(state.range(0));
  std::uint64_t serial = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto bytes = content_of(size, ++serial);
    std::string key = std::to_string(serial);
    state.ResumeTiming();
    c.exec("BEGIN IMMEDIATE").value();
    auto insert = c.prepare(
                       "INSERT INTO blob (hash, media_type, size, content) VALUES (?1, ?2, ?3, ?4)\n"
                       "                     ON CONFLICT (hash) DO NOTHING")
                      .value();
    insert.bind_text(1, key).value();
    insert.bind_text(2, "application/octet-stream").value();
    insert.bind_int64(3, static_cast<std::int64_t>(size)).value();
    insert.bind_blob(4, bytes).value();
    step_all(insert);
    auto bump = c.prepare("UPDATE counter SET value = value + ?1 WHERE name = 'blobs'").value();
    bump.bind_int64(1, 1).value();
    step_all(bump);
    auto link = c.prepare(
                     "INSERT INTO blob_owner (hash, owner) VALUES (?1, ?2)\n"
                     "                     ON CONFLICT (hash, owner) DO NOTHING")
                    .value();
    link.bind_text(1, key).value();
    link.bind_text(2, "maintenance").value();
    step_all(link);
    c.exec("COMMIT").value();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_PlainSqliteGet(benchmark::State& state) {
  ScratchDir dir;
  auto c = plain_connection(dir.path());
  const auto size = static_cast<std::size_t>(state.range(0));
  {
    auto bytes = content_of(size, 1);
    auto insert =
        c.prepare("INSERT INTO blob (hash, media_type, size, content) VALUES ('k', 't', ?1, ?2)")
            .value();
    insert.bind_int64(1, static_cast<std::int64_t>(size)).value();
    insert.bind_blob(2, bytes).value();
    step_all(insert);
  }
  // Reads go through a query_only connection of their own, as the archive's do.
  auto reader = sqlite::Connection::open((dir.path() / "archive.sqlite3").string(),
                                         sqlite::archive_open_flags())
                    .value();
  reader.set_busy_timeout(5000).value();
  reader.exec("PRAGMA query_only = 1").value();
  for (auto _ : state) {
    auto select = reader.prepare("SELECT content FROM blob WHERE hash = ?1").value();
    select.bind_text(1, "k").value();
    if (select.step().value() != sqlite::Step::row) state.SkipWithError("no row");
    auto bytes = select.column_blob(0);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * 1024;

BENCHMARK(BM_ArchivePut)->Arg(kKiB)->Arg(kMiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainSqlitePut)->Arg(kKiB)->Arg(kMiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ArchiveGet)->Arg(kKiB)->Arg(kMiB)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainSqliteGet)->Arg(kKiB)->Arg(kMiB)->Unit(benchmark::kMicrosecond);

}  // namespace
