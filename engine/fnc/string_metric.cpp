// Edit distances and similarity measures between two texts, over Unicode
// scalar values.
#include <algorithm>
#include <map>

#include "engine/fnc/body_util.h"
#include "engine/fnc/string_text.h"
#include "engine/sql/value/fuzzy_matcher.h"

namespace qlr::engine::fnc {

namespace {

using sql::Value;
using Chars = std::vector<char32_t>;

// Fills the edit table row by row while keeping only two rows, since a cell needs just its left,
// upper and upper-left neighbours. "kitten" to "sitting" gives 3.
size_t levenshtein(const Chars& a, const Chars& b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  // Turning an empty text into the first j characters takes j insertions.
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
    // After the swap prev holds the finished row, which is why the result is read from prev. With
    // an empty first text the loop never runs and the answer is the length of b.
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// Restricted form: no substring is edited more than once.
size_t osa(const Chars& a, const Chars& b) {
  const size_t n = a.size(), m = b.size();
  // The whole table is kept because a swap looks back two rows.
  std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1));
  for (size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (size_t i = 1; i <= n; ++i)
    for (size_t j = 1; j <= m; ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // The last two characters are each other's mirror, so one swap on top of the state before
      // both may be cheaper. The guards keep the indices from going below zero.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[n][m];
}

// Unrestricted: adjacent transpositions anywhere, with the last row of
// each character remembered.
size_t damerau(const Chars& a, const Chars& b) {
  const size_t n = a.size(), m = b.size();
  // At least as large as any real distance, so a path through the border cells, meaning no earlier
  // match exists, never beats an ordinary edit.
  const size_t inf = n + m;
  // Indices are shifted by one for the extra border: d[i + 1][j + 1] is the distance between the
  // first i characters of a and the first j of b.
  std::vector<std::vector<size_t>> d(n + 2, std::vector<size_t>(m + 2));
  d[0][0] = inf;
  for (size_t i = 0; i <= n; ++i) {
    d[i + 1][0] = inf;
    d[i + 1][1] = i;
  }
  for (size_t j = 0; j <= m; ++j) {
    d[0][j + 1] = inf;
    d[1][j + 1] = j;
  }
  std::map<char32_t, size_t> last_row;
  for (size_t i = 1; i <= n; ++i) {
    // The last column in this row where b matched the current character of a; 0 while there is
    // none.
    size_t db = 0;
    for (size_t j = 1; j <= m; ++j) {
      const size_t i1 = last_row.contains(b[j - 1]) ? last_row[b[j - 1]] : 0;
      // Taken before db can change, so j1 stays below j and the unsigned j - j1 - 1 cannot wrap.
      const size_t j1 = db;
      size_t cost = 1;
      if (a[i - 1] == b[j - 1]) {
        cost = 0;
        db = j;
      }
      // The last choice swaps two characters and pays for everything between them. For "ca" to
      // "abc" at i = 2, j = 3, both i1 and j1 are 1, giving 0 + 0 + 1 + 1 = 2, whereas osa() needs
      // 3.
      d[i + 1][j + 1] = std::min({d[i][j] + cost, d[i + 1][j] + 1, d[i][j + 1] + 1,
                                  d[i1][j1] + (i - i1 - 1) + 1 + (j - j1 - 1)});
    }
    // Recorded only after the row is finished, so i1 always names an earlier row and i - i1 - 1
    // stays at zero or above.
    last_row[a[i - 1]] = i;
  }
  return d[n + 1][m + 1];
}

// Scales a distance to 1.0 for equal and 0.0 for nothing in common. Two empty texts are handled
// first, as they would divide zero by zero. A distance of 3 over a longer length of 7 gives about
// 0.571.
double normalized(size_t distance, const Chars& a, const Chars& b) {
  if (a.empty() && b.empty()) return 1.0;
  return 1.0 - static_cast<double>(distance) / static_cast<double>(std::max(a.size(), b.size()));
}

double jaro(const Chars& a, const Chars& b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // Characters match only within this distance of each other. The test for zero matters because
  // for texts of length 1 the unsigned subtraction would wrap.
  const size_t reach = std::max(a.size(), b.size()) / 2 > 0 ? std::max(a.size(), b.size()) / 2 - 1 : 0;
  std::vector<bool> used(b.size(), false);
  std::vector<char32_t> ma;
  for (size_t i = 0; i < a.size(); ++i) {
    const size_t lo = i > reach ? i - reach : 0;
    const size_t hi = std::min(b.size(), i + reach + 1);
    for (size_t j = lo; j < hi; ++j)
      if (!used[j] && a[i] == b[j]) {
        // Each position of b may be matched once, so repeated characters are not counted twice.
        used[j] = true;
        ma.push_back(a[i]);
        break;
      }
  }
  const double m = static_cast<double>(ma.size());
  // Without a match the formula below would divide by zero.
  if (ma.empty()) return 0.0;
  size_t k = 0, out_of_order = 0;
  for (size_t j = 0; j < b.size(); ++j)
    if (used[j]) {
      // ma lists the matches in the order of a, and this walk visits the same matches in the order
      // of b. Both hold equally many, so k stays in range.
      if (b[j] != ma[k]) ++out_of_order;
      ++k;
    }
  // A swapped pair shows up as two differences, hence the half. "MARTHA" and "MARHTA" have 6
  // matches and 2 differences, so t is 1 and the result is (1 + 1 + 5/6) / 3, about 0.944.
  const double t = static_cast<double>(out_of_order) / 2.0;
  return (m / static_cast<double>(a.size()) + m / static_cast<double>(b.size()) + (m - t) / m) / 3.0;
}

double jaro_winkler(const Chars& a, const Chars& b) {
  const double j = jaro(a, b);
  // Only pairs that are already similar gain from a shared prefix, counted up to 4 characters.
  // "MARTHA" and "MARHTA" share 3 and rise from 0.944 to about 0.961.
  if (!(j > 0.7)) return j;
  size_t p = 0;
  while (p < 4 && p < a.size() && p < b.size() && a[p] == b[p]) ++p;
  return j + 0.1 * static_cast<double>(p) * (1.0 - j);
}

std::string without_space(std::string_view s) {
  std::string out;
  for (char32_t cp : text::code_points(s))
    if (!text::is_white_space(cp)) text::append_utf8(out, cp);
  return out;
}

double sorensen_dice(std::string_view x, std::string_view y) {
  const std::string a = without_space(x), b = without_space(y);
  // Also covers two texts that are empty or hold only white space.
  if (a == b) return 1.0;
  if (a.size() < 2 || b.size() < 2) return 0.0;
  const Chars ca = text::code_points(a), cb = text::code_points(b);
  // Counts pairs of neighbouring characters, because a pair may occur more than once.
  std::map<std::pair<char32_t, char32_t>, size_t> grams;
  for (size_t i = 0; i + 1 < ca.size(); ++i) ++grams[{ca[i], ca[i + 1]}];
  size_t shared = 0;
  for (size_t i = 0; i + 1 < cb.size(); ++i) {
    auto it = grams.find({cb[i], cb[i + 1]});
    if (it != grams.end() && it->second > 0) {
      // Uses up one occurrence per match, so the pair in "aa" is shared only once with the three
      // in "aaaa".
      --it->second;
      ++shared;
    }
  }
  return 2.0 * static_cast<double>(shared) / static_cast<double>(a.size() + b.size() - 2);
}

// Decodes both arguments so that the measures compare characters and not bytes.
template <class F>
EngineResult<Value> on_chars(Call& c, F&& f) {
  auto [a, b] = QLR_FNC_ARGS(arg::Str, arg::Str);
  return f(text::code_points(a), text::code_points(b));
}

// When the matcher gives no score the result is 0, not an error. string::similarity::fuzzy and
// string::similarity::smithwaterman both end here, so a change affects the two alike.
EngineResult<Value> fuzzy(Call& c) {
  auto [s, p] = QLR_FNC_ARGS(arg::Str, arg::Str);
  // Case is ignored: both sides are compared lowered.
  return Value(sql::fuzzy_matcher().score(text::to_lower(s), text::to_lower(p)).value_or(0));
}

const Route kStringMetricRoutes[] = {
    QLR_FNC_ROUTE("string::distance::damerau_levenshtein", {
      return on_chars(c, [](const Chars& a, const Chars& b) { return Value(static_cast<int64_t>(damerau(a, b))); });
    }),
    QLR_FNC_ROUTE("string::distance::hamming", {
      auto [x, y] = QLR_FNC_ARGS(arg::Str, arg::Str);
      const Chars a = text::code_points(x), b = text::code_points(y);
      if (a.size() != b.size()) return fail(body_error(c.builtin, "Strings must be of equal length."));
      int64_t n = 0;
      for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i] ? 1 : 0;
      return Value(n);
    }),
    QLR_FNC_ROUTE("string::distance::levenshtein", {
      return on_chars(c, [](const Chars& a, const Chars& b) { return Value(static_cast<int64_t>(levenshtein(a, b))); });
    }),
    QLR_FNC_ROUTE("string::distance::normalized_damerau_levenshtein", {
      return on_chars(c, [](const Chars& a, const Chars& b) { return Value(normalized(damerau(a, b), a, b)); });
    }),
    QLR_FNC_ROUTE("string::distance::normalized_levenshtein", {
      return on_chars(c, [](const Chars& a, const Chars& b) { return Value(normalized(levenshtein(a, b), a, b)); });
    }),
    QLR_FNC_ROUTE("string::distance::osa_distance", {
      return on_chars(c, [](const Chars& a, const Chars& b) { return Value(static_cast<int64_t>(osa(a, b))); });
    }),
    QLR_FNC_ROUTE("string::similarity::fuzzy", { return fuzzy(c); }),
    QLR_FNC_ROUTE("string::similarity::jaro", {
      return on_chars(c, [](const Chars& a, const Chars& b) { return Value(jaro(a, b)); });
    }),
    QLR_FNC_ROUTE("string::similarity::jaro_winkler", {
      return on_chars(c, [](const Chars& a, const Chars& b) { return Value(jaro_winkler(a, b)); });
    }),
    QLR_FNC_ROUTE("string::similarity::smithwaterman", { return fuzzy(c); }),
    QLR_FNC_ROUTE("string::similarity::sorensen_dice", {
      auto [a, b] = QLR_FNC_ARGS(arg::Str, arg::Str);
      return Value(sorensen_dice(a, b));
    }),
};

}  // namespace

std::span<const Route> string_metric_routes() { return kStringMetricRoutes; }

}  // namespace qlr::engine::fnc
