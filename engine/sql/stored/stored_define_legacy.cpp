/*
 * Reads retired token and scope records and builds access definitions from them directly. Both
 * readers first take all stored fields in order, then pass the common ones through converted, and
 * only then fill in their own settings, since converted starts from a fresh statement. There is no
 * writer here for the old forms.
 */
#include "engine/sql/stored/stored_define_legacy.h"

#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/stored/stored_algorithm.h"
#include "engine/sql/stored/stored_base.h"
#include "engine/sql/stored/stored_value.h"

namespace qlr::engine::sql {

namespace {

// What both retired kinds become besides their own settings.
DefineAccessStatement converted(std::string name, std::optional<std::string> comment, bool if_not_exists) {
  DefineAccessStatement a;
  a.name = std::move(name);
  a.comment = std::move(comment);
  a.if_not_exists = if_not_exists;
  // Neither old record stores a grant or token duration, so fixed ones are used: 2592000 seconds
  // is 30 days and 3600 is one hour.
  a.duration.grant = Duration::from_secs(2592000);
  a.duration.token = Duration::from_secs(3600);
  // Tokens keep this empty session duration; read_legacy_scope replaces it with the stored one.
  a.duration.session.reset();
  return a;
}

}  // namespace

RevisionResult<DefineAccessStatement> read_legacy_token(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "DefineTokenStatement", 1, 2));
  std::string name = QLR_TRY(read_ident(in));
  Base base = QLR_TRY(Stored<Base>::read(in));
  const Algorithm alg = QLR_TRY(Stored<Algorithm>::read(in));
  std::string code = QLR_TRY(read_text(in));
  std::optional<std::string> comment;
  if (QLR_TRY(read_option_tag(in))) comment = QLR_TRY(read_strand(in));
  const bool if_not_exists = revision >= 2 ? QLR_TRY(read_bool(in)) : false;
  DefineAccessStatement a = converted(std::move(name), std::move(comment), if_not_exists);
  a.base = std::move(base);
  a.kind.kind = AccessType::Kind::Jwt;
  a.kind.jwt.verify.kind = JwtAccessVerify::Kind::Key;
  a.kind.jwt.verify.key = JwtAccessVerifyKey{alg, std::move(code)};
  // The token record supplies a key for verifying only, so no issuer is set.
  a.kind.jwt.issue.reset();
  return a;
}

RevisionResult<DefineAccessStatement> read_legacy_scope(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "DefineScopeStatement", 1, 2));
  std::string name = QLR_TRY(read_ident(in));
  std::string code = QLR_TRY(read_text(in));
  std::optional<Duration> session;
  if (QLR_TRY(read_option_tag(in))) session = QLR_TRY(Stored<Duration>::read(in));
  std::optional<Value> signup;
  if (QLR_TRY(read_option_tag(in))) signup = QLR_TRY(Stored<Value>::read(in));
  std::optional<Value> signin;
  if (QLR_TRY(read_option_tag(in))) signin = QLR_TRY(Stored<Value>::read(in));
  std::optional<std::string> comment;
  if (QLR_TRY(read_option_tag(in))) comment = QLR_TRY(read_strand(in));
  const bool if_not_exists = revision >= 2 ? QLR_TRY(read_bool(in)) : false;
  DefineAccessStatement a = converted(std::move(name), std::move(comment), if_not_exists);
  // A scope record has no base field, unlike a token record, so the database base is set here.
  a.base.kind = Base::Kind::Db;
  // This must follow converted, which clears the session. If the record had none, it stays empty.
  a.duration.session = session;
  a.kind.kind = AccessType::Kind::Record;
  a.kind.record.signup = std::move(signup);
  a.kind.record.signin = std::move(signin);
  a.kind.record.jwt.verify.kind = JwtAccessVerify::Kind::Key;
  // HS512 is symmetric, so one key serves both verifying and issuing. It is copied here and moved
  // on the next line; moving it here would leave the issuer without it.
  a.kind.record.jwt.verify.key = JwtAccessVerifyKey{Algorithm::Hs512, code};
  a.kind.record.jwt.issue = JwtAccessIssue{Algorithm::Hs512, std::move(code)};
  a.kind.record.bearer.reset();
  return a;
}

}  // namespace qlr::engine::sql
