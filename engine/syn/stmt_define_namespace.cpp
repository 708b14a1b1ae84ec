// DEFINE NAMESPACE and DEFINE DATABASE.
#include "engine/sql/statements/stmt_define.h"
#include "engine/syn/stmt_define.h"

namespace qlr::engine::syn {

// Parses the definitions of namespaces and databases: the shared DEFINE prefix, one identifier,
// then optional clauses until a token that is none of them, which stays unread. A repeated clause
// overwrites the earlier value.
ParseResult<sql::DefineNamespaceStatement> parse_define_namespace(Parser& p) {
  auto prefix = QLR_TRY(parse_define_prefix(p));
  sql::DefineNamespaceStatement s;
  s.if_not_exists = prefix.if_not_exists;
  s.overwrite = prefix.overwrite;
  s.name = QLR_TRY(p.parse_ident_token());
  while (p.eat_token(TokenKind::keyword(Keyword::Comment))) s.comment = QLR_TRY(p.parse_strand_token());
  return s;
}

// Accepts a change feed besides the comment, in either order, which is why it needs a full clause
// loop.
ParseResult<sql::DefineDatabaseStatement> parse_define_database(Parser& p) {
  auto prefix = QLR_TRY(parse_define_prefix(p));
  sql::DefineDatabaseStatement s;
  s.if_not_exists = prefix.if_not_exists;
  s.overwrite = prefix.overwrite;
  s.name = QLR_TRY(p.parse_ident_token());
  while (true) {
    if (p.eat_token(TokenKind::keyword(Keyword::Comment))) {
      s.comment = QLR_TRY(p.parse_strand_token());
    } else if (p.eat_token(TokenKind::keyword(Keyword::ChangeFeed))) {
      s.changefeed = QLR_TRY(parse_changefeed(p));
    } else {
      return s;
    }
  }
}

}  // namespace qlr::engine::syn
