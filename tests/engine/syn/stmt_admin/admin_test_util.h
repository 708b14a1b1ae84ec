// Drives one admin-family parser over a text and renders what it built.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "engine/sql/value/node_ops.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/syn/parser.h"
#include "engine/syn/statement_parsers.h"

namespace qlr::engine::syn::admin_test {

template <class T>
using ParseFn = ParseResult<T> (*)(Parser&);

inline ParserSettings all_features() {
  ParserSettings s;
  s.bearer_access_enabled = true;
  s.define_api_enabled = true;
  return s;
}

// Consumes `keywords` tokens (the statement keyword, and the form keyword
// of DEFINE), runs the parser and requires that the whole text was read.
template <class T>
ParseResult<T> run(std::string_view text, ParseFn<T> fn, unsigned keywords,
                   ParserSettings settings = all_features()) {
  Parser p(text, settings);
  for (unsigned i = 0; i < keywords; ++i) p.next_token();
  auto r = fn(p);
  if (!r) return r;
  Token rest = p.peek_token();
  if (!rest.is(TokenTag::Eof))
    return fail(SyntaxError("left over: " + std::string(p.span_str(rest.span))).with_span(rest.span));
  return r;
}

template <class T>
std::string text_of(const T& record, bool pretty = false) {
  std::string out;
  sql::SqlWriter w(out, pretty);
  sql::node_fmt(record, w);
  return out;
}

template <class T>
std::string message_of(const ParseResult<T>& r) {
  return r ? std::string("<ok>") : r.error().message();
}

}  // namespace qlr::engine::syn::admin_test
