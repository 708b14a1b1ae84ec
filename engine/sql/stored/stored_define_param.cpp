/*
 * Serialises parameter definitions and parameter removals and reads them back. A definition holds
 * its value as a nested record, followed by the optional comment, the permission and the flags.
 * Only the flags depend on the statement's revision; the parts before them are read the same way
 * for revisions 1 to 3.
 */
#include "engine/sql/stored/stored_define_param.h"

#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_permission.h"
#include "engine/sql/stored/stored_value.h"

namespace qlr::engine::sql {

RevisionResult<void> Stored<DefineParamStatement>::write(const DefineParamStatement& s, Sink& out) {
  out.push_back(current_revision);
  write_ident(out, s.name);
  // The value has no presence tag, unlike the comment, so read expects one in every record.
  QLR_TRY_VOID(Stored<Value>::write(s.value, out));
  write_option_tag(out, s.comment.has_value());
  if (s.comment) write_strand(out, *s.comment);
  QLR_TRY_VOID(Stored<Permission>::write(s.permissions, out));
  write_bool(out, s.if_not_exists);
  write_bool(out, s.overwrite);
  return {};
}

RevisionResult<DefineParamStatement> Stored<DefineParamStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "DefineParamStatement", 1, current_revision));
  DefineParamStatement s;
  s.name = QLR_TRY(read_ident(in));
  s.value = QLR_TRY(Stored<Value>::read(in));
  if (QLR_TRY(read_option_tag(in))) s.comment = QLR_TRY(read_strand(in));
  s.permissions = QLR_TRY(Stored<Permission>::read(in));
  // Revision 1 ends at the permission. A new field would go after overwrite with its own revision
  // test, so that existing records still read correctly.
  if (revision >= 2) s.if_not_exists = QLR_TRY(read_bool(in));
  if (revision >= 3) s.overwrite = QLR_TRY(read_bool(in));
  return s;
}

RevisionResult<void> Stored<RemoveParamStatement>::write(const RemoveParamStatement& s, Sink& out) {
  out.push_back(current_revision);
  write_ident(out, s.name);
  write_bool(out, s.if_exists);
  return {};
}

RevisionResult<RemoveParamStatement> Stored<RemoveParamStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "RemoveParamStatement", 1, current_revision));
  RemoveParamStatement s;
  s.name = QLR_TRY(read_ident(in));
  // The name is all that a revision 1 record holds.
  if (revision >= 2) s.if_exists = QLR_TRY(read_bool(in));
  return s;
}

}  // namespace qlr::engine::sql
