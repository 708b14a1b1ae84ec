/*
 * Encodes and decodes access grants and the grant, revoke and purge statement records as a
 * positional stream. Each record opens with its revision, and one that has kinds follows it with
 * the index of its kind. Fields carry no names, so a read must take them in exactly the order its
 * write put them out. Larger records call the codecs of smaller ones: AccessGrant ends with
 * Subject and Grant, and Grant hands over to one of three credential codecs. A failure at any
 * depth returns at once, and a failed write leaves what it had already produced in the sink.
 */
#include "engine/sql/stored/stored_access_grant.h"

#include "engine/sql/stored/stored_base.h"
#include "engine/sql/stored/stored_cond.h"
#include "engine/sql/stored/stored_value.h"

namespace qlr::engine::sql {

namespace {

void write_opt_strand(Sink& out, const std::optional<std::string>& s) {
  write_option_tag(out, s.has_value());
  if (s) write_strand(out, *s);
}

RevisionResult<std::optional<std::string>> read_opt_strand(Source& in) {
  // An absent value is a success holding an empty optional, which keeps it apart from a tag that
  // could not be read; that failure leaves through QLR_TRY.
  if (!QLR_TRY(read_option_tag(in))) return std::optional<std::string>();
  return std::optional<std::string>(QLR_TRY(read_strand(in)));
}

// Unlike the strand helper this returns a result, because the Datetime codec can fail. The option
// tag is already in the sink by then.
RevisionResult<void> write_opt_datetime(Sink& out, const std::optional<Datetime>& d) {
  write_option_tag(out, d.has_value());
  if (d) return Stored<Datetime>::write(*d, out);
  return {};
}

RevisionResult<std::optional<Datetime>> read_opt_datetime(Source& in) {
  if (!QLR_TRY(read_option_tag(in))) return std::optional<Datetime>();
  return std::optional<Datetime>(QLR_TRY(Stored<Datetime>::read(in)));
}

RevisionResult<void> write_opt_base(Sink& out, const std::optional<Base>& b) {
  write_option_tag(out, b.has_value());
  if (b) return Stored<Base>::write(*b, out);
  return {};
}

RevisionResult<std::optional<Base>> read_opt_base(Source& in) {
  if (!QLR_TRY(read_option_tag(in))) return std::optional<Base>();
  return std::optional<Base>(QLR_TRY(Stored<Base>::read(in)));
}

}  // namespace

std::string_view Grant::kind_name() const {
  switch (kind) {
    case Kind::Jwt: return "jwt";
    case Kind::Record: return "record";
    case Kind::Bearer: return "bearer";
  }
  // Reached only when kind holds a value outside the enum; the answer matches the default of
  // Grant::kind.
  return "bearer";
}

RevisionResult<void> Stored<GrantJwt>::write(const GrantJwt& v, Sink& out) {
  out.push_back(current_revision);
  QLR_TRY_VOID(Stored<Uuid>::write(v.jti, out));
  write_opt_strand(out, v.token);
  return {};
}

RevisionResult<GrantJwt> Stored<GrantJwt>::read(Source& in) {
  // The bounds are the oldest and newest revision this reader accepts. The revision itself is
  // dropped because there is one layout; a second layout would need it kept to choose the fields.
  QLR_TRY(read_revision(in, "GrantJwt", 1, current_revision));
  GrantJwt v;
  v.jti = QLR_TRY(Stored<Uuid>::read(in));
  v.token = QLR_TRY(read_opt_strand(in));
  return v;
}

RevisionResult<void> Stored<GrantRecord>::write(const GrantRecord& v, Sink& out) {
  out.push_back(current_revision);
  // rid and jti are both Uuids, so swapping them on one side would still decode and silently
  // exchange the two ids.
  QLR_TRY_VOID(Stored<Uuid>::write(v.rid, out));
  QLR_TRY_VOID(Stored<Uuid>::write(v.jti, out));
  write_opt_strand(out, v.token);
  return {};
}

RevisionResult<GrantRecord> Stored<GrantRecord>::read(Source& in) {
  QLR_TRY(read_revision(in, "GrantRecord", 1, current_revision));
  GrantRecord v;
  v.rid = QLR_TRY(Stored<Uuid>::read(in));
  v.jti = QLR_TRY(Stored<Uuid>::read(in));
  v.token = QLR_TRY(read_opt_strand(in));
  return v;
}

RevisionResult<void> Stored<GrantBearer>::write(const GrantBearer& v, Sink& out) {
  out.push_back(current_revision);
  write_ident(out, v.id);
  // The key goes out as given, with no hashing here, so a grant meant for storage must already
  // hold the digest in v.key.
  write_strand(out, v.key);
  return {};
}

RevisionResult<GrantBearer> Stored<GrantBearer>::read(Source& in) {
  QLR_TRY(read_revision(in, "GrantBearer", 1, current_revision));
  GrantBearer v;
  v.id = QLR_TRY(read_ident(in));
  v.key = QLR_TRY(read_strand(in));
  return v;
}

RevisionResult<void> Stored<Grant>::write(const Grant& v, Sink& out) {
  out.push_back(current_revision);
  // The enumerator's number is the stored index, so reordering Kind would change the meaning of
  // existing data. A Record grant starts 1, 1, 1: the revision of Grant, the index of Record and
  // the revision of GrantRecord.
  varint_write_u64(out, static_cast<uint64_t>(v.kind));
  switch (v.kind) {
    case Grant::Kind::Jwt: return Stored<GrantJwt>::write(v.jwt, out);
    case Grant::Kind::Record: return Stored<GrantRecord>::write(v.record, out);
    case Grant::Kind::Bearer: return Stored<GrantBearer>::write(v.bearer, out);
  }
  return {};
}

RevisionResult<Grant> Stored<Grant>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "Grant", 1, current_revision));
  Grant v;
  // The 3 is the number of kinds and has to grow with the enum. It limits the index to 0 to 2, so
  // the cast yields a named kind and one case below matches.
  v.kind = static_cast<Grant::Kind>(QLR_TRY(read_variant(in, "Grant", revision, 3)));
  switch (v.kind) {
    case Grant::Kind::Jwt: v.jwt = QLR_TRY(Stored<GrantJwt>::read(in)); break;
    case Grant::Kind::Record: v.record = QLR_TRY(Stored<GrantRecord>::read(in)); break;
    case Grant::Kind::Bearer: v.bearer = QLR_TRY(Stored<GrantBearer>::read(in)); break;
  }
  return v;
}

