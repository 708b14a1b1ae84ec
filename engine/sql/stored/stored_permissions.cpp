/*
 * Stores four access rules back to back after one revision byte, handing each to the Permission
 * codec.
 */
#include "engine/sql/stored/stored_permissions.h"

#include "engine/sql/stored/stored_permission.h"

namespace qlr::engine::sql {

RevisionResult<void> Stored<Permissions>::write(const Permissions& p, Sink& out) {
  out.push_back(1);
  for (const Permission* each : {&p.select, &p.create, &p.update, &p.del})
    QLR_TRY_VOID(Stored<Permission>::write(*each, out));
  return {};
}

RevisionResult<Permissions> Stored<Permissions>::read(Source& in) {
  QLR_TRY(read_revision(in, "Permissions", 1, 1));
  Permissions p;
  // The order must match that in write, as no name or tag tells the four rules apart.
  for (Permission* each : {&p.select, &p.create, &p.update, &p.del}) *each = QLR_TRY(Stored<Permission>::read(in));
  return p;
}

}  // namespace qlr::engine::sql
