// DEFINE TABLE.
#include "engine/sql/syntax/relation.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/syntax/view.h"
#include "engine/syn/stmt_define.h"
#include "engine/syn/token_shorthands.h"

namespace qlr::engine::syn {

// Parses a table definition by reading the shared DEFINE prefix and the name, then looping over
// clauses in any order. Each keyword is peeked first and popped only when it is a known clause, so
// the token that ends the statement remains for the caller. The table type is gathered on the side
// and stored last, because more than one clause can decide it.
ParseResult<sql::DefineTableStatement> parse_define_table(Parser& p) {
  auto prefix = QLR_TRY(parse_define_prefix(p));
  sql::DefineTableStatement s;
  s.if_not_exists = prefix.if_not_exists;
  s.overwrite = prefix.overwrite;
  s.name = QLR_TRY(p.parse_ident_token());
  // A defined table denies what it does not grant, unlike one that comes
  // into being by a write.
  s.permissions = sql::permissions_all(sql::Permission::none());
  // Unset until a clause decides the type; if none does, the statement keeps its own default.
  std::optional<sql::TableType> kind;
  while (true) {
    Token t = p.peek_token();
    if (!t.is(TokenTag::Keyword)) break;
    switch (t.kind.as_keyword()) {
      case Keyword::Drop:
        p.pop_peeked_token();
        s.drop = true;
        continue;
      case Keyword::Schemafull:
        p.pop_peeked_token();
        s.full = true;
        // SCHEMAFULL implies NORMAL only where no type is known yet. `TYPE ANY SCHEMAFULL` stays
        // ANY, and `SCHEMAFULL TYPE ANY` ends as ANY too, since TYPE assigns without asking.
        if (!kind) kind = sql::TableType{sql::TableType::Kind::Normal, {}};
        continue;
      case Keyword::Schemaless:
        p.pop_peeked_token();
        s.full = false;
        continue;
      case Keyword::Type: {
        p.pop_peeked_token();
        Token k = p.next_token();
        if (k.kind == kw(Keyword::Any)) {
          kind = sql::TableType{sql::TableType::Kind::Any, {}};
        } else if (k.kind == kw(Keyword::Normal)) {
          kind = sql::TableType{sql::TableType::Kind::Normal, {}};
        } else if (k.kind == kw(Keyword::Relation)) {
          kind = sql::TableType{sql::TableType::Kind::Relation, QLR_TRY(parse_relation_schema(p))};
        } else {
          return fail(p.unexpected(k, "`NORMAL`, `RELATION`, or `ANY`"));
        }
        continue;
      }
      case Keyword::As: {
        p.pop_peeked_token();
        // SELECT is left unread because parse_view starts from it, with or without parentheses
        // around the view.
        Token v = p.peek_token();
        if (v.kind == kw(Keyword::Select)) {
          s.view = QLR_TRY(parse_view(p));
        } else if (v.kind == TokenKind::open(Delim::Paren)) {
          p.pop_peeked_token();
          s.view = QLR_TRY(parse_view(p));
          QLR_TRY_VOID(p.expect_closing_delimiter(TokenKind::close(Delim::Paren), v.span));
        } else {
          p.pop_peeked_token();
          return fail(p.unexpected(v, "`SELECT`"));
        }
        continue;
      }
      case Keyword::ChangeFeed:
        p.pop_peeked_token();
        s.changefeed = QLR_TRY(parse_changefeed(p));
        continue;
      case Keyword::Permissions:
        p.pop_peeked_token();
        // Replaces the deny-all value set before the loop, which stands when this clause is
        // absent.
        s.permissions = QLR_TRY(parse_permission(p, false));
        continue;
      case Keyword::Comment:
        p.pop_peeked_token();
        s.comment = QLR_TRY(p.parse_strand_token());
        continue;
      default: break;
    }
    // Reached only from the default case: every handled clause uses continue, which skips this and
    // goes on with the loop.
    break;
  }
  if (kind) s.kind = std::move(*kind);
  return s;
}

}  // namespace qlr::engine::syn
