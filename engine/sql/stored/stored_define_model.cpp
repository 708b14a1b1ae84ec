/*
 * Serialises model definitions and model removals and reads them back. The hash and version are
 * stored as text and the name as an identifier, and each write helper must be matched by its own
 * reader at the same position. Both records end in flags that older revisions lack.
 */
#include "engine/sql/stored/stored_define_model.h"

#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_permission.h"
#include "engine/sql/stored/stored_value.h"

namespace qlr::engine::sql {

RevisionResult<void> Stored<DefineModelStatement>::write(const DefineModelStatement& s, Sink& out) {
  out.push_back(current_revision);
  write_text(out, s.hash);
  write_ident(out, s.name);
  write_text(out, s.version);
  write_option_tag(out, s.comment.has_value());
  if (s.comment) write_strand(out, *s.comment);
  // The permission has no presence tag, so every definition record holds one. If writing it fails,
  // the bytes already pushed stay in out.
  QLR_TRY_VOID(Stored<Permission>::write(s.permissions, out));
  write_bool(out, s.if_not_exists);
  write_bool(out, s.overwrite);
  return {};
}

RevisionResult<DefineModelStatement> Stored<DefineModelStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "DefineModelStatement", 1, current_revision));
  DefineModelStatement s;
  s.hash = QLR_TRY(read_text(in));
  s.name = QLR_TRY(read_ident(in));
  s.version = QLR_TRY(read_text(in));
  if (QLR_TRY(read_option_tag(in))) s.comment = QLR_TRY(read_strand(in));
  s.permissions = QLR_TRY(Stored<Permission>::read(in));
  // A revision 2 record has the first flag but not the second, so overwrite keeps its initial
  // value.
  if (revision >= 2) s.if_not_exists = QLR_TRY(read_bool(in));
  if (revision >= 3) s.overwrite = QLR_TRY(read_bool(in));
  return s;
}

RevisionResult<void> Stored<RemoveModelStatement>::write(const RemoveModelStatement& s, Sink& out) {
  out.push_back(current_revision);
  write_ident(out, s.name);
  // Removal stores the version beside the name, but not the hash.
  write_text(out, s.version);
  write_bool(out, s.if_exists);
  return {};
}

RevisionResult<RemoveModelStatement> Stored<RemoveModelStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "RemoveModelStatement", 1, current_revision));
  RemoveModelStatement s;
  s.name = QLR_TRY(read_ident(in));
  s.version = QLR_TRY(read_text(in));
  // Revision 1 ends after the version.
  if (revision >= 2) s.if_exists = QLR_TRY(read_bool(in));
  return s;
}

}  // namespace qlr::engine::sql
