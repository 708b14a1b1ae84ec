// Test helpers: temporary store directories and commit logs built byte by
// byte here (with zlib's CRC), independent of the engine's own encoders.
#pragma once

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "kv/file.h"
#include "kv/options.h"

namespace kvtest {

// Gives tests a scratch directory and the exact bytes of a log to put in it. TempDir owns the
// directory for its scope. segment_header and raw_record build strings through the be and le
// appenders; a test joins the two and hands the result to write_file, and the engine then opens
// it. A layout mistake shared by the engine's writer and reader therefore still shows.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("QLR_TEST_TMP");
    std::string root = base && *base ? base : "/tmp";
    std::filesystem::create_directories(root);
    std::string templ = root + "/kv-XXXXXX";
    // mkdtemp replaces the X's inside templ itself, so templ holds the real name afterwards; on
    // failure path_ is left empty.
    path_ = ::mkdtemp(templ.data()) ? templ : std::string();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }

 private:
  std::string path_;
};

// Pairs hex digits, high half first, and skips any other character, so "01 05" gives two bytes. A
// last digit without a partner is dropped.
inline std::string unhex(std::string_view text) {
  std::string out;
  int hi = -1;
  for (char c : text) {
    int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
    if (v < 0) continue;
    if (hi < 0) hi = v;
    else {
      out.push_back(static_cast<char>(hi << 4 | v));
      hi = -1;
    }
  }
  return out;
}

// Appends the low width bytes of v, highest first: 170 with width 4 gives 00 00 00 AA. Width must
// not exceed 8, as a shift by 64 bits is undefined.
inline void be(std::string& out, uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
inline void le(std::string& out, uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Header of a fresh segment, keys in the order the engine writes them.
inline std::string segment_header(uint64_t id, uint64_t max_file_size = 536870912) {
  std::string map;
  be(map, 6, 4);
  auto entry = [&](std::string_view key, uint64_t value) {
    be(map, key.size(), 4);
    map += key;
    be(map, 8, 4);
    be(map, value, 8);
  };
  entry("magic", 0xFB98F92D);
  entry("version", 1);
  entry("segment_id", id);
  entry("compression_format", 0);
  entry("compression_level", 0);
  entry("max_file_size", max_file_size);
  std::string out;
  // The length counts the map alone: 4 count bytes, six entries of 16 bytes each and 70 bytes of
  // keys make 170, so a header is 174 bytes long.
  be(out, map.size(), 4);
  return out + map;
}

struct RawRecord {
  uint64_t id = 1;
  uint64_t ts = 1;
  std::string key;
  std::string value;
  int mark = -1;  // -1 none, 0 Deleted, 1 Cleared
  // When set, the marks instead of `mark`: none, or Deleted then Cleared.
  std::optional<std::vector<int>> marks;
};

// The checksum does not run over the stored bytes. Its input is little-endian and holds each
// length twice, in 4 and in 8 bytes, while the stored fields are big-endian, so a layout change
// has to be made in both halves.
inline std::string raw_record(const RawRecord& r) {
  std::string crc_in;
  le(crc_in, r.id, 8);
  le(crc_in, r.ts, 8);
  le(crc_in, 1, 2);
  le(crc_in, r.key.size(), 4);
  le(crc_in, r.key.size(), 8);
  crc_in += r.key;
  std::vector<int> marks;
  if (r.marks) marks = *r.marks;
  else if (r.mark >= 0) marks = {r.mark};
  // An engaged but empty marks still counts as present: the checksum input gets a 1 while the
  // stored metadata length is 0.
  const bool has_marks = r.marks || r.mark >= 0;
  le(crc_in, has_marks ? 1 : 0, 8);
  for (int m : marks) le(crc_in, static_cast<uint64_t>(m), 8);
  le(crc_in, r.value.size(), 4);
  le(crc_in, r.value.size(), 8);
  crc_in += r.value;
  uLong crc = ::crc32(0L, reinterpret_cast<const Bytef*>(crc_in.data()), static_cast<uInt>(crc_in.size()));
  std::string out;
  be(out, crc, 4);
  be(out, 1, 2);
  be(out, r.id, 8);
  be(out, r.ts, 8);
  be(out, 2 * marks.size(), 2);
  for (int m : marks) {
    out.push_back(static_cast<char>(m));
    out.push_back(static_cast<char>(m));
  }
  be(out, r.key.size(), 4);
  out += r.key;
  be(out, r.value.size(), 4);
  return out + r.value;
}

inline void write_file(const std::string& path, std::string_view bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string clog_path(const std::string& store, uint64_t id) {
  char name[32];
  std::snprintf(name, sizeof name, "%020llu.clog", static_cast<unsigned long long>(id));
  return store + "/clog/" + name;
}

// For loops of simulated crashes: the files are edited directly, so the
// disk flushes only cost time.
struct NoSyncs {
  NoSyncs() { qlr::kv::fault::skip_syncs(true); }
  ~NoSyncs() { qlr::kv::fault::reset(); }
};

inline qlr::kv::Options options_for(const std::string& dir) {
  qlr::kv::Options o;
  o.dir = dir;
  o.keep_versions = false;
  return o;
}

}  // namespace kvtest
