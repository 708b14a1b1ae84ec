// ACCESS GRANT, SHOW, REVOKE and PURGE: bearer grants of access methods.
// A bearer key is returned once, in the GRANT result; the catalog keeps
// only its SHA-256 digest, and every later view shows "[REDACTED]".
#include <string>

#include "engine/ddl/ddl.h"
#include "engine/ddl/ddl_support.h"
#include "engine/eval/eval.h"
#include "engine/iam/auth.h"
#include "engine/key/db_keys.h"
#include "engine/key/root_keys.h"
#include "engine/kvs/transaction_catalog_grants.h"
#include "engine/kvs/transaction_catalog_users.h"
#include "engine/sql/syntax/access_type.h"
#include "engine/sql/text/escape.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_data_clauses.h"
#include "engine/sql/stored/stored_access_grant.h"
#include "engine/sql/stored/stored_define_access.h"
#include "engine/sql/value/value.h"
#include "platform/hash.h"
#include "platform/random.h"
#include "platform/time.h"
#include "platform/trace.h"

namespace qlr::engine::ddl {

using namespace detail;
using sql::AccessGrant;
using sql::Array;
using sql::Object;
using sql::Value;

namespace {

using platform::trace::Level;

constexpr std::string_view kTraceAccess = "veldrindb_core::sql::statements::access";
constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view kAlnum = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Uniform draws from the secure generator: bytes at or above the largest
// multiple of the alphabet's size are drawn again.
std::string random_text(size_t length, std::string_view alphabet) {
  // With 62 characters 256 % 62 is 8, so the limit is 248 and each character is hit by exactly
  // four byte values; with the 52 letters it is 208. The alphabet must hold 1 to 256 characters:
  // none would divide by zero, and more would make the limit 0 and the loop endless.
  const unsigned limit = 256 - (256 % alphabet.size());
  std::string out;
  out.reserve(length);
  uint8_t b = 0;
  while (out.size() < length) {
    platform::secure_random_bytes(std::span<uint8_t>(&b, 1));
    if (b < limit) out.push_back(alphabet[b % alphabet.size()]);
  }
  return out;
}

// The id has 12 characters and starts with a letter. The key joins the prefix for the kind, the id
// and 24 more characters with "-", so the id can be read from the key while the last part appears
// nowhere else.
sql::GrantBearer generate_bearer(sql::BearerAccessType kind) {
  sql::GrantBearer g;
  g.id = random_text(1, kLetters) + random_text(11, kAlnum);
  g.key = std::string(sql::bearer_prefix(kind)) + "-" + g.id + "-" + random_text(24, kAlnum);
  return g;
}

sql::Datetime now() { return sql::Datetime(platform::now()); }

// Works on a copy, so the caller can still store the original. The tokens are dropped whatever the
// kind is, while the key is replaced for bearer grants only. For a grant read from the catalog
// that key is the digest, so the digest is not shown either.
AccessGrant without_secrets(const AccessGrant& g) {
  AccessGrant out = g;
  out.grant.jwt.token.reset();
  out.grant.record.token.reset();
  if (out.grant.kind == sql::Grant::Kind::Bearer) out.grant.bearer.key = "[REDACTED]";
  return out;
}

Value opt_datetime(const std::optional<sql::Datetime>& d) { return d ? Value(*d) : Value(); }

// Hides nothing by itself: the bearer key goes into the object as it stands. Only the GRANT result
// may pass a fresh grant directly; the other callers run it through without_secrets first.
Value to_object(const AccessGrant& g) {
  Object o;
  o.insert("id", Value::strand(g.id));
  o.insert("ac", Value::strand(g.ac));
  o.insert("type", Value::strand(std::string(g.grant.kind_name())));
  o.insert("creation", Value(g.creation));
  o.insert("expiration", opt_datetime(g.expiration));
  o.insert("revocation", opt_datetime(g.revocation));
  Object subject;
  if (g.subject.kind == sql::Subject::Kind::Record) {
    subject.insert("record", Value(g.subject.record));
  } else {
    subject.insert("user", Value::strand(g.subject.user));
  }
  o.insert("subject", Value(std::move(subject)));
  Object grant;
  switch (g.grant.kind) {
    case sql::Grant::Kind::Jwt:
      grant.insert("jti", Value(g.grant.jwt.jti));
      // An absent token leaves the key out of the object altogether, so a grant that went through
      // without_secrets has no "token" entry.
      if (g.grant.jwt.token) grant.insert("token", Value::strand(*g.grant.jwt.token));
      break;
    case sql::Grant::Kind::Record:
      grant.insert("rid", Value(g.grant.record.rid));
      grant.insert("jti", Value(g.grant.record.jti));
      if (g.grant.record.token) grant.insert("token", Value::strand(*g.grant.record.token));
      break;
    case sql::Grant::Kind::Bearer:
      grant.insert("id", Value::strand(g.grant.bearer.id));
      grant.insert("key", Value::strand(g.grant.bearer.key));
      break;
  }
  o.insert("grant", Value(std::move(grant)));
  return Value(std::move(o));
}

std::string subject_label(const sql::Subject& s) {
  if (s.kind == sql::Subject::Kind::User) return s.user;
  return s.record.to_sql();
}

std::string actor_id(const dbs::Options& opt) { return opt.auth ? opt.auth->id() : std::string(); }

// Takes the id, type, subject and actor from the grant but not its key, which is why grant() may
// pass the form that still holds the plain key.
void log_grant(std::string_view verb, const AccessGrant& g, const dbs::Options& opt) {
  QLR_EVENT(Level::info, kTraceAccess,
            "Access method '" + sql::escape_ident(g.ac) + "' was used to " + std::string(verb) + " grant '" +
                sql::escape_ident(g.id) + "' of type '" + std::string(g.grant.kind_name()) + "' for '" +
                subject_label(g.subject) + "' by '" + actor_id(opt) + "'");
}

// The level an ACCESS statement works at, with its names.
struct Level3 {
  sql::Base base;
  Frame f;
};

std::string_view level_word(const sql::Base& b) {
  switch (b.kind) {
    case sql::Base::Kind::Root: return "ROOT";
    case sql::Base::Kind::Ns: return "NAMESPACE";
    default: return "DATABASE";
  }
}

EngineResult<Level3> resolve(const std::optional<sql::Base>& stated, const dbs::FrozenContext& ctx,
                             const dbs::Options& opt, iam::Action action) {
  Level3 l;
  // A base named in the statement wins over the session's selection. The permission check needs
  // the final base, so it comes after this, and it comes before the transaction is touched.
  l.base = stated ? *stated : QLR_TRY(opt.selected_base());
  QLR_TRY_VOID(opt.check_action_allowed(action, sql::ResourceKind(sql::ResourceKind::Tag::Access), l.base));
  l.f.tx = QLR_TRY(ctx->transaction_handle());
  l.f.tx->clear();
  // Names stay empty above the level they belong to: both for Root, the database for Ns. The
  // helpers that switch on the base read just the names filled in here.
  if (l.base.kind != sql::Base::Kind::Root) l.f.ns = std::string(QLR_TRY(opt.ns()));
  if (l.base.kind == sql::Base::Kind::Db) l.f.db = std::string(QLR_TRY(opt.db()));
  return l;
}

// This helper, one_grant, all_grants and grant_key choose the level by the same switch, with the
// database as the default branch. They must stay in step, or a grant would be written at one level
// and looked up at another.
EngineResult<std::shared_ptr<const sql::DefineAccessStatement>> access_method(const Level3& l, std::string_view ac) {
  switch (l.base.kind) {
    case sql::Base::Kind::Root: return l.f.tx->get_root_access(ac);
    case sql::Base::Kind::Ns: return l.f.tx->get_ns_access(l.f.ns, ac);
    default: return l.f.tx->get_db_access(l.f.ns, l.f.db, ac);
  }
}

EngineResult<std::shared_ptr<const AccessGrant>> one_grant(const Level3& l, std::string_view ac, std::string_view gr) {
  switch (l.base.kind) {
    case sql::Base::Kind::Root: return kvs::get_root_access_grant(*l.f.tx, ac, gr);
    case sql::Base::Kind::Ns: return kvs::get_ns_access_grant(*l.f.tx, l.f.ns, ac, gr);
    default: return kvs::get_db_access_grant(*l.f.tx, l.f.ns, l.f.db, ac, gr);
  }
}

EngineResult<kvs::SharedList<AccessGrant>> all_grants(const Level3& l, std::string_view ac) {
  switch (l.base.kind) {
    case sql::Base::Kind::Root: return kvs::all_root_access_grants(*l.f.tx, ac);
    case sql::Base::Kind::Ns: return kvs::all_ns_access_grants(*l.f.tx, l.f.ns, ac);
    default: return kvs::all_db_access_grants(*l.f.tx, l.f.ns, l.f.db, ac);
  }
}

EngineResult<kvs::Key> grant_key(const Level3& l, std::string_view ac, std::string_view gr) {
  switch (l.base.kind) {
    case sql::Base::Kind::Root: return key::RootGrantKey{ac, gr}.encode();
    case sql::Base::Kind::Ns: return key::NsGrantKey{l.f.ns, ac, gr}.encode();
    default: return key::DbGrantKey{l.f.ns, l.f.db, ac, gr}.encode();
  }
}

// Runs before a grant is written, so that the namespace and database it belongs to are present.
// opt.strict is handed on to the transaction, whose error ends the statement; Root has no parents.
EngineResult<void> ensure_parents(const Level3& l, const dbs::Options& opt) {
  if (l.base.kind == sql::Base::Kind::Root) return {};
  QLR_TRY(l.f.tx->get_or_add_ns(l.f.ns, opt.strict));
  if (l.base.kind == sql::Base::Kind::Db) QLR_TRY(l.f.tx->get_or_add_db(l.f.ns, l.f.db, opt.strict));
  return {};
}

// Checks that the access method can issue a bearer grant to this subject, makes the grant, stores
// it with a hashed key and returns it with the plain one. All checks on method and subject come
// before the key is drawn and before anything is written.
EngineResult<Value> grant(const sql::AccessStatementGrant& s, const dbs::FrozenContext& ctx, const dbs::Options& opt) {
  Level3 l = QLR_TRY(resolve(s.base, ctx, opt, iam::Action::Edit));
  auto ac = QLR_TRY(access_method(l, s.ac));
  const bool db_level = l.base.kind == sql::Base::Kind::Db;
  sql::BearerAccessType key_type = sql::BearerAccessType::Bearer;
  switch (ac->kind.kind) {
    case sql::AccessType::Kind::Jwt:
      return fail(EngineError::make(ErrorCode::FeatureNotYetImplemented,
                                    "Grants for JWT on " + std::string(level_word(l.base))));
    case sql::AccessType::Kind::Record:
      // The subject is judged before the level: a user subject on a record method fails with
      // AccessGrantInvalidSubject even outside a database, where a record subject gets DbEmpty.
      if (s.subject.kind == sql::Subject::Kind::User) return fail(EngineError(ErrorCode::AccessGrantInvalidSubject));
      if (!db_level) return fail(EngineError(ErrorCode::DbEmpty));
      // A record method issues keys only if it was defined with a bearer part, which also decides
      // the kind of key.
      if (!ac->kind.record.bearer) return fail(EngineError(ErrorCode::AccessMethodMismatch));
      key_type = ac->kind.record.bearer->kind;
      break;
    case sql::AccessType::Kind::Bearer:
      if (s.subject.kind == sql::Subject::Kind::User) {
        if (ac->kind.bearer.subject == sql::BearerAccessSubject::Record) {
          return fail(EngineError(ErrorCode::AccessGrantInvalidSubject));
        }
        // The user is looked up at the level of the access method itself, and the result is
        // dropped: the call is there so that a failed lookup ends the statement.
        switch (l.base.kind) {
          case sql::Base::Kind::Root: QLR_TRY(kvs::get_root_user(*l.f.tx, s.subject.user)); break;
          case sql::Base::Kind::Ns: QLR_TRY(kvs::get_ns_user(*l.f.tx, l.f.ns, s.subject.user)); break;
          default: QLR_TRY(kvs::get_db_user(*l.f.tx, l.f.ns, l.f.db, s.subject.user)); break;
        }
      } else {
        if (!db_level) return fail(EngineError(ErrorCode::DbEmpty));
        if (ac->kind.bearer.subject == sql::BearerAccessSubject::User) {
          return fail(EngineError(ErrorCode::AccessGrantInvalidSubject));
        }
      }
      key_type = ac->kind.bearer.kind;
      break;
  }
  AccessGrant g;
  g.grant.kind = sql::Grant::Kind::Bearer;
  g.grant.bearer = generate_bearer(key_type);
  // The bearer's id is also the grant's id, so the id inside a key names the catalog entry that
  // holds its digest.
  g.id = g.grant.bearer.id;
  g.ac = ac->name;
  g.creation = now();
  if (ac->duration.grant) {
    const sql::Datetime base = now();
    // If adding the duration overflows, the expiration falls back to the current time, so the
    // grant gets no extra lifetime instead of an unlimited one. Without a grant duration the
    // expiration stays absent.
    g.expiration = base.checked_add(*ac->duration.grant).value_or(base);
  }
  g.subject = s.subject;
  // From here there are two forms: stored goes to the catalog with the digest, and g keeps the
  // plain key for the result. Encoding g instead would write the key itself.
  AccessGrant stored = g;
  stored.grant.bearer.key = platform::sha256_hex(g.grant.bearer.key);
  QLR_TRY_VOID(ensure_parents(l, opt));
  auto bytes = QLR_TRY(kvs::catalog::encode(stored));
  // An existing key makes this fail instead of replacing another grant that drew the same id. That
  // case is logged with advice, and the error is returned like any other; no second id is tried.
  auto put = l.f.tx->put(QLR_TRY(grant_key(l, g.ac, g.id)), std::move(bytes));
  if (!put) {
    if (put.error().is(ErrorCode::TxKeyAlreadyExists)) {
      QLR_EVENT(Level::error, kTraceAccess,
                "A collision was found when attempting to create a new grant. Purging inactive grants is advised");
    }
    return fail(std::move(put.error()));
  }
  log_grant("create", g, opt);
  return to_object(g);
}

// Whether the WHERE condition holds for a grant, seen through its redacted
// object form: a condition can never test a key or a token.
EngineResult<bool> matches(const sql::Cond* cond, const Value& form, eval::Stk& stk, const dbs::FrozenContext& ctx,
                           const dbs::Options& opt) {
  // Without a condition every grant matches, so a plain SHOW or REVOKE over all grants needs no
  // special case.
  if (!cond) return true;
  // The grant's object form serves as the current document, so the condition reads its fields by
  // name, such as creation or subject.user.
  eval::CursorDoc doc(nullptr, form);
  const Value v = QLR_TRY(eval::compute(cond->value, stk, ctx, opt, &doc));
  return v.is_truthy();
}

EngineResult<Value> show(const sql::AccessStatementShow& s, eval::Stk& stk, const dbs::FrozenContext& ctx,
                         const dbs::Options& opt) {
  Level3 l = QLR_TRY(resolve(s.base, ctx, opt, iam::Action::View));
  // The definition itself is not used; the lookup makes a statement on an access method that
  // cannot be fetched fail instead of giving an empty list.
  QLR_TRY(access_method(l, s.ac));
  // A named grant comes back as a single object, not in an array, and the condition is not
  // evaluated for it.
  if (s.gr) return to_object(without_secrets(*QLR_TRY(one_grant(l, s.ac, *s.gr))));
  Array out;
  for (const auto& g : *QLR_TRY(all_grants(l, s.ac))) {
    Value form = to_object(without_secrets(g));
    if (QLR_TRY(matches(s.cond.get(), form, stk, ctx, opt))) out.push_back(std::move(form));
  }
  return Value(std::move(out));
}

// Expects g in its stored form with the revocation already set. The digest is written back
// unchanged and only the copy for the result is redacted; storing the redacted copy would
// overwrite the digest.
EngineResult<void> write_revoked(const Level3& l, const AccessGrant& g, const dbs::Options& opt, Array& out) {
  QLR_TRY_VOID(ensure_parents(l, opt));
  QLR_TRY_VOID(store(*l.f.tx, QLR_TRY(grant_key(l, g.ac, g.id)), g));
  log_grant("revoke", g, opt);
  out.push_back(to_object(without_secrets(g)));
  return {};
}

EngineResult<Value> revoke(const sql::AccessStatementRevoke& s, eval::Stk& stk, const dbs::FrozenContext& ctx,
                           const dbs::Options& opt) {
  Level3 l = QLR_TRY(resolve(s.base, ctx, opt, iam::Action::Edit));
  QLR_TRY(access_method(l, s.ac));
  Array out;
  if (s.gr) {
    AccessGrant g = *QLR_TRY(one_grant(l, s.ac, *s.gr));
    // Naming a revoked grant is an error, while the loop over all grants below passes over such
    // grants silently. Either way the first revocation time is kept.
    if (g.revocation) return fail(EngineError(ErrorCode::AccessGrantRevoked));
    g.revocation = now();
    QLR_TRY_VOID(write_revoked(l, g, opt, out));
    return Value(std::move(out));
  }
  const auto grants = QLR_TRY(all_grants(l, s.ac));
  for (const auto& listed : *grants) {
    if (listed.revocation) continue;
    if (!QLR_TRY(matches(s.cond.get(), to_object(without_secrets(listed)), stk, ctx, opt))) continue;
    // The list is shared and read-only, so the change is made on a copy. The condition was tested
    // on the form before revocation, which is still the state in the catalog.
    AccessGrant g = listed;
    g.revocation = now();
    QLR_TRY_VOID(write_revoked(l, g, opt, out));
  }
  return Value(std::move(out));
}

// Whole seconds past `at`, beyond the grace period.
bool past_grace(const std::optional<sql::Datetime>& at, int64_t now_secs, uint64_t grace) {
  // An absent time never counts as past, so a grant without an expiration cannot be purged as
  // expired.
  if (!at) return false;
  const int64_t t = at->unix_secs();
  // The first test keeps the difference from being negative, which the unsigned cast would turn
  // into a huge number. The second is strict: with a time of 100 and a grace of 10, 110 is too
  // early and 111 passes; with no grace, 101 passes.
  return now_secs >= t && static_cast<uint64_t>(now_secs - t) > grace;
}

// Deletes the grants whose expiration or revocation lies further back than the grace period and
// returns them redacted. This is the only statement here that removes entries; REVOKE merely marks
// them.
EngineResult<Value> purge(const sql::AccessStatementPurge& s, const dbs::FrozenContext& ctx, const dbs::Options& opt) {
  Level3 l = QLR_TRY(resolve(s.base, ctx, opt, iam::Action::Edit));
  QLR_TRY(access_method(l, s.ac));
  Array out;
  const uint64_t grace = s.grace.secs();
  for (const auto& g : *QLR_TRY(all_grants(l, s.ac))) {
    const int64_t n = now().unix_secs();
    // Each reason counts only if the statement asks for it, and one is enough. With neither flag
    // set nothing is deleted and the result is an empty array.
    const bool expired = s.expired && past_grace(g.expiration, n, grace);
    const bool revoked = s.revoked && past_grace(g.revocation, n, grace);
    if (!expired && !revoked) continue;
    QLR_TRY_VOID(l.f.tx->del(QLR_TRY(grant_key(l, g.ac, g.id))));
    log_grant("purge", g, opt);
    out.push_back(to_object(without_secrets(g)));
  }
  return Value(std::move(out));
}

}  // namespace

EngineResult<Value> compute_access(const sql::AccessStatement& stm, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                   const dbs::Options& opt, const eval::CursorDoc*) {
  using K = sql::AccessStatement::Kind;
  switch (stm.kind) {
    case K::Grant: return grant(stm.grant, ctx, opt);
    case K::Show: return show(stm.show, stk, ctx, opt);
    case K::Revoke: {
      // The list of revoked grants is wrapped once more: two grants give [[g1, g2]], and no match
      // gives [[]]. SHOW and PURGE return their arrays without this extra level.
      Value inner = QLR_TRY(revoke(stm.revoke, stk, ctx, opt));
      return Value(Array{std::move(inner)});
    }
    case K::Purge: return purge(stm.purge, ctx, opt);
  }
  // Reached only if kind holds none of the four listed values, since each case returns.
  return fail(EngineError::make(ErrorCode::Unimplemented, std::string("ACCESS")));
}

}  // namespace qlr::engine::ddl
