/*
 * Stores DEFINE ACCESS and REMOVE ACCESS statements, writing the current layout while reading
 * older ones too. The writers stamp current_revision, and the readers compare the revision found
 * with the one that introduced each later field, so a field an old record lacks keeps the value a
 * new statement starts with. Adding a field means raising current_revision and guarding its read.
 */
#include "engine/sql/stored/stored_define_access.h"

#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/stored/stored_access_type.h"
#include "engine/sql/stored/stored_base.h"
#include "engine/sql/stored/stored_value.h"

namespace qlr::engine::sql {

RevisionResult<void> Stored<DefineAccessStatement>::write(const DefineAccessStatement& s, Sink& out) {
  out.push_back(current_revision);
  write_ident(out, s.name);
  QLR_TRY_VOID(Stored<Base>::write(s.base, out));
  QLR_TRY_VOID(Stored<AccessType>::write(s.kind, out));
  write_option_tag(out, s.authenticate.has_value());
  if (s.authenticate) QLR_TRY_VOID(Stored<Value>::write(*s.authenticate, out));
  QLR_TRY_VOID(Stored<AccessDuration>::write(s.duration, out));
  write_option_tag(out, s.comment.has_value());
  if (s.comment) write_strand(out, *s.comment);
  write_bool(out, s.if_not_exists);
  write_bool(out, s.overwrite);
  return {};
}

RevisionResult<DefineAccessStatement> Stored<DefineAccessStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "DefineAccessStatement", 1, current_revision));
  DefineAccessStatement s;
  s.name = QLR_TRY(read_ident(in));
  s.base = QLR_TRY(Stored<Base>::read(in));
  s.kind = QLR_TRY(Stored<AccessType>::read(in));
  // The revision test must come first: a revision 1 record has no tag here, and reading one would
  // consume the first byte of the duration record.
  if (revision >= 2 && QLR_TRY(read_option_tag(in))) s.authenticate = QLR_TRY(Stored<Value>::read(in));
  s.duration = QLR_TRY(Stored<AccessDuration>::read(in));
  if (QLR_TRY(read_option_tag(in))) s.comment = QLR_TRY(read_strand(in));
  s.if_not_exists = QLR_TRY(read_bool(in));
  // Revisions 1 and 2 end after if_not_exists; a read here would take bytes of whatever follows
  // the record.
  if (revision >= 3) s.overwrite = QLR_TRY(read_bool(in));
  return s;
}

RevisionResult<void> Stored<RemoveAccessStatement>::write(const RemoveAccessStatement& s, Sink& out) {
  out.push_back(current_revision);
  write_ident(out, s.name);
  QLR_TRY_VOID(Stored<Base>::write(s.base, out));
  write_bool(out, s.if_exists);
  return {};
}

RevisionResult<RemoveAccessStatement> Stored<RemoveAccessStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "RemoveAccessStatement", 1, current_revision));
  RemoveAccessStatement s;
  s.name = QLR_TRY(read_ident(in));
  s.base = QLR_TRY(Stored<Base>::read(in));
  if (revision >= 2) s.if_exists = QLR_TRY(read_bool(in));
  return s;
}

}  // namespace qlr::engine::sql
