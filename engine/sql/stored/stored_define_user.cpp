/*
 * Writes and reads user definitions, their token and session durations, and user removals. A
 * definition embeds its durations as a complete record with its own revision, so the two layouts
 * can change separately. Readers start from a default statement and overwrite just what the
 * record's revision holds, in the order the writer used.
 */
#include "engine/sql/stored/stored_define_user.h"

#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/stored/stored_base.h"
#include "engine/sql/stored/stored_value.h"

namespace qlr::engine::sql {

namespace {

// Reports through r instead of returning, and skips the duration if r already holds an error. The
// presence tag is written either way.
void write_optional_duration(const std::optional<Duration>& d, Sink& out, RevisionResult<void>& r) {
  write_option_tag(out, d.has_value());
  if (d && r) r = Stored<Duration>::write(*d, out);
}

RevisionResult<std::optional<Duration>> read_optional_user_duration(Source& in) {
  if (!QLR_TRY(read_option_tag(in))) return std::optional<Duration>();
  return std::optional<Duration>(QLR_TRY(Stored<Duration>::read(in)));
}

}  // namespace

RevisionResult<void> Stored<UserDuration>::write(const UserDuration& d, Sink& out) {
  out.push_back(current_revision);
  RevisionResult<void> r;
  write_optional_duration(d.token, out, r);
  // Stops before the session is appended when the token failed.
  if (!r) return r;
  write_optional_duration(d.session, out, r);
  return r;
}

RevisionResult<UserDuration> Stored<UserDuration>::read(Source& in) {
  QLR_TRY(read_revision(in, "UserDuration", 1, current_revision));
  UserDuration d;
  // Both members are assigned even when the tag says absent, so a stored "no token" replaces any
  // default instead of falling back to it.
  d.token = QLR_TRY(read_optional_user_duration(in));
  d.session = QLR_TRY(read_optional_user_duration(in));
  return d;
}

RevisionResult<void> Stored<DefineUserStatement>::write(const DefineUserStatement& d, Sink& out) {
  out.push_back(current_revision);
  write_ident(out, d.name);
  QLR_TRY_VOID(Stored<Base>::write(d.base, out));
  write_text(out, d.hash);
  write_text(out, d.code);
  // The count goes first because the role names have no end marker; read loops exactly that many
  // times.
  varint_write_u64(out, d.roles.size());
  for (const auto& role : d.roles) write_ident(out, role);
  QLR_TRY_VOID(Stored<UserDuration>::write(d.duration, out));
  write_option_tag(out, d.comment.has_value());
  if (d.comment) write_strand(out, *d.comment);
  write_bool(out, d.if_not_exists);
  write_bool(out, d.overwrite);
  return {};
}

RevisionResult<DefineUserStatement> Stored<DefineUserStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "DefineUserStatement", 1, current_revision));
  DefineUserStatement d;
  d.name = QLR_TRY(read_ident(in));
  d.base = QLR_TRY(Stored<Base>::read(in));
  d.hash = QLR_TRY(read_text(in));
  d.code = QLR_TRY(read_text(in));
  const size_t roles = QLR_TRY(read_count(in));
  // Leaves just the stored roles in the result, whatever a fresh definition starts with.
  d.roles.clear();
  for (size_t i = 0; i < roles; ++i) d.roles.push_back(QLR_TRY(read_ident(in)));
  // Records older than revision 3 keep the default one-hour token.
  if (revision >= 3) d.duration = QLR_TRY(Stored<UserDuration>::read(in));
  // The durations sit before the comment, not at the end. A revision 2 record therefore goes from
  // the roles straight to this tag, and skipping or adding a read above would shift everything
  // after it.
  if (QLR_TRY(read_option_tag(in))) d.comment = QLR_TRY(read_strand(in));
  if (revision >= 2) d.if_not_exists = QLR_TRY(read_bool(in));
  if (revision >= 4) d.overwrite = QLR_TRY(read_bool(in));
  return d;
}

RevisionResult<void> Stored<RemoveUserStatement>::write(const RemoveUserStatement& r, Sink& out) {
  out.push_back(current_revision);
  write_ident(out, r.name);
  QLR_TRY_VOID(Stored<Base>::write(r.base, out));
  write_bool(out, r.if_exists);
  return {};
}

RevisionResult<RemoveUserStatement> Stored<RemoveUserStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "RemoveUserStatement", 1, current_revision));
  RemoveUserStatement r;
  r.name = QLR_TRY(read_ident(in));
  r.base = QLR_TRY(Stored<Base>::read(in));
  // A revision 1 record ends at the base, and the flag keeps its default.
  if (revision >= 2) r.if_exists = QLR_TRY(read_bool(in));
  return r;
}

}  // namespace qlr::engine::sql
