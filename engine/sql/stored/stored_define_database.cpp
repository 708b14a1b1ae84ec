/*
 * Turns database definitions and removals into binary records and back. Each write puts out the
 * newest revision with its fields in a fixed order, and the matching read must take them in that
 * same order, since nothing in the record names a field. An old record that is read and written
 * again comes out at revision 3.
 */
#include "engine/sql/stored/stored_define_database.h"

#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_change_feed.h"
#include "engine/sql/stored/stored_value.h"

namespace qlr::engine::sql {

RevisionResult<void> Stored<DefineDatabaseStatement>::write(const DefineDatabaseStatement& d, Sink& out) {
  out.push_back(current_revision);
  // The tag is written even without an id, so that read can tell whether a number or the name
  // comes next.
  write_option_tag(out, d.id.has_value());
  if (d.id) varint_write_u64(out, *d.id);
  write_ident(out, d.name);
  write_option_tag(out, d.comment.has_value());
  if (d.comment) write_strand(out, *d.comment);
  QLR_TRY_VOID(write_optional_change_feed(d.changefeed, out));
  write_bool(out, d.if_not_exists);
  write_bool(out, d.overwrite);
  return {};
}

RevisionResult<DefineDatabaseStatement> Stored<DefineDatabaseStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "DefineDatabaseStatement", 1, current_revision));
  DefineDatabaseStatement d;
  if (QLR_TRY(read_option_tag(in))) d.id = QLR_TRY(read_u32(in));
  d.name = QLR_TRY(read_ident(in));
  if (QLR_TRY(read_option_tag(in))) d.comment = QLR_TRY(read_strand(in));
  d.changefeed = QLR_TRY(read_optional_change_feed(in));
  // Revision 1 ends after the change feed, revision 2 adds the first flag and revision 3 the
  // second. Reading a flag the record lacks would take bytes belonging to whatever follows it.
  if (revision >= 2) d.if_not_exists = QLR_TRY(read_bool(in));
  if (revision >= 3) d.overwrite = QLR_TRY(read_bool(in));
  return d;
}

RevisionResult<void> Stored<RemoveDatabaseStatement>::write(const RemoveDatabaseStatement& r, Sink& out) {
  out.push_back(current_revision);
  write_ident(out, r.name);
  write_bool(out, r.if_exists);
  write_bool(out, r.expunge);
  return {};
}

RevisionResult<RemoveDatabaseStatement> Stored<RemoveDatabaseStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "RemoveDatabaseStatement", 1, current_revision));
  RemoveDatabaseStatement r;
  r.name = QLR_TRY(read_ident(in));
  if (revision >= 2) r.if_exists = QLR_TRY(read_bool(in));
  // A revision 2 record stops at if_exists, so expunge keeps its initial value.
  if (revision >= 3) r.expunge = QLR_TRY(read_bool(in));
  return r;
}

}  // namespace qlr::engine::sql
