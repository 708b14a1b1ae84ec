// DEFINE USER, ACCESS, SCOPE, TOKEN, CONFIG and API, with the JWT, GraphQL
// and API configuration readers they share.
#include <algorithm>
#include <cctype>

#include "engine/sql/syntax/permission.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_admin_secrets.h"
#include "engine/syn/secret_snippets.h"
#include "engine/syn/stmt_admin.h"
#include "engine/syn/stmt_admin_util.h"
#include "engine/syn/stmt_define.h"
#include "engine/syn/token_shorthands.h"

namespace qlr::engine::syn {

using namespace admin;

namespace {

// The separator between the segments of a middleware name, as in api::a::b.
const TokenKind kAdminPath{TokenTag::PathSeperator};

std::string ascii_lower(std::string text) {
  // std::tolower is undefined for negative values other than EOF, and plain char may be signed,
  // hence the cast to unsigned char before the call.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The token kinds mirror the record's algorithm order.
sql::Algorithm algorithm_of(Token t) { return static_cast<sql::Algorithm>(t.kind.as_algorithm()); }

std::optional<sql::Method> method_of(Token t) {
  // Only peeked tokens are passed in, so a nullopt leaves the input untouched and lets the caller
  // word its own error. ANY is not a method here; parse_define_api handles it separately.
  if (!t.is(TokenTag::Keyword)) return std::nullopt;
  switch (t.kind.as_keyword()) {
    case Keyword::Delete: return sql::Method::Delete;
    case Keyword::Get: return sql::Method::Get;
    case Keyword::Patch: return sql::Method::Patch;
    case Keyword::Post: return sql::Method::Post;
    case Keyword::Put: return sql::Method::Put;
    case Keyword::Trace: return sql::Method::Trace;
    default: return std::nullopt;
  }
}

// DURATION FOR GRANT | TOKEN | SESSION items of DEFINE ACCESS; a token
// duration cannot be removed.
ParseResult<Unit> parse_access_durations(Parser& p, sql::AccessDuration& d) {
  // Each item needs its own FOR and the comma between items is optional, as in "FOR GRANT 30d, FOR
  // SESSION NONE". Items may come in any order, and a repeated one overwrites the earlier value.
  while (p.eat_token(kw(Keyword::For))) {
    Token which = p.peek_token();
    // Points at the duration the keyword selected, so that the NONE and value handling below is
    // written once for all three.
    std::optional<sql::Duration>* slot = nullptr;
    if (which.kind.is_keyword(Keyword::Grant)) {
      slot = &d.grant;
    } else if (which.kind.is_keyword(Keyword::Token)) {
      slot = &d.token;
    } else if (which.kind.is_keyword(Keyword::Session)) {
      slot = &d.session;
    } else {
      // FOR is already consumed at this point, while the word after it is left for the clause loop
      // of the caller.
      break;
    }
    p.pop_peeked_token();
    Token next = p.peek_token();
    if (next.kind.is_keyword(Keyword::None)) {
      // Comparing addresses identifies the token slot. NONE is still only peeked here, so the
      // error can name it.
      if (slot == &d.token) return fail(p.unexpected(next, "a token duration"));
      p.pop_peeked_token();
      // NONE stores an empty duration, which differs from leaving the item out: an omitted item
      // keeps whatever default the statement began with.
      slot->reset();
    } else {
      *slot = QLR_TRY(p.parse_duration_token());
    }
    p.eat_token(kComma);
  }
  return Unit{};
}

// After TYPE RECORD: SIGNUP and SIGNIN, then WITH JWT / WITH REFRESH items.
ParseResult<sql::RecordAccess> parse_record_access(Parser& p, Token record) {
  // Starts from the defaults, so a bare TYPE RECORD is complete and each clause replaces just its
  // own part. `record` is the RECORD token, carried along for the error about the bearer feature.
  sql::RecordAccess r = sql::default_record_access();
  while (true) {
    if (p.eat_token(kw(Keyword::Signup))) {
      r.signup = QLR_TRY(p.parse_expression_fields());
    } else if (p.eat_token(kw(Keyword::Signin))) {
      r.signin = QLR_TRY(p.parse_expression_fields());
    } else {
      break;
    }
  }
  // The order is fixed at this point: SIGNUP and SIGNIN may alternate freely before the first
  // WITH, but are no longer looked for after it.
  while (p.eat_token(kw(Keyword::With))) {
    Token t = p.peek_token();
    if (t.kind.is_keyword(Keyword::Jwt)) {
      p.pop_peeked_token();
      r.jwt = QLR_TRY(parse_jwt(p));
      // The bearer part holds its own copy of the JWT settings. Updating it here makes the order
      // irrelevant: with REFRESH first the copy is corrected on this line, and with JWT first the
      // REFRESH branch copies the settings already read.
      if (r.bearer) r.bearer->jwt = r.jwt;
    } else if (t.kind.is_keyword(Keyword::Refresh)) {
      // Refresh is built on bearer access, so the same setting that guards TYPE BEARER guards it
      // too. The refusal is reported at the RECORD token rather than at REFRESH.
      if (!p.settings().bearer_access_enabled)
        return fail(p.unexpected(record, "the experimental bearer access feature to be enabled"));
      p.pop_peeked_token();
      r.bearer = sql::BearerAccess{sql::BearerAccessType::Refresh, sql::BearerAccessSubject::Record, r.jwt};
    } else {
      // The WITH stays consumed and ends the clause.
      break;
    }
    p.eat_token(kComma);
  }
  return r;
}

// The base decides which subjects are allowed, so it must have been parsed already. The caller
// checks that bearer access is enabled; this function does not.
ParseResult<sql::BearerAccess> parse_bearer_access(Parser& p, const sql::Base& base) {
  sql::BearerAccess b;
  b.kind = sql::BearerAccessType::Bearer;
  b.jwt = sql::default_jwt_access();
  QLR_TRY(expect_kw(p, Keyword::For));
  // Record subjects are accepted only at database level. On a namespace, "FOR RECORD" fails and
  // the message offers USER alone, which is why the flag picks the text as well.
  const bool db = base.kind == sql::Base::Kind::Db;
  Token t = p.peek_token();
  if (t.kind.is_keyword(Keyword::User)) {
    p.pop_peeked_token();
    b.subject = sql::BearerAccessSubject::User;
  } else if (t.kind.is_keyword(Keyword::Record) && db) {
    p.pop_peeked_token();
    b.subject = sql::BearerAccessSubject::Record;
  } else {
    return fail(p.unexpected(t, db ? "either USER or RECORD" : "USER"));
  }
  if (p.eat_token(kw(Keyword::With))) {
    // JWT is the only continuation of WITH here, so anything else is an error; the record clause,
    // by contrast, ends quietly on an unknown word.
    QLR_TRY(expect_kw(p, Keyword::Jwt));
    b.jwt = QLR_TRY(parse_jwt(p));
  }
  return b;
}

// A table or function name list of the GraphQL settings: name {, name}.
ParseResult<std::vector<std::string>> parse_graphql_names(Parser& p) {
  std::vector<std::string> names;
  while (true) {
    Token t = p.peek_token();
    if (!t.is(TokenTag::Identifier) && !t.kind.is_reserved_word()) return fail(p.unexpected(t, "a table config"));
    names.push_back(QLR_TRY(p.parse_ident_token()));
    // Returning only when no comma follows means there is at least one name and no trailing comma:
    // "a, b" gives two names, while "a," goes round again and must find another.
    if (!p.eat_token(kComma)) return names;
  }
}

// The word after TABLES or FUNCTIONS; INCLUDE and EXCLUDE are followed by
// their names.
template <class Config>
ParseResult<Config> parse_graphql_setting(Parser& p) {
  Token t = p.next_token();
  Config out;
  if (t.kind.is_keyword(Keyword::Auto)) {
    out.kind = Config::Kind::Auto;
  } else if (t.kind.is_keyword(Keyword::None)) {
    out.kind = Config::Kind::None;
  } else if (t.kind.is_keyword(Keyword::Include) || t.kind.is_keyword(Keyword::Exclude)) {
    out.kind = t.kind.is_keyword(Keyword::Include) ? Config::Kind::Include : Config::Kind::Exclude;
    // The branch is chosen at compile time and the other one is discarded, so TablesConfig needs
    // no `functions` member and FunctionsConfig needs no `tables`.
    if constexpr (std::is_same_v<Config, sql::TablesConfig>) {
      auto names = QLR_TRY(parse_graphql_names(p));
      for (auto& n : names) out.tables.push_back(sql::TableConfig{std::move(n)});
    } else {
      // Function lists are written in brackets (and may then be empty); the
      // bare form of earlier texts still reads.
      const Token open = p.peek_token();
      if (open.kind == kOpenBracket) {
        p.pop_peeked_token();
        // "[]" is recognised before the name reader is called, because that reader insists on at
        // least one name. The list then simply stays empty.
        if (!p.eat_token(kCloseBracket)) {
          out.functions = QLR_TRY(parse_graphql_names(p));
          QLR_TRY_VOID(p.expect_closing_delimiter(kCloseBracket, open.span));
        }
      } else {
        out.functions = QLR_TRY(parse_graphql_names(p));
      }
    }
  } else {
    return fail(p.unexpected(t, "`NONE`, `AUTO`, `INCLUDE` or `EXCLUDE`"));
  }
  return out;
}

// MIDDLEWARE api::a::b(args), ...: segments are matched without case.
ParseResult<sql::RequestMiddleware> parse_middleware_list(Parser& p) {
  sql::RequestMiddleware list;
  while (true) {
    Token t = p.peek_token();
    // FN gets its own message; otherwise it would merely end the list and surface as an unexpected
    // token somewhere later.
    if (t.kind.is_keyword(Keyword::Fn)) return fail(SyntaxError("Custom middlewares are not yet supported"));
    // Any token other than API ends the list without being consumed. MIDDLEWARE with nothing after
    // it gives an empty list, and a trailing comma is tolerated.
    if (!t.kind.is_keyword(Keyword::Api)) return list;
    p.pop_peeked_token();
    QLR_TRY(p.expect_token(kAdminPath));
    // The prefix is written as a literal and the remaining segments are lowered one by one, so
    // api::Req::Timeout is stored as "api::req::timeout".
    std::string name = "api::" + ascii_lower(QLR_TRY(p.parse_ident_token()));
    while (p.eat_token(kAdminPath)) name += "::" + ascii_lower(QLR_TRY(p.parse_ident_token()));
    sql::Middleware m;
    m.name = std::move(name);
    m.args = QLR_TRY(p.parse_call_args());
    list.push_back(std::move(m));
    if (!p.eat_token(kComma)) return list;
  }
}

}  // namespace

// ---- JWT settings

ParseResult<sql::JwtAccess> parse_jwt(Parser& p) {
  sql::JwtAccess out;
  // Gathers the issuing settings, beginning with HS512 and a freshly generated key. It reaches
  // `out.issue` on two paths only: an HMAC algorithm, or an explicit WITH ISSUER.
  sql::JwtAccessIssue pending{sql::Algorithm::Hs512, sql::generate_random_key()};
  Token t = p.peek_token();
  if (t.kind.is_keyword(Keyword::Algorithm)) {
    p.pop_peeked_token();
    Token a = p.next_token();
    if (!a.is(TokenTag::Algorithm)) return fail(p.unexpected(a, "a valid algorithm"));
    Token k = p.next_token();
    if (!k.kind.is_keyword(Keyword::Key)) return fail(p.unexpected(k, "a key"));
    std::string key = QLR_TRY(p.parse_strand_token());
    const sql::Algorithm alg = algorithm_of(a);
    out.verify.kind = sql::JwtAccessVerify::Kind::Key;
    // `key` is copied here because the HMAC case below still needs it and moves it away. Reversing
    // the two steps would leave the verifier with a moved-from string.
    out.verify.key = sql::JwtAccessVerifyKey{alg, key};
    // Set for every algorithm, so that WITH ISSUER without its own ALGORITHM signs with the one
    // used for verifying.
    pending.alg = alg;
    // With HMAC one secret both signs and verifies, so knowing the key is enough to issue:
    // "ALGORITHM HS256 KEY 'k'" fills verify and issue alike. For an asymmetric algorithm the key
    // given here only verifies, and issuing needs WITH ISSUER.
    if (sql::is_hmac(alg)) {
      pending.key = std::move(key);
      out.issue = pending;
    }
  } else if (t.kind.is_keyword(Keyword::Url)) {
    p.pop_peeked_token();
    out.verify.kind = sql::JwtAccessVerify::Kind::Jwks;
    out.verify.jwks.url = QLR_TRY(p.parse_strand_token());
  } else {
    return fail(p.unexpected(t, "`ALGORITHM`, or `URL`"));
  }
  // WITH JWT and WITH REFRESH belong to the record clause around these
  // settings; any other WITH opens the issuer.
  if (!peek_is(p, Keyword::With)) return out;
  // WITH must stay unread until the word after it is known, hence the two-token lookahead. In
  // "WITH JWT URL 'u' WITH REFRESH" the second WITH belongs to the loop in parse_record_access,
  // which would miss its REFRESH if it were popped here.
  Token after = p.peek_second_token();
  if (after.kind.is_keyword(Keyword::Jwt) || after.kind.is_keyword(Keyword::Refresh)) return out;
  p.pop_peeked_token();
  QLR_TRY(expect_kw(p, Keyword::Issuer));
  // The consistency checks below apply only when a key was given in the statement. With a URL
  // there is no local algorithm or key to compare against.
  const bool by_key = out.verify.kind == sql::JwtAccessVerify::Kind::Key;
  while (true) {
    Token o = p.peek_token();
    if (o.kind.is_keyword(Keyword::Algorithm)) {
      p.pop_peeked_token();
      Token a = p.next_token();
      if (!a.is(TokenTag::Algorithm)) return fail(p.unexpected(a, "a valid algorithm"));
      // Tokens issued under another algorithm would not pass the verifier configured above, so
      // after "ALGORITHM HS256 KEY 'k'" an issuer may repeat HS256 or omit it, but HS512 is
      // refused.
      if (by_key && algorithm_of(a) != out.verify.key.alg)
        return fail(p.unexpected(a, "a compatible algorithm or no algorithm"));
      pending.alg = algorithm_of(a);
    } else if (o.kind.is_keyword(Keyword::Key)) {
      p.pop_peeked_token();
      std::string key = QLR_TRY(p.parse_strand_token());
      // A symmetric issuer key must equal the verifying key, so repeating it is allowed but
      // redundant. For asymmetric algorithms the two differ by nature and no comparison is made.
      // The message is fixed text placed at the KEY keyword, so it does not repeat the key.
      if (by_key && sql::is_hmac(out.verify.key.alg) && key != out.verify.key.key)
        return fail(SyntaxError("Unexpected token `KEY`, expected a symmetric key or no key").with_span(o.span));
      pending.key = std::move(key);
    } else {
      // ALGORITHM and KEY may come in any order or not at all; the first other token ends the
      // issuer and stays unread. Only then are the gathered settings committed.
      out.issue = std::move(pending);
      return out;
    }
  }
}

// ---- DEFINE USER

namespace {

// The clause loop of DEFINE USER. `password_read` is set as soon as a
// PASSWORD keyword is consumed, so that the caller knows the text around the
// failure may hold a password.
ParseResult<Unit> parse_user_clauses(Parser& p, sql::DefineUserStatement& s, bool& password_read) {
  // Clauses come in any order and the first unknown token ends them unread. PASSHASH and PASSWORD
  // write the same field, so the later one wins.
  while (true) {
    Token c = p.peek_token();
    if (c.kind.is_keyword(Keyword::Comment)) {
      p.pop_peeked_token();
      s.comment = QLR_TRY(p.parse_strand_token());
    } else if (c.kind.is_keyword(Keyword::Passhash)) {
      p.pop_peeked_token();
      // PASSHASH is stored exactly as written, without hashing or checking it here; only PASSWORD
      // goes through hash_password.
      s.hash = QLR_TRY(p.parse_strand_token());
    } else if (c.kind.is_keyword(Keyword::Password)) {
      p.pop_peeked_token();
      // Must be set before the string is read: if that read fails, the flag is what tells
      // parse_define_user to drop the location.
      password_read = true;
      std::string password = QLR_TRY(p.parse_strand_token());
      auto hashed = sql::hash_password(password);
      // The plain text is wiped before the result is examined, so the failing path does not leave
      // it in this string either.
      sql::wipe_secret(password);
      if (!hashed) return fail(SyntaxError(hashed.error()));
      s.hash = std::move(*hashed);
    } else if (c.kind.is_keyword(Keyword::Roles)) {
      p.pop_peeked_token();
      // A later ROLES clause replaces the whole list instead of adding to it, and any roles
      // present beforehand are dropped too.
      s.roles.clear();
      do {
        Token r = p.peek_token();
        std::string role = QLR_TRY(p.parse_ident_token());
        std::string lower = ascii_lower(role);
        // The role is checked in lower case but stored as typed: "ROLES Owner" passes and keeps
        // "Owner", so later comparisons have to cope with case.
        if (lower != "viewer" && lower != "editor" && lower != "owner")
          return fail(token_form(p, r, "an existent role"));
        s.roles.push_back(std::move(role));
      } while (p.eat_token(kComma));
    } else if (c.kind.is_keyword(Keyword::Duration)) {
      p.pop_peeked_token();
      while (p.eat_token(kw(Keyword::For))) {
        Token which = p.peek_token();
        if (which.kind.is_keyword(Keyword::Token)) {
          p.pop_peeked_token();
          Token next = p.peek_token();
          // As in DEFINE ACCESS, a token duration must be finite while the session one may be
          // NONE. There is no GRANT item for users.
          if (next.kind.is_keyword(Keyword::None)) return fail(p.unexpected(next, "a token duration"));
          s.duration.token = QLR_TRY(p.parse_duration_token());
        } else if (which.kind.is_keyword(Keyword::Session)) {
          p.pop_peeked_token();
          if (p.eat_token(kw(Keyword::None))) {
            s.duration.session.reset();
          } else {
            s.duration.session = QLR_TRY(p.parse_duration_token());
          }
        } else {
          break;
        }
        p.eat_token(kComma);
      }
    } else {
      return Unit{};
    }
  }
}

// Does the work for parse_define_user, which needs one place to inspect any failure.
// `password_read` is an output that stays meaningful when the result is an error, and must come in
// as false.
ParseResult<sql::DefineUserStatement> parse_user(Parser& p, bool& password_read) {
  DefinePrefix prefix = QLR_TRY(parse_define_prefix(p));
  sql::DefineUserStatement s;
  s.if_not_exists = prefix.if_not_exists;
  s.overwrite = prefix.overwrite;
  s.name = QLR_TRY(p.parse_ident_token());
  QLR_TRY(expect_kw(p, Keyword::On));
  s.base = QLR_TRY(parse_base(p, false));
  // Every parse generates a new code, so parsing the same text twice gives statements that differ
  // in this field.
  s.code = sql::generate_random_key();
  QLR_TRY(parse_user_clauses(p, s, password_read));
  return s;
}

}  // namespace

ParseResult<sql::DefineUserStatement> parse_define_user(Parser& p) {
  bool password_read = false;
  auto r = parse_user(p, password_read);
  // The location can expose source text, so it is removed when a password may be near. The flag
  // covers failures after PASSWORD was consumed; labels_a_password_line is asked about the others,
  // such as an error raised earlier in the statement. Errors must therefore leave through this
  // function and not straight from parse_user.
  if (!r && (password_read || labels_a_password_line(p, r.error()))) return fail(without_location(r.error()));
  return r;
}

// ---- DEFINE ACCESS, SCOPE and TOKEN

ParseResult<sql::DefineAccessStatement> parse_define_access(Parser& p) {
  DefinePrefix prefix = QLR_TRY(parse_define_prefix(p));
  std::string name = QLR_TRY(p.parse_ident_token());
  QLR_TRY(expect_kw(p, Keyword::On));
  // The base has to be known before the clauses, because TYPE RECORD and TYPE BEARER both depend
  // on its level.
  sql::Base base = QLR_TRY(parse_base(p, false));
  // Begins with the access defaults, which the clauses then overwrite one at a time. The SCOPE and
  // TOKEN forms start from a plain statement instead and fill in the kind themselves.
  sql::DefineAccessStatement s = sql::DefineAccessStatement::with_defaults();
  s.name = std::move(name);
  s.base = std::move(base);
  s.if_not_exists = prefix.if_not_exists;
  s.overwrite = prefix.overwrite;
  while (true) {
    Token c = p.peek_token();
    if (c.kind.is_keyword(Keyword::Comment)) {
      p.pop_peeked_token();
      s.comment = QLR_TRY(p.parse_strand_token());
    } else if (c.kind.is_keyword(Keyword::Authenticate)) {
      p.pop_peeked_token();
      s.authenticate = QLR_TRY(p.parse_expression_fields());
    } else if (c.kind.is_keyword(Keyword::Duration)) {
      p.pop_peeked_token();
      QLR_TRY(parse_access_durations(p, s.duration));
    } else if (c.kind.is_keyword(Keyword::Type)) {
      p.pop_peeked_token();
      Token t = p.peek_token();
      if (t.kind.is_keyword(Keyword::Jwt)) {
        p.pop_peeked_token();
        // A fresh AccessType is filled and moved in only after its settings have parsed. If TYPE
        // is repeated, the last one replaces the earlier kind entirely, with no leftovers from it.
        // The other two types do the same.
        sql::AccessType kind;
        kind.kind = sql::AccessType::Kind::Jwt;
        kind.jwt = QLR_TRY(parse_jwt(p));
        s.kind = std::move(kind);
      } else if (t.kind.is_keyword(Keyword::Record)) {
        // Record access exists only at database level. The test runs before the token is popped,
        // and `t` is passed on so that a refused REFRESH can be reported at it.
        if (s.base.kind != sql::Base::Kind::Db) return fail(p.unexpected(t, "a valid access type at this level"));
        p.pop_peeked_token();
        sql::AccessType kind;
        kind.kind = sql::AccessType::Kind::Record;
        kind.record = QLR_TRY(parse_record_access(p, t));
        s.kind = std::move(kind);
      } else if (t.kind.is_keyword(Keyword::Bearer)) {
        if (!p.settings().bearer_access_enabled)
          return fail(p.unexpected(t, "the experimental bearer access feature to be enabled"));
        p.pop_peeked_token();
        sql::AccessType kind;
        kind.kind = sql::AccessType::Kind::Bearer;
        kind.bearer = QLR_TRY(parse_bearer_access(p, s.base));
        s.kind = std::move(kind);
      } else {
        // TYPE stays consumed; the token after it is the caller's.
        return s;
      }
    } else {
      return s;
    }
  }
}

// A scope is expressed as record access on the database, so the result has the same type as DEFINE
// ACCESS. No ON clause is read, because the level is always the database.
ParseResult<sql::DefineAccessStatement> parse_define_scope(Parser& p) {
  DefinePrefix prefix = QLR_TRY(parse_define_prefix(p));
  sql::DefineAccessStatement s;
  s.name = QLR_TRY(p.parse_ident_token());
  s.base.kind = sql::Base::Kind::Db;
  s.if_not_exists = prefix.if_not_exists;
  s.overwrite = prefix.overwrite;
  sql::RecordAccess record = sql::default_record_access();
  while (true) {
    Token c = p.peek_token();
    if (c.kind.is_keyword(Keyword::Comment)) {
      p.pop_peeked_token();
      s.comment = QLR_TRY(p.parse_strand_token());
    } else if (c.kind.is_keyword(Keyword::Session)) {
      p.pop_peeked_token();
      // The scope form writes the duration directly after SESSION, with neither DURATION nor FOR,
      // and has no NONE.
      s.duration.session = QLR_TRY(p.parse_duration_token());
    } else if (c.kind.is_keyword(Keyword::Signup)) {
      p.pop_peeked_token();
      record.signup = QLR_TRY(p.parse_expression_fields());
    } else if (c.kind.is_keyword(Keyword::Signin)) {
      p.pop_peeked_token();
      record.signin = QLR_TRY(p.parse_expression_fields());
    } else {
      break;
    }
  }
  // The record settings are gathered in a local and attached here, so the kind is Record even when
  // neither SIGNUP nor SIGNIN was given.
  s.kind.kind = sql::AccessType::Kind::Record;
  s.kind.record = std::move(record);
  return s;
}

ParseResult<sql::DefineAccessStatement> parse_define_token(Parser& p) {
  DefinePrefix prefix = QLR_TRY(parse_define_prefix(p));
  sql::DefineAccessStatement s;
  s.name = QLR_TRY(p.parse_ident_token());
  QLR_TRY(expect_kw(p, Keyword::On));
  // Passing true lets the base be a scope; the end of the function turns that case into record
  // access, so a base of kind Sc never leaves here.
  s.base = QLR_TRY(parse_base(p, true));
  s.if_not_exists = prefix.if_not_exists;
  s.overwrite = prefix.overwrite;
  // Verification only: a token definition never issues.
  sql::JwtAccess jwt;
  jwt.verify.kind = sql::JwtAccessVerify::Kind::Key;
  // Stands in until a TYPE clause replaces it. A definition without TYPE keeps this generated key
  // as its verifier instead of an empty one.
  jwt.verify.key = sql::JwtAccessVerifyKey{sql::Algorithm::Hs512, sql::generate_random_key()};
  while (true) {
    Token c = p.peek_token();
    if (c.kind.is_keyword(Keyword::Comment)) {
      p.pop_peeked_token();
      s.comment = QLR_TRY(p.parse_strand_token());
    } else if (c.kind.is_keyword(Keyword::Type)) {
      p.pop_peeked_token();
      Token a = p.next_token();
      // The word after TYPE decides how the VALUE string is used: after JWKS it is the URL of a
      // key set, after an algorithm such as HS256 it is the key itself. `kind` is set again in
      // both branches, so with several TYPE clauses the last one decides.
      const bool jwks = a.kind.is_keyword(Keyword::Jwks);
      if (!jwks && !a.is(TokenTag::Algorithm)) return fail(p.unexpected(a, "a token algorithm or 'JWKS'"));
      QLR_TRY(expect_kw(p, Keyword::Value));
      std::string text = QLR_TRY(p.parse_strand_token());
      if (jwks) {
        jwt.verify.kind = sql::JwtAccessVerify::Kind::Jwks;
        jwt.verify.jwks.url = std::move(text);
      } else {
        jwt.verify.kind = sql::JwtAccessVerify::Kind::Key;
        jwt.verify.key = sql::JwtAccessVerifyKey{algorithm_of(a), std::move(text)};
      }
    } else {
      break;
    }
  }
  // A token of a scope verifies the scope's record access, at database level;
  // the scope's name is not kept.
  if (s.base.kind == sql::Base::Kind::Sc) {
    s.base = sql::Base{sql::Base::Kind::Db, {}};
    s.kind.kind = sql::AccessType::Kind::Record;
    s.kind.record = sql::RecordAccess{};
    s.kind.record.jwt = std::move(jwt);
  } else {
    s.kind.kind = sql::AccessType::Kind::Jwt;
    s.kind.jwt = std::move(jwt);
  }
  return s;
}

// ---- DEFINE CONFIG

ParseResult<sql::GraphQLConfig> parse_graphql_config(Parser& p) {
  // Optionals separate "not mentioned" from an explicit setting, so an unmentioned half keeps the
  // default of GraphQLConfig.
  std::optional<sql::TablesConfig> tables;
  std::optional<sql::FunctionsConfig> functions;
  while (true) {
    Token t = p.peek_token();
    if (!t.is(TokenTag::Keyword)) break;
    if (t.kind.is_keyword(Keyword::Auto) || t.kind.is_keyword(Keyword::None)) {
      p.pop_peeked_token();
      const bool is_auto = t.kind.is_keyword(Keyword::Auto);
      // AUTO or NONE on its own sets both halves and overwrites what came before. Later settings
      // refine it: "AUTO TABLES NONE" leaves tables at None and functions at Auto, whereas "TABLES
      // NONE AUTO" ends with both at Auto.
      tables = sql::TablesConfig{is_auto ? sql::TablesConfig::Kind::Auto : sql::TablesConfig::Kind::None, {}};
      functions =
          sql::FunctionsConfig{is_auto ? sql::FunctionsConfig::Kind::Auto : sql::FunctionsConfig::Kind::None, {}};
    } else if (t.kind.is_keyword(Keyword::Tables)) {
      p.pop_peeked_token();
      tables = QLR_TRY(parse_graphql_setting<sql::TablesConfig>(p));
    } else if (t.kind.is_keyword(Keyword::Functions)) {
      p.pop_peeked_token();
      functions = QLR_TRY(parse_graphql_setting<sql::FunctionsConfig>(p));
    } else {
      break;
    }
  }
  sql::GraphQLConfig out;
  if (tables) out.tables = std::move(*tables);
  if (functions) out.functions = std::move(*functions);
  return out;
}

ParseResult<sql::ApiConfig> parse_api_config(Parser& p) {
  sql::ApiConfig out;
  // Serves both DEFINE CONFIG API and the FOR blocks of DEFINE API. It stops unread at the first
  // other token, which in a FOR block is normally THEN. A repeated clause replaces the earlier
  // one.
  while (true) {
    Token t = p.peek_token();
    if (t.kind.is_keyword(Keyword::Permissions)) {
      p.pop_peeked_token();
      out.permissions = QLR_TRY(parse_permission_value(p));
    } else if (t.kind.is_keyword(Keyword::Middleware)) {
      p.pop_peeked_token();
      out.middleware = QLR_TRY(parse_middleware_list(p));
    } else {
      return out;
    }
  }
}

ParseResult<sql::DefineConfigStatement> parse_define_config(Parser& p) {
  DefinePrefix prefix = QLR_TRY(parse_define_prefix(p));
  sql::DefineConfigStatement s;
  s.if_not_exists = prefix.if_not_exists;
  s.overwrite = prefix.overwrite;
  Token t = p.next_token();
  if (t.kind.is_keyword(Keyword::Graphql)) {
    // `kind` says which member of `inner` is valid, so the two are always set together.
    s.inner.kind = sql::ConfigInner::Kind::GraphQL;
    s.inner.graphql = QLR_TRY(parse_graphql_config(p));
  } else if (t.kind.is_keyword(Keyword::Api)) {
    s.inner.kind = sql::ConfigInner::Kind::Api;
    s.inner.api = QLR_TRY(parse_api_config(p));
  } else {
    return fail(p.unexpected(t, "a type of config"));
  }
  return s;
}

// ---- DEFINE API

ParseResult<sql::DefineApiStatement> parse_define_api(Parser& p) {
  // Checked before anything is read, so with the capability off even a malformed definition gets
  // this message. No token of the definition has been taken yet, so the span is that of the last
  // one consumed.
  if (!p.settings().define_api_enabled)
    return fail(SyntaxError("Cannot define an API, as the experimental define api capability is not enabled")
                    .with_span(p.last_span()));
  DefinePrefix prefix = QLR_TRY(parse_define_prefix(p));
  sql::DefineApiStatement s;
  s.if_not_exists = prefix.if_not_exists;
  s.overwrite = prefix.overwrite;
  s.path = QLR_TRY(p.parse_expression_fields());
  // Turns a configuration without content into nullopt, so "no clauses written" is stored as an
  // absent configuration and not as an empty one.
  auto non_empty = [](sql::ApiConfig c) -> std::optional<sql::ApiConfig> {
    if (c.is_empty()) return std::nullopt;
    return c;
  };
  while (p.eat_token(kw(Keyword::For))) {
    Token t = p.peek_token();
    if (t.kind.is_keyword(Keyword::Any)) {
      p.pop_peeked_token();
      // FOR ANY sets the configuration of the whole API, and its THEN is optional. When the block
      // is repeated, the configuration is replaced even by an empty one, while the fallback
      // changes only if a new THEN follows.
      s.config = non_empty(QLR_TRY(parse_api_config(p)));
      if (p.eat_token(kw(Keyword::Then))) s.fallback = QLR_TRY(p.parse_expression_fields());
      continue;
    }
    // Tests the first token without consuming it, purely so that this message can offer `any`.
    // Inside the list below `any` is no longer possible, and the message there leaves it out.
    if (!method_of(t))
      return fail(SyntaxError("Expected one of `any`, `delete`, `get`, `patch`, `post`, `put` or `trace`, found " +
                              std::string(t.kind.as_str())));
    sql::ApiAction action;
    while (true) {
      Token m = p.peek_token();
      auto method = method_of(m);
      if (!method)
        return fail(SyntaxError("Expected one of `delete`, `get`, `patch`, `post`, `put` or `trace`, found " +
                                std::string(m.kind.as_str())));
      p.pop_peeked_token();
      // "FOR get, post THEN ..." makes one action with two methods, in the order written and
      // without removing duplicates. After a comma another method is required, so "get, THEN"
      // fails.
      action.methods.push_back(*method);
      if (!p.eat_token(kComma)) break;
    }
    action.config = non_empty(QLR_TRY(parse_api_config(p)));
    // Unlike the ANY block, a method block must have THEN, so every stored action has a handler.
    QLR_TRY(expect_kw(p, Keyword::Then));
    action.action = QLR_TRY(p.parse_expression_fields());
    s.actions.push_back(std::move(action));
  }
  return s;
}

}  // namespace qlr::engine::syn
