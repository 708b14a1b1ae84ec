// The text differ behind the "change" operations of value differences:
// character diffs with no time limit (so the half-match shortcut, which
// trades exactness for speed, never runs), the semantic clean-up, and
// patches with a 4-character margin in the percent-encoded hunk text that
// apply_text_patch reads back. Characters are code points.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qlr::engine::sql {

enum class DiffOp : int8_t { Delete = -1, Equal = 0, Insert = 1 };

struct TextDiff {
  DiffOp op = DiffOp::Equal;
  std::u32string text;

  friend bool operator==(const TextDiff&, const TextDiff&) = default;
};

// The edits that turn `a` into `b`. With `line_mode`, texts of more than
// 100 characters on both sides are first compared line by line and the
// changed blocks then character by character.
[[nodiscard]] std::vector<TextDiff> diff_texts(std::u32string_view a, std::u32string_view b, bool line_mode);

// Folds edits into human-sized blocks, then slides them to word and line
// boundaries and turns deletion/insertion overlaps into equalities.
void cleanup_semantic(std::vector<TextDiff>& diffs);

// The patch text that turns `old_text` into `new_text` (UTF-8 both): empty
// when they are equal.
[[nodiscard]] std::string make_text_patch(std::string_view old_text, std::string_view new_text);

// UTF-8 to code points and back. Strands hold valid UTF-8; should a byte
// form no character it is read as the code point of its own value.
[[nodiscard]] std::u32string utf8_to_chars(std::string_view s);
[[nodiscard]] std::string chars_to_utf8(std::u32string_view cs);

}  // namespace qlr::engine::sql
