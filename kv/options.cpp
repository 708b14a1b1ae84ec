/*
 * Writes and reads the stored options as a revision number and then the fields in fixed order, and
 * compares two sets of options. The isolation level carries a revision of its own inside that
 * sequence. A new stored field needs a new revision, a branch in the reader and a term in same_as.
 */
#include "kv/options.h"

#include <vector>

namespace qlr::kv {

void serialize_isolation_level(IsolationLevel level, RevWriter& out) {
  out.uint(1);
  out.uint(level == IsolationLevel::SerializableSnapshotIsolation ? 1 : 0);
}

Result<IsolationLevel, std::string> deserialize_isolation_level(RevReader& in) {
  uint64_t rev = QLR_TRY(in.uint(0xFFFF));
  if (rev != 1) return fail(invalid_revision_text(rev, "IsolationLevel"));
  uint64_t index = QLR_TRY(in.uint(0xFFFFFFFF));
  if (index > 1) return fail(invalid_discriminant_text(index, "IsolationLevel", rev));
  return index == 1 ? IsolationLevel::SerializableSnapshotIsolation : IsolationLevel::SnapshotIsolation;
}

void Options::serialize_revisioned(RevWriter& out) const {
  out.uint(3);
  out.text(dir);
  serialize_isolation_level(isolation_level, out);
  out.uint(max_value_threshold);
  out.uint(max_segment_size);
  out.uint(max_value_cache_size);
  out.uint(max_compaction_segment_size);
  out.boolean(persistent);
  out.boolean(keep_versions);
}

Result<Options, std::string> Options::deserialize_revisioned(RevReader& in) {
  uint64_t rev = QLR_TRY(in.uint(0xFFFF));
  if (rev < 1 || rev > 3) return fail(invalid_revision_text(rev, "Options"));
  Options o;
  o.dir = QLR_TRY(in.text());
  o.isolation_level = QLR_TRY(deserialize_isolation_level(in));
  // Revision 1 has two more numbers at this place. They are read and dropped, since otherwise the
  // four sizes below would each be taken from the wrong position.
  if (rev == 1) {
    (void)QLR_TRY(in.uint());
    (void)QLR_TRY(in.uint());
  }
  o.max_value_threshold = QLR_TRY(in.uint());
  o.max_segment_size = QLR_TRY(in.uint());
  o.max_value_cache_size = QLR_TRY(in.uint());
  o.max_compaction_segment_size = QLR_TRY(in.uint());
  o.persistent = QLR_TRY(in.boolean());
  // Revisions 1 and 2 end before this field and yield false, not the struct's default of true.
  o.keep_versions = rev == 3 ? QLR_TRY(in.boolean()) : false;
  return o;
}

namespace {

// Works on the text alone: "/a//b/" gives "/", "a", "b", and "a/./b" gives "a", "b", while ".." is
// kept as it stands. The root is its own component, so "/a" and "a" differ.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  if (!path.empty() && path.front() == '/') out.emplace_back("/");
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string part = path.substr(i, j - i);
    // "." components other than a leading one are not components of the path.
    if (!part.empty() && !(part == "." && !out.empty())) out.push_back(std::move(part));
    i = j + 1;
  }
  return out;
}

}  // namespace

// hold_freed_pages takes no part: options that differ only there are the same.
bool Options::same_as(const Options& o) const {
  return components(dir) == components(o.dir) && isolation_level == o.isolation_level &&
         max_value_threshold == o.max_value_threshold && max_segment_size == o.max_segment_size &&
         max_value_cache_size == o.max_value_cache_size &&
         max_compaction_segment_size == o.max_compaction_segment_size && persistent == o.persistent &&
         keep_versions == o.keep_versions;
}

}  // namespace qlr::kv
