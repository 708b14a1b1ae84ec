// DEFINE FIELD and DEFINE EVENT: the definitions attached to one table.
#include "engine/sql/syntax/kind.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/syn/stmt_define.h"
#include "engine/syn/token_shorthands.h"

namespace qlr::engine::syn {

namespace {

// `ON [TABLE] name`.
ParseResult<std::string> parse_field_on_table(Parser& p) {
  QLR_TRY(p.expect_token(kw(Keyword::On)));
  // The result is ignored because the word is optional: `ON person` and `ON TABLE person` yield
  // the same name.
  p.eat_token(kw(Keyword::Table));
  return p.parse_ident_token();
}

}  // namespace

// The name and table are fixed in order, then the clauses follow freely. A clause given twice
// keeps its last value, and a token that starts no clause is left for the caller.
ParseResult<sql::DefineEventStatement> parse_define_event(Parser& p) {
  auto prefix = QLR_TRY(parse_define_prefix(p));
  sql::DefineEventStatement s;
  s.if_not_exists = prefix.if_not_exists;
  s.overwrite = prefix.overwrite;
  s.name = QLR_TRY(p.parse_ident_token());
  s.what = QLR_TRY(parse_field_on_table(p));
  while (true) {
    if (p.eat_token(kw(Keyword::When))) {
      s.when = QLR_TRY(p.parse_expression_fields());
    } else if (p.eat_token(kw(Keyword::Then))) {
      // One THEN may carry several expressions separated by commas: `THEN a, b` stores two, in
      // that order. A later THEN replaces the whole list.
      std::vector<sql::Value> then;
      do {
        then.push_back(QLR_TRY(p.parse_expression_fields()));
      } while (p.eat_token(TokenKind(TokenTag::Comma)));
      s.then = std::move(then);
    } else if (p.eat_token(kw(Keyword::Comment))) {
      s.comment = QLR_TRY(p.parse_strand_token());
    } else {
      return s;
    }
  }
}

// Unlike an event, whose name is a plain identifier, a field is named by a local idiom. The
// options after the table are read in any order until a token that is not one of them.
ParseResult<sql::DefineFieldStatement> parse_define_field(Parser& p) {
  auto prefix = QLR_TRY(parse_define_prefix(p));
  sql::DefineFieldStatement s;
  s.if_not_exists = prefix.if_not_exists;
  s.overwrite = prefix.overwrite;
  s.name = QLR_TRY(parse_local_idiom(p));
  s.what = QLR_TRY(parse_field_on_table(p));
  while (true) {
    // Only peeked, so that a token which ends the statement is still there for the caller. Each
    // option therefore has to pop its own keyword, or the loop would see it again.
    Token t = p.peek_token();
    if (!t.is(TokenTag::Keyword)) return s;
    switch (t.kind.as_keyword()) {
      case Keyword::Flexible:
        p.pop_peeked_token();
        s.flex = true;
        break;
      case Keyword::Type:
        p.pop_peeked_token();
        s.kind = QLR_TRY(p.parse_kind());
        break;
      case Keyword::Readonly:
        p.pop_peeked_token();
        s.readonly = true;
        break;
      case Keyword::Value:
        p.pop_peeked_token();
        s.value = QLR_TRY(p.parse_expression_fields());
        break;
      case Keyword::Assert:
        p.pop_peeked_token();
        s.assert = QLR_TRY(p.parse_expression_fields());
        break;
      case Keyword::Default:
        p.pop_peeked_token();
        // ALWAYS is an optional word between DEFAULT and its expression; it only sets the flag,
        // and the expression is still required.
        if (p.eat_token(kw(Keyword::Always))) s.default_always = true;
        s.default_value = QLR_TRY(p.parse_expression_fields());
        break;
      case Keyword::Comment:
        p.pop_peeked_token();
        s.comment = QLR_TRY(p.parse_strand_token());
        break;
      case Keyword::Permissions:
        p.pop_peeked_token();
        s.permissions = QLR_TRY(parse_permission(p, true));
        break;
      case Keyword::Reference:
        // Tested before the keyword is popped; the error labels the peeked token's span. With the
        // setting off, REFERENCE is an error and does not merely end the statement.
        if (!p.settings().record_references_enabled)
          return fail(SyntaxError("Experimental capability `record_references` is not enabled")
                          .with_labeled_span(t.span, MessageKind::Error,
                                             "Use of `REFERENCE` keyword is still experimental"));
        p.pop_peeked_token();
        s.reference = QLR_TRY(parse_reference(p));
        break;
      default: return s;
    }
  }
}

}  // namespace qlr::engine::syn
