/*
 * Turns a node of a parsed tree back into a line and column by replaying the text beside the tree.
 * locate runs a Locator from the root, the walk stops with its offset on the node's first byte,
 * and line_column converts that offset. with_position adds the result to an error's message, or
 * returns the message unchanged when no position is found. Nodes are matched by address, so the
 * pointer must come from the very tree that is walked, not from a copy.
 */
#include "platform/json_positions.h"

#include "platform/json.h"
#include "platform/record.h"

namespace qlr::json {

void line_column(std::string_view text, std::size_t offset, std::size_t& line, std::size_t& column) {
  line = 1;
  column = 1;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++line;
      column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++column;
    }
  }
}

namespace {

// Walks the text in step with the tree it was parsed into; the text is known
// to be well formed, so the walk only has to skip, never to check.
class Locator {
 public:
  Locator(std::string_view text, const Value* target) : text_(text), target_(target) {}

  bool find(const Value& v) {
    skip_ws();
    // White space is skipped before this test so that pos_ is the node's first byte on a match;
    // the callers then return at once and leave it there.
    if (&v == target_) return true;
    if (pos_ >= text_.size()) return false;
    char c = text_[pos_];
    if (c == '[' && v.is_array()) {
      ++pos_;
      for (const Value& item : v.as_array()) {
        if (find(item)) return true;
        skip_ws();
        if (pos_ < text_.size() && text_[pos_] == ',') ++pos_;
      }
      skip_ws();
      ++pos_;  // ]
      return false;
    }
    if (c == '{' && v.is_object()) {
      ++pos_;
      for (const Member& m : v.as_object()) {
        skip_ws();
        // The key is skipped without being compared, so the tree must hold one member for each key
        // in the text, in text order.
        skip_string();
        skip_ws();
        ++pos_;  // :
        if (find(m.value)) return true;
        skip_ws();
        if (pos_ < text_.size() && text_[pos_] == ',') ++pos_;
      }
      skip_ws();
      ++pos_;  // }
      return false;
    }
    if (c == '"') {
      skip_string();
      return false;
    }
    while (pos_ < text_.size() && is_scalar_char(text_[pos_])) ++pos_;
    return false;
  }

  std::size_t pos() const { return pos_; }

 private:
  std::string_view text_;
  const Value* target_;
  std::size_t pos_ = 0;

  static bool is_scalar_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '-' || c == '+' || c == '.' ||
           c == 'E';
  }

  void skip_ws() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
      ++pos_;
  }

  // An escape advances two bytes, so an escaped quote does not end the string. pos_ may pass the
  // end of the text, hence the bounds test before each read.
  void skip_string() {
    ++pos_;  // opening quote
    while (pos_ < text_.size() && text_[pos_] != '"') pos_ += text_[pos_] == '\\' ? 2 : 1;
    ++pos_;
  }
};

}  // namespace

bool locate(std::string_view text, const Value& root, const Value* node, std::size_t& line,
            std::size_t& column) {
  if (!node) return false;
  Locator locator(text, node);
  if (!locator.find(root)) return false;
  line_column(text, locator.pos(), line, column);
  return true;
}

std::string with_position(std::string_view text, const Value& root, const DecodeError& error) {
  std::size_t line, column;
  if (!locate(text, root, error.at, line, column)) return error.message;
  return error.message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace qlr::json
