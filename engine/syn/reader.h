// Byte reader over a query text, with the UTF-8 completion step the lexers
// share. The cursor only moves back through `backup`.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/result.h"

namespace qlr::engine::syn {

enum class CharError : uint8_t { Eof, Invalid };
[[nodiscard]] std::string_view as_str(CharError e);

class Reader {
 public:
  explicit Reader(std::string_view source) : source_(source) {}

  [[nodiscard]] std::string_view source() const { return source_; }
  [[nodiscard]] uint64_t offset() const { return cursor_; }
  [[nodiscard]] bool at_end() const { return cursor_ >= source_.size(); }

  std::optional<uint8_t> next_byte() {
    if (at_end()) return std::nullopt;
    return static_cast<uint8_t>(source_[cursor_++]);
  }
  [[nodiscard]] std::optional<uint8_t> peek() const {
    if (at_end()) return std::nullopt;
    return static_cast<uint8_t>(source_[cursor_]);
  }
  [[nodiscard]] std::optional<uint8_t> peek_second() const {
    if (cursor_ + 1 >= source_.size()) return std::nullopt;
    return static_cast<uint8_t>(source_[cursor_ + 1]);
  }
  bool eat(uint8_t byte) {
    if (peek() != byte) return false;
    ++cursor_;
    return true;
  }
  // Consumes the bytes before the first one that is NUL, not ASCII, `quote`
  // or a backslash, and returns them.
  std::string_view take_plain_run(uint8_t quote) {
    const uint64_t from = cursor_;
    while (cursor_ < source_.size()) {
      const auto b = static_cast<uint8_t>(source_[cursor_]);
      if (b == 0 || b >= 0x80 || b == quote || b == '\\') break;
      ++cursor_;
    }
    return source_.substr(from, cursor_ - from);
  }
  // Moving forward is a programming error and stops the process.
  void backup(uint64_t offset);

  // The lead byte (80..FF) has been consumed; reads the rest. Overlong forms
  // are accepted; surrogates and values above 10FFFF are not.
  Result<char32_t, CharError> complete_char(uint8_t lead);
  Result<char32_t, CharError> convert_to_char(uint8_t byte) {
    if (byte < 0x80) return char32_t{byte};
    return complete_char(byte);
  }

 private:
  std::string_view source_;
  uint64_t cursor_ = 0;
};

}  // namespace qlr::engine::syn
