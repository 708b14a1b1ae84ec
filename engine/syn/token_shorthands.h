// Short names for the token kinds the parsers match most often.
#pragma once

#include "engine/syn/token.h"

namespace qlr::engine::syn {

// Equal only to a kind with the Keyword tag and this payload, since comparison covers both bytes.
inline constexpr TokenKind kw(Keyword k) { return TokenKind::keyword(k); }

// These tags carry no payload; the one-argument constructor leaves it 0, as equality expects.
inline constexpr TokenKind kColon{TokenTag::Colon};
inline constexpr TokenKind kComma{TokenTag::Comma};
inline constexpr TokenKind kDotDot{TokenTag::DotDot};
inline constexpr TokenKind kSemicolon{TokenTag::SemiColon};
inline constexpr TokenKind kVert{TokenTag::Vert};
// Opening delimiters share one tag and differ by payload (Paren 0, Bracket 1, Brace 2), so compare
// the whole kind.
inline constexpr TokenKind kOpenParen = TokenKind::open(Delim::Paren);
inline constexpr TokenKind kCloseParen = TokenKind::close(Delim::Paren);
inline constexpr TokenKind kOpenBrace = TokenKind::open(Delim::Brace);
inline constexpr TokenKind kCloseBrace = TokenKind::close(Delim::Brace);
inline constexpr TokenKind kOpenBracket = TokenKind::open(Delim::Bracket);
inline constexpr TokenKind kCloseBracket = TokenKind::close(Delim::Bracket);

}  // namespace qlr::engine::syn