RevisionResult<void> Stored<Subject>::write(const Subject& v, Sink& out) {
  out.push_back(current_revision);
  varint_write_u64(out, static_cast<uint64_t>(v.kind));
  // Whatever is not Record is stored as a user name, so a further kind would need its own branch
  // here and in read, besides a larger count there.
  if (v.kind == Subject::Kind::Record) return Stored<Thing>::write(v.record, out);
  write_ident(out, v.user);
  return {};
}

RevisionResult<Subject> Stored<Subject>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "Subject", 1, current_revision));
  Subject v;
  v.kind = static_cast<Subject::Kind>(QLR_TRY(read_variant(in, "Subject", revision, 2)));
  if (v.kind == Subject::Kind::Record) {
    v.record = QLR_TRY(Stored<Thing>::read(in));
  } else {
    v.user = QLR_TRY(read_ident(in));
  }
  return v;
}

RevisionResult<void> Stored<AccessGrant>::write(const AccessGrant& v, Sink& out) {
  out.push_back(current_revision);
  write_ident(out, v.id);
  write_ident(out, v.ac);
  QLR_TRY_VOID(Stored<Datetime>::write(v.creation, out));
  // Expiration and revocation have the same encoding; exchanging them would decode without error
  // and turn an expiry into a revocation.
  QLR_TRY_VOID(write_opt_datetime(out, v.expiration));
  QLR_TRY_VOID(write_opt_datetime(out, v.revocation));
  QLR_TRY_VOID(Stored<Subject>::write(v.subject, out));
  return Stored<Grant>::write(v.grant, out);
}

