/*
 * Signs users in and up, and turns a presented token back into a session identity. Sign-in picks
 * its path from the variables: a system user checked by password, a bearer key, or a record found
 * by a SIGNIN clause. Sign-up runs a SIGNUP clause and shares finish_record with record sign-in.
 * Token verification reads the claims first, uses them to find the definition holding the key, and
 * then checks the signature. Successful paths gather the new identity in a SessionUpdate and pass
 * it to apply last, so an error return leaves the caller's session unchanged.
 */
#include "engine/iam/signin/signin.h"

#include <memory>

#include "engine/dbs/session.h"
#include "engine/exe/query.h"
#include "engine/iam/auth_limit.h"
#include "engine/iam/bearer_key.h"
#include "engine/iam/claims.h"
#include "engine/iam/password.h"
#include "engine/iam/signin/access_auth.h"
#include "engine/iam/token.h"
#include "engine/iam/token_constants.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/transaction.h"
#include "engine/kvs/transaction_catalog_grants.h"
#include "engine/kvs/transaction_catalog_users.h"
#include "engine/sql/text/escape.h"
#include "engine/sql/value/range.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/stored/stored_access_grant.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value_checks.h"
#include "engine/syn/entry.h"
#include "platform/trace.h"

namespace qlr::engine::iam::signin {

namespace {

using platform::trace::Level;
using sql::Value;

constexpr std::string_view kTraceSignin = "veldrindb_core::iam::signin";
constexpr std::string_view kTraceVerify = "veldrindb_core::iam::verify";
constexpr std::string_view kTraceSignup = "veldrindb::api::engine::local";
constexpr std::string_view kTraceSigninAccess = "veldrindb_core::iam::access";

EngineError err(ErrorCode c) { return EngineError::make(c); }

// A variable's text: a string as it is, anything else in its text form.
std::string raw_text(const Value& v) { return v.is_strand() ? v.as_text() : v.to_sql(); }

// The value under the upper-case key, else the lower-case one.
const Value* lookup(const sql::Object& vars, const char* upper, const char* lower) {
  if (const Value* v = vars.get(upper)) return v;
  return vars.get(lower);
}

// nullopt means that neither spelling of the key is present. With both NS and ns given, the
// upper-case one wins and the other is ignored.
std::optional<std::string> text_var(const sql::Object& vars, const char* upper, const char* lower) {
  const Value* v = lookup(vars, upper, lower);
  if (!v) return std::nullopt;
  return raw_text(*v);
}

// Plain data only: nothing that would be evaluated.
bool is_plain(const Value& v) {
  switch (v.kind()) {
    case sql::ValueKind::None:
    case sql::ValueKind::Null:
    case sql::ValueKind::Bool:
    case sql::ValueKind::Number:
    case sql::ValueKind::Strand:
    case sql::ValueKind::Duration:
    case sql::ValueKind::Datetime:
    case sql::ValueKind::Uuid:
    case sql::ValueKind::Geometry:
    case sql::ValueKind::Bytes:
    case sql::ValueKind::Thing: return true;
    // Containers are plain only if everything inside them is, at any depth: an array holding one
    // expression is refused as a whole. An empty array or object is plain.
    case sql::ValueKind::Array:
      for (const auto& e : v.as_array())
        if (!is_plain(e)) return false;
      return true;
    case sql::ValueKind::Object:
      for (const auto& [k, e] : v.as_object())
        if (!is_plain(e)) return false;
      return true;
    // Both ends are values of their own, so an expression could otherwise come in as the bound of
    // a range.
    case sql::ValueKind::Range: {
      const auto& r = v.as_range();
      return is_plain(r.beg) && is_plain(r.end);
    }
    // Every kind not listed above is refused, so a new value kind stays out of sign-in variables
    // until it is added here.
    default: return false;
  }
}

// Runs first in signin and signup, because the variables later become parameters of the access
// method's own clause and are turned into text for names and passwords. One value that is not
// plain refuses the whole request.
EngineResult<void> check_computed(const sql::Object& vars) {
  for (const auto& [k, v] : vars)
    if (!is_plain(v)) return fail(err(ErrorCode::NonComputed));
  return {};
}

// The new identity of a session, computed in full before any field is
// written: a failure anywhere leaves the session as it was.
struct SessionUpdate {
  Value tk;
  std::optional<std::string> ns, db, ac;
  std::optional<Value> rd;
  std::optional<int64_t> exp;
  std::shared_ptr<const Auth> auth;
  // These flags separate "leave it" from "set it to nothing". A root user's sign-in has both
  // false, so the session keeps the namespace and database it had selected. A namespace-level
  // bearer sign-in has set_db true with an empty db, which clears the session's database.
  bool set_ns = false, set_db = false;
};

// The earlier access method and record go with the earlier identity, so
// $access and $auth never name a previous user.
void apply(dbs::Session& s, SessionUpdate u) {
  s.ac.reset();
  s.rd.reset();
  s.tk = std::move(u.tk);
  if (u.set_ns) s.ns = std::move(u.ns);
  if (u.set_db) s.db = std::move(u.db);
  // Written without a flag, unlike ns and db: a path that sets no access method or record, such as
  // a system user's sign-in, leaves both empty.
  s.ac = std::move(u.ac);
  s.rd = std::move(u.rd);
  s.exp = u.exp;
  s.au = std::move(u.auth);
}

// The part shared by every token issued here: issuer, issue time, start time and a fresh random
// id. Callers still have to add the expiry and the NS, DB, AC and ID claims, which verify_token
// later uses to find the key.
Claims new_claims() {
  Claims c;
  c.iss = std::string(kTokenIssuer);
  c.iat = now_secs();
  c.nbf = now_secs();
  c.jti = platform::Uuid::v4().to_string();
  return c;
}

// Any signing failure, such as a key that cannot serve the algorithm, becomes TokenMakingFailed;
// the reason from the JWT layer is dropped.
EngineResult<std::string> encode_token(jwt::Algorithm alg, const Claims& c, const jwt::EncodingKey& key) {
  auto t = jwt::encode({alg, "JWT"}, c.to_json(), key);
  if (!t) return fail(err(ErrorCode::TokenMakingFailed));
  return std::move(*t);
}

// One unknown role name fails the whole list instead of being skipped, so an actor is never built
// with fewer roles than its definition or token names. An empty list gives an actor without roles.
EngineResult<std::vector<sql::Role>> roles_of(const std::vector<std::string>& names) {
  std::vector<sql::Role> roles;
  for (const auto& n : names) {
    auto r = role_from_str(n);
    if (!r) return fail(to_engine_error(std::move(r).error()));
    roles.push_back(*r);
  }
  return roles;
}

// The actor of a system user: its name as an identifier, its stored roles.
EngineResult<Actor> actor_for_user(const sql::DefineUserStatement& u, sql::Level level) {
  return Actor::make(sql::escape_ident(u.name), QLR_TRY(roles_of(u.roles)), std::move(level));
}

// The session in which SIGNIN, SIGNUP and record AUTHENTICATE clauses run during sign-in and
// sign-up. It is an editor at the database, not the caller's identity, because the client has none
// yet; only ip and or_ are carried over. Changes made to it do not reach the caller's session.
dbs::Session clause_session(const dbs::Session& caller, const std::string& ns, const std::string& db) {
  dbs::Session s = dbs::Session::for_level(sql::Level::database(ns, db), sql::Role::Editor);
  s.ip = caller.ip;
  s.or_ = caller.or_;
  return s;
}

using UserPtr = std::shared_ptr<const sql::DefineUserStatement>;

// The level follows from which names are given: both for a database user, only ns for a namespace
// user, neither for root. A db without ns is not allowed, since *ns is read whenever db is set;
// signin turns that combination away beforehand.
EngineResult<UserPtr> read_user(const kvs::KvDatastore& ds, const std::optional<std::string>& ns,
                                const std::optional<std::string>& db, const std::string& user) {
  auto tx = QLR_TRY(ds.transaction(kvs::TransactionMode::Read, kvs::LockMode::Optimistic));
  EngineResult<UserPtr> u = db ? kvs::get_db_user(*tx, *ns, *db, user)
                           : ns ? kvs::get_ns_user(*tx, *ns, user)
                                : kvs::get_root_user(*tx, user);
  if (!u) {
    std::string where = db ? "database `" + *ns + "/" + *db + "`" : ns ? "namespace `" + *ns + "`" : "root";
    QLR_EVENT(Level::debug, kTraceVerify,
              "Error retrieving user for authentication to " + where + ": " + u.error().message());
    return fail(err(ErrorCode::InvalidAuth));
  }
  QLR_TRY_VOID(tx->cancel());
  return std::move(*u);
}

EngineResult<Tokens> signin_user(const kvs::KvDatastore& ds, dbs::Session& session,
                                 const std::optional<std::string>& ns, const std::optional<std::string>& db,
                                 const std::string& user, const std::string& pass) {
  // The lookup and the password check share one lambda so that their failures meet in one place.
  // An unknown user, a wrong password and a failed transaction all reach the client as
  // InvalidAuth, and the difference is kept in the debug log.
  auto user_def = [&]() -> EngineResult<UserPtr> {
    auto u = QLR_TRY(read_user(ds, ns, db, user));
    QLR_TRY_VOID(verify_pass(pass, u->hash));
    return u;
  }();
  if (!user_def) {
    std::string where = db ? "in database `" + *ns + "/" + *db + "`" : ns ? "in namespace `" + *ns + "`" : "in root";
    QLR_EVENT(Level::debug, kTraceSignin,
              "Failed to verify signin credentials for user `" + user + "` " + where + ": " +
                  user_def.error().message());
    return fail(err(ErrorCode::InvalidAuth));
  }
  const sql::DefineUserStatement& u = **user_def;
  // The token is signed with the user's own stored code, which verify_token reads again to check
  // it. Changing the code in the definition therefore ends every token signed with the old one.
  auto key = jwt::EncodingKey::from_secret(u.code);
  Claims c = new_claims();
  // Two lifetimes are in play: duration.token limits the token through its exp claim, and
  // duration.session, used further down, limits this session. They are set apart in the definition
  // and may differ in either direction.
  c.exp = QLR_TRY(session_expiry(u.duration.token));
  if (ns) c.ns = *ns;
  if (db) c.db = *db;
  c.id = user;
  QLR_EVENT(Level::trace, kTraceSignin,
            db ? "Signing in to database `" + *ns + "/" + *db + "`"
               : ns ? "Signing in to namespace `" + *ns + "`" : std::string("Signing in as root"));
  // Made before the session update is filled, so a token that cannot be signed ends the sign-in
  // with the session untouched.
  std::string token = QLR_TRY(encode_token(signin_token_header().alg, c, key));
  SessionUpdate up;
  up.tk = claims_to_value(c);
  up.set_ns = ns.has_value();
  up.ns = ns;
  up.set_db = db.has_value();
  up.db = db;
  up.exp = QLR_TRY(session_expiry(u.duration.session));
  sql::Level level = db ? sql::Level::database(*ns, *db) : ns ? sql::Level::from_namespace(*ns) : sql::Level::root();
  up.auth = std::make_shared<const Auth>(QLR_TRY(actor_for_user(u, std::move(level))));
  apply(session, std::move(up));
  return Tokens{std::move(token), std::nullopt};
}

// Without a db the method is looked up at the namespace. Any lookup error is reported as
// AccessNotFound, and the transaction is closed before the result is judged.
EngineResult<std::shared_ptr<const sql::DefineAccessStatement>> read_access(const kvs::KvDatastore& ds,
                                                                          const std::string& ns,
                                                                          const std::optional<std::string>& db,
                                                                          const std::string& ac) {
  auto tx = QLR_TRY(ds.transaction(kvs::TransactionMode::Read, kvs::LockMode::Optimistic));
  auto a = db ? tx->get_db_access(ns, *db, ac) : tx->get_ns_access(ns, ac);
  QLR_TRY_VOID(tx->cancel());
  if (!a) return fail(err(ErrorCode::AccessNotFound));
  return std::move(*a);
}

// The grant and revoke operations of the ACCESS statement, run for the
// system at the record's database.
EngineResult<std::vector<exe::Response>> run_access(const kvs::KvDatastore& ds, sql::AccessStatement a,
                                                    const std::string& ns, const std::string& db) {
  sql::Query q;
  q.statements.push_back(sql::boxed<sql::AccessStatement>(std::move(a)));
  // A root owner, because the client signing in has no rights of its own to grant or revoke. The
  // namespace and database are selected on the session since the statements built by the callers
  // use a Db base without a name.
  dbs::Session s = dbs::Session::for_level(sql::Level::root(), sql::Role::Owner).with_ns(ns).with_db(db);
  return exe::process(ds, std::move(q), s, std::nullopt);
}

// Flattens two layers of failure: the query as a whole may fail, or its first statement may. No
// response at all counts as NONE, which create_refresh_token then rejects because it is not an
// object.
EngineResult<Value> first_value(EngineResult<std::vector<exe::Response>> r) {
  if (!r) return fail(std::move(r).error());
  if (r->empty()) return Value::none();
  return std::move((*r)[0].result);
}

}  // namespace

// Issues a refresh key by running a GRANT for the record, the same operation a client could write
// as a statement. The answer is the plain key text taken from the grant.
EngineResult<std::string> create_refresh_token(const kvs::KvDatastore& ds, const std::string& ac,
                                               const std::string& ns, const std::string& db, const sql::Thing& rid) {
  sql::AccessStatement a;
  a.kind = sql::AccessStatement::Kind::Grant;
  a.grant.ac = ac;
  a.grant.base = sql::Base{sql::Base::Kind::Db, {}};
  a.grant.subject.kind = sql::Subject::Kind::Record;
  a.grant.subject.record = rid;
  auto v = first_value(run_access(ds, std::move(a), ns, db));
  if (!v) {
    QLR_EVENT(Level::warn, kTraceSigninAccess, "Unexpected error when attempting to create a refresh token: " + v.error().message());
    return fail(err(ErrorCode::UnexpectedAuth));
  }
  const Value* grant = v->is_object() ? v->as_object().get("grant") : nullptr;
  const Value* type = v->is_object() ? v->as_object().get("type") : nullptr;
  const Value* key = grant && grant->is_object() ? grant->as_object().get("key") : nullptr;
  // The result must look like {type: "bearer", grant: {key: "..."}}. If the access method produces
  // another type of grant, or the key is no string, the call ends in AccessMethodMismatch instead
  // of returning an empty key.
  if (!type || !type->is_strand() || type->as_text() != "bearer" || !key || !key->is_strand())
    return fail(err(ErrorCode::AccessMethodMismatch));
  return key->as_text();
}

// Revokes one grant by its id, not by its key text. signin_bearer calls it before granting a
// successor and stops if it fails, so no new key is issued while the old one may still work.
EngineResult<void> revoke_refresh_token(const kvs::KvDatastore& ds, const std::string& id, const std::string& ac,
                                        const std::string& ns, const std::string& db) {
  sql::AccessStatement a;
  a.kind = sql::AccessStatement::Kind::Revoke;
  a.revoke.ac = ac;
  a.revoke.base = sql::Base{sql::Base::Kind::Db, {}};
  a.revoke.gr = id;
  auto v = first_value(run_access(ds, std::move(a), ns, db));
  if (!v) {
    QLR_EVENT(Level::warn, kTraceSigninAccess, "Unexpected error when attempting to revoke a refresh token: " + v.error().message());
    return fail(err(ErrorCode::UnexpectedAuth));
  }
  return {};
}

namespace {

// Serves two callers: a bearer access method with its "key" variable, and a record access method
// with its "refresh" variable. The order is grant, subject, claims, AUTHENTICATE clause, token,
// key rotation, session. Each step can still refuse, and the session changes only at the end.
EngineResult<Tokens> signin_bearer(const kvs::KvDatastore& ds, dbs::Session& session, const std::string& ns,
                                   const std::optional<std::string>& db, const sql::DefineAccessStatement& access,
                                   const sql::BearerAccess& bearer, std::string key) {
  if (!ds.get_capabilities().allows_experimental(cnf::ExperimentalTarget::BearerAccess)) {
    QLR_EVENT(Level::debug, kTraceSignin, "Error attempting to authenticate with disabled bearer access feature");
    return fail(err(ErrorCode::InvalidAuth));
  }
  if (!bearer.jwt.issue) return fail(err(ErrorCode::AccessMethodMismatch));
  const sql::JwtAccessIssue issue = *bearer.jwt.issue;
  // The key carries the id of its grant. That id only finds the stored grant; the full key is
  // compared with it in check_bearer_grant below.
  std::string gid = QLR_TRY(parse_bearer_key(key));
  std::shared_ptr<const sql::AccessGrant> grant;
  {
    auto tx = QLR_TRY(ds.transaction(kvs::TransactionMode::Read, kvs::LockMode::Optimistic));
    auto g = db ? kvs::get_db_access_grant(*tx, ns, *db, access.name, gid)
                : kvs::get_ns_access_grant(*tx, ns, access.name, gid);
    if (!g) {
      QLR_EVENT(Level::debug, kTraceSignin, "Error retrieving bearer access grant: " + g.error().message());
      return fail(err(ErrorCode::InvalidAuth));
    }
    QLR_TRY_VOID(tx->cancel());
    grant = std::move(*g);
  }
  // The check works on this flat copy instead of the stored statement types. A grant without an
  // expiration leaves the field empty, and any recorded revocation, whatever its time, counts as
  // revoked.
  BearerGrantView view;
  view.id = grant->id;
  view.ac = grant->ac;
  if (grant->expiration) view.expiration = grant->expiration->time().unix_seconds();
  view.revoked = grant->revocation.has_value();
  view.bearer_kind = grant->grant.kind == sql::Grant::Kind::Bearer;
  view.digest = grant->grant.bearer.key;
  // Everything below acts for the grant's subject, so this check has to come first. It takes over
  // key, which must not be read afterwards.
  QLR_TRY_VOID(check_bearer_grant(view, std::move(key), now_secs()));
  const bool is_user = grant->subject.kind == sql::Subject::Kind::User;
  std::vector<std::string> role_names;
  // The user is read again at each sign-in, so the roles are those stored now, not those at the
  // time of the grant. A user that can no longer be found gets InvalidAuth even though the grant
  // itself passed.
  if (is_user) {
    auto tx = QLR_TRY(ds.transaction(kvs::TransactionMode::Read, kvs::LockMode::Optimistic));
    auto u = db ? kvs::get_db_user(*tx, ns, *db, grant->subject.user) : kvs::get_ns_user(*tx, ns, grant->subject.user);
    if (!u) {
      QLR_EVENT(Level::debug, kTraceSignin,
                (db ? "Error retrieving user for bearer access to database `" + ns + "/" + *db
                    : "Error retrieving user for bearer access to namespace `" + ns) +
                    "`: " + u.error().message());
      return fail(err(ErrorCode::InvalidAuth));
    }
    QLR_TRY_VOID(tx->cancel());
    role_names = (*u)->roles;
  }
  auto signer = QLR_TRY(signing_key(issue.alg, issue.key));
  Claims c = new_claims();
  c.exp = QLR_TRY(session_expiry(access.duration.token));
  c.ns = ns;
  c.db = db;
  c.ac = access.name;
  c.id = is_user ? grant->subject.user : grant->subject.record.to_sql();
  // The role names travel in the token as RL. Records act without roles, so their tokens carry no
  // such claim.
  if (is_user) c.roles = role_names;
  if (access.authenticate) {
    dbs::Session s = dbs::Session::for_level(db ? sql::Level::database(ns, *db) : sql::Level::from_namespace(ns),
                                             sql::Role::Editor);
    s.tk = claims_to_value(c);
    s.ip = session.ip;
    s.or_ = session.or_;
    QLR_TRY_VOID(authenticate_generic(ds, s, *access.authenticate));
  }
  // A record lives in a database, and a refresh key is granted there. This test must stay ahead of
  // the record level and the rotation below, which read *db without asking again.
  if ((bearer.kind == sql::BearerAccessType::Refresh || !is_user) && !db) {
    QLR_EVENT(Level::debug, kTraceSignin, "Invalid attempt to authenticate as a record without a namespace and database");
    return fail(err(ErrorCode::InvalidAuth));
  }
  SessionUpdate up;
  up.exp = QLR_TRY(session_expiry(access.duration.session));
  if (is_user) {
    sql::Level level = db ? sql::Level::database(ns, *db) : sql::Level::from_namespace(ns);
    up.auth = std::make_shared<const Auth>(Actor::make(grant->subject.user, QLR_TRY(roles_of(role_names)), level));
  } else {
    std::string text = grant->subject.record.to_sql();
    up.rd = Value(grant->subject.record);
    up.auth = std::make_shared<const Auth>(Actor::make(text, {}, sql::Level::record(ns, *db, text)));
  }
  QLR_EVENT(Level::trace, kTraceSignin, "Signing in to database with bearer access method `" + access.name + "`");
  // Signed before the rotation below, so a signing failure does not cost the client its refresh
  // key.
  std::string token = QLR_TRY(encode_token(jwt::to_jwt_algorithm(issue.alg), c, signer));
  std::optional<std::string> refresh;
  if (bearer.kind == sql::BearerAccessType::Refresh) {
    if (is_user) {
      QLR_EVENT(Level::debug, kTraceSignin, "Invalid attempt to authenticatea as a system user with a refresh token");
      return fail(err(ErrorCode::InvalidAuth));
    }
    // The used key is retired before its successor exists, so a key can
    // never be used twice.
    QLR_TRY_VOID(revoke_refresh_token(ds, grant->id, grant->ac, ns, *db));
    // A failure here ends the sign-in with the old key already revoked, so the client has to sign
    // in again by other means.
    refresh = QLR_TRY(create_refresh_token(ds, grant->ac, ns, *db, grant->subject.record));
  }
  up.tk = claims_to_value(c);
  up.set_ns = up.set_db = true;
  up.ns = ns;
  up.db = db;
  up.ac = access.name;
  apply(session, std::move(up));
  return Tokens{std::move(token), std::move(refresh)};
}

// A clause's failure as sign-in and sign-up report it.
EngineError clause_error(EngineError e, std::string_view unexpected, std::string_view failed, ErrorCode masked,
                         std::string_view target) {
  // Same order as map_clause_error: a thrown error passes as it is, transaction trouble becomes
  // UnexpectedAuth even with forwarding on, and the rest is masked. Here the caller chooses the
  // masked code, so SIGNIN and SIGNUP failures stay distinguishable.
  if (e.is(ErrorCode::Thrown)) return e;
  if (e.is(ErrorCode::Tx) || e.is(ErrorCode::TxFailure) || e.is(ErrorCode::TxRetryable)) {
    QLR_EVENT(Level::debug, target, std::string(unexpected) + e.message());
    return err(ErrorCode::UnexpectedAuth);
  }
  QLR_EVENT(Level::debug, target, std::string(failed) + e.message());
  if (forward_access_errors()) return e;
  return err(masked);
}

// The record user's new identity once the record is known: claims, token,
// refresh key, expiry and Auth, all computed before the session changes.
EngineResult<Tokens> finish_record(const kvs::KvDatastore& ds, dbs::Session& session, const std::string& ns,
                                   const std::string& db, const std::string& ac,
                                   const sql::DefineAccessStatement& access, const sql::JwtAccessIssue& issue,
                                   sql::Thing rid, std::string_view log_target) {
  auto key = QLR_TRY(signing_key(issue.alg, issue.key));
  Claims c = new_claims();
  c.exp = QLR_TRY(session_expiry(access.duration.token));
  c.ns = ns;
  c.db = db;
  c.ac = ac;
  c.id = rid.to_sql();
  if (access.authenticate) {
    dbs::Session s = clause_session(session, ns, db);
    s.rd = Value(rid);
    s.tk = claims_to_value(c);
    // The clause has the last word on the record: its answer replaces rid, so the refresh key, the
    // session's record and its Auth stand for that one. A clause that names no record ends the
    // sign-in.
    rid = QLR_TRY(authenticate_record(ds, s, *access.authenticate));
  }
  std::string token = QLR_TRY(encode_token(jwt::to_jwt_algorithm(issue.alg), c, key));
  std::optional<std::string> refresh;
  if (access.kind.record.bearer) {
    // A disabled feature does not fail the sign-in: the client gets its token without a refresh
    // key, and the reason goes to the debug log.
    if (ds.get_capabilities().allows_experimental(cnf::ExperimentalTarget::BearerAccess))
      refresh = QLR_TRY(create_refresh_token(ds, access.name, ns, db, rid));
    else
      QLR_EVENT(Level::debug, log_target, "Will not create refresh token with disabled bearer access feature");
  }
  SessionUpdate up;
  up.tk = claims_to_value(c);
  up.set_ns = up.set_db = true;
  up.ns = ns;
  up.db = db;
  up.ac = ac;
  // The text is taken first because the next line moves rid away. It serves as both the actor's
  // name and its record level.
  std::string rid_text = rid.to_sql();
  up.rd = Value(std::move(rid));
  up.exp = QLR_TRY(session_expiry(access.duration.session));
  up.auth = std::make_shared<const Auth>(Actor::make(rid_text, {}, sql::Level::record(ns, db, rid_text)));
  apply(session, std::move(up));
  return Tokens{std::move(token), std::move(refresh)};
}

EngineResult<Tokens> signin_record(const kvs::KvDatastore& ds, dbs::Session& session, const std::string& ns,
                                   const std::string& db, const std::string& ac,
                                   const sql::DefineAccessStatement& access, const sql::Object& vars) {
  const sql::RecordAccess& rec = access.kind.record;
  if (!rec.jwt.issue) return fail(err(ErrorCode::AccessMethodMismatch));
  // A refresh key takes precedence over the SIGNIN clause, and it works even for a method that
  // defines no such clause. Without bearer settings on the method, the "refresh" variable is only
  // one more parameter of the clause.
  if (rec.bearer && vars.contains("refresh"))
    return signin_bearer(ds, session, ns, db, access, *rec.bearer, raw_text(*vars.get("refresh")));
  if (!rec.signin) return fail(err(ErrorCode::AccessRecordNoSignin));
  dbs::Session s = clause_session(session, ns, db);
  // The clause sees every variable the client sent as a parameter, the NS, DB and AC entries
  // included.
  exe::Variables params = std::map<std::string, Value>(vars.begin(), vars.end());
  auto v = exe::evaluate(ds, *rec.signin, s, std::move(params));
  if (!v)
    return fail(clause_error(std::move(v).error(), "Unexpected error found while executing a SIGNIN clause: ",
                             "Record user signin query failed: ", ErrorCode::AccessRecordSigninQueryFailed,
                             kTraceSignin));
  // A clause that succeeds but names no record is a failed sign-in, reported as NoRecordFound and
  // not as a query failure.
  auto rid = sql::record_id(*v);
  if (!rid) return fail(err(ErrorCode::NoRecordFound));
  QLR_EVENT(Level::trace, kTraceSignin, "Signing in to database with access method `" + ac + "`");
  return finish_record(ds, session, ns, db, ac, access, *rec.jwt.issue, std::move(*rid), kTraceSignin);
}

// ---- token verification

EngineResult<std::pair<sql::Algorithm, std::string>> verify_key(const sql::JwtAccess& jwt) {
  // Only a method with a key in its definition can be checked here; any other way of verifying
  // ends in AccessMethodMismatch.
  if (jwt.verify.kind != sql::JwtAccessVerify::Kind::Key) return fail(err(ErrorCode::AccessMethodMismatch));
  return std::make_pair(jwt.verify.key.alg, jwt.verify.key.key);
}

// The algorithm comes from the stored definition, never from the token's header. Otherwise whoever
// wrote the token could choose how it is checked.
EngineResult<void> check_signature(std::string_view token, sql::Algorithm alg, std::string_view key) {
  auto [dk, v] = QLR_TRY(verification_config(alg, key));
  return check_token_signature(token, dk, v);
}

EngineResult<std::vector<sql::Role>> token_roles(const Claims& c) {
  // A missing roles claim means Viewer, while a claim that is present but empty gives no roles at
  // all.
  if (!c.roles) return std::vector<sql::Role>{sql::Role::Viewer};
  return roles_of(*c.roles);
}

}  // namespace

// Returns the session to a default Auth. The selected namespace and database stay, so the
// connection can go on using them.
void clear_session(dbs::Session& s) {
  s.au = std::make_shared<const Auth>();
  s.tk.reset();
  s.ac.reset();
  s.rd.reset();
}

// Returns copies of both names, or says which is missing; with neither selected, the namespace is
// reported.
EngineResult<std::pair<std::string, std::string>> check_ns_db(const dbs::Session& s) {
  if (!s.ns) return fail(err(ErrorCode::NsEmpty));
  if (!s.db) return fail(err(ErrorCode::DbEmpty));
  return std::make_pair(*s.ns, *s.db);
}

// NS, DB and AC choose the target, and AC outranks a user and password. For example, {NS, DB,
// user, pass} is a database user, {NS, AC, key} a namespace bearer method, and {user, pass} alone
// a root user.
EngineResult<Tokens> signin(const kvs::KvDatastore& ds, dbs::Session& session, const sql::Object& vars) {
  QLR_TRY_VOID(check_computed(vars));
  auto ns = text_var(vars, "NS", "ns");
  auto db = text_var(vars, "DB", "db");
  auto ac = text_var(vars, "AC", "ac");
  auto user_pass = [&]() -> std::optional<std::pair<std::string, std::string>> {
    const Value* u = vars.get("user");
    const Value* p = vars.get("pass");
    // Both are needed, and only in lower case. An empty string counts as given and is left for the
    // password check to judge.
    if (!u || !p) return std::nullopt;
    return std::make_pair(raw_text(*u), raw_text(*p));
  };
  if (!ns) {
    // A database or access method means nothing without its namespace. Going on would try the
    // credentials against a root user instead of the one the client meant.
    if (db || ac) return fail(err(ErrorCode::NoSigninTarget));
    auto up = user_pass();
    if (!up) return fail(err(ErrorCode::MissingUserOrPass));
    return signin_user(ds, session, std::nullopt, std::nullopt, up->first, up->second);
  }
  if (ac) {
    auto access = QLR_TRY(read_access(ds, *ns, db, *ac));
    switch (access->kind.kind) {
      case sql::AccessType::Kind::Jwt: return fail(err(ErrorCode::AccessMethodMismatch));
      case sql::AccessType::Kind::Bearer:
        if (!vars.contains("key")) return fail(err(ErrorCode::AccessBearerMissingKey));
        return signin_bearer(ds, session, *ns, db, *access, access->kind.bearer, raw_text(*vars.get("key")));
      case sql::AccessType::Kind::Record:
        if (!db) return fail(err(ErrorCode::AccessMethodMismatch));
        return signin_record(ds, session, *ns, *db, *ac, *access, vars);
    }
  }
  auto up = user_pass();
  if (!up) return fail(err(ErrorCode::MissingUserOrPass));
  return signin_user(ds, session, ns, db, up->first, up->second);
}

EngineResult<Tokens> signup(const kvs::KvDatastore& ds, dbs::Session& session, const sql::Object& vars) {
  QLR_TRY_VOID(check_computed(vars));
  auto ns = text_var(vars, "NS", "ns");
  auto db = text_var(vars, "DB", "db");
  auto ac = text_var(vars, "AC", "ac");
  // Sign-up exists only for record access at a database, so all three names are required and there
  // is no system-user path.
  if (!ns || !db || !ac) return fail(err(ErrorCode::InvalidSignup));
  std::shared_ptr<const sql::DefineAccessStatement> access;
  {
    auto tx = QLR_TRY(ds.transaction(kvs::TransactionMode::Read, kvs::LockMode::Optimistic));
    auto a = tx->get_db_access(*ns, *db, *ac);
    QLR_TRY_VOID(tx->cancel());
    if (!a) return fail(err(ErrorCode::AccessNotFound));
    access = std::move(*a);
  }
  // The signing settings are checked before the SIGNUP clause runs, because the clause may create
  // a record that could then receive no token.
  if (access->kind.kind != sql::AccessType::Kind::Record || !access->kind.record.jwt.issue)
    return fail(err(ErrorCode::AccessMethodMismatch));
  const sql::RecordAccess& rec = access->kind.record;
  if (!rec.signup) return fail(err(ErrorCode::AccessRecordNoSignup));
  dbs::Session s = clause_session(session, *ns, *db);
  exe::Variables params = std::map<std::string, Value>(vars.begin(), vars.end());
  auto v = exe::evaluate(ds, *rec.signup, s, std::move(params));
  if (!v)
    return fail(clause_error(std::move(v).error(), "Unexpected error found while executing a SIGNUP clause: ",
                             "Record user signup query failed: ", ErrorCode::AccessRecordSignupQueryFailed,
                             kTraceSignup));
  auto rid = sql::record_id(*v);
  if (!rid) return fail(err(ErrorCode::NoRecordFound));
  QLR_EVENT(Level::trace, kTraceSignup, "Signing up with access method `" + *ac + "`");
  return finish_record(ds, session, *ns, *db, *ac, *access, *rec.jwt.issue, std::move(*rid), kTraceSignup);
}

EngineResult<void> verify_token(const kvs::KvDatastore& ds, dbs::Session& session, std::string_view token) {
  QLR_EVENT(Level::trace, kTraceVerify, "Attempting token authentication");
  // Reads the token without checking its signature, because the claims have to say whose key
  // applies. Until check_signature passes, they serve only to find a definition.
  auto decoded = jwt::decode(token, decode_only_key(), decode_only_validation());
  if (!decoded) return fail(err(ErrorCode::InvalidAuth));
  auto claims_r = Claims::from_json(decoded->claims);
  if (!claims_r) return fail(err(ErrorCode::InvalidAuth));
  const Claims& c = *claims_r;
  Value tk = claims_to_value(c);
  if (c.nbf && *c.nbf > now_secs()) {
    QLR_EVENT(Level::debug, kTraceVerify, "Token verification failed due to the 'nbf' claim containing a future time");
    return fail(err(ErrorCode::InvalidAuth));
  }
  // The limits are checked only when present, and the boundary second passes on both sides: with
  // exp 100 a token is accepted at second 100 and is ExpiredToken at 101, and with nbf 100 it is
  // accepted from second 100.
  if (c.exp && *c.exp < now_secs()) {
    QLR_EVENT(Level::debug, kTraceVerify, "Token verification failed due to the 'exp' claim containing a past time");
    return fail(err(ErrorCode::ExpiredToken));
  }
  SessionUpdate up;
  up.tk = tk;

  // An access method at a level: the signature, its AUTHENTICATE clause,
  // and the actor it stands for.
  auto access_method = [&](const std::optional<std::string>& ns, const std::optional<std::string>& db,
                           const std::string& ac) -> EngineResult<void> {
    const bool claims_record = ns && db && c.id;
    QLR_EVENT(Level::trace, kTraceVerify,
              claims_record ? "Authenticating with record access method `" + ac + "`"
              : db          ? "Authenticating to database `" + *db + "` with access method `" + ac + "`"
              : ns          ? "Authenticating to namespace `" + *ns + "` with access method `" + ac + "`"
                            : "Authenticating to root with access method `" + ac + "`");
    auto tx = QLR_TRY(ds.transaction(kvs::TransactionMode::Read, kvs::LockMode::Optimistic));
    std::optional<sql::Thing> claim_rid;
    if (claims_record) {
      auto t = syn::thing(*c.id);
      if (!t) return fail(std::move(t).error());
      claim_rid = std::move(*t);
    }
    auto a = db ? tx->get_db_access(*ns, *db, ac) : ns ? tx->get_ns_access(*ns, ac) : tx->get_root_access(ac);
    if (!a) return fail(std::move(a).error());
    QLR_TRY_VOID(tx->cancel());
    const sql::DefineAccessStatement& access = **a;
    const auto kind = access.kind.kind;
    const bool record_kind = kind == sql::AccessType::Kind::Record;
    if (record_kind && !(ns && db)) return fail(err(ErrorCode::AccessMethodMismatch));
    // Without an ID claim only an AUTHENTICATE clause can say which record the token stands for,
    // so a record method lacking both is refused.
    if (record_kind && !claim_rid && !access.authenticate) return fail(err(ErrorCode::AccessMethodMismatch));
    if (claim_rid && !record_kind) return fail(err(ErrorCode::AccessMethodMismatch));
    if (record_kind && !claim_rid)
      QLR_EVENT(Level::trace, kTraceVerify, "Access method `" + ac + "` is record access with AUTHENTICATE clause");
    const sql::JwtAccess& jwt = record_kind ? access.kind.record.jwt
                                : kind == sql::AccessType::Kind::Bearer ? access.kind.bearer.jwt
                                                                        : access.kind.jwt;
    auto [alg, key] = QLR_TRY(verify_key(jwt));
    // From here on the claims are backed by the method's key. The clause and the fields of the
    // session update come after this line, so a forged token never gets its claims evaluated.
    QLR_TRY_VOID(check_signature(token, alg, key));
    dbs::Session s = dbs::Session::for_level(sql::Level::root(), sql::Role::Editor);
    s.ns = ns;
    s.db = db;
    s.tk = claims_to_value(c);
    s.ip = session.ip;
    s.or_ = session.or_;
    up.set_ns = ns.has_value();
    up.ns = ns;
    up.set_db = db.has_value();
    up.db = db;
    up.ac = ac;
    if (record_kind) {
      // The empty record is only a placeholder: without an ID claim the method must have a clause,
      // as checked above, and its answer replaces it.
      sql::Thing rid = claim_rid ? *claim_rid : sql::Thing{};
      if (access.authenticate) {
        if (claim_rid) s.rd = Value(*claim_rid);
        rid = QLR_TRY(authenticate_record(ds, s, *access.authenticate));
      }
      QLR_EVENT(Level::debug, kTraceVerify, "Authenticated with record access method `" + ac + "`");
      std::string text = rid.to_sql();
      up.rd = Value(std::move(rid));
      // The session's lifetime comes from the access method and starts now; the token's own exp
      // does not shorten it.
      up.exp = QLR_TRY(session_expiry(access.duration.session));
      up.auth = std::make_shared<const Auth>(Actor::make(text, {}, sql::Level::record(*ns, *db, text)));
      return {};
    }
    if (access.authenticate) QLR_TRY_VOID(authenticate_generic(ds, s, *access.authenticate));
    // An outside issuer may sign tokens for an access method, so the roles come from the claims,
    // and the actor is named after the method and not after a user.
    auto roles = QLR_TRY(token_roles(c));
    QLR_EVENT(Level::debug, kTraceVerify,
              db   ? "Authenticated to database `" + *db + "` with access method `" + ac + "`"
              : ns ? "Authenticated to namespace `" + *ns + "` with access method `" + ac + "`"
                   : "Authenticated to root with access method `" + ac + "`");
    up.exp = QLR_TRY(session_expiry(access.duration.session));
    sql::Level level = db ? sql::Level::database(*ns, *db) : ns ? sql::Level::from_namespace(*ns) : sql::Level::root();
    up.auth = std::make_shared<const Auth>(Actor::make(ac, std::move(roles), std::move(level)));
    return {};
  };

  // A system user: its own signing code, its stored roles.
  auto system_user = [&](const std::optional<std::string>& ns, const std::optional<std::string>& db,
                         const std::string& id) -> EngineResult<void> {
    QLR_EVENT(Level::trace, kTraceVerify,
              db   ? "Authenticating to database `" + *db + "` with user `" + id + "`"
              : ns ? "Authenticating to namespace `" + *ns + "` with user `" + id + "`"
                   : "Authenticating to root level with user `" + id + "`");
    auto tx = QLR_TRY(ds.transaction(kvs::TransactionMode::Read, kvs::LockMode::Optimistic));
    auto u = db ? kvs::get_db_user(*tx, *ns, *db, id) : ns ? kvs::get_ns_user(*tx, *ns, id) : kvs::get_root_user(*tx, id);
    if (!u) {
      std::string where = db ? "database `" + *db + "`" : ns ? "namespace `" + *ns + "`" : "root";
      QLR_EVENT(Level::debug, kTraceVerify, "Error while authenticating to " + where + ": " + u.error().message());
      return fail(err(ErrorCode::InvalidAuth));
    }
    QLR_TRY_VOID(tx->cancel());
    // This is the counterpart of signin_user, which signs with the same stored code. The roles are
    // then read from the definition, so a change to them applies the next time an old token is
    // presented.
    QLR_TRY_VOID(check_signature(token, sql::Algorithm::Hs512, (*u)->code));
    QLR_EVENT(Level::debug, kTraceVerify,
              db   ? "Authenticated to database `" + *db + "` with user `" + id + "` using token"
              : ns ? "Authenticated to namespace `" + *ns + "` with user `" + id + "` using token"
                   : "Authenticated to root level with user `" + id + "` using token");
    up.set_ns = ns.has_value();
    up.ns = ns;
    up.set_db = db.has_value();
    up.db = db;
    up.exp = QLR_TRY(session_expiry((*u)->duration.session));
    sql::Level level = db ? sql::Level::database(*ns, *db) : ns ? sql::Level::from_namespace(*ns) : sql::Level::root();
    up.auth = std::make_shared<const Auth>(Actor::make(id, QLR_TRY(roles_of((*u)->roles)), std::move(level)));
    return {};
  };

  // The most specific target is tried first, and AC before ID because record tokens carry both.
  // {NS, DB, AC, ID} goes to the access method, {NS, DB, ID} to a database user, and ID alone to a
  // root user. Testing ID first would look for a system user named like the record.
  if (c.ns && c.db && c.ac) {
    QLR_TRY_VOID(access_method(c.ns, c.db, *c.ac));
  } else if (c.ns && c.db && c.id) {
    QLR_TRY_VOID(system_user(c.ns, c.db, *c.id));
  } else if (c.ns && c.ac) {
    QLR_TRY_VOID(access_method(c.ns, std::nullopt, *c.ac));
  } else if (c.ns && c.id) {
    QLR_TRY_VOID(system_user(c.ns, std::nullopt, *c.id));
  } else if (c.ac) {
    QLR_TRY_VOID(access_method(std::nullopt, std::nullopt, *c.ac));
  } else if (c.id) {
    QLR_TRY_VOID(system_user(std::nullopt, std::nullopt, *c.id));
  } else {
    return fail(err(ErrorCode::InvalidAuth));
  }
  // Reached only when one of the branches has succeeded. The lambdas fill the update step by step
  // and may fail halfway, so the session must not be written before this point.
  apply(session, std::move(up));
  return {};
}

}  // namespace qlr::engine::iam::signin
