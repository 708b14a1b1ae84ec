/*
 * Turns two texts into a list of delete, insert and equal runs, and writes such a list as a
 * percent-encoded patch. The diff recurses: common ends are stripped, easy cases are answered at
 * once, and the rest is split where a forward and a reverse search meet, each half going through
 * the same steps. Long texts can be compared by whole lines first. Patch building replays the
 * edits over a rolling copy of the old text, so it needs the complete edit list for exactly that
 * text. Lengths and positions count code points; UTF-8 appears only at the ends.
 */
#include "engine/sql/value/text_diff.h"

#include <algorithm>
#include <cstddef>
#include <unordered_map>
#include "platform/utf8.h"

namespace qlr::engine::sql {

namespace {

using Text = std::u32string;
using U32View = std::u32string_view;
using Diffs = std::vector<TextDiff>;

// Context grows by this many characters per step, and an equality of up to twice this length can
// stay inside one patch.
constexpr size_t kPatchMargin = 4;
// Caps the uniqueness search in add_context: it stops widening once the pattern has 32 - 2 * 4 =
// 24 characters.
constexpr ptrdiff_t kMatchMaxBits = 32;
// Line mode numbers the lines of the old text up to this many, and all
// lines up to the second limit; a text with more keeps its rest as one line.
constexpr size_t kMaxLinesOld = 40000;
constexpr size_t kMaxLinesAll = 65535;

size_t common_prefix(U32View a, U32View b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

size_t common_suffix(U32View a, U32View b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[a.size() - 1 - i] == b[b.size() - 1 - i]) ++i;
  return i;
}

// The length of the longest suffix of `a` that is a prefix of `b`.
size_t common_overlap(U32View a, U32View b) {
  if (a.empty() || b.empty()) return 0;
  // Only the tail of `a` can meet the head of `b`, so both are cut to the shorter length.
  if (a.size() > b.size()) a = a.substr(a.size() - b.size());
  else if (a.size() < b.size()) b = b.substr(0, a.size());
  const size_t n = a.size();
  // Equal views must leave here: in the loop a match of all n characters would raise length to n +
  // 1, and n - length would wrap around.
  if (a == b) return n;
  size_t best = 0;
  size_t length = 1;
  for (;;) {
    // If the last `length` characters of `a` first occur in `b` at `found`, the next possible
    // overlap is length + found long, so the search jumps there. For "abcxx" and "xxdef", "x" is
    // found at 0 (best 1), "xx" at 0 (best 2) and "cxx" nowhere, which returns 2.
    const size_t found = b.find(a.substr(n - length));
    if (found == U32View::npos) return best;
    length += found;
    if (found == 0 || a.substr(n - length) == b.substr(0, length)) {
      best = length;
      ++length;
    }
  }
}

bool ends_with(U32View s, U32View tail) { return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail; }
bool starts_with(U32View s, U32View head) { return s.size() >= head.size() && s.substr(0, head.size()) == head; }

// Declared ahead because bisect_split calls back into it for each half.
Diffs diff_main(U32View a, U32View b, bool line_mode);

// Merges runs of edits, factors their common ends into the equalities around
// them, and slides single edits over a neighbouring equality where that
// removes one.
void cleanup_merge(Diffs& diffs) {
  // An empty equality as sentinel: runs are rewritten only when an equality closes them, so
  // without it a run at the very end would be left alone.
  diffs.push_back({DiffOp::Equal, {}});
  size_t pointer = 0;
  size_t count_delete = 0;
  size_t count_insert = 0;
  Text text_delete;
  Text text_insert;
  while (pointer < diffs.size()) {
    switch (diffs[pointer].op) {
      case DiffOp::Insert:
        ++count_insert;
        text_insert += diffs[pointer].text;
        ++pointer;
        break;
      case DiffOp::Delete:
        ++count_delete;
        text_delete += diffs[pointer].text;
        ++pointer;
        break;
      case DiffOp::Equal:
        // A lone edit stays as it is; a longer run becomes at most one deletion followed by one
        // insertion.
        if (count_delete + count_insert > 1) {
          if (count_delete != 0 && count_insert != 0) {
            // Delete "axc" with Insert "ayc" gives "a" to the equality before the run and "c" to
            // the front of the one after it, leaving Delete "x" and Insert "y".
            size_t n = common_prefix(text_insert, text_delete);
            if (n != 0) {
              const size_t start = pointer - count_delete - count_insert;
              if (start > 0 && diffs[start - 1].op == DiffOp::Equal) {
                diffs[start - 1].text += text_insert.substr(0, n);
              } else {
                // With no equality before it the run starts the list, so the front is the right
                // place; the new entry shifts the rest by one, and the pointer follows.
                diffs.insert(diffs.begin(), TextDiff{DiffOp::Equal, text_insert.substr(0, n)});
                ++pointer;
              }
              text_insert.erase(0, n);
              text_delete.erase(0, n);
            }
            n = common_suffix(text_insert, text_delete);
            if (n != 0) {
              diffs[pointer].text = text_insert.substr(text_insert.size() - n) + diffs[pointer].text;
              text_insert.resize(text_insert.size() - n);
              text_delete.resize(text_delete.size() - n);
            }
          }
          // Back to the start of the run, which is erased and written anew; the pointer then ends
          // just past the equality that closed the run.
          pointer -= count_delete + count_insert;
          diffs.erase(diffs.begin() + static_cast<ptrdiff_t>(pointer),
                      diffs.begin() + static_cast<ptrdiff_t>(pointer + count_delete + count_insert));
          if (!text_delete.empty()) {
            diffs.insert(diffs.begin() + static_cast<ptrdiff_t>(pointer), TextDiff{DiffOp::Delete, text_delete});
            ++pointer;
          }
          if (!text_insert.empty()) {
            diffs.insert(diffs.begin() + static_cast<ptrdiff_t>(pointer), TextDiff{DiffOp::Insert, text_insert});
            ++pointer;
          }
          ++pointer;
        } else if (pointer != 0 && diffs[pointer - 1].op == DiffOp::Equal) {
          // After the erase the next entry sits at this index, so the pointer stays where it is.
          diffs[pointer - 1].text += diffs[pointer].text;
          diffs.erase(diffs.begin() + static_cast<ptrdiff_t>(pointer));
        } else {
          ++pointer;
        }
        count_insert = 0;
        count_delete = 0;
        text_delete.clear();
        text_insert.clear();
        break;
    }
  }
  // The sentinel may have taken in a common suffix or been merged into the equality before it; it
  // is removed only if it is still empty.
  if (diffs.back().text.empty()) diffs.pop_back();

  bool changes = false;
  for (size_t p = 1; p + 1 < diffs.size(); ++p) {
    if (diffs[p - 1].op != DiffOp::Equal || diffs[p + 1].op != DiffOp::Equal) continue;
    const Text prev = diffs[p - 1].text;
    const Text next = diffs[p + 1].text;
    Text& edit = diffs[p].text;
    if (ends_with(edit, prev)) {
      // Equal "a", Insert "ba", Equal "c" becomes Insert "ab", Equal "ac": both texts read the
      // same with one entry fewer. An empty equality also passes the test and simply disappears.
      edit = prev + edit.substr(0, edit.size() - prev.size());
      diffs[p + 1].text = prev + next;
      diffs.erase(diffs.begin() + static_cast<ptrdiff_t>(p - 1));
      changes = true;
    } else if (starts_with(edit, next)) {
      // The mirror case: Equal "c", Insert "ab", Equal "a" becomes Equal "ca", Insert "ba".
      diffs[p - 1].text += next;
      edit = edit.substr(next.size()) + next;
      diffs.erase(diffs.begin() + static_cast<ptrdiff_t>(p + 1));
      changes = true;
    }
  }
  // Removing an equality can bring two edits side by side, which the first pass has to merge, so
  // the whole clean-up runs again.
  if (changes) cleanup_merge(diffs);
}

Diffs bisect_split(U32View a, U32View b, size_t x, size_t y) {
  // The split point belongs to neither half twice: `a` is cut at x and `b` at y, and the tails
  // start exactly there. Edits of one kind that touch at the seam are joined later by the
  // cleanup_merge of the enclosing diff_main.
  Diffs out = diff_main(a.substr(0, x), b.substr(0, y), false);
  Diffs rest = diff_main(a.substr(x), b.substr(y), false);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

// The middle snake of the two texts, searched from both ends at once; the
// problem is split there and each half diffed on its own.
Diffs bisect(U32View a, U32View b) {
  const auto n1 = static_cast<ptrdiff_t>(a.size());
  const auto n2 = static_cast<ptrdiff_t>(b.size());
  // v1 and v2 store, at index offset + k, the furthest x reached on diagonal k = x - y, with -1
  // for a diagonal not reached yet. Lengths 3 and 2 give max_d 3, offset 3 and 6 slots. The caller
  // sends only texts of two or more characters, so max_d is at least 2 and offset + 1 stays inside
  // the vectors.
  const ptrdiff_t max_d = (n1 + n2 + 1) / 2;
  const ptrdiff_t offset = max_d;
  const ptrdiff_t length = 2 * max_d;
  std::vector<ptrdiff_t> v1(static_cast<size_t>(length), -1);
  std::vector<ptrdiff_t> v2(static_cast<size_t>(length), -1);
  // Round 0 has no earlier round to extend. Its k equals -d, so it reads slot offset + 1, and this
  // 0 starts each path at its first character.
  v1[static_cast<size_t>(offset + 1)] = 0;
  v2[static_cast<size_t>(offset + 1)] = 0;
  const ptrdiff_t delta = n1 - n2;
  // With an odd delta the forward path meets the reverse one.
  const bool front = delta % 2 != 0;
  ptrdiff_t k1start = 0, k1end = 0, k2start = 0, k2end = 0;
  auto at = [](std::vector<ptrdiff_t>& v, ptrdiff_t i) -> ptrdiff_t& { return v[static_cast<size_t>(i)]; };
  for (ptrdiff_t d = 0; d < max_d; ++d) {
    for (ptrdiff_t k1 = -d + k1start; k1 <= d - k1end; k1 += 2) {
      const ptrdiff_t k1o = offset + k1;
      // A path arrives from the neighbouring diagonal that got further: from k1 + 1 with x
      // unchanged, which inserts a character of `b`, or from k1 - 1 with x one higher, which
      // deletes one of `a`. The tests for -d and d come first so that no slot outside the round is
      // read.
      ptrdiff_t x1 = (k1 == -d || (k1 != d && at(v1, k1o - 1) < at(v1, k1o + 1))) ? at(v1, k1o + 1)
                                                                                  : at(v1, k1o - 1) + 1;
      ptrdiff_t y1 = x1 - k1;
      while (x1 < n1 && y1 >= 0 && y1 < n2 && a[static_cast<size_t>(x1)] == b[static_cast<size_t>(y1)]) {
        ++x1;
        ++y1;
      }
      at(v1, k1o) = x1;
      // This diagonal has run past the end of `a`, so later rounds leave it out; running past the
      // end of `b` trims the other side of the range in the same way.
      if (x1 > n1) {
        k1end += 2;
      } else if (y1 > n2) {
        k1start += 2;
      } else if (front) {
        // Forward diagonal k1 is reverse diagonal delta - k1. The slot has to exist and have been
        // reached before its value means anything.
        const ptrdiff_t k2o = offset + delta - k1;
        if (k2o >= 0 && k2o < length && at(v2, k2o) != -1) {
          // The reverse path counts from the end, so n1 minus its x gives the position from the
          // front. The paths have met once the forward x is at or beyond it.
          const ptrdiff_t x2 = n1 - at(v2, k2o);
          if (x1 >= x2) return bisect_split(a, b, static_cast<size_t>(x1), static_cast<size_t>(y1));
        }
      }
    }
    for (ptrdiff_t k2 = -d + k2start; k2 <= d - k2end; k2 += 2) {
      const ptrdiff_t k2o = offset + k2;
      ptrdiff_t x2 = (k2 == -d || (k2 != d && at(v2, k2o - 1) < at(v2, k2o + 1))) ? at(v2, k2o + 1)
                                                                                  : at(v2, k2o - 1) + 1;
      ptrdiff_t y2 = x2 - k2;
      // The same walk as above on the reversed texts: x2 and y2 count characters already consumed
      // from the back.
      while (x2 < n1 && y2 >= 0 && y2 < n2 &&
             a[static_cast<size_t>(n1 - x2 - 1)] == b[static_cast<size_t>(n2 - y2 - 1)]) {
        ++x2;
        ++y2;
      }
      at(v2, k2o) = x2;
      if (x2 > n1) {
        k2end += 2;
      } else if (y2 > n2) {
        k2start += 2;
      } else if (!front) {
        const ptrdiff_t k1o = offset + delta - k2;
        if (k1o >= 0 && k1o < length && at(v1, k1o) != -1) {
          const ptrdiff_t x1 = at(v1, k1o);
          // Since k1o is offset + k1, this is x1 - k1, the y of the forward path on that diagonal.
          const ptrdiff_t y1 = offset + x1 - k1o;
          if (x1 >= n1 - x2) return bisect_split(a, b, static_cast<size_t>(x1), static_cast<size_t>(y1));
        }
      }
    }
  }
  // No common subsequence at all.
  return {{DiffOp::Delete, Text(a)}, {DiffOp::Insert, Text(b)}};
}

// Each distinct line becomes one character (its number in `lines`).
class LineCoder {
 public:
  // Slot 0 holds an empty entry, so line numbers start at 1 and a number is directly an index into
  // lines_.
  LineCoder() { lines_.emplace_back(); }

  Text encode(U32View text, size_t max_lines) {
    Text chars;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find(U'\n', start);
      // The newline stays with its line, so joining decoded lines restores the text exactly. A
      // last line "b" without a newline therefore gets another number than "b\n".
      end = end == U32View::npos ? text.size() : end + 1;
      Text line(text.substr(start, end - start));
      if (auto it = ids_.find(line); it != ids_.end()) {
        chars.push_back(it->second);
      } else {
        if (lines_.size() == max_lines) {
          // The limit is reached: all remaining text becomes a single entry, and moving `end` to
          // the end of the text finishes the loop.
          line = Text(text.substr(start));
          end = text.size();
        }
        const auto id = static_cast<char32_t>(lines_.size());
        chars.push_back(id);
        // The map copies the line before the next statement moves it away; in the other order the
        // key would be taken from a moved-from string.
        ids_.emplace(line, id);
        lines_.push_back(std::move(line));
      }
      start = end;
    }
    return chars;
  }

  // Each character must be a number given out by encode of this same coder, as it indexes lines_
  // unchecked. Diffing keeps to that, because it only cuts and joins the coded texts.
  void decode(Diffs& diffs) const {
    for (TextDiff& d : diffs) {
      Text text;
      for (char32_t c : d.text) text += lines_[c];
      d.text = std::move(text);
    }
  }

 private:
  std::vector<Text> lines_;
  std::unordered_map<Text, char32_t> ids_;
};

Diffs line_diff(U32View a, U32View b) {
  LineCoder coder;
  // One coder serves both texts, so equal lines get equal numbers: "a\nb\na\n" becomes 1, 2, 1,
  // and "b\nc\n" after it becomes 2, 3. The old text goes first under the lower limit, which
  // leaves numbers for new lines of the second.
  const Text ca = coder.encode(a, kMaxLinesOld);
  const Text cb = coder.encode(b, kMaxLinesAll);
  Diffs diffs = diff_main(ca, cb, false);
  coder.decode(diffs);
  // Run on whole lines again, this drops short chance matches between changed blocks, so that the
  // character diff below sees larger blocks.
  cleanup_semantic(diffs);

  // Re-diff each replaced block character by character.
  diffs.push_back({DiffOp::Equal, {}});
  size_t pointer = 0;
  size_t count_delete = 0;
  size_t count_insert = 0;
  Text text_delete;
  Text text_insert;
  while (pointer < diffs.size()) {
    switch (diffs[pointer].op) {
      case DiffOp::Insert:
        ++count_insert;
        text_insert += diffs[pointer].text;
        break;
      case DiffOp::Delete:
        ++count_delete;
        text_delete += diffs[pointer].text;
        break;
      case DiffOp::Equal:
        // A block with only deletions or only insertions has nothing to compare against and stays
        // as it is.
        if (count_delete >= 1 && count_insert >= 1) {
          const size_t start = pointer - count_delete - count_insert;
          diffs.erase(diffs.begin() + static_cast<ptrdiff_t>(start), diffs.begin() + static_cast<ptrdiff_t>(pointer));
          // The erase moved the closing equality to `start`; after the insert below, the pointer
          // is set on that equality again.
          pointer = start;
          // Line mode is off here, otherwise a large block could come back into line_diff.
          const Diffs sub = diff_main(text_delete, text_insert, false);
          diffs.insert(diffs.begin() + static_cast<ptrdiff_t>(pointer), sub.begin(), sub.end());
          pointer += sub.size();
        }
        count_insert = 0;
        count_delete = 0;
        text_delete.clear();
        text_insert.clear();
        break;
    }
    ++pointer;
  }
  // The sentinel is still last, since the loop replaces only entries in front of an equality.
  diffs.pop_back();
  return diffs;
}

Diffs compute(U32View a, U32View b, bool line_mode) {
  // diff_main has already handled equal texts, so at most one of the two is empty here.
  if (a.empty()) return {{DiffOp::Insert, Text(b)}};
  if (b.empty()) return {{DiffOp::Delete, Text(a)}};
  const bool a_longer = a.size() > b.size();
  const U32View longer = a_longer ? a : b;
  const U32View shorter = a_longer ? b : a;
  // The shorter text lies whole inside the longer one: "xaby" against "ab" gives Delete "x", Equal
  // "ab", Delete "y". Both outer pieces are non-empty, because diff_main has stripped the common
  // prefix and suffix.
  if (const size_t i = longer.find(shorter); i != U32View::npos) {
    const DiffOp side = a_longer ? DiffOp::Delete : DiffOp::Insert;
    return {{side, Text(longer.substr(0, i))},
            {DiffOp::Equal, Text(shorter)},
            {side, Text(longer.substr(i + shorter.size()))}};
  }
  // A single character that the search above did not find has no match, so the texts are replaced
  // whole. This also keeps bisect from getting a text shorter than two characters.
  if (shorter.size() == 1) return {{DiffOp::Delete, Text(a)}, {DiffOp::Insert, Text(b)}};
  // These are the lengths left after the common ends were stripped, so two long texts that differ
  // in one word skip line mode.
  if (line_mode && a.size() > 100 && b.size() > 100) return line_diff(a, b);
  return bisect(a, b);
}

Diffs diff_main(U32View a, U32View b, bool line_mode) {
  if (a == b) {
    if (a.empty()) return {};
    return {{DiffOp::Equal, Text(a)}};
  }
  const size_t p = common_prefix(a, b);
  const Text prefix(a.substr(0, p));
  a.remove_prefix(p);
  b.remove_prefix(p);
  // Measured only after the prefix is gone, so the two cannot overlap: "aa" against "aaa" gives
  // prefix 2 and suffix 0, hence Equal "aa", Insert "a".
  const size_t s = common_suffix(a, b);
  const Text suffix(a.substr(a.size() - s));
  a.remove_suffix(s);
  b.remove_suffix(s);
  Diffs diffs = compute(a, b, line_mode);
  if (!prefix.empty()) diffs.insert(diffs.begin(), TextDiff{DiffOp::Equal, prefix});
  if (!suffix.empty()) diffs.push_back({DiffOp::Equal, suffix});
  cleanup_merge(diffs);
  return diffs;
}

// ASCII only: an accented letter counts as punctuation for boundary_score, and keeps_as_is rejects
// every byte from 0x80 up.
bool is_alnum(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9'); }

bool is_space(char32_t c) {
  switch (c) {
    case U' ': case U'\t': case U'\n': case U'\v': case U'\f': case U'\r':
    case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000: case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Two forms are enough at the end, since a text ending in "\r\n\r\n" also ends in "\n\r\n"; at the
// start a leading "\r" needs forms of its own.
bool blank_line_end(U32View s) { return ends_with(s, U"\n\n") || ends_with(s, U"\n\r\n"); }
bool blank_line_start(U32View s) {
  return starts_with(s, U"\n\n") || starts_with(s, U"\n\r\n") || starts_with(s, U"\r\n\n") ||
         starts_with(s, U"\r\n\r\n");
}

// How well the boundary between two texts falls: 6 at an end of the text,
// 5 at a blank line, 4 at a line break, 3 after a sentence, 2 at a space,
// 1 at punctuation, 0 inside a word.
int boundary_score(U32View one, U32View two) {
  if (one.empty() || two.empty()) return 6;
  const char32_t c1 = one.back();
  const char32_t c2 = two.front();
  const bool other1 = !is_alnum(c1);
  const bool other2 = !is_alnum(c2);
  const bool space1 = other1 && is_space(c1);
  const bool space2 = other2 && is_space(c2);
  const bool break1 = space1 && (c1 == U'\r' || c1 == U'\n');
  const bool break2 = space2 && (c2 == U'\r' || c2 == U'\n');
  const bool blank1 = break1 && blank_line_end(one);
  const bool blank2 = break2 && blank_line_start(two);
  if (blank1 || blank2) return 5;
  if (break1 || break2) return 4;
  // Punctuation followed by a space, as between "end." and " Next". It is tested before the plain
  // space case, which would match too and give 2.
  if (other1 && !space1 && space2) return 3;
  if (space1 || space2) return 2;
  if (other1 || other2) return 1;
  return 0;
}

// Slides each single edit between two equalities to the best boundary.
void cleanup_semantic_lossless(Diffs& diffs) {
  size_t pointer = 1;
  while (pointer + 1 < diffs.size()) {
    if (diffs[pointer - 1].op == DiffOp::Equal && diffs[pointer + 1].op == DiffOp::Equal) {
      Text equality1 = diffs[pointer - 1].text;
      Text edit = diffs[pointer].text;
      Text equality2 = diffs[pointer + 1].text;
      // The edit first moves as far left as it can, then right one character at a time while both
      // boundaries are scored. Equal "The c", Insert "at c", Equal "ame." starts from "The", "
      // cat", " came." with score 4, and the next step "The ", "cat ", "came." also scores 4 and
      // wins the tie.
      if (const size_t n = common_suffix(equality1, edit); n != 0) {
        const Text common = edit.substr(edit.size() - n);
        equality1.resize(equality1.size() - n);
        edit = common + edit.substr(0, edit.size() - n);
        equality2 = common + equality2;
      }
      Text best1 = equality1, best_edit = edit, best2 = equality2;
      int best_score = boundary_score(equality1, edit) + boundary_score(edit, equality2);
      while (!edit.empty() && !equality2.empty() && edit.front() == equality2.front()) {
        equality1.push_back(edit.front());
        edit = edit.substr(1);
        edit.push_back(equality2.front());
        equality2.erase(0, 1);
        const int score = boundary_score(equality1, edit) + boundary_score(edit, equality2);
        // On a tie the later boundary wins.
        if (score >= best_score) {
          best_score = score;
          best1 = equality1;
          best_edit = edit;
          best2 = equality2;
        }
      }
      if (diffs[pointer - 1].text != best1) {
        if (!best1.empty()) {
          diffs[pointer - 1].text = best1;
        } else {
          diffs.erase(diffs.begin() + static_cast<ptrdiff_t>(pointer - 1));
          // The edit moved one index down with the erase, and the pointer has to stay on it for
          // the writes that follow.
          --pointer;
        }
        diffs[pointer].text = best_edit;
        if (!best2.empty()) {
          diffs[pointer + 1].text = best2;
        } else {
          diffs.erase(diffs.begin() + static_cast<ptrdiff_t>(pointer + 1));
          --pointer;
        }
      }
    }
    ++pointer;
  }
}

// One hunk: its edits with context, and 0-based start and length on the old side (1) and new side
// (2). make_patches opens each hunk with both starts equal.
struct Patch {
  Diffs diffs;
  size_t start1 = 0;
  size_t start2 = 0;
  size_t length1 = 0;
  size_t length2 = 0;
};

// Widens the patch with context until its old text is unique in `text` (or
// the pattern limit is reached), then by one more margin on each side.
void add_context(Patch& patch, const Text& text) {
  if (text.empty()) return;
  auto slice = [&text](size_t from, size_t to) {
    from = std::min(from, text.size());
    to = std::min(to, text.size());
    return from < to ? text.substr(from, to - from) : Text();
  };
  // start2 is used with the old length because `text` already contains the earlier patches. For a
  // pure insertion the pattern is empty; it is found at both 0 and text.size(), so the loop widens
  // it at least once.
  Text pattern = slice(patch.start2, patch.start2 + patch.length1);
  size_t padding = 0;
  // The limit is fixed (the matcher's bits less a margin on each side); it
  // does not shrink as the padding grows, or repeated texts get too little
  // context.
  while (text.find(pattern) != text.rfind(pattern) &&
         static_cast<ptrdiff_t>(pattern.size()) < kMatchMaxBits - static_cast<ptrdiff_t>(2 * kPatchMargin)) {
    padding += kPatchMargin;
    pattern = slice(patch.start2 >= padding ? patch.start2 - padding : 0, patch.start2 + patch.length1 + padding);
  }
  // An insertion at 10 in twenty distinct characters is unique at padding 4 (characters 6 to 14).
  // This step makes it 8, so the context is 2 to 10 before and 10 to 18 after.
  padding += kPatchMargin;
  const Text prefix = slice(patch.start2 >= padding ? patch.start2 - padding : 0, patch.start2);
  if (!prefix.empty()) patch.diffs.insert(patch.diffs.begin(), TextDiff{DiffOp::Equal, prefix});
  const Text suffix = slice(patch.start2 + patch.length1, patch.start2 + patch.length1 + padding);
  if (!suffix.empty()) patch.diffs.push_back({DiffOp::Equal, suffix});
  // Cannot wrap: the prefix is cut from the characters before start2, and start1 equals it.
  patch.start1 -= prefix.size();
  patch.start2 -= prefix.size();
  patch.length1 += prefix.size() + suffix.size();
  patch.length2 += prefix.size() + suffix.size();
}

std::vector<Patch> make_patches(const Text& text1, const Diffs& diffs) {
  std::vector<Patch> patches;
  if (diffs.empty()) return patches;
  Patch patch;
  size_t count1 = 0;
  size_t count2 = 0;
  // Each patch is placed against the text as the earlier patches left it.
  Text prepatch = text1;
  // postpatch takes each edit as it comes, while prepatch stays at the state before the open
  // patch, which is the text its context must come from.
  Text postpatch = text1;
  for (size_t x = 0; x < diffs.size(); ++x) {
    const TextDiff& d = diffs[x];
    if (patch.diffs.empty() && d.op != DiffOp::Equal) {
      patch.start1 = count1;
      patch.start2 = count2;
    }
    switch (d.op) {
      case DiffOp::Insert:
        patch.diffs.push_back(d);
        patch.length2 += d.text.size();
        // Up to count2 this copy already reads like the new text and beyond it like the old, so
        // both insertions and deletions apply at count2.
        postpatch.insert(count2, d.text);
        break;
      case DiffOp::Delete:
        patch.length1 += d.text.size();
        patch.diffs.push_back(d);
        postpatch.erase(count2, d.text.size());
        break;
      case DiffOp::Equal:
        // Up to 8 equal characters between two edits stay inside the patch. An equality that ends
        // the list is left out, as add_context supplies the context after the last edit.
        if (d.text.size() <= 2 * kPatchMargin && !patch.diffs.empty() && x + 1 != diffs.size()) {
          patch.diffs.push_back(d);
          patch.length1 += d.text.size();
          patch.length2 += d.text.size();
        } else if (d.text.size() >= 2 * kPatchMargin && !patch.diffs.empty()) {
          add_context(patch, prepatch);
          patches.push_back(std::move(patch));
          patch = Patch();
          prepatch = postpatch;
          // The next patch is measured against the text with this one applied, so the old-side
          // count takes over the new-side position.
          count1 = count2;
        }
        break;
    }
    if (d.op != DiffOp::Insert) count1 += d.text.size();
    if (d.op != DiffOp::Delete) count2 += d.text.size();
  }
  if (!patch.diffs.empty()) {
    add_context(patch, prepatch);
    patches.push_back(std::move(patch));
  }
  return patches;
}

// The characters a URI may carry as they are, and the space.
bool keeps_as_is(unsigned char c) {
  // '%' is not in the list and becomes "%25", so an escape cannot be confused with text. A newline
  // becomes "%0A", which keeps every edit on one line of the patch.
  if (is_alnum(c)) return true;
  switch (c) {
    case ' ': case '-': case '_': case '.': case '!': case '~': case '*': case '\'': case '(': case ')':
    case ';': case '/': case '?': case ':': case '@': case '&': case '=': case '+': case '$': case ',':
    case '#':
      return true;
    default:
      return false;
  }
}

void append_encoded(std::string& out, U32View text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Escapes work on UTF-8 bytes, not code points: U+00E9 is the bytes C3 A9 and comes out as
  // "%C3%A9".
  for (char ch : chars_to_utf8(text)) {
    const auto c = static_cast<unsigned char>(ch);
    if (keeps_as_is(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

// "start,length" of a hunk header: 1-based, a single character as its
// position alone, an empty range as the position before it.
std::string coords(size_t start, size_t length) {
  // From start 4, length 0 gives "4,0", length 1 gives "5" and length 3 gives "5,3".
  if (length == 0) return std::to_string(start) + ",0";
  if (length == 1) return std::to_string(start + 1);
  return std::to_string(start + 1) + "," + std::to_string(length);
}

std::string patch_text(const std::vector<Patch>& patches) {
  std::string out;
  for (const Patch& p : patches) {
    // Turning "abc" into "abXc" gives the header "@@ -1,3 +1,4 @@" and the lines " ab", "+X" and "
    // c".
    out += "@@ -" + coords(p.start1, p.length1) + " +" + coords(p.start2, p.length2) + " @@\n";
    for (const TextDiff& d : p.diffs) {
      out.push_back(d.op == DiffOp::Insert ? '+' : d.op == DiffOp::Delete ? '-' : ' ');
      append_encoded(out, d.text);
      out.push_back('\n');
    }
  }
  return out;
}

}  // namespace

std::vector<TextDiff> diff_texts(std::u32string_view a, std::u32string_view b, bool line_mode) {
  return diff_main(a, b, line_mode);
}

void cleanup_semantic(std::vector<TextDiff>& diffs) {
  bool changes = false;
  std::vector<size_t> equalities;  // positions of the equalities seen
  Text last_equality;  // empty when there is none to judge
  // Edit lengths before and after the last equality.
  size_t insertions1 = 0, deletions1 = 0, insertions2 = 0, deletions2 = 0;
  // Signed, because a restart sets it to -1 so that the increment brings it to 0.
  ptrdiff_t pointer = 0;
  while (pointer < static_cast<ptrdiff_t>(diffs.size())) {
    const TextDiff& d = diffs[static_cast<size_t>(pointer)];
    if (d.op == DiffOp::Equal) {
      equalities.push_back(static_cast<size_t>(pointer));
      insertions1 = insertions2;
      deletions1 = deletions2;
      insertions2 = 0;
      deletions2 = 0;
      // A copy is needed: the insert further down may move the entries, after which `d` must not
      // be read.
      last_equality = d.text;
    } else {
      if (d.op == DiffOp::Insert) insertions2 += d.text.size();
      else deletions2 += d.text.size();
      // An equality no longer than the edits on both sides of it is folded
      // into them.
      if (!last_equality.empty() && last_equality.size() <= std::max(insertions1, deletions1) &&
          last_equality.size() <= std::max(insertions2, deletions2)) {
        const size_t at = equalities.back();
        // The equality turns into a deletion and an insertion of the same text. Delete "ab", Equal
        // "c", Insert "xy" folds because 1 <= 2 on both sides, and after merging reads Delete
        // "abc", Insert "cxy".
        diffs.insert(diffs.begin() + static_cast<ptrdiff_t>(at), TextDiff{DiffOp::Delete, last_equality});
        diffs[at + 1].op = DiffOp::Insert;
        equalities.pop_back();
        // The equality before it must be judged again.
        if (!equalities.empty()) equalities.pop_back();
        // Scanning resumes just after the last equality still on the stack. That one is not judged
        // again, since last_equality is cleared.
        pointer = equalities.empty() ? -1 : static_cast<ptrdiff_t>(equalities.back());
        insertions1 = deletions1 = insertions2 = deletions2 = 0;
        last_equality.clear();
        changes = true;
      }
    }
    ++pointer;
  }
  // Folding leaves several edits next to each other; the steps below expect one deletion directly
  // followed by one insertion.
  if (changes) cleanup_merge(diffs);
  cleanup_semantic_lossless(diffs);

  // A deletion and an insertion that overlap by at least half of either
  // keep the overlap as an equality.
  size_t p = 1;
  while (p < diffs.size()) {
    if (diffs[p - 1].op == DiffOp::Delete && diffs[p].op == DiffOp::Insert) {
      const Text deletion = diffs[p - 1].text;
      const Text insertion = diffs[p].text;
      const size_t overlap1 = common_overlap(deletion, insertion);
      const size_t overlap2 = common_overlap(insertion, deletion);
      if (overlap1 >= overlap2) {
        if (2 * overlap1 >= deletion.size() || 2 * overlap1 >= insertion.size()) {
          // Delete "abcxxx" and Insert "xxxdef" overlap by 3, and 2 * 3 >= 6, so they become
          // Delete "abc", Equal "xxx", Insert "def".
          diffs.insert(diffs.begin() + static_cast<ptrdiff_t>(p), TextDiff{DiffOp::Equal, insertion.substr(0, overlap1)});
          diffs[p - 1].text = deletion.substr(0, deletion.size() - overlap1);
          diffs[p + 1].text = insertion.substr(overlap1);
          ++p;
        }
      } else if (2 * overlap2 >= deletion.size() || 2 * overlap2 >= insertion.size()) {
        diffs.insert(diffs.begin() + static_cast<ptrdiff_t>(p), TextDiff{DiffOp::Equal, deletion.substr(0, overlap2)});
        // Here the insertion ends with what the deletion begins with, so the order flips: Delete
        // "xxxabc" and Insert "defxxx" become Insert "def", Equal "xxx", Delete "abc".
        diffs[p - 1] = TextDiff{DiffOp::Insert, insertion.substr(0, insertion.size() - overlap2)};
        diffs[p + 1] = TextDiff{DiffOp::Delete, deletion.substr(overlap2)};
        ++p;
      }
      ++p;
    }
    ++p;
  }
}

std::string make_text_patch(std::string_view old_text, std::string_view new_text) {
  const Text a = utf8_to_chars(old_text);
  const Text b = utf8_to_chars(new_text);
  Diffs diffs = diff_main(a, b, true);
  // The efficiency clean-up that would follow only folds equalities shorter
  // than the edit cost, which is 0 here: it never changes anything.
  if (diffs.size() > 2) cleanup_semantic(diffs);
  return patch_text(make_patches(a, diffs));
}

std::u32string utf8_to_chars(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length; 0 marks a byte that cannot start a character, such
    // as a stray continuation byte.
    const size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    bool ok = n != 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (!ok) {
      // Only this one byte is consumed, so decoding picks up again at the very next byte, also
      // after a sequence cut off by the end of the text.
      out.push_back(b);
      ++i;
      continue;
    }
    char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    // Each continuation byte adds six bits: E2 82 AC starts with 2, then gives 2 * 64 + 2 = 130
    // and 130 * 64 + 44 = 8364, which is U+20AC.
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out.push_back(c);
    i += n;
  }
  return out;
}

std::string chars_to_utf8(std::u32string_view cs) {
  std::string out;
  out.reserve(cs.size());
  for (char32_t c : cs) platform::append_utf8(out, c);
  return out;
}

}  // namespace qlr::engine::sql
