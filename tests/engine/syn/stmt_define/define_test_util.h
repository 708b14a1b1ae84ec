// Shared helpers of the DEFINE tests: parse one DEFINE statement straight
// through its parser, and render a tree as text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/sql/value/node_ops.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/syn/stmt_define.h"

namespace qlr::engine::syn::test {

struct Parsed {
  std::optional<sql::DefineStatement> tree;
  std::string error;  // the first message of the failure, or what was left over
  std::optional<SyntaxError> syntax;
};

// `text` starts with DEFINE; the whole text must be the one statement.
inline Parsed parse_def(std::string_view text, ParserSettings settings = {}) {
  Parser p(text, settings);
  Parsed out;
  Token first = p.next_token();
  if (first.kind != TokenKind::keyword(Keyword::Define)) {
    out.error = "not a DEFINE";
    return out;
  }
  auto r = parse_define(p);
  if (!r) {
    out.error = r.error().message();
    out.syntax.emplace(std::move(r).error());
    return out;
  }
  Token rest = p.peek_token();
  if (!rest.is(TokenTag::Eof)) {
    out.error = "left over: " + std::string(p.span_str(rest.span));
    return out;
  }
  out.tree = std::move(*r);
  return out;
}

inline std::string text_of(const sql::DefineStatement& d, bool pretty = false) {
  std::string out;
  sql::SqlWriter w(out, pretty);
  sql::node_fmt(d, w);
  return out;
}

inline uint64_t hash_of(const sql::DefineStatement& d) {
  sql::NodeHasher h;
  sql::node_hash(d, h);
  return h.finish();
}

}  // namespace qlr::engine::syn::test
