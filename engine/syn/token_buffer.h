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
  void push_back(Token token);
  void push_front(Token token);
  std::optional<Token> pop_front();
  [[nodiscard]] std::optional<Token> first() const { return at(0); }
  [[nodiscard]] std::optional<Token> at(uint8_t n) const;
  [[nodiscard]] uint8_t len() const { return static_cast<uint8_t>((write_ + 4 - read_) % 4); }
  [[nodiscard]] bool empty() const { return read_ == write_; }
  [[nodiscard]] bool full() const { return (write_ + 1) % 4 == read_; }
  void clear() { read_ = write_ = 0; }

 private:
  std::array<Token, 4> slots_{};
  uint8_t write_ = 0;
  uint8_t read_ = 0;
};

}  // namespace qlr::engine::syn
