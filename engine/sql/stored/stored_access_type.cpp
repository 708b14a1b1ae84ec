/*
 * Converts access method definitions to and from their stored form. AccessType writes its kind and
 * passes on to the record, JWT or bearer codec; the record and bearer codecs in turn embed a
 * JwtAccess, which holds a verifier and an optional issuer. Writers emit only the current
 * revision, while the AccessType and RecordAccess readers also branch on older ones. Nothing in
 * the stream names a field, so the order of calls in each write and read pair has to match.
 */
#include "engine/sql/stored/stored_access_type.h"

#include "engine/sql/syntax/access_type.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/stored/stored_algorithm.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/stored/stored_variants.h"

namespace qlr::engine::sql {

namespace {

// Each limit is derived from the last enumerator of its enum. Adding a value after the one named
// here means naming the new one instead, or the readers would refuse its index.
constexpr uint32_t kAccessKinds = variants_through(AccessType::Kind::Bearer);
constexpr uint32_t kVerifyKinds = variants_through(JwtAccessVerify::Kind::Jwks);
constexpr uint32_t kBearerTypes = variants_through(BearerAccessType::Refresh);
constexpr uint32_t kBearerSubjects = variants_through(BearerAccessSubject::User);

RevisionResult<void> write_optional_value(const std::optional<Value>& v, Sink& out) {
  write_option_tag(out, v.has_value());
  if (v) return Stored<Value>::write(*v, out);
  return {};
}

RevisionResult<std::optional<Value>> read_optional_value(Source& in) {
  if (!QLR_TRY(read_option_tag(in))) return std::optional<Value>();
  return std::optional<Value>(QLR_TRY(Stored<Value>::read(in)));
}

RevisionResult<void> write_optional_duration(const std::optional<Duration>& d, Sink& out) {
  write_option_tag(out, d.has_value());
  if (d) return Stored<Duration>::write(*d, out);
  return {};
}

RevisionResult<std::optional<Duration>> read_optional_duration(Source& in) {
  if (!QLR_TRY(read_option_tag(in))) return std::optional<Duration>();
  return std::optional<Duration>(QLR_TRY(Stored<Duration>::read(in)));
}

// A unit enum of its own revision 1, as the bearer kind and subject are.
template <class E>
RevisionResult<E> read_unit_enum(Source& in, std::string_view type, uint32_t count) {
  // Two stored numbers are consumed: the enum's own revision, then its index, which is checked
  // against count before the cast.
  const uint16_t revision = QLR_TRY(read_revision(in, type, 1, 1));
  return static_cast<E>(QLR_TRY(read_variant(in, type, revision, count)));
}

}  // namespace

RevisionResult<void> Stored<JwtAccessIssue>::write(const JwtAccessIssue& v, Sink& out) {
  out.push_back(current_revision);
  QLR_TRY_VOID(Stored<Algorithm>::write(v.alg, out));
  write_text(out, v.key);
  return {};
}

RevisionResult<JwtAccessIssue> Stored<JwtAccessIssue>::read(Source& in) {
  QLR_TRY(read_revision(in, "JwtAccessIssue", 1, current_revision));
  JwtAccessIssue v;
  v.alg = QLR_TRY(Stored<Algorithm>::read(in));
  v.key = QLR_TRY(read_text(in));
  return v;
}

RevisionResult<void> Stored<JwtAccessVerify>::write(const JwtAccessVerify& v, Sink& out) {
  out.push_back(current_revision);
  varint_write_u64(out, static_cast<uint64_t>(v.kind));
  out.push_back(1);  // the key or key-set record's own revision
  // Both branches share the inner revision just written but differ in payload: a key set stores a
  // URL alone, a key stores its algorithm and then the key text.
  if (v.kind == JwtAccessVerify::Kind::Jwks) {
    write_text(out, v.jwks.url);
    return {};
  }
  QLR_TRY_VOID(Stored<Algorithm>::write(v.key.alg, out));
  write_text(out, v.key.key);
  return {};
}

RevisionResult<JwtAccessVerify> Stored<JwtAccessVerify>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "JwtAccessVerify", 1, current_revision));
  JwtAccessVerify v;
  v.kind = static_cast<JwtAccessVerify::Kind>(QLR_TRY(read_variant(in, "JwtAccessVerify", revision, kVerifyKinds)));
  if (v.kind == JwtAccessVerify::Kind::Jwks) {
    // Consumes the inner revision that write emits before it branches. It is read inside each
    // branch, under the name of the record it belongs to.
    QLR_TRY(read_revision(in, "JwtAccessVerifyJwks", 1, 1));
    v.jwks.url = QLR_TRY(read_text(in));
    return v;
  }
  QLR_TRY(read_revision(in, "JwtAccessVerifyKey", 1, 1));
  v.key.alg = QLR_TRY(Stored<Algorithm>::read(in));
  v.key.key = QLR_TRY(read_text(in));
  return v;
}

RevisionResult<void> Stored<JwtAccess>::write(const JwtAccess& v, Sink& out) {
  out.push_back(current_revision);
  QLR_TRY_VOID(Stored<JwtAccessVerify>::write(v.verify, out));
  // The tag is stored even without an issuer, and the record then ends with it.
  write_option_tag(out, v.issue.has_value());
  if (v.issue) return Stored<JwtAccessIssue>::write(*v.issue, out);
  return {};
}

RevisionResult<JwtAccess> Stored<JwtAccess>::read(Source& in) {
  QLR_TRY(read_revision(in, "JwtAccess", 1, current_revision));
  JwtAccess v;
  v.verify = QLR_TRY(Stored<JwtAccessVerify>::read(in));
  if (QLR_TRY(read_option_tag(in))) v.issue = QLR_TRY(Stored<JwtAccessIssue>::read(in));
  return v;
}

