// DEFINE writers, ALTER TABLE, and the permission, access-type and API
// clauses they share.
#include "engine/kvs/migration_pass.h"
#include "engine/kvs/migration_text.h"
#include "engine/sql/syntax/block.h"
#include "engine/sql/syntax/index_kind.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/syntax/subquery.h"

namespace qlr::engine::kvs {

using namespace migration_text;
using sql::quote_str;

namespace {

// The blank before each keyword is always there, while the one after it depends on spaced. With
// spaced false, "DEFINE TABLE" + " OVERWRITE" + " " + name has single blanks. The callers passing
// true end their head in a blank and may follow with text that brings none of its own, as DEFINE
// CONFIG does, so they need the trailing one.
std::string flag_texts(bool if_not_exists, bool overwrite, bool spaced) {
  std::string text;
  if (if_not_exists) text += spaced ? " IF NOT EXISTS " : " IF NOT EXISTS";
  if (overwrite) text += spaced ? " OVERWRITE " : " OVERWRITE";
  return text;
}

// The clause brings its own leading blank and is an empty string when there is no comment, so
// callers append it unconditionally. A comment that is present but empty still gets a COMMENT
// clause.
std::string comment_clause(const std::optional<std::string>& comment) {
  return comment ? " COMMENT " + quote_str(*comment) : std::string();
}

std::string changefeed_clause(const sql::ChangeFeed& c) {
  return " CHANGEFEED " + c.expiry.to_string() + (c.store_diff ? " INCLUDE ORIGINAL" : "");
}

using PermKind = sql::Permission::Kind;

// Looks at del as well as the other three, so one action that differs is enough to rule out the
// short NONE or FULL form.
bool all_of(const sql::Permissions& p, PermKind k) {
  return p.select.kind == k && p.create.kind == k && p.update.kind == k && p.del.kind == k;
}

// 100 counts as the default for all eight settings; a single other value makes the result false,
// and write_define_index then raises an issue.
bool search_params_default(const sql::SearchParams& p) {
  for (uint32_t v : {p.doc_ids_order, p.doc_lengths_order, p.postings_order, p.terms_order, p.doc_ids_cache,
                     p.doc_lengths_cache, p.postings_cache, p.terms_cache})
    if (v != 100) return false;
  return true;
}

// An absent duration is spelled NONE instead of being left out, so a FOR clause always has an
// operand.
std::string duration_or_none(const std::optional<sql::Duration>& d) { return d ? d->to_string() : "NONE"; }

}  // namespace

// Tells whether an object can turn up somewhere in the kind, which decides whether
// write_define_field keeps FLEXIBLE. It recurses through sets, arrays, unions and literal arrays:
// array<object> gives true through its element, array<string> falls to the default and gives
// false, and a union needs just one member that qualifies.
bool kind_allows_flexible(const sql::Kind& k) {
  using T = sql::Kind::Tag;
  switch (k.tag) {
    case T::Object: return true;
    case T::Set:
    // The emptiness test must come first: an array or set without an element kind has no inner[0]
    // to read, and counts as not flexible.
    case T::Array: return !k.inner.empty() && kind_allows_flexible(k.inner[0]);
    case T::Either:
      for (const auto& m : k.inner)
        if (kind_allows_flexible(m)) return true;
      return false;
    case T::Literal: {
      if (!k.literal) return false;
      if (k.literal->tag == sql::Literal::Tag::Object) return true;
      // The items of a literal array are kinds themselves, so they go through the same test; when
      // none qualifies, control drops to the return false below.
      if (k.literal->tag == sql::Literal::Tag::Array)
        for (const auto& item : k.literal->items)
          if (kind_allows_flexible(item)) return true;
      return false;
    }
    default: return false;
  }
}

// Writes only the operand, with no blank before it, so callers end their own text in one, as in
// "PERMISSIONS " or " FOR create ".
FmtResult MigrationPass::write_permission(const sql::Permission& p) {
  switch (p.kind) {
    case PermKind::None: return write_str("NONE");
    case PermKind::Full: return write_str("FULL");
    case PermKind::Specific:
      QLR_TRY_VOID(write_str("WHERE "));
      return write_value(p.cond);
  }
  return {};
}

// The caller supplies the blank before PERMISSIONS. With create NONE and the other three FULL the
// result is "PERMISSIONS FOR create NONE". The all-FULL case has to return before the loop, which
// would otherwise skip every action and leave the keyword without an operand.
FmtResult MigrationPass::write_permissions(const sql::Permissions& p) {
  QLR_TRY_VOID(write_str("PERMISSIONS"));
  if (all_of(p, PermKind::None)) return write_str(" NONE");
  if (all_of(p, PermKind::Full)) return write_str(" FULL");
  // Only the actions that are not FULL are spelled out.
  const std::pair<const char*, const sql::Permission*> actions[] = {
      {" FOR create ", &p.create}, {" FOR select ", &p.select}, {" FOR update ", &p.update}, {" FOR delete ", &p.del}};
  for (const auto& [text, perm] : actions) {
    if (perm->kind == PermKind::Full) continue;
    QLR_TRY_VOID(write_str(text));
    QLR_TRY_VOID(write_permission(*perm));
  }
  return {};
}

// The clauses come in a fixed order: flags, name, type, schema mode, comment, view, changefeed,
// permissions. Each optional part brings its own leading blank, so leaving one out does not
// disturb its neighbours.
FmtResult MigrationPass::write_define_table(const sql::DefineTableStatement& s) {
  QLR_TRY_VOID(write_str("DEFINE TABLE" + flag_texts(s.if_not_exists, s.overwrite, false) + " " +
                         reserved_ident(s.name) + " TYPE " + s.kind.to_string() +
                         (s.full ? " SCHEMAFULL" : " SCHEMALESS") + comment_clause(s.comment)));
  if (s.view) {
    QLR_TRY_VOID(write_str(" "));
    QLR_TRY_VOID(write_view(*s.view));
  }
  if (s.changefeed) QLR_TRY_VOID(write_str(changefeed_clause(*s.changefeed)));
  QLR_TRY_VOID(write_str(" "));
  return write_permissions(s.permissions);
}

// Custom is the one strategy with an operand: THEN is followed by the stored expression, written
// through write_value so that it is migrated as well.
FmtResult MigrationPass::write_on_delete(const sql::ReferenceDeleteStrategy& s) {
  using K = sql::ReferenceDeleteStrategy::Kind;
  QLR_TRY_VOID(write_str("ON DELETE "));
  switch (s.kind) {
    case K::Reject: return write_str("REJECT");
    case K::Ignore: return write_str("IGNORE");
    case K::Cascade: return write_str("CASCADE");
    case K::Unset: return write_str("UNSET");
    case K::Custom:
      QLR_TRY_VOID(write_str("THEN "));
      return write_value(s.custom);
  }
  return {};
}

FmtResult MigrationPass::write_define_field(const sql::DefineFieldStatement& s) {
  QLR_TRY_VOID(write_str("DEFINE FIELD" + flag_texts(s.if_not_exists, s.overwrite, false) + " "));
  {
    // The inner block ends the scope right after the name, so in_definition_path covers the
    // field's path and not the expressions written later in the statement.
    FlagScope scope(*this);
    scope.flags().in_definition_path = true;
    QLR_TRY_VOID(write_idiom(s.name));
  }
  QLR_TRY_VOID(write_str(" ON " + reserved_ident(s.what)));
  if (s.kind) {
    QLR_TRY_VOID(write_str(" TYPE " + s.kind->to_string()));
    // FLEXIBLE is kept only next to a kind that can hold an object. A flexible field of type
    // string comes out as " TYPE string", and a field without a type gets no FLEXIBLE at all.
    if (s.flex && kind_allows_flexible(*s.kind)) QLR_TRY_VOID(write_str(" FLEXIBLE"));
  }
  if (s.default_value) {
    QLR_TRY_VOID(write_str(s.default_always ? " DEFAULT  ALWAYS " : " DEFAULT "));
    QLR_TRY_VOID(write_stored(*s.default_value));
  }
  if (s.readonly) QLR_TRY_VOID(write_str(" READONLY"));
  // A stored future turns into a COMPUTED clause, anything else stays a VALUE clause. The choice
  // depends on the expression that is left once enclosing value subqueries are peeled off.
  if (s.value) {
    const sql::Value* v = &*s.value;
    // Parentheses around the expression are parsed as value subqueries, possibly nested, and would
    // hide the future from the test below. The pointer only walks into s.value, so nothing is
    // copied, and a plain VALUE is also written without these outer layers.
    while (v->is(sql::ValueKind::Subquery) && v->as_subquery().kind == sql::Subquery::Kind::Value)
      v = &v->as_subquery().value;
    FlagScope scope(*this);
    // Only the future's block is written, since COMPUTED takes the place of the future wrapper.
    // stores_future is cleared for that block and set for a plain VALUE, so futures nested deeper
    // are handled differently in the two branches; keep each flag assignment ahead of its write.
    if (v->is(sql::ValueKind::Future)) {
      QLR_TRY_VOID(write_str(" COMPUTED "));
      scope.flags().stores_future = false;
      QLR_TRY_VOID(write_block(v->as_future().block));
    } else {
      QLR_TRY_VOID(write_str(" VALUE "));
      scope.flags().stores_future = true;
      QLR_TRY_VOID(write_value(*v));
    }
  }
  if (s.assert) {
    QLR_TRY_VOID(write_str(" ASSERT "));
    QLR_TRY_VOID(write_value(*s.assert));
  }
  if (s.reference) {
    QLR_TRY_VOID(write_str(" REFERENCE "));
    QLR_TRY_VOID(write_on_delete(s.reference->on_delete));
  }
  // From here on the permissions follow the field form, which differs from write_permissions:
  // create, select and update are all spelled out, FULL included, and there is no delete clause.
  // Create NONE with the others FULL gives " FOR create NONE FOR select FULL FOR update FULL".
  QLR_TRY_VOID(write_str(comment_clause(s.comment) + " PERMISSIONS"));
  const sql::Permissions& p = s.permissions;
  if (all_of(p, PermKind::None)) return write_str(" NONE");
  if (all_of(p, PermKind::Full)) return write_str(" FULL");
  QLR_TRY_VOID(write_str(" FOR create "));
  QLR_TRY_VOID(write_permission(p.create));
  QLR_TRY_VOID(write_str(" FOR select "));
  QLR_TRY_VOID(write_permission(p.select));
  QLR_TRY_VOID(write_str(" FOR update "));
  return write_permission(p.update);
}

// Writes the head, the columns, the index kind and then the trailing options. Search and MTree
// indexes also raise an issue, since their text alone does not tell the user what changes.
FmtResult MigrationPass::write_define_index(const sql::DefineIndexStatement& s) {
  QLR_TRY_VOID(write_str("DEFINE INDEX" + flag_texts(s.if_not_exists, s.overwrite, false) + " " +
                         reserved_ident(s.name) + " ON " + reserved_ident(s.what)));
  if (!s.cols.empty()) {
    QLR_TRY_VOID(write_str(" FIELDS "));
    // Column paths are definition paths like a field's name, so they are written under the same
    // flag; the scope ends with this block, before the index parameters.
    FlagScope scope(*this);
    scope.flags().in_definition_path = true;
    QLR_TRY_VOID(write_idioms(s.cols, ", "));
  }
  using K = sql::Index::Kind;
  switch (s.index.kind) {
    case K::Idx: break;
    case K::Search: {
      const sql::SearchParams& p = s.index.search;
      // The position is taken before the clause is written, so that the issue points to its start
      // and not to its end.
      MigrationPosition start = position();
      QLR_TRY_VOID(write_str(" FULLTEXT ANALYZER " + plain_ident(p.az) + " " + p.sc.to_string() +
                             (p.hl ? " HIGHLIGHTS" : "")));
      // The eight order and cache settings are not carried into the FULLTEXT clause. An index that
      // has them all at 100 loses nothing and is converted silently; any other value raises the
      // issue.
      if (!search_params_default(p))
        raise_issue(start,
                    "The `SEARCH` index has been renamed to `FULLTEXT` and some of it's parameters have been removed",
                    IssueSeverity::UnlikelyBreak, IssueKind::SearchIndex);
      break;
    }
    // The MTREE text is written as it stands and the issue is raised every time, whatever the
    // parameters, because no replacement is produced here.
    case K::MTree: {
      MigrationPosition start = position();
      QLR_TRY_VOID(write_str(" " + s.index.to_string()));
      raise_issue(start, "Found use of deprecated `MTREE` index", IssueSeverity::WillBreak, IssueKind::MtreeIndex);
      break;
    }
    default: QLR_TRY_VOID(write_str(" " + s.index.to_string())); break;
  }
  return write_str(comment_clause(s.comment) + (s.concurrently ? " CONCURRENTLY" : ""));
}

FmtResult MigrationPass::write_define_event(const sql::DefineEventStatement& s) {
  QLR_TRY_VOID(write_str("DEFINE EVENT" + flag_texts(s.if_not_exists, s.overwrite, false) + " " +
                         reserved_ident(s.name) + " ON " + reserved_ident(s.what) + " WHEN "));
  QLR_TRY_VOID(write_value(s.when));
  QLR_TRY_VOID(write_str(" THEN "));
  // An event may have several THEN expressions; they share one THEN and are separated by commas.
  QLR_TRY_VOID(write_values(s.then, ", "));
  return write_str(comment_clause(s.comment));
}

FmtResult MigrationPass::write_define_param(const sql::DefineParamStatement& s) {
  QLR_TRY_VOID(write_str("DEFINE PARAM" + flag_texts(s.if_not_exists, s.overwrite, false) + " $" +
                         reserved_ident(s.name) + " VALUE "));
  {
    // Both flags are cleared for the parameter's value alone. The block closes the scope before
    // the permission, whose WHERE expression is not part of that value.
    FlagScope scope(*this);
    scope.flags().stores_future = false;
    scope.flags().stores_closure = false;
    QLR_TRY_VOID(write_value(s.value));
  }
  QLR_TRY_VOID(write_str(comment_clause(s.comment) + " PERMISSIONS "));
  return write_permission(s.permissions);
}

// The signature is built as one string and written before the body, which goes through write_block
// so that its statements are migrated too. Two arguments and a return kind give "DEFINE FUNCTION
// fn::add($a:int,$b:int)-> int", with the block directly after it.
FmtResult MigrationPass::write_define_function(const sql::DefineFunctionStatement& s) {
  std::string head = "DEFINE FUNCTION" + flag_texts(s.if_not_exists, s.overwrite, false) + " fn::" +
                     escape_path(s.name) + "(";
  // The parentheses around "$" + reserved_ident(...) matter: they produce a std::string first,
  // whereas the separator and "$" on their own are two character pointers that cannot be added.
  for (size_t i = 0; i < s.args.size(); ++i)
    head += (i ? "," : "") + ("$" + reserved_ident(s.args[i].first)) + ":" + s.args[i].second.to_string();
  head += ")";
  if (s.returns) head += "-> " + s.returns->to_string();
  QLR_TRY_VOID(write_str(head));
  QLR_TRY_VOID(write_block(s.block));
  QLR_TRY_VOID(write_str(comment_clause(s.comment) + " PERMISSIONS "));
  return write_permission(s.permissions);
}

// The canonical text of the JWT settings. HMAC verification keys and issuer
// keys are secrets; public keys and key-set addresses are not.
FmtResult MigrationPass::write_jwt(const sql::JwtAccess& j) {
  if (j.verify.kind == sql::JwtAccessVerify::Kind::Key) {
    QLR_TRY_VOID(write_str("ALGORITHM " + std::string(sql::algorithm_text(j.verify.key.alg)) + " KEY "));
    std::string key = quote_str(j.verify.key.key);
    // Both branches write the same quoted text; the algorithm alone decides whether it is written
    // as a secret. An HMAC key signs as well as verifies, so knowing it is enough to forge tokens.
    QLR_TRY_VOID(sql::is_hmac(j.verify.key.alg) ? write_secret(key) : write_str(key));
  } else {
    QLR_TRY_VOID(write_str("URL " + quote_str(j.verify.jwks.url)));
  }
  // Without an issuer the clause ends after the verification part. An issuer key signs tokens, so
  // it is written as a secret whatever the algorithm.
  if (!j.issue) return {};
  QLR_TRY_VOID(write_str(" WITH ISSUER KEY "));
  return write_secret(quote_str(j.issue->key));
}

// Writes what follows TYPE, without a leading blank. Record and JWT access both end in write_jwt,
// so the handling of key secrets is the same for both.
FmtResult MigrationPass::write_access_type(const sql::AccessType& t) {
  using K = sql::AccessType::Kind;
  switch (t.kind) {
    case K::Record: {
      const sql::RecordAccess& r = t.record;
      QLR_TRY_VOID(write_str("RECORD"));
      if (r.signup) {
        QLR_TRY_VOID(write_str(" SIGNUP "));
        QLR_TRY_VOID(write_value(*r.signup));
      }
      if (r.signin) {
        QLR_TRY_VOID(write_str(" SIGNIN "));
        QLR_TRY_VOID(write_value(*r.signin));
      }
      // The refresh clause has to come before WITH JWT, because write_jwt may end in its own WITH
      // ISSUER part. A record access always gets a JWT clause, even with no signup or signin.
      if (r.bearer) QLR_TRY_VOID(write_str(" WITH REFRESH"));
      QLR_TRY_VOID(write_str(" WITH JWT "));
      return write_jwt(r.jwt);
    }
    case K::Jwt:
      QLR_TRY_VOID(write_str("JWT "));
      return write_jwt(t.jwt);
    case K::Bearer:
      return write_str(t.bearer.subject == sql::BearerAccessSubject::User ? "BEARER FOR USER" : "BEARER FOR RECORD");
  }
  return {};
}

FmtResult MigrationPass::write_define_access(const sql::DefineAccessStatement& s) {
  QLR_TRY_VOID(write_str("DEFINE ACCESS " + flag_texts(s.if_not_exists, s.overwrite, true) + " " +
                         reserved_ident(s.name) + " ON " + s.base.to_string() + " TYPE "));
  QLR_TRY_VOID(write_access_type(s.kind));
  if (s.authenticate) {
    QLR_TRY_VOID(write_str(" AUTHENTICATE "));
    QLR_TRY_VOID(write_value(*s.authenticate));
  }
  using K = sql::AccessType::Kind;
  const auto& d = s.duration;
  std::string text = " DURATION";
  // Grant and token durations are written only for access types that hand these out: grants for
  // bearer access and for record access with refresh, tokens for those, for plain record access
  // and for JWT access with an issuer. The session part is always there and comes last, so the
  // others can end in a comma. Record access without refresh and a token of 1h gives " DURATION
  // FOR TOKEN 1h, FOR SESSION NONE"; JWT access without an issuer gives only the session part.
  bool grant = s.kind.kind == K::Bearer || (s.kind.kind == K::Record && s.kind.record.bearer);
  bool token = s.kind.kind == K::Record || s.kind.kind == K::Bearer || (s.kind.kind == K::Jwt && s.kind.jwt.issue);
  if (grant) text += " FOR GRANT " + duration_or_none(d.grant) + ",";
  if (token) text += " FOR TOKEN " + duration_or_none(d.token) + ",";
  text += " FOR SESSION " + duration_or_none(d.session);
  return write_str(text + comment_clause(s.comment));
}

// Shared by DEFINE CONFIG, the FOR any clause of DEFINE API and each API action. It starts at the
// word API, so the caller writes the separating blank.
FmtResult MigrationPass::write_api_config(const sql::ApiConfig& c) {
  QLR_TRY_VOID(write_str("API"));
  if (c.middleware) {
    QLR_TRY_VOID(write_str(" MIDDLEWARE "));
    for (size_t i = 0; i < c.middleware->size(); ++i) {
      const sql::Middleware& m = (*c.middleware)[i];
      if (i) QLR_TRY_VOID(write_str(", "));
      QLR_TRY_VOID(write_str(m.name + "("));
      QLR_TRY_VOID(write_values(m.args, ", "));
      QLR_TRY_VOID(write_str(")"));
    }
  }
  if (c.permissions) {
    QLR_TRY_VOID(write_str(" PERMISSIONS "));
    QLR_TRY_VOID(write_permission(*c.permissions));
  }
  return {};
}

FmtResult MigrationPass::write_define_config(const sql::DefineConfigStatement& s) {
  QLR_TRY_VOID(write_str("DEFINE CONFIG " + flag_texts(s.if_not_exists, s.overwrite, true)));
  // GraphQL settings keep their canonical text; any other kind is taken to be an API
  // configuration, so a new kind needs its own branch before the last return.
  if (s.inner.kind == sql::ConfigInner::Kind::GraphQL) return write_str(canonical(s.inner.graphql));
  return write_api_config(s.inner.api);
}

FmtResult MigrationPass::write_api_action(const sql::ApiAction& a) {
  std::string text = "FOR ";
  // The methods are joined by bare commas under one FOR. Wrapping method_text in a std::string is
  // what makes the + a string concatenation.
  for (size_t i = 0; i < a.methods.size(); ++i) text += (i ? "," : "") + std::string(sql::method_text(a.methods[i]));
  QLR_TRY_VOID(write_str(text));
  if (a.config) {
    QLR_TRY_VOID(write_str(" "));
    QLR_TRY_VOID(write_api_config(*a.config));
  }
  QLR_TRY_VOID(write_str(" THEN "));
  return write_value(a.action);
}

FmtResult MigrationPass::write_define_api(const sql::DefineApiStatement& s) {
  QLR_TRY_VOID(write_str("DEFINE API " + flag_texts(s.if_not_exists, s.overwrite, true)));
  QLR_TRY_VOID(write_value(s.path));
  // FOR any holds the defaults of the whole API, and is written when there is a configuration, a
  // fallback or both. With neither it is left out, and the actions follow the path directly.
  if (s.config || s.fallback) {
    QLR_TRY_VOID(write_str(" FOR any"));
    if (s.config) {
      QLR_TRY_VOID(write_str(" "));
      QLR_TRY_VOID(write_api_config(*s.config));
    }
    if (s.fallback) {
      QLR_TRY_VOID(write_str(" THEN "));
      QLR_TRY_VOID(write_value(*s.fallback));
    }
  }
  for (const auto& a : s.actions) {
    QLR_TRY_VOID(write_str(" "));
    QLR_TRY_VOID(write_api_action(a));
  }
  return {};
}

// Only what the statement changes is written. Comment and changefeed are optionals within
// optionals: an empty outer one means the clause was not given, an empty inner one means removal
// and becomes COMMENT NONE or DROP CHANGEFEED.
FmtResult MigrationPass::write_alter_table(const sql::AlterTableStatement& s) {
  std::string text = std::string("ALTER TABLE ") + (s.if_exists ? "IF EXISTS " : "") + " " + reserved_ident(s.name);
  if (s.kind) text += " TYPE " + s.kind->to_string();
  // The first test asks whether a schema mode was given, the second reads it; a given false must
  // still write SCHEMALESS.
  if (s.full) text += *s.full ? " SCHEMAFULL" : " SCHEMALESS";
  if (s.comment) text += *s.comment ? " COMMENT " + quote_str(**s.comment) : std::string(" COMMENT NONE");
  if (s.changefeed) text += *s.changefeed ? changefeed_clause(**s.changefeed) : std::string(" DROP CHANGEFEED");
  QLR_TRY_VOID(write_str(text));
  if (s.permissions) {
    QLR_TRY_VOID(write_str(" "));
    QLR_TRY_VOID(write_permissions(*s.permissions));
  }
  return {};
}

}  // namespace qlr::engine::kvs
