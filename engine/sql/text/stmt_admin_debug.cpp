/*
 * Builds diagnostic strings for user and access definitions by plain concatenation, in the style
 * of a struct dump with type names, braces and Some or None for optional parts. Small helpers
 * spell names, durations and flags; the access form nests its kind, which in turn nests the JWT
 * and bearer settings. In the user form the hash and code fields are filled from a constant,
 * without reading the statement's own values.
 */
#include "engine/sql/text/stmt_admin_debug.h"

#include "engine/sql/text/render_debug.h"
#include "engine/sql/statements/stmt_admin.h"

namespace qlr::engine::sql {

namespace {

std::string ident(const std::string& name) {
  std::string out = "Ident(";
  debug_text(out, name);
  return out + ")";
}

std::string opt_duration(const std::optional<Duration>& d) {
  return d ? "Some(" + d->to_string() + ")" : std::string("None");
}

// An empty text still gives the Some(Strand(...)) wrapping; only an absent one gives None.
std::string opt_text(const std::optional<std::string>& t) {
  if (!t) return "None";
  std::string out = "Some(Strand(";
  debug_text(out, *t);
  return out + "))";
}

std::string opt_value(const std::optional<Value>& v) { return v ? "Some(" + debug_form(*v) + ")" : "None"; }

std::string flag(bool b) { return b ? "true" : "false"; }

// Only the member that `verify.kind` selects is read. A key is spelled by the debug_form overload
// for its type, a JWKS source by its url.
std::string jwt_form(const JwtAccess& j) {
  std::string out = "JwtAccess { verify: ";
  if (j.verify.kind == JwtAccessVerify::Kind::Key) {
    out += "Key(" + debug_form(j.verify.key) + ")";
  } else {
    out += "Jwks(JwtAccessVerifyJwks { url: ";
    debug_text(out, j.verify.jwks.url);
    out += " })";
  }
  out += ", issue: ";
  out += j.issue ? "Some(" + debug_form(*j.issue) + ")" : std::string("None");
  return out + " }";
}

// Both choices are two-way: any kind but Bearer reads "Refresh" and any subject but Record reads
// "User", so a new enumerator needs a branch here.
std::string bearer_form(const BearerAccess& b) {
  return std::string("BearerAccess { kind: ") + (b.kind == BearerAccessType::Bearer ? "Bearer" : "Refresh") +
         ", subject: " + (b.subject == BearerAccessSubject::Record ? "Record" : "User") +
         ", jwt: " + jwt_form(b.jwt) + " }";
}

std::string kind_form(const AccessType& k) {
  switch (k.kind) {
    case AccessType::Kind::Record: {
      const RecordAccess& r = k.record;
      return "Record(RecordAccess { signup: " + opt_value(r.signup) + ", signin: " + opt_value(r.signin) +
             ", jwt: " + jwt_form(r.jwt) + ", bearer: " + (r.bearer ? "Some(" + bearer_form(*r.bearer) + ")" : "None") +
             " })";
    }
    case AccessType::Kind::Jwt: return "Jwt(" + jwt_form(k.jwt) + ")";
    case AccessType::Kind::Bearer: return "Bearer(" + bearer_form(k.bearer) + ")";
  }
  // Reached only when the kind is none of the three enumerators; the field is then left blank.
  return "";
}

}  // namespace

std::string debug_form(const DefineUserStatement& s) {
  std::string roles;
  // The separator precedes each role except the first, so an empty list prints as [].
  for (size_t i = 0; i < s.roles.size(); ++i) roles += (i ? ", " : "") + ident(s.roles[i]);
  return "DefineUserStatement { name: " + ident(s.name) + ", base: " + debug_form(s.base) + ", hash: " +
         std::string(kRedacted) + ", code: " + std::string(kRedacted) + ", roles: [" + roles +
         "], duration: UserDuration { token: " + opt_duration(s.duration.token) +
         ", session: " + opt_duration(s.duration.session) + " }, comment: " + opt_text(s.comment) +
         ", if_not_exists: " + flag(s.if_not_exists) + ", overwrite: " + flag(s.overwrite) + " }";
}

std::string debug_form(const DefineAccessStatement& s) {
  return "DefineAccessStatement { name: " + ident(s.name) + ", base: " + debug_form(s.base) +
         ", kind: " + kind_form(s.kind) + ", authenticate: " + opt_value(s.authenticate) +
         ", duration: AccessDuration { grant: " + opt_duration(s.duration.grant) +
         ", token: " + opt_duration(s.duration.token) + ", session: " + opt_duration(s.duration.session) +
         " }, comment: " + opt_text(s.comment) + ", if_not_exists: " + flag(s.if_not_exists) +
         ", overwrite: " + flag(s.overwrite) + " }";
}

}  // namespace qlr::engine::sql
