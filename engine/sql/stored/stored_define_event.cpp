/*
 * Serialises event definitions and event removals and reads them back. The condition, the THEN
 * values and the authority limit are handed to their own Stored codecs, while the list around the
 * values is framed here by hand, so write and read must agree on that framing. The revision read
 * first decides which trailing fields are expected.
 */
#include "engine/sql/stored/stored_define_event.h"

#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_auth_limit.h"
#include "engine/sql/stored/stored_value.h"

namespace qlr::engine::sql {

namespace {
// A value record is at least its revision and its variant index.
constexpr size_t kMinValueBytes = 2;
}  // namespace

RevisionResult<void> Stored<DefineEventStatement>::write(const DefineEventStatement& s, Sink& out) {
  out.push_back(current_revision);
  write_ident(out, s.name);
  write_ident(out, s.what);
  QLR_TRY_VOID(Stored<Value>::write(s.when, out));
  // This 1 is the revision that read checks under the name "Values". It is separate from the
  // statement's revision and does not move with it.
  out.push_back(1);  // the Values record
  varint_write_u64(out, s.then.size());
  for (const Value& v : s.then) QLR_TRY_VOID(Stored<Value>::write(v, out));
  write_option_tag(out, s.comment.has_value());
  if (s.comment) write_strand(out, *s.comment);
  write_bool(out, s.if_not_exists);
  write_bool(out, s.overwrite);
  return Stored<AuthLimit>::write(s.auth_limit, out);
}

RevisionResult<DefineEventStatement> Stored<DefineEventStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "DefineEventStatement", 1, current_revision));
  DefineEventStatement s;
  s.name = QLR_TRY(read_ident(in));
  s.what = QLR_TRY(read_ident(in));
  s.when = QLR_TRY(Stored<Value>::read(in));
  QLR_TRY(read_revision(in, "Values", 1, 1));
  // The minimum size goes along with the count because each value takes at least two bytes: a
  // count of 5 needs 10 or more.
  const size_t count = QLR_TRY(read_count(in, kMinValueBytes));
  for (size_t i = 0; i < count; ++i) s.then.push_back(QLR_TRY(Stored<Value>::read(in)));
  if (QLR_TRY(read_option_tag(in))) s.comment = QLR_TRY(read_strand(in));
  if (revision >= 2) s.if_not_exists = QLR_TRY(read_bool(in));
  if (revision >= 3) s.overwrite = QLR_TRY(read_bool(in));
  // A revision 3 record has both flags but ends there, so its limit is built here, as root level
  // with the Owner role, instead of being read.
  s.auth_limit = revision >= 4 ? QLR_TRY(Stored<AuthLimit>::read(in)) : AuthLimit{Level::root(), AuthLimit::Role::Owner};
  return s;
}

RevisionResult<void> Stored<RemoveEventStatement>::write(const RemoveEventStatement& s, Sink& out) {
  out.push_back(current_revision);
  write_ident(out, s.name);
  write_ident(out, s.what);
  write_bool(out, s.if_exists);
  return {};
}

RevisionResult<RemoveEventStatement> Stored<RemoveEventStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "RemoveEventStatement", 1, current_revision));
  RemoveEventStatement s;
  s.name = QLR_TRY(read_ident(in));
  s.what = QLR_TRY(read_ident(in));
  // A revision 1 record ends after what.
  if (revision >= 2) s.if_exists = QLR_TRY(read_bool(in));
  return s;
}

}  // namespace qlr::engine::sql
