#include "engine/syn/token_buffer.h"

#include <cstdio>
#include <cstdlib>

namespace qlr::engine::syn {
namespace {
[[noreturn]] void buffer_full() {
  std::fputs("token buffer full\n", stderr);
  std::abort();
}
}  // namespace

void TokenBuffer::push_back(Token token) {
  if (full()) buffer_full();
  slots_[write_] = token;
  write_ = static_cast<uint8_t>((write_ + 1) % 4);
}

void TokenBuffer::push_front(Token token) {
  uint8_t next = static_cast<uint8_t>((read_ + 3) % 4);
  if (next == write_) buffer_full();
  read_ = next;
  slots_[read_] = token;
}

std::optional<Token> TokenBuffer::pop_front() {
  if (empty()) return std::nullopt;
  Token t = slots_[read_];
  read_ = static_cast<uint8_t>((read_ + 1) % 4);
  return t;
}

std::optional<Token> TokenBuffer::at(uint8_t n) const {
  if (n >= len()) return std::nullopt;
  return slots_[(read_ + n) % 4];
}

}  // namespace qlr::engine::syn
