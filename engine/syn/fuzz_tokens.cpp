/*
 * Drives the parser's token loop by hand, without any grammar: each round glues, takes one token
 * and reads the literal or name behind it. It stops at the end of input or at the first glue or
 * lexer error, which is rendered against the source.
 */
#include "engine/syn/fuzz_tokens.h"

#include <string_view>

#include "engine/syn/parser.h"
#include "engine/syn/rendered_error.h"

namespace qlr::engine::syn {

int fuzz_tokens(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  std::string_view source(reinterpret_cast<const char*>(data), size);
  Parser parser(source, ParserSettings{});
  while (true) {
    // Glueing comes before next_token, so the token taken below may already be a compound one.
    auto second = parser.glue_and_peek_second();
    if (!second) {
      (void)second.error().render_on_bytes(source).to_string();
      return 0;
    }
    Token t = parser.next_token();
    switch (t.kind.tag) {
      case TokenTag::Eof:
        return 0;
      case TokenTag::Invalid: {
        auto e = parser.lexer().take_error();
        if (e) (void)e->render_on_bytes(source).to_string();
        return 0;
      }
      case TokenTag::Glued:
        if (t.kind.as_glued() == Glued::Number) {
          // For a number the glued value is just its NumberKind, so the digits are converted from
          // the source text under the token's span.
          auto kind = std::get<NumberKind>(parser.take_glued(Glued::Number));
          (void)number_from_text(parser.span_str(t.span), kind, t.span);
        } else {
          (void)parser.take_glued(t.kind.as_glued());
        }
        break;
      case TokenTag::Identifier:
      case TokenTag::Parameter:
        (void)parser.lexer().take_name();
        break;
      default:
        break;
    }
  }
}

}  // namespace qlr::engine::syn
