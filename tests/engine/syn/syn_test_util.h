// Shared helpers of the syntax-layer tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/syn/lexer.h"

namespace qlr::engine::syn::test {

// Every token up to and including Eof (Invalid tokens included).
inline std::vector<Token> lex_all(std::string_view source) {
  Lexer lexer(source);
  std::vector<Token> out;
  while (true) {
    Token t = lexer.next_token();
    out.push_back(t);
    if (t.is(TokenTag::Eof)) return out;
    (void)lexer.take_error();
  }
}

inline std::vector<TokenKind> kinds_of(std::string_view source) {
  std::vector<TokenKind> out;
  for (Token t : lex_all(source)) out.push_back(t.kind);
  return out;
}

// Lexes the first token of `source` and reads the compound that starts there.
template <class T>
Result<CompoundToken<T>, SyntaxError> compound(std::string_view source,
                                               Lexer::CompoundLexer<T> lexer) {
  Lexer lex(source);
  Token start = lex.next_token();
  return lex.lex_compound(start, lexer);
}

template <class T>
std::string error_of(const Result<T, SyntaxError>& r) {
  return r ? std::string("<ok>") : r.error().message();
}

}  // namespace qlr::engine::syn::test
