// REMOVE, ALTER TABLE and the ACCESS statement.
#include "engine/sql/statements/stmt_admin.h"

#include "engine/sql/syntax/base.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/syntax/relation.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/syn/statement_parsers.h"
#include "engine/syn/stmt_define.h"
#include "engine/syn/stmt_admin_util.h"
#include "engine/syn/token_shorthands.h"

namespace qlr::engine::syn {

using namespace admin;

namespace {

// [AND EXPUNGE], which comes before IF EXISTS.
ParseResult<bool> parse_and_expunge(Parser& p) {
  // AND is the commitment point: without it nothing is consumed and the result is false, but once
  // it is eaten EXPUNGE must follow. A stray AND is therefore an error and never reads as "not
  // requested".
  if (!p.eat_token(kw(Keyword::And))) return false;
  QLR_TRY(expect_kw(p, Keyword::Expunge));
  return true;
}

// "ON" [TABLE] table-name.
ParseResult<std::string> parse_on_table(Parser& p) {
  QLR_TRY(expect_kw(p, Keyword::On));
  // TABLE is optional noise, so "ON person" and "ON TABLE person" give the same name.
  p.eat_token(kw(Keyword::Table));
  return p.parse_ident_token();
}

ParseResult<sql::Base> parse_on_base(Parser& p) {
  // Unlike the base of the ACCESS statement, ON is mandatory here, so REMOVE ACCESS and REMOVE
  // USER fail without a base. The false flag contrasts with DEFINE TOKEN, which passes true and
  // then deals with a base of kind Sc itself.
  QLR_TRY(expect_kw(p, Keyword::On));
  return parse_base(p, false);
}

ParseResult<sql::TableType> parse_table_type(Parser& p) {
  // The token is only peeked, and popped once a branch has matched, so that a failure reports the
  // offending token itself.
  Token t = p.peek_token();
  sql::TableType out;
  if (t.kind.is_keyword(Keyword::Any)) {
    p.pop_peeked_token();
    out.kind = sql::TableType::Kind::Any;
  } else if (t.kind.is_keyword(Keyword::Normal)) {
    p.pop_peeked_token();
    out.kind = sql::TableType::Kind::Normal;
  } else if (t.kind.is_keyword(Keyword::Relation)) {
    p.pop_peeked_token();
    out.kind = sql::TableType::Kind::Relation;
    // RELATION may carry more of its own clause, which parse_relation_schema reads from here; ANY
    // and NORMAL are complete after the one word.
    out.relation = QLR_TRY(parse_relation_schema(p));
  } else {
    return fail(p.unexpected(t, "`NORMAL`, `RELATION`, or `ANY`"));
  }
  return out;
}

// Expects `t` to be a keyword token that parse_remove has already consumed; it is kept only to
// choose the case and to be named in the error. Each case reads its parts in the order they are
// written, so the order of the QLR_TRY lines is the grammar and must not be rearranged.
ParseResult<sql::RemoveStatement> parse_remove_kind(Parser& p, Token t) {
  using namespace sql;
  switch (t.kind.as_keyword()) {
    case Keyword::Namespace: {
      RemoveNamespaceStatement s;
      // Namespaces, databases and tables are the kinds that accept AND EXPUNGE. For example,
      // "REMOVE NAMESPACE AND EXPUNGE IF EXISTS a" sets both flags; with the two clauses swapped,
      // AND would reach the name reader instead.
      s.expunge = QLR_TRY(parse_and_expunge(p));
      s.if_exists = QLR_TRY(parse_if_exists(p));
      s.name = QLR_TRY(p.parse_ident_token());
      return RemoveStatement{std::move(s)};
    }
    case Keyword::Database: {
      RemoveDatabaseStatement s;
      s.expunge = QLR_TRY(parse_and_expunge(p));
      s.if_exists = QLR_TRY(parse_if_exists(p));
      s.name = QLR_TRY(p.parse_ident_token());
      return RemoveStatement{std::move(s)};
    }
    case Keyword::Table: {
      RemoveTableStatement s;
      s.expunge = QLR_TRY(parse_and_expunge(p));
      s.if_exists = QLR_TRY(parse_if_exists(p));
      s.name = QLR_TRY(p.parse_ident_token());
      return RemoveStatement{std::move(s)};
    }
    case Keyword::Function: {
      RemoveFunctionStatement s;
      s.if_exists = QLR_TRY(parse_if_exists(p));
      s.name = QLR_TRY(parse_custom_function_name(p));
      // Empty parentheses may follow the name; they carry nothing.
      Token open = p.peek_token();
      if (open.kind == kOpenParen) {
        p.pop_peeked_token();
        // The span of the opening parenthesis goes along so that an unclosed pair can be tied to
        // where it began. Anything between the parentheses, such as a parameter, is an error.
        QLR_TRY(p.expect_closing_delimiter(kCloseParen, open.span));
      }
      return RemoveStatement{std::move(s)};
    }
    case Keyword::Analyzer: {
      RemoveAnalyzerStatement s;
      s.if_exists = QLR_TRY(parse_if_exists(p));
      s.name = QLR_TRY(p.parse_ident_token());
      return RemoveStatement{std::move(s)};
    }
    case Keyword::Access: {
      RemoveAccessStatement s;
      s.if_exists = QLR_TRY(parse_if_exists(p));
      s.name = QLR_TRY(p.parse_ident_token());
      s.base = QLR_TRY(parse_on_base(p));
      return RemoveStatement{std::move(s)};
    }
    case Keyword::User: {
      RemoveUserStatement s;
      s.if_exists = QLR_TRY(parse_if_exists(p));
      s.name = QLR_TRY(p.parse_ident_token());
      s.base = QLR_TRY(parse_on_base(p));
      return RemoveStatement{std::move(s)};
    }
    case Keyword::Param: {
      RemoveParamStatement s;
      s.if_exists = QLR_TRY(parse_if_exists(p));
      s.name = QLR_TRY(p.parse_param_token());
      return RemoveStatement{std::move(s)};
    }
    case Keyword::Event: {
      RemoveEventStatement s;
      s.if_exists = QLR_TRY(parse_if_exists(p));
      s.name = QLR_TRY(p.parse_ident_token());
      s.what = QLR_TRY(parse_on_table(p));
      return RemoveStatement{std::move(s)};
    }
    case Keyword::Field: {
      RemoveFieldStatement s;
      s.if_exists = QLR_TRY(parse_if_exists(p));
      // A field is read as an idiom, where events and indexes take a single identifier; the table
      // after ON is then read the same way for all three.
      s.name = QLR_TRY(parse_local_idiom(p));
      s.what = QLR_TRY(parse_on_table(p));
      return RemoveStatement{std::move(s)};
    }
    case Keyword::Index: {
      RemoveIndexStatement s;
      s.if_exists = QLR_TRY(parse_if_exists(p));
      s.name = QLR_TRY(p.parse_ident_token());
      s.what = QLR_TRY(parse_on_table(p));
      return RemoveStatement{std::move(s)};
    }
    default: return fail(p.unexpected(t, "a remove statement keyword"));
  }
}

// SHOW and REVOKE share their selector: ALL, GRANT id or a WHERE clause.
template <class T>
ParseResult<Unit> parse_grant_selector(Parser& p, T& s) {
  // A selector is mandatory: any other token fails rather than counting as ALL. The template needs
  // only `cond` and `gr` members on T, which lets the SHOW and REVOKE records share it without a
  // common base.
  Token t = p.peek_token();
  if (t.kind.is_keyword(Keyword::Where)) {
    // WHERE is deliberately left unpopped, because try_parse_condition looks for the keyword
    // itself. Popping it here, as the other two branches do with theirs, would make the condition
    // go unseen.
    auto cond = QLR_TRY(try_parse_condition(p));
    if (cond) s.cond = sql::boxed<sql::Cond>(std::move(*cond));
    return Unit{};
  }
  if (t.kind.is_keyword(Keyword::Grant)) {
    p.pop_peeked_token();
    s.gr = QLR_TRY(p.parse_ident_token());
    return Unit{};
  }
  if (t.kind.is_keyword(Keyword::All)) {
    // ALL is recorded by leaving both `gr` and `cond` as they were, so a consumer recognises it by
    // neither being set.
    p.pop_peeked_token();
    return Unit{};
  }
  return fail(token_form(p, t, "one of ALL, GRANT or WHERE"));
}

}  // namespace

ParseResult<sql::RemoveStatement> parse_remove(Parser& p) {
  Token t = p.next_token();
  // The tag is checked first because parse_remove_kind calls as_keyword() on this token straight
  // away.
  if (!t.is(TokenTag::Keyword)) return fail(p.unexpected(t, "a remove statement keyword"));
  return parse_remove_kind(p, t);
}

// Reads TABLE, the name and then any number of clauses in any order. A clause given twice keeps
// its last value, and a statement with no clauses at all is accepted.
ParseResult<sql::AlterStatement> parse_alter(Parser& p) {
  Token t = p.next_token();
  if (!t.kind.is_keyword(Keyword::Table)) return fail(p.unexpected(t, "a alter statement keyword"));
  sql::AlterStatement out;
  sql::AlterTableStatement& s = out.table;
  s.if_exists = QLR_TRY(parse_if_exists(p));
  s.name = QLR_TRY(p.parse_ident_token());
  while (true) {
    Token c = p.peek_token();
    // A token that is not a keyword, such as a statement separator, ends the clauses and stays
    // unread for the caller.
    if (!c.is(TokenTag::Keyword)) break;
    switch (c.kind.as_keyword()) {
      case Keyword::ChangeFeed:
        p.pop_peeked_token();
        if (p.eat_token(kw(Keyword::None))) {
          // CHANGEFEED NONE assigns an empty box, while an absent clause makes no assignment at
          // all. COMMENT NONE below follows the same pattern with an empty optional.
          s.changefeed = sql::Box<sql::ChangeFeed>{};
        } else {
          s.changefeed = sql::boxed<sql::ChangeFeed>(QLR_TRY(parse_changefeed(p)));
        }
        // `continue` restarts the while loop from inside the switch. A plain `break` would leave
        // only the switch and fall into the `break` after it, which ends the clause loop; the
        // default case relies on exactly that.
        continue;
      case Keyword::Comment:
        p.pop_peeked_token();
        if (p.eat_token(kw(Keyword::None))) {
          s.comment = std::optional<std::string>{};
        } else {
          s.comment = std::optional<std::string>{QLR_TRY(p.parse_strand_token())};
        }
        continue;
      case Keyword::Drop:
        p.pop_peeked_token();
        // DROP alone sets true and DROP FALSE sets false; FALSE is consumed only when it is
        // present.
        s.drop = !p.eat_token(kw(Keyword::False));
        continue;
      case Keyword::Schemafull:
        p.pop_peeked_token();
        s.full = true;
        continue;
      case Keyword::Schemaless:
        p.pop_peeked_token();
        s.full = false;
        continue;
      case Keyword::Permissions:
        p.pop_peeked_token();
        s.permissions = QLR_TRY(parse_permission(p, false));
        continue;
      case Keyword::Type:
        p.pop_peeked_token();
        s.kind = QLR_TRY(parse_table_type(p));
        continue;
      default: break;
    }
    break;
  }
  return out;
}

ParseResult<sql::AccessStatement> parse_access(Parser& p) {
  // The ACCESS keyword has been consumed before this point. The name and optional base come before
  // the word that selects the kind, so they wait in locals and are moved into whichever branch
  // runs; each branch returns, so they are moved at most once.
  std::string ac = QLR_TRY(p.parse_ident_token());
  std::optional<sql::Base> base;
  // Without ON the base stays nullopt; no default level is filled in here.
  if (p.eat_token(kw(Keyword::On))) base = QLR_TRY(parse_base(p, false));

  sql::AccessStatement out;
  Token t = p.peek_token();
  if (t.kind.is_keyword(Keyword::Grant)) {
    p.pop_peeked_token();
    out.kind = sql::AccessStatement::Kind::Grant;
    out.grant.ac = std::move(ac);
    out.grant.base = std::move(base);
    // A grant must name its subject: FOR, then USER with an identifier or RECORD with a record id.
    // `kind` tells which of the two subject members was filled.
    QLR_TRY(expect_kw(p, Keyword::For));
    Token s = p.peek_token();
    if (s.kind.is_keyword(Keyword::Record)) {
      p.pop_peeked_token();
      out.grant.subject.kind = sql::Subject::Kind::Record;
      out.grant.subject.record = QLR_TRY(p.parse_record_id());
    } else if (s.kind.is_keyword(Keyword::User)) {
      p.pop_peeked_token();
      out.grant.subject.kind = sql::Subject::Kind::User;
      out.grant.subject.user = QLR_TRY(p.parse_ident_token());
    } else {
      return fail(token_form(p, s, "either USER or RECORD"));
    }
    return out;
  }
  if (t.kind.is_keyword(Keyword::Show)) {
    p.pop_peeked_token();
    out.kind = sql::AccessStatement::Kind::Show;
    out.show.ac = std::move(ac);
    out.show.base = std::move(base);
    QLR_TRY(parse_grant_selector(p, out.show));
    return out;
  }
  if (t.kind.is_keyword(Keyword::Revoke)) {
    p.pop_peeked_token();
    out.kind = sql::AccessStatement::Kind::Revoke;
    out.revoke.ac = std::move(ac);
    out.revoke.base = std::move(base);
    QLR_TRY(parse_grant_selector(p, out.revoke));
    return out;
  }
  if (t.kind.is_keyword(Keyword::Purge)) {
    p.pop_peeked_token();
    out.kind = sql::AccessStatement::Kind::Purge;
    sql::AccessStatementPurge& s = out.purge;
    s.ac = std::move(ac);
    s.base = std::move(base);
    // Declared outside the loop because the check after it reports the last token peeked.
    Token item = p.peek_token();
    while (true) {
      item = p.peek_token();
      if (item.kind.is_keyword(Keyword::Expired)) {
        s.expired = true;
      } else if (item.kind.is_keyword(Keyword::Revoked)) {
        s.revoked = true;
      } else {
        break;
      }
      p.pop_peeked_token();
      // The comma is optional, so "EXPIRED, REVOKED" and "EXPIRED REVOKED" set the same two flags.
      // Order and repetition make no difference either.
      p.eat_token(kComma);
    }
    // PURGE with neither word is refused, so a bare PURGE never turns into a statement that
    // selects nothing.
    if (!s.expired && !s.revoked) return fail(token_form(p, item, "EXPIRED, REVOKED or both"));
    // FOR is optional; without it `grace` keeps the value the statement was constructed with.
    if (p.eat_token(kw(Keyword::For))) s.grace = QLR_TRY(p.parse_duration_token());
    return out;
  }
  return fail(p.unexpected(t, "one of GRANT, SHOW, REVOKE or PURGE"));
}

}  // namespace qlr::engine::syn