RevisionResult<void> Stored<BearerAccess>::write(const BearerAccess& v, Sink& out) {
  out.push_back(current_revision);
  // This 1 and the next are the revisions of the two enums themselves, which read_unit_enum
  // expects ahead of each index. A bearer record therefore begins 1, 1, kind, 1, subject.
  out.push_back(1);
  varint_write_u64(out, static_cast<uint64_t>(v.kind));
  out.push_back(1);
  varint_write_u64(out, static_cast<uint64_t>(v.subject));
  return Stored<JwtAccess>::write(v.jwt, out);
}

RevisionResult<BearerAccess> Stored<BearerAccess>::read(Source& in) {
  QLR_TRY(read_revision(in, "BearerAccess", 1, current_revision));
  BearerAccess v;
  v.kind = QLR_TRY(read_unit_enum<BearerAccessType>(in, "BearerAccessType", kBearerTypes));
  v.subject = QLR_TRY(read_unit_enum<BearerAccessSubject>(in, "BearerAccessSubject", kBearerSubjects));
  v.jwt = QLR_TRY(Stored<JwtAccess>::read(in));
  return v;
}

RevisionResult<void> Stored<RecordAccess>::write(const RecordAccess& v, Sink& out) {
  out.push_back(current_revision);
  // Signup comes before signin. Both are optional Values, so a swap on one side would decode
  // cleanly with the two clauses exchanged.
  QLR_TRY_VOID(write_optional_value(v.signup, out));
  QLR_TRY_VOID(write_optional_value(v.signin, out));
  QLR_TRY_VOID(Stored<JwtAccess>::write(v.jwt, out));
  // Required even when there are no bearer settings, since the reader looks for this tag in every
  // record of revision 4.
  write_option_tag(out, v.bearer.has_value());
  if (v.bearer) return Stored<BearerAccess>::write(*v.bearer, out);
  return {};
}

RevisionResult<RecordAccess> Stored<RecordAccess>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "RecordAccess", 1, current_revision));
  RecordAccess v;
  v.signup = QLR_TRY(read_optional_value(in));
  v.signin = QLR_TRY(read_optional_value(in));
  v.jwt = QLR_TRY(Stored<JwtAccess>::read(in));
  if (revision == 2) {
    // The clause now lives on the access definition; an old record holding
    // it cannot be brought up without losing what it guarded.
    QLR_TRY(read_optional_value(in));
    // The clause has been decoded only to be discarded: a malformed one reports its own error, and
    // a readable one ends here, whether or not a value was present.
    return fail(RevisionError::conversion(authenticate_moved_message()));
  }
  // The revision is tested first so that revisions 1 and 3, which end after the JWT part, consume
  // no tag. Otherwise the first byte of whatever follows the record would be taken for one.
  if (revision >= 4 && QLR_TRY(read_option_tag(in))) v.bearer = QLR_TRY(Stored<BearerAccess>::read(in));
  return v;
}

RevisionResult<void> Stored<AccessType>::write(const AccessType& v, Sink& out) {
  out.push_back(current_revision);
  varint_write_u64(out, static_cast<uint64_t>(v.kind));
  switch (v.kind) {
    case AccessType::Kind::Record:
      return Stored<RecordAccess>::write(v.record, out);
    case AccessType::Kind::Jwt:
      return Stored<JwtAccess>::write(v.jwt, out);
    case AccessType::Kind::Bearer:
      return Stored<BearerAccess>::write(v.bearer, out);
  }
  return {};
}

RevisionResult<AccessType> Stored<AccessType>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "AccessType", 1, current_revision));
  // Revision 1 knew only the record and JWT methods.
  const uint32_t count = revision == 1 ? kAccessKinds - 1 : kAccessKinds;
  AccessType v;
  // With three kinds, a revision 1 record may hold index 0 or 1, and index 2 is refused; a
  // revision 2 record may hold all three. Taking one off the count works only while Bearer is the
  // last kind.
  v.kind = static_cast<AccessType::Kind>(QLR_TRY(read_variant(in, "AccessType", revision, count)));
  switch (v.kind) {
    case AccessType::Kind::Record:
      v.record = QLR_TRY(Stored<RecordAccess>::read(in));
      break;
    case AccessType::Kind::Jwt:
      v.jwt = QLR_TRY(Stored<JwtAccess>::read(in));
      break;
    case AccessType::Kind::Bearer:
      v.bearer = QLR_TRY(Stored<BearerAccess>::read(in));
      break;
  }
  return v;
}

RevisionResult<void> Stored<AccessDuration>::write(const AccessDuration& v, Sink& out) {
  out.push_back(current_revision);
  // Three optional durations of the same type follow one another, so only their order tells grant,
  // token and session apart. With none set, the record is the revision and three tags.
  QLR_TRY_VOID(write_optional_duration(v.grant, out));
  QLR_TRY_VOID(write_optional_duration(v.token, out));
  return write_optional_duration(v.session, out);
}

RevisionResult<AccessDuration> Stored<AccessDuration>::read(Source& in) {
  QLR_TRY(read_revision(in, "AccessDuration", 1, current_revision));
  AccessDuration v;
  v.grant = QLR_TRY(read_optional_duration(in));
  v.token = QLR_TRY(read_optional_duration(in));
  v.session = QLR_TRY(read_optional_duration(in));
  return v;
}

}  // namespace qlr::engine::sql
