// libFuzzer target over the content archive's rows as the tool reads them:
// a fresh archive is made, the input's rows are written into its tables
// behind its back (any type in any column, the CHECK constraints off, as a
// damaged or tampered file can hold), and the archive is opened again and
// read as `apply` reads the copy of a live archive: every row's content put
// again, then read back, looked up, its owners paged and its status read.
//
// Input: rows, each [table u8][column]...: table % 3 picks blob (hash,
// media_type, size, content), blob_owner (hash, owner) or counter (name,
// value); each column is [type u8][length u16 LE][bytes] (a short last
// column takes what is left). Type % 6: 0 text, 1 blob, 2 integer (the
// bytes little-endian, up to 8), 3 real (8 bytes), 4 null, 5 the sound
// value: for a hash the SHA-256 of the row's content, for a size its
// length, else the text.
//
// The reader must never crash, and a damaged row must be an error, never a
// success with other bytes: a content put must read back as those very
// bytes under their hash, and a content read must hash to the hash asked
// for. A failure prints what was seen and aborts.
//
// The archives go below $TMPDIR (or /tmp); /dev/shm is faster.
#include <sqlite3.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/content_archive.h"
#include "model/ids.h"
#include "platform/hash.h"

namespace {

namespace fs = std::filesystem;
using namespace qlr;

std::string make_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/qlr-archive-fuzz-XXXXXX";
  if (!::mkdtemp(templ.data())) std::abort();
  return templ;
}

struct Column {
  int type = 0;
  std::string bytes;
};

struct Row {
  int table = 0;
  std::vector<Column> columns;
};

constexpr const char* kInserts[] = {
    "INSERT OR REPLACE INTO blob (hash, media_type, size, content) VALUES (?1, ?2, ?3, ?4)",
    "INSERT OR REPLACE INTO blob_owner (hash, owner) VALUES (?1, ?2)",
    "INSERT OR REPLACE INTO counter (name, value) VALUES (?1, ?2)",
};
constexpr int kWidths[] = {4, 2, 2};

std::vector<Row> read_rows(std::string_view in) {
  std::vector<Row> rows;
  size_t at = 0;
  while (at < in.size()) {
    Row row;
    row.table = static_cast<uint8_t>(in[at++]) % 3;
    for (int c = 0; c < kWidths[row.table]; ++c) {
      Column col;
      if (at < in.size()) col.type = static_cast<uint8_t>(in[at++]) % 6;
      size_t len = at + 1 < in.size() ? static_cast<uint8_t>(in[at]) | static_cast<uint8_t>(in[at + 1]) << 8 : 0;
      at = std::min(in.size(), at + 2);
      len = std::min(len, in.size() - at);
      col.bytes = std::string(in.substr(at, len));
      at += len;
      row.columns.push_back(std::move(col));
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The row's content as the archive would hold it, for the sound values.
const std::string& content_of(const Row& row) { return row.columns[row.table == 0 ? 3 : 0].bytes; }

void bind(sqlite3_stmt* stmt, int index, const Column& col, const Row& row, int column) {
  const std::string& b = col.bytes;
  switch (col.type) {
    case 0: sqlite3_bind_text(stmt, index, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT); break;
    case 1: sqlite3_bind_blob(stmt, index, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT); break;
    case 2: {
      uint64_t v = 0;
      for (size_t i = 0; i < std::min<size_t>(8, b.size()); ++i) v |= uint64_t(static_cast<uint8_t>(b[i])) << (8 * i);
      sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(v));
      break;
    }
    case 3: {
      double d = 0;
      char raw[8] = {};
      std::memcpy(raw, b.data(), std::min<size_t>(8, b.size()));
      std::memcpy(&d, raw, 8);
      sqlite3_bind_double(stmt, index, d);
      break;
    }
    case 4: sqlite3_bind_null(stmt, index); break;
    default:
      if (column == 0 && row.table != 2) {
        const std::string hash = platform::sha256_hex(std::string_view(content_of(row)));
        sqlite3_bind_text(stmt, index, hash.data(), static_cast<int>(hash.size()), SQLITE_TRANSIENT);
      } else if (column == 2 && row.table == 0) {
        sqlite3_bind_int64(stmt, index, static_cast<sqlite3_int64>(row.columns[3].bytes.size()));
      } else if (column == 3 && row.table == 0) {
        sqlite3_bind_blob(stmt, index, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_text(stmt, index, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
      }
  }
}

bool write_rows(const fs::path& file, const std::vector<Row>& rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  sqlite3_exec(db, "PRAGMA ignore_check_constraints = 1", nullptr, nullptr, nullptr);
  for (const Row& row : rows) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, kInserts[row.table], -1, &stmt, nullptr) != SQLITE_OK) break;
    for (int c = 0; c < kWidths[row.table]; ++c) bind(stmt, c + 1, row.columns[c], row, c);
    (void)sqlite3_step(stmt);  // NOT NULL still refuses a null: that row is not written
    sqlite3_finalize(stmt);
  }
  return sqlite3_close(db) == SQLITE_OK;
}

[[noreturn]] void wrong(const char* what, const std::string& detail) {
  std::fprintf(stderr, "archive rows: %s: %s\n", what, detail.c_str());
  std::abort();
}

std::string text_of(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

void read_as_the_tool_does(const fs::path& dir, const std::vector<Row>& rows) {
  auto opened = archive::ContentArchive::open(dir);
  if (!opened) return;
  archive::ContentArchive& a = **opened;
  const model::StreamId owner = model::StreamId::profile();
  for (const Row& row : rows) {
    const std::string& content = content_of(row);
    const std::string hash = platform::sha256_hex(std::string_view(content));
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(content.data()), content.size());
    const std::string media = row.table == 0 ? row.columns[1].bytes : "application/json";
    if (auto put = a.put(bytes, media, owner)) {
      if (put->hash.as_str() != hash) wrong("a put names another hash", put->hash.as_str() + " for " + hash);
      if (put->bytes != content.size())
        wrong("a put reports another size", std::to_string(put->bytes) + " for " + std::to_string(content.size()));
      auto got = a.get(hash);
      if (got && (!*got || text_of(**got) != content))
        wrong("a content put reads back as other bytes, or not at all", hash);
    }
    for (const std::string& asked : {hash, row.columns[0].bytes}) {
      if (auto got = a.get(asked); got && *got && platform::sha256_hex(std::string_view(text_of(**got))) != asked)
        wrong("a content read does not hash to its hash", asked);
      (void)a.exists(asked);
    }
  }
  std::optional<model::StreamId> after;
  for (int pages = 0; pages < 64; ++pages) {
    auto page = a.owners_page(after, 2);
    if (!page || page->empty()) break;
    if (after && !(after->key() < page->front().key())) wrong("owner pages do not move forward", page->front().key());
    after = page->back();
  }
  (void)a.status();
  (void)a.verify();
  (void)a.close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<Row> rows = read_rows(std::string_view(reinterpret_cast<const char*>(data), size));
  const fs::path dir = make_dir();
  {
    auto fresh = archive::ContentArchive::open(dir);
    if (!fresh || !(*fresh)->close()) std::abort();
  }
  if (write_rows(dir / archive::kArchiveFileName, rows)) read_as_the_tool_does(dir, rows);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
