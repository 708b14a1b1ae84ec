/*
 * Gathers the character ranges a query matched in a field's text pieces and renders them as
 * positions or as marked-up texts. HitMap::add() merges the ranges term by term into a map ordered
 * by piece and start. offsets_value() and highlight() read that map, so terms added later are not
 * in their result.
 */
#include "engine/idx/ft/highlighter.h"

#include "engine/idx/ft/analyzer.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::idx::ft {

namespace {
// Splits on the lead byte so that positions can index characters. A byte that fits no shorter form
// counts as the start of four, and a sequence cut short by the end of the text takes the bytes
// left.
std::vector<std::string> utf8_chars(const std::string& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<uint8_t>(s[i]);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 4;
    n = std::min(n, s.size() - i);
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}
}  // namespace

void HitMap::add(uint32_t term_len, const OffsetRecords& offsets) {
  for (const auto& o : offsets) {
    uint32_t start = o.start, end = o.end;
    // A partial hit marks just the matched part of the word: end 11, gen_start 6 and a 3-character
    // term give 6 to 9. Both ends are capped at the word's end, and the sum is taken in 64 bits so
    // it cannot wrap.
    if (partial_) {
      start = std::min(o.end, o.gen_start);
      end = std::min<uint64_t>(o.end, static_cast<uint64_t>(start) + term_len);
    }
    auto& m = pieces_[o.index];
    auto [it, fresh] = m.try_emplace(start, end);
    if (!fresh) it->second = std::max(it->second, end);
  }
}

sql::Value HitMap::offsets_value() const {
  if (pieces_.empty()) return sql::Value::none();
  sql::Object o;
  for (const auto& [piece, hits] : pieces_) {
    sql::Array a;
    for (const auto& [s, e] : hits) {
      sql::Object h;
      h.insert("s", sql::Value(static_cast<long long>(s)));
      h.insert("e", sql::Value(static_cast<long long>(e)));
      a.push_back(sql::Value(std::move(h)));
    }
    o.insert(std::to_string(piece), sql::Value(std::move(a)));
  }
  return sql::Value(std::move(o));
}

EngineResult<sql::Value> highlight(const sql::Value& field, const std::string& prefix, const std::string& suffix,
                                   const HitMap& hits) {
  if (field.is_none()) return sql::Value::none();
  std::vector<std::string> pieces;
  Analyzer::value_texts(field, pieces);
  auto pre = utf8_chars(prefix), suf = utf8_chars(suffix);
  sql::Array out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    // Pieces are paired with hits by number, so value_texts() must yield them in the order the
    // stored offsets were numbered in.
    auto it = hits.pieces().find(static_cast<uint32_t>(i));
    if (it == hits.pieces().end()) {
      out.push_back(sql::Value::strand(pieces[i]));
      continue;
    }
    auto chars = utf8_chars(pieces[i]);
    // Counts the marker characters inserted so far, since hits are given in positions of the
    // unmarked text. With "abcd", hit 1 to 3 and markers "<b>" and "</b>", the suffix goes in at 3
    // + 3 = 6, giving "a<b>bc</b>d".
    size_t shift = 0;
    auto insert = [&](uint32_t pos, const std::vector<std::string>& what) -> EngineResult<void> {
      // A position equal to the length is allowed, as a hit may end where its text ends.
      if (chars.size() < pos + shift)
        return std::unexpected(EngineError::make(ErrorCode::HighlightError, "position overflow: " + std::to_string(pos) +
                                                                                " - len: " + std::to_string(chars.size())));
      chars.insert(chars.begin() + static_cast<long>(pos + shift), what.begin(), what.end());
      shift += what.size();
      return {};
    };
    for (const auto& [s, e] : it->second) {
      QLR_TRY_VOID(insert(s, pre));
      QLR_TRY_VOID(insert(e, suf));
    }
    std::string text;
    for (const auto& c : chars) text += c;
    out.push_back(sql::Value::strand(std::move(text)));
  }
  if (out.empty()) return sql::Value::none();
  if (out.size() == 1) return std::move(out[0]);
  return sql::Value(std::move(out));
}

}  // namespace qlr::engine::idx::ft
