/*
 * Nests the actor record inside the auth record, so two revision bytes come before the resource
 * and the counted roles. Both readers take the fields in the order their writers emit them, since
 * nothing in the bytes marks where a field starts.
 */
#include "engine/sql/stored/stored_auth.h"

#include "engine/sql/stored/stored_auth_limit.h"
#include "engine/sql/stored/stored_resource.h"

namespace qlr::engine::sql {

namespace {

RevisionResult<void> write_auth_resource(const Resource& r, Sink& out) {
  out.push_back(1);
  write_text(out, r.id);
  QLR_TRY_VOID(Stored<ResourceKind>::write(r.kind, out));
  return Stored<Level>::write(r.level, out);
}

RevisionResult<Resource> read_auth_resource(Source& in) {
  QLR_TRY(read_revision(in, "Resource", 1, 1));
  Resource r;
  r.id = QLR_TRY(read_text(in));
  r.kind = QLR_TRY(Stored<ResourceKind>::read(in));
  r.level = QLR_TRY(Stored<Level>::read(in));
  return r;
}

}  // namespace

RevisionResult<void> Stored<Auth>::write(const Auth& a, Sink& out) {
  out.push_back(1);
  out.push_back(1);  // the Actor
  QLR_TRY_VOID(write_auth_resource(a.res, out));
  varint_write_u64(out, a.roles.size());
  for (Role r : a.roles) QLR_TRY_VOID(Stored<Role>::write(r, out));
  return {};
}

RevisionResult<Auth> Stored<Auth>::read(Source& in) {
  QLR_TRY(read_revision(in, "Auth", 1, 1));
  QLR_TRY(read_revision(in, "Actor", 1, 1));
  Auth a;
  a.res = QLR_TRY(read_auth_resource(in));
  // Two bytes are taken as the smallest role record, so with 7 bytes left a count of 4 is refused
  // before the reserve.
  const size_t n = QLR_TRY(read_count(in, 2));
  a.roles.reserve(n);
  for (size_t i = 0; i < n; ++i) a.roles.push_back(QLR_TRY(Stored<Role>::read(in)));
  return a;
}

}  // namespace qlr::engine::sql
