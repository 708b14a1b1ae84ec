/*
 * Turns table definitions and table removals into stored bytes and back. The writers emit just the
 * newest layout, while the readers take older revisions too and use the revision number to decide
 * which later fields to expect. Fields carry no names in the bytes, so a writer and its reader
 * must visit them in the same order. The view, permissions, change feed and table type go through
 * their own codecs, and the first failure ends the call.
 */
#include "engine/sql/stored/stored_define_table.h"

#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_change_feed.h"
#include "engine/sql/stored/stored_permissions.h"
#include "engine/sql/stored/stored_table_type.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/stored/stored_view.h"

namespace qlr::engine::sql {

namespace {

// Consumes exactly 16 bytes with no length or revision in front, matching the bare stamps the
// writer appends.
RevisionResult<Uuid> read_uuid_bytes(Source& in) {
  const std::string_view raw = QLR_TRY(in.take(16));
  Uuid::Bytes bytes{};
  std::copy(raw.begin(), raw.end(), bytes.begin());
  return Uuid(bytes);
}

}  // namespace

RevisionResult<void> Stored<DefineTableStatement>::write(const DefineTableStatement& t, Sink& out) {
  out.push_back(current_revision);
  write_option_tag(out, t.id.has_value());
  if (t.id) varint_write_u64(out, *t.id);
  write_ident(out, t.name);
  write_bool(out, t.drop);
  write_bool(out, t.full);
  QLR_TRY_VOID(write_optional_view(t.view, out));
  QLR_TRY_VOID(Stored<Permissions>::write(t.permissions, out));
  QLR_TRY_VOID(write_optional_change_feed(t.changefeed, out));
  write_option_tag(out, t.comment.has_value());
  if (t.comment) write_strand(out, *t.comment);
  write_bool(out, t.if_not_exists);
  QLR_TRY_VOID(Stored<TableType>::write(t.kind, out));
  write_bool(out, t.overwrite);
  // Position alone tells the stamps apart, so this order must equal the one in read.
  for (const Uuid* stamp : {&t.cache_fields_ts, &t.cache_events_ts, &t.cache_tables_ts, &t.cache_indexes_ts})
    write_uuid_bytes(out, stamp->bytes());
  return {};
}

RevisionResult<DefineTableStatement> Stored<DefineTableStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "DefineTableStatement", 1, current_revision));
  // Fields the revision lacks keep the defaults of a fresh definition, which
  // are those an older record stands for: not IF NOT EXISTS, type ANY, not
  // OVERWRITE, nil cache stamps.
  DefineTableStatement t;
  if (QLR_TRY(read_option_tag(in))) t.id = QLR_TRY(read_u32(in));
  t.name = QLR_TRY(read_ident(in));
  t.drop = QLR_TRY(read_bool(in));
  t.full = QLR_TRY(read_bool(in));
  t.view = QLR_TRY(read_optional_view(in));
  t.permissions = QLR_TRY(Stored<Permissions>::read(in));
  t.changefeed = QLR_TRY(read_optional_change_feed(in));
  if (QLR_TRY(read_option_tag(in))) t.comment = QLR_TRY(read_strand(in));
  // Each check admits one later addition. A revision 3 record, for instance, ends after the table
  // type: the checks for 4 and 5 fail and nothing more is consumed.
  if (revision >= 2) t.if_not_exists = QLR_TRY(read_bool(in));
  if (revision >= 3) t.kind = QLR_TRY(Stored<TableType>::read(in));
  if (revision >= 4) t.overwrite = QLR_TRY(read_bool(in));
  if (revision >= 5) {
    for (Uuid* stamp : {&t.cache_fields_ts, &t.cache_events_ts, &t.cache_tables_ts, &t.cache_indexes_ts})
      *stamp = QLR_TRY(read_uuid_bytes(in));
  }
  // The value is unused, but its bytes must still be consumed or whatever follows this record
  // would be read from the wrong place. Revision 6 does not carry them, hence the equality test.
  if (revision == 5) QLR_TRY(in.take(16));
  return t;
}

RevisionResult<void> Stored<RemoveTableStatement>::write(const RemoveTableStatement& r, Sink& out) {
  out.push_back(current_revision);
  write_ident(out, r.name);
  write_bool(out, r.if_exists);
  write_bool(out, r.expunge);
  return {};
}

RevisionResult<RemoveTableStatement> Stored<RemoveTableStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "RemoveTableStatement", 1, current_revision));
  RemoveTableStatement r;
  r.name = QLR_TRY(read_ident(in));
  // A revision 1 record stops after the name, so both flags keep their defaults.
  if (revision >= 2) r.if_exists = QLR_TRY(read_bool(in));
  if (revision >= 3) r.expunge = QLR_TRY(read_bool(in));
  return r;
}

}  // namespace qlr::engine::sql
