/*
 * Stores one access rule as a revision byte and a varint kind, followed by a condition only when
 * the kind is Specific; the reader tests the same kind to know whether a value follows.
 */
#include "engine/sql/stored/stored_permission.h"

#include "engine/sql/stored/stored_value.h"
#include "engine/sql/stored/stored_variants.h"

namespace qlr::engine::sql {

namespace {
constexpr uint32_t kPermissionKinds = variants_through(Permission::Kind::Specific);
}  // namespace

RevisionResult<void> Stored<Permission>::write(const Permission& p, Sink& out) {
  out.push_back(1);
  varint_write_u64(out, static_cast<uint64_t>(p.kind));
  if (p.kind == Permission::Kind::Specific) return Stored<Value>::write(p.cond, out);
  return {};
}

RevisionResult<Permission> Stored<Permission>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "Permission", 1, 1));
  Permission p;
  p.kind = static_cast<Permission::Kind>(QLR_TRY(read_variant(in, "Permission", revision, kPermissionKinds)));
  // For the other kinds cond keeps its default and nothing more is read.
  if (p.kind == Permission::Kind::Specific) p.cond = QLR_TRY(Stored<Value>::read(in));
  return p;
}

}  // namespace qlr::engine::sql
