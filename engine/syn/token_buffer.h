// The parser's ring of lookahead tokens: four slots, at most three tokens,
// so the look-ahead the grammar may use is fixed here. Tokens enter at the
// back (lexed) or the front (a glued token) and leave at the front.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "engine/syn/token.h"

namespace qlr::engine::syn {

class TokenBuffer {
 public:
  // A fourth token stops the process with "token buffer full": no input
  // reaches it while the parsers keep to three tokens of look-ahead.
  // Defined here: the parser calls these for every token it looks at.
  void push_back(Token token) {
    if (full()) buffer_full();
    slots_[write_] = token;
    write_ = static_cast<uint8_t>((write_ + 1) % 4);
  }
  void push_front(Token token) {
    const auto next = static_cast<uint8_t>((read_ + 3) % 4);
    if (next == write_) buffer_full();
    read_ = next;
    slots_[read_] = token;
  }
  std::optional<Token> pop_front() {
    if (empty()) return std::nullopt;
    Token t = slots_[read_];
    read_ = static_cast<uint8_t>((read_ + 1) % 4);
    return t;
  }
  [[nodiscard]] std::optional<Token> first() const {
    if (empty()) return std::nullopt;
    return slots_[read_];
  }
  [[nodiscard]] std::optional<Token> at(uint8_t n) const {
    if (n >= len()) return std::nullopt;
    return slots_[(read_ + n) % 4];
  }
  [[nodiscard]] uint8_t len() const { return static_cast<uint8_t>((write_ + 4u - read_) & 3u); }
  [[nodiscard]] bool empty() const { return read_ == write_; }
  [[nodiscard]] bool full() const { return (write_ + 1) % 4 == read_; }
  void clear() { read_ = write_ = 0; }

 private:
  [[noreturn]] static void buffer_full();

  std::array<Token, 4> slots_{};
  uint8_t write_ = 0;
  uint8_t read_ = 0;
};

}  // namespace qlr::engine::syn
