// The words that the lexer turns into reserved-word kinds (keywords, signing
// algorithms, languages, distances, vector types), matched without regard to
// ASCII letter case.
#pragma once

#include <optional>
#include <string_view>

#include "engine/syn/token.h"

namespace qlr::engine::syn {

[[nodiscard]] std::optional<TokenKind> lookup_keyword(std::string_view word);

// On (the default): words are found through a hashed table of slots; off:
// by binary search over the sorted words. Both give the same kinds.
void set_keyword_hash(bool on);

}  // namespace qlr::engine::syn
