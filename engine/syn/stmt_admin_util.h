// Small token helpers shared by the parsers of the admin family.
#pragma once

#include <string>
#include <string_view>

#include "engine/syn/parser.h"
#include "engine/syn/token_shorthands.h"

namespace qlr::engine::syn::admin {

inline bool peek_is(Parser& p, Keyword k) { return p.peek_token().kind.is_keyword(k); }

inline Result<Token, SyntaxError> expect_kw(Parser& p, Keyword k) { return p.expect_token(kw(k)); }

// The failure that names whatever token was found, end of input included
// ("Unexpected token `Eof`, ..."); an invalid token still yields the lexer's
// own error.
inline SyntaxError token_form(Parser& p, Token found, std::string_view expected) {
  if (found.is(TokenTag::Invalid)) return p.unexpected(found, expected);
  return SyntaxError("Unexpected token `" + std::string(found.kind.as_str()) + "`, expected " +
                     std::string(expected))
      .with_span(found.span);
}

// IF EXISTS of REMOVE and ALTER.
inline Result<bool, SyntaxError> parse_if_exists(Parser& p) {
  if (!p.eat_token(kw(Keyword::If))) return false;
  QLR_TRY(expect_kw(p, Keyword::Exists));
  return true;
}

}  // namespace qlr::engine::syn::admin
