// The words that the lexer turns into reserved-word kinds (keywords, signing
// algorithms, languages, distances, vector types), matched without regard to
// ASCII letter case.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "engine/syn/token.h"

namespace qlr::engine::syn {

[[nodiscard]] std::optional<TokenKind> lookup_keyword(std::string_view word);

// The words lookup_keyword finds, upper-case and sorted by their bytes,
// with their kinds.
struct KeywordWord {
  std::string_view word;
  TokenKind kind;
};
[[nodiscard]] std::span<const KeywordWord> keyword_words();

}  // namespace qlr::engine::syn
