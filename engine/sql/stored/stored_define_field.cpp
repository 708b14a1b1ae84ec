/*
 * Serialises field definitions and field removals and reads them back. A definition mixes plain
 * flags, optional parts that each follow a presence tag, and nested records written by other
 * codecs. The helpers at the top cover the REFERENCE clause and the three optional values. Most
 * additions were appended at the end of the record, but readonly sits in the middle, so the
 * revision checks in read follow the field order and cannot be gathered at the end.
 */
#include "engine/sql/stored/stored_define_field.h"

#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_auth_limit.h"
#include "engine/sql/stored/stored_idiom.h"
#include "engine/sql/stored/stored_kind.h"
#include "engine/sql/stored/stored_permissions.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/stored/stored_variants.h"

namespace qlr::engine::sql {

namespace {

// The set of strategy indexes that read_reference accepts runs through Custom. A kind placed after
// Custom in the enum would be written by write_reference but fall outside this set until the bound
// is moved.
constexpr uint32_t kStrategyKinds = variants_through(ReferenceDeleteStrategy::Kind::Custom);

// The Reference revision, then the strategy record with its own revision.
RevisionResult<void> write_reference(const Reference& r, Sink& out) {
  out.push_back(1);
  out.push_back(1);
  // The enumerator's numeric value is what gets stored, so renumbering the enum would change the
  // meaning of existing records.
  varint_write_u64(out, static_cast<uint64_t>(r.on_delete.kind));
  if (r.on_delete.kind == ReferenceDeleteStrategy::Kind::Custom) return Stored<Value>::write(r.on_delete.custom, out);
  return {};
}

RevisionResult<Reference> read_reference(Source& in) {
  QLR_TRY(read_revision(in, "Reference", 1, 1));
  const uint16_t revision = QLR_TRY(read_revision(in, "ReferenceDeleteStrategy", 1, 1));
  Reference r;
  r.on_delete.kind = static_cast<ReferenceDeleteStrategy::Kind>(
      QLR_TRY(read_variant(in, "ReferenceDeleteStrategy", revision, kStrategyKinds)));
  // Only a custom strategy is followed by a value; for the other kinds the record ends at the
  // index, and a read here would run into default_always.
  if (r.on_delete.kind == ReferenceDeleteStrategy::Kind::Custom) r.on_delete.custom = QLR_TRY(Stored<Value>::read(in));
  return r;
}

RevisionResult<void> write_optional_field_value(const std::optional<Value>& v, Sink& out) {
  write_option_tag(out, v.has_value());
  if (v) return Stored<Value>::write(*v, out);
  return {};
}

RevisionResult<std::optional<Value>> read_optional_field_value(Source& in) {
  // An absent value is a successful result holding an empty optional, which callers can tell apart
  // from a failed read.
  if (!QLR_TRY(read_option_tag(in))) return std::optional<Value>();
  return std::optional<Value>(QLR_TRY(Stored<Value>::read(in)));
}

}  // namespace

RevisionResult<void> Stored<DefineFieldStatement>::write(const DefineFieldStatement& s, Sink& out) {
  out.push_back(current_revision);
  QLR_TRY_VOID(Stored<Idiom>::write(s.name, out));
  write_ident(out, s.what);
  write_bool(out, s.flex);
  QLR_TRY_VOID(write_optional_kind(s.kind, out));
  write_bool(out, s.readonly);
  QLR_TRY_VOID(write_optional_field_value(s.value, out));
  QLR_TRY_VOID(write_optional_field_value(s.assert, out));
  QLR_TRY_VOID(write_optional_field_value(s.default_value, out));
  QLR_TRY_VOID(Stored<Permissions>::write(s.permissions, out));
  write_option_tag(out, s.comment.has_value());
  if (s.comment) write_strand(out, *s.comment);
  write_bool(out, s.if_not_exists);
  write_bool(out, s.overwrite);
  write_option_tag(out, s.reference.has_value());
  if (s.reference) QLR_TRY_VOID(write_reference(*s.reference, out));
  write_bool(out, s.default_always);
  return Stored<AuthLimit>::write(s.auth_limit, out);
}

RevisionResult<DefineFieldStatement> Stored<DefineFieldStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "DefineFieldStatement", 1, current_revision));
  DefineFieldStatement s;
  s.name = QLR_TRY(Stored<Idiom>::read(in));
  s.what = QLR_TRY(read_ident(in));
  s.flex = QLR_TRY(read_bool(in));
  s.kind = QLR_TRY(read_optional_kind(in));
  // In a revision 1 record the kind is followed directly by the tag of the first optional value.
  // Without this check that tag would be taken for the flag, and every later field would be read
  // from the wrong place.
  if (revision >= 2) s.readonly = QLR_TRY(read_bool(in));
  // These three share one format, so swapping two of the reads would raise no error but would put,
  // for example, the assertion into value.
  s.value = QLR_TRY(read_optional_field_value(in));
  s.assert = QLR_TRY(read_optional_field_value(in));
  s.default_value = QLR_TRY(read_optional_field_value(in));
  s.permissions = QLR_TRY(Stored<Permissions>::read(in));
  if (QLR_TRY(read_option_tag(in))) s.comment = QLR_TRY(read_strand(in));
  if (revision >= 3) s.if_not_exists = QLR_TRY(read_bool(in));
  if (revision >= 4) s.overwrite = QLR_TRY(read_bool(in));
  // The revision test must come first: it keeps the tag from being read at all in records older
  // than revision 5. From revision 5 on, the tag is present even when there is no reference.
  if (revision >= 5 && QLR_TRY(read_option_tag(in))) s.reference = QLR_TRY(read_reference(in));
  if (revision >= 6) s.default_always = QLR_TRY(read_bool(in));
  // Records of revisions 1 to 6 hold no limit, so they get root level and the Owner role.
  s.auth_limit = revision >= 7 ? QLR_TRY(Stored<AuthLimit>::read(in)) : AuthLimit{Level::root(), AuthLimit::Role::Owner};
  return s;
}

RevisionResult<void> Stored<RemoveFieldStatement>::write(const RemoveFieldStatement& s, Sink& out) {
  out.push_back(current_revision);
  QLR_TRY_VOID(Stored<Idiom>::write(s.name, out));
  write_ident(out, s.what);
  write_bool(out, s.if_exists);
  return {};
}

RevisionResult<RemoveFieldStatement> Stored<RemoveFieldStatement>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "RemoveFieldStatement", 1, current_revision));
  RemoveFieldStatement s;
  s.name = QLR_TRY(Stored<Idiom>::read(in));
  s.what = QLR_TRY(read_ident(in));
  // Revision 1 ends after what, leaving if_exists at its initial value.
  if (revision >= 2) s.if_exists = QLR_TRY(read_bool(in));
  return s;
}

}  // namespace qlr::engine::sql
