// Drives the data statement parsers directly: the keyword is consumed here,
// its parser reads the rest, and the text must end where the statement does.
#pragma once

#include <string>
#include <string_view>

#include "engine/sql/value/node_ops.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/syn/parser.h"
#include "engine/syn/statement_parsers.h"

namespace qlr::engine::syn::test {

template <class T>
Result<sql::Statement, SyntaxError> boxed_statement(ParseResult<T> r) {
  if (!r) return fail(std::move(r.error()));
  return sql::Statement(sql::boxed<T>(std::move(*r)));
}

// The statement that starts `p`, its keyword included.
inline Result<sql::Statement, SyntaxError> parse_data_statement(Parser& p) {
  Token t = p.next_token();
  switch (t.kind.is(TokenTag::Keyword) ? t.kind.as_keyword() : Keyword::Access) {
    case Keyword::Select: return boxed_statement(parse_select(p));
    case Keyword::Create: return boxed_statement(parse_create(p));
    case Keyword::Update: return boxed_statement(parse_update(p));
    case Keyword::Upsert: return boxed_statement(parse_upsert(p));
    case Keyword::Delete: return boxed_statement(parse_delete(p));
    case Keyword::Relate: return boxed_statement(parse_relate(p));
    case Keyword::Insert: return boxed_statement(parse_insert(p));
    default: return fail(SyntaxError("not a data statement").with_span(t.span));
  }
}

struct Parsed {
  Result<sql::Statement, SyntaxError> statement;
  std::string rest;  // the text left after the statement, trimmed
};

inline Parsed parse_data(std::string_view text, ParserSettings settings = {}) {
  Parser p(text, settings);
  auto s = parse_data_statement(p);
  std::string rest;
  if (s) {
    Token next = p.peek_token();
    if (!next.is(TokenTag::Eof)) rest = std::string(text.substr(next.span.offset));
  }
  return Parsed{std::move(s), std::move(rest)};
}

inline std::string text_of(const sql::Statement& s) {
  std::string out;
  sql::SqlWriter w(out, false);
  sql::node_fmt(s, w);
  return out;
}

inline std::string error_text(const Parsed& p) {
  return p.statement ? std::string("<ok>") : p.statement.error().message();
}

}  // namespace qlr::engine::syn::test
