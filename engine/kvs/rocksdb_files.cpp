/*
 * Judges a path by its text alone, without touching the disk: a bare name is matched against fixed
 * names, then prefix or suffix patterns around a number, and only `archive` may have something
 * under it.
 */
#include "engine/kvs/rocksdb_files.h"

#include <algorithm>
#include <array>

namespace qlr::engine::kvs {

namespace {

// Digits are checked, never converted, so no width overflows; empty fails, which refuses a bare
// ".log" or "MANIFEST-".
bool number(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// `<n>` + `suffix`.
bool numbered(std::string_view name, std::string_view suffix) {
  // The suffix test must come first: it keeps the size subtraction from wrapping on a shorter
  // name.
  return name.ends_with(suffix) && number(name.substr(0, name.size() - suffix.size()));
}

// `prefix` + `<n>`.
bool after(std::string_view name, std::string_view prefix) {
  return name.starts_with(prefix) && number(name.substr(prefix.size()));
}

bool top_level(std::string_view name) {
  static constexpr std::array<std::string_view, 5> fixed{"CURRENT", "IDENTITY", "LOCK", "LOG", "archive"};
  if (std::find(fixed.begin(), fixed.end(), name) != fixed.end()) return true;
  if (after(name, "LOG.old.") || after(name, "MANIFEST-") || after(name, "OPTIONS-")) return true;
  // 6 is the length of ".dbtmp": "OPTIONS-12.dbtmp" is tested as "OPTIONS-12".
  if (name.ends_with(".dbtmp") && after(name.substr(0, name.size() - 6), "OPTIONS-")) return true;
  return numbered(name, ".log") || numbered(name, ".sst") || numbered(name, ".blob") || numbered(name, ".dbtmp");
}

}  // namespace

bool rocksdb_owns(std::string_view path) {
  // Only the first slash splits, so "archive/7/8.log" leaves "7/8.log", refused because "7/8" is
  // not all digits.
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return top_level(path);
  // The write-ahead-log archive holds the logs it keeps, and nothing below.
  return path.substr(0, slash) == "archive" && numbered(path.substr(slash + 1), ".log");
}

}  // namespace qlr::engine::kvs
