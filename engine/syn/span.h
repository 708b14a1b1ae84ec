// Byte range of a token or construct in a query text. 32 bits suffice:
// texts of 2^32 bytes or more are refused before a lexer is made.
#pragma once

#include <cstdint>

namespace qlr::engine::syn {

struct Span {
  uint32_t offset = 0;
  uint32_t len = 0;

  [[nodiscard]] constexpr uint64_t end() const { return uint64_t{offset} + len; }
  // The smallest span holding both.
  [[nodiscard]] constexpr Span covering(Span other) const {
    uint32_t start = offset < other.offset ? offset : other.offset;
    uint64_t stop = end() > other.end() ? end() : other.end();
    return Span{start, static_cast<uint32_t>(stop - start)};
  }
  // True when `next` starts exactly where this span ends.
  [[nodiscard]] constexpr bool is_followed_by(Span next) const { return end() == next.offset; }

  friend constexpr bool operator==(Span, Span) = default;
};

}  // namespace qlr::engine::syn
