/*
 * Stores a resource kind as a revision byte and a varint index, with a nested ConfigKind record
 * after Config. Writing uses revision 3, while reading maps the indexes of revisions 1 to 3 onto
 * the present tags.
 */
#include "engine/sql/stored/stored_resource.h"

namespace qlr::engine::sql {

namespace {

using Tag = ResourceKind::Tag;

// Variants per revision; in each the last index is Actor.
constexpr uint32_t kKindsOfRevision[] = {0, 16, 17, 18};
// A new tag counted in kResourceKindCount fails the build until the table follows.
static_assert(kKindsOfRevision[3] == kResourceKindCount);

}  // namespace

RevisionResult<void> Stored<ConfigKind>::write(ConfigKind k, Sink& out) {
  out.push_back(1);
  varint_write_u64(out, static_cast<uint64_t>(k));
  return {};
}

RevisionResult<ConfigKind> Stored<ConfigKind>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "ConfigKind", 1, 1));
  return static_cast<ConfigKind>(QLR_TRY(read_variant(in, "ConfigKind", revision, kConfigKindCount)));
}

RevisionResult<void> Stored<ResourceKind>::write(const ResourceKind& k, Sink& out) {
  out.push_back(3);
  varint_write_u64(out, static_cast<uint64_t>(k.tag));
  if (k.tag == Tag::Config) return Stored<ConfigKind>::write(k.config, out);
  return {};
}

RevisionResult<ResourceKind> Stored<ResourceKind>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "ResourceKind", 1, 3));
  const uint32_t count = kKindsOfRevision[revision];
  const uint32_t index = QLR_TRY(read_variant(in, "ResourceKind", revision, count));
  // Actor's index depends on the revision: in revision 1 the count is 16, so 15 means Actor, where
  // a plain cast would give another tag.
  if (index == count - 1) return ResourceKind(Tag::Actor);
  ResourceKind k(static_cast<Tag>(index));
  if (k.tag == Tag::Config) k.config = QLR_TRY(Stored<ConfigKind>::read(in));
  return k;
}

}  // namespace qlr::engine::sql
