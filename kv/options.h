// Store options, kept in the manifest in the versioned encoding (written as
// revision 3; revisions 1 and 2 still read).
#pragma once

#include <cstdint>
#include <string>

#include "kv/revision.h"

namespace qlr::kv {

enum class IsolationLevel : uint8_t {
  SnapshotIsolation = 0,
  SerializableSnapshotIsolation = 1,
};

struct Options {
  std::string dir;
  IsolationLevel isolation_level = IsolationLevel::SnapshotIsolation;
  uint64_t max_value_threshold = 64;
  uint64_t max_segment_size = 536870912;
  uint64_t max_value_cache_size = 100000;
  uint64_t max_compaction_segment_size = 1073741824;
  bool persistent = true;
  bool keep_versions = true;
  // Whether the open makes the process allocator keep freed pages for
  // kFreedPageHoldMs before handing them back (see kv/store.h). A setting of
  // this process, not of the store: never kept in the manifest.
  bool hold_freed_pages = true;

  void serialize_revisioned(RevWriter& out) const;
  static Result<Options, std::string> deserialize_revisioned(RevReader& in);

  // The eight stored fields equal, `dir` compared component by component so that a
  // trailing or doubled separator makes no difference.
  bool same_as(const Options& other) const;
};

void serialize_isolation_level(IsolationLevel level, RevWriter& out);
Result<IsolationLevel, std::string> deserialize_isolation_level(RevReader& in);

}  // namespace qlr::kv
