/*
 * Holds the behaviour of the access definitions: equality, SQL text, key encoding and redacted
 * copies. AccessType is a tagged choice of record, JWT or bearer access, and each operation
 * switches on its kind and works on that member alone. The record and bearer forms contain a
 * JwtAccess, so they pass the JWT part of redaction and key encoding on to it. Text is printed
 * with keys as held, so hiding them means calling redacted() first and printing the copy.
 */
#include "engine/sql/syntax/access_type.h"

#include "engine/sql/text/escape.h"

namespace qlr::engine::sql {

namespace {

constexpr std::string_view kAccessRedacted = "[REDACTED]";

// Two absent values are equal, and one absent value differs from any present one. After the first
// line, a present a means b is present too, so *b is valid.
bool opt_value_eq(const std::optional<Value>& a, const std::optional<Value>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || a->eq(*b);
}

}  // namespace

std::string_view algorithm_text(Algorithm a) {
  // Indexed by the enum's numeric value, so the texts must stay in the order of the Algorithm
  // members.
  static constexpr std::string_view kTexts[] = {"EDDSA", "ES256", "ES384", "ES512", "HS256", "HS384", "HS512",
                                                "PS256", "PS384", "PS512", "RS256", "RS384", "RS512"};
  return kTexts[static_cast<unsigned>(a)];
}

bool is_hmac(Algorithm a) { return a == Algorithm::Hs256 || a == Algorithm::Hs384 || a == Algorithm::Hs512; }

bool operator==(const JwtAccessVerify& a, const JwtAccessVerify& b) {
  if (a.kind != b.kind) return false;
  // Compares the active member only, so leftovers in the unused one don't make two equal settings
  // differ.
  return a.kind == JwtAccessVerify::Kind::Key ? a.key == b.key : a.jwks == b.jwks;
}

JwtAccess JwtAccess::redacted() const {
  JwtAccess out = *this;
  // An HMAC key both signs and verifies, so it is secret. The other algorithms verify with a
  // public key, which stays readable.
  if (out.verify.kind == JwtAccessVerify::Kind::Key && is_hmac(out.verify.key.alg))
    out.verify.key.key = std::string(kAccessRedacted);
  // The issuer key signs tokens, so it is hidden whatever its algorithm.
  if (out.issue) out.issue->key = std::string(kAccessRedacted);
  return out;
}

std::string JwtAccess::to_string() const {
  std::string out;
  if (verify.kind == JwtAccessVerify::Kind::Key) {
    out = "ALGORITHM " + std::string(algorithm_text(verify.key.alg)) + " KEY " + quote_str(verify.key.key);
  } else {
    out = "URL " + quote_str(verify.jwks.url);
  }
  if (issue) out += " WITH ISSUER KEY " + quote_str(issue->key);
  return out;
}

// Each choice is written before the data that depends on it: the kind before key or URL, and a 1
// or 0 before the optional issuer.
KeyResult JwtAccess::serialize_key(std::vector<uint8_t>& out) const {
  key_be32(out, static_cast<uint32_t>(verify.kind));
  if (verify.kind == JwtAccessVerify::Kind::Key) {
    key_be32(out, static_cast<uint32_t>(verify.key.alg));
    QLR_TRY_VOID(key_str(out, verify.key.key, true));
  } else {
    QLR_TRY_VOID(key_str(out, verify.jwks.url, true));
  }
  out.push_back(issue ? 1 : 0);
  if (issue) {
    key_be32(out, static_cast<uint32_t>(issue->alg));
    QLR_TRY_VOID(key_str(out, issue->key, true));
  }
  return {};
}

KeyResult BearerAccess::serialize_key(std::vector<uint8_t>& out) const {
  key_be32(out, static_cast<uint32_t>(kind));
  key_be32(out, static_cast<uint32_t>(subject));
  return jwt.serialize_key(out);
}

KeyResult AccessType::serialize_key(std::vector<uint8_t>& out, ValueKeyWriter value_key) const {
  key_be32(out, static_cast<uint32_t>(kind));
  switch (kind) {
    case Kind::Record:
      // Signup comes before signin, each behind its own presence byte, so a definition with only
      // one of them encodes differently from one with only the other.
      for (const auto* v : {&record.signup, &record.signin}) {
        out.push_back(v->has_value() ? 1 : 0);
        if (*v) QLR_TRY_VOID(value_key(**v, out));
      }
      QLR_TRY_VOID(record.jwt.serialize_key(out));
      out.push_back(record.bearer ? 1 : 0);
      if (record.bearer) return record.bearer->serialize_key(out);
      return {};
    case Kind::Jwt: return jwt.serialize_key(out);
    case Kind::Bearer: return bearer.serialize_key(out);
  }
  return {};
}

std::string_view bearer_prefix(BearerAccessType kind) {
  return kind == BearerAccessType::Bearer ? "veldrin-bearer" : "veldrin-refresh";
}

bool operator==(const RecordAccess& a, const RecordAccess& b) {
  return opt_value_eq(a.signup, b.signup) && opt_value_eq(a.signin, b.signin) && a.jwt == b.jwt &&
         a.bearer == b.bearer;
}

AccessType AccessType::redacted() const {
  AccessType out = *this;
  switch (kind) {
    case Kind::Record:
      out.record.jwt = record.jwt.redacted();
      // The bearer part carries its own JwtAccess, separate from record.jwt, and needs redacting
      // as well.
      if (out.record.bearer) out.record.bearer->jwt = record.bearer->jwt.redacted();
      break;
    case Kind::Jwt: out.jwt = jwt.redacted(); break;
    case Kind::Bearer: out.bearer.jwt = bearer.jwt.redacted(); break;
  }
  return out;
}

std::string AccessType::to_string() const {
  switch (kind) {
    case Kind::Record: {
      std::string out = "RECORD";
      if (record.signup) out += " SIGNUP " + record.signup->to_sql();
      if (record.signin) out += " SIGNIN " + record.signin->to_sql();
      // The text shows only that a bearer part exists; none of its settings are printed.
      if (record.bearer) out += " WITH REFRESH";
      return out + " WITH JWT " + record.jwt.to_string();
    }
    case Kind::Jwt: return "JWT " + jwt.to_string();
    case Kind::Bearer:
      return bearer.subject == BearerAccessSubject::User ? "BEARER FOR USER" : "BEARER FOR RECORD";
  }
  return "";
}

bool operator==(const AccessType& a, const AccessType& b) {
  // After this check both sides have the same kind, so comparing the one member selected by a.kind
  // is enough.
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case AccessType::Kind::Record: return a.record == b.record;
    case AccessType::Kind::Jwt: return a.jwt == b.jwt;
    case AccessType::Kind::Bearer: return a.bearer == b.bearer;
  }
  return false;
}

std::string authenticate_moved_message() {
  return "The \"AUTHENTICATE\" clause has been moved to \"DEFINE ACCESS\"";
}

}  // namespace qlr::engine::sql