RevisionResult<AccessGrant> Stored<AccessGrant>::read(Source& in) {
  QLR_TRY(read_revision(in, "AccessGrant", 1, current_revision));
  AccessGrant v;
  v.id = QLR_TRY(read_ident(in));
  v.ac = QLR_TRY(read_ident(in));
  v.creation = QLR_TRY(Stored<Datetime>::read(in));
  v.expiration = QLR_TRY(read_opt_datetime(in));
  v.revocation = QLR_TRY(read_opt_datetime(in));
  v.subject = QLR_TRY(Stored<Subject>::read(in));
  v.grant = QLR_TRY(Stored<Grant>::read(in));
  return v;
}

RevisionResult<void> Stored<AccessStatementGrant>::write(const AccessStatementGrant& v, Sink& out) {
  out.push_back(current_revision);
  write_ident(out, v.ac);
  QLR_TRY_VOID(write_opt_base(out, v.base));
  return Stored<Subject>::write(v.subject, out);
}

RevisionResult<AccessStatementGrant> Stored<AccessStatementGrant>::read(Source& in) {
  QLR_TRY(read_revision(in, "AccessStatementGrant", 1, current_revision));
  AccessStatementGrant v;
  v.ac = QLR_TRY(read_ident(in));
  v.base = QLR_TRY(read_opt_base(in));
  v.subject = QLR_TRY(Stored<Subject>::read(in));
  return v;
}

RevisionResult<void> Stored<AccessStatementRevoke>::write(const AccessStatementRevoke& v, Sink& out) {
  out.push_back(current_revision);
  write_ident(out, v.ac);
  QLR_TRY_VOID(write_opt_base(out, v.base));
  write_option_tag(out, v.gr.has_value());
  if (v.gr) write_ident(out, *v.gr);
  // The condition is held by pointer, and null is what counts as absent.
  write_option_tag(out, v.cond != nullptr);
  if (v.cond) QLR_TRY_VOID(Stored<Cond>::write(*v.cond, out));
  return {};
}

RevisionResult<AccessStatementRevoke> Stored<AccessStatementRevoke>::read(Source& in) {
  QLR_TRY(read_revision(in, "AccessStatementRevoke", 1, current_revision));
  AccessStatementRevoke v;
  v.ac = QLR_TRY(read_ident(in));
  v.base = QLR_TRY(read_opt_base(in));
  if (QLR_TRY(read_option_tag(in))) v.gr = QLR_TRY(read_ident(in));
  // The decoded condition is boxed because the record holds it by pointer. Its tag is read even if
  // gr was absent, since write emits both tags unconditionally.
  if (QLR_TRY(read_option_tag(in))) v.cond = boxed<Cond>(QLR_TRY(Stored<Cond>::read(in)));
  return v;
}

RevisionResult<void> Stored<AccessStatementPurge>::write(const AccessStatementPurge& v, Sink& out) {
  out.push_back(current_revision);
  write_ident(out, v.ac);
  QLR_TRY_VOID(write_opt_base(out, v.base));
  // Two plain booleans in a row: expired first, then revoked. The grace period follows without an
  // option tag, so it is stored even when zero.
  write_bool(out, v.expired);
  write_bool(out, v.revoked);
  return Stored<Duration>::write(v.grace, out);
}

RevisionResult<AccessStatementPurge> Stored<AccessStatementPurge>::read(Source& in) {
  QLR_TRY(read_revision(in, "AccessStatementPurge", 1, current_revision));
  AccessStatementPurge v;
  v.ac = QLR_TRY(read_ident(in));
  v.base = QLR_TRY(read_opt_base(in));
  v.expired = QLR_TRY(read_bool(in));
  v.revoked = QLR_TRY(read_bool(in));
  v.grace = QLR_TRY(Stored<Duration>::read(in));
  return v;
}

}  // namespace qlr::engine::sql
