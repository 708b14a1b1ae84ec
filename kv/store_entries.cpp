#include "kv/store_entries.h"

#include <vector>

#include "kv/segment.h"

namespace qlr::kv {

namespace {

// The name the log gives a segment of files taking `extension`: one its
// reader parses back to the same name.
bool segment_file_named(std::string_view name, std::string_view extension) {
  const auto parsed = parse_segment_file_name(name);
  return parsed && parsed->second == extension && format_segment_file_name(parsed->first, parsed->second) == name;
}

// A log folder's own files: its segments, and in the commit log the
// segment a repair set aside.
bool log_file_named(std::string_view log, std::string_view name) {
  if (log == "clog") return segment_file_named(name, "clog") || segment_file_named(name, "repair");
  if (log == "manifest") return segment_file_named(name, "manifest");
  return false;
}

}  // namespace

bool is_store_entry(std::string_view relative) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t slash = relative.find('/', start);
    parts.push_back(relative.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  const std::string_view top = parts[0];
  const bool compaction = top == ".merge" || top == ".tmp.merge";
  switch (parts.size()) {
    case 1:
      return top == "LOCK" || top == ".recovery_state" || top == "clog" || top == "manifest" || compaction;
    case 2:
      if (compaction) return parts[1] == "clog" || parts[1] == "manifest";
      return log_file_named(top, parts[1]);
    case 3:
      // Only the commit log is repaired, and never inside a compaction.
      return compaction && (parts[1] == "clog" ? segment_file_named(parts[2], "clog")
                                               : log_file_named(parts[1], parts[2]));
    default:
      return false;
  }
}

}  // namespace qlr::kv
