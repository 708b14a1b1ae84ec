// Sorting is a merge sort written here rather than std::sort: the value
// order is partial and a comparison need not be transitive, and the
// standard sorts may read out of bounds under such a comparator. A merge
// only ever reads inside its two runs, so any answers give a permutation.
#include "engine/fnc/array_sort.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <compare>
#include <functional>
#include <string>
#include <utility>

#include "engine/fnc/args.h"

namespace qlr::engine::fnc::array {

namespace {

using sql::Array;
using sql::Value;

// Stable; insertion sort for short runs, then merges through one buffer.
template <class T, class Less>
void merge_sort(std::vector<T>& v, Less less) {
  const size_t n = v.size();
  constexpr size_t kRun = 16;
  for (size_t lo = 0; lo < n; lo += kRun) {
    const size_t hi = std::min(n, lo + kRun);
    for (size_t i = lo + 1; i < hi; ++i) {
      for (size_t j = i; j > lo && less(v[j], v[j - 1]); --j) std::swap(v[j], v[j - 1]);
    }
  }
  if (n <= kRun) return;
  std::vector<T> buf(n);
  for (size_t width = kRun; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = std::min(n, lo + width);
      const size_t hi = std::min(n, lo + 2 * width);
      size_t i = lo, j = mid, k = lo;
      // Take from the right run only when it is strictly smaller: stable.
      while (i < mid && j < hi) buf[k++] = less(v[j], v[i]) ? std::move(v[j++]) : std::move(v[i++]);
      while (i < mid) buf[k++] = std::move(v[i++]);
      while (j < hi) buf[k++] = std::move(v[j++]);
    }
    std::swap(v, buf);
  }
}

bool value_less(const Value& a, const Value& b) {
  auto o = a.partial_cmp(b);
  return o && *o == std::strong_ordering::less;
}

// Direction: false or exactly "desc" sort descending; anything else ascends.
bool is_descending(const std::optional<Value>& order) {
  if (!order) return false;
  if (order->is_bool()) return !order->as_bool();
  if (order->is_strand()) return order->as_text() == "desc";
  return false;
}

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    i += U16_LENGTH(c);
  }
  return out;
}

bool is_unicode_alnum(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
         u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool is_alnum(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return is_unicode_alnum(c);
}

bool is_ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

// Non-ASCII letters and digits map to the ASCII base of their canonical
// decomposition ("é" to "e"); characters without one are kept.
char32_t ascii_base(char32_t c) {
  UErrorCode status = U_ZERO_ERROR;
  static const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (nfd == nullptr) return c;
  icu::UnicodeString d;
  status = U_ZERO_ERROR;
  if (!nfd->getDecomposition(static_cast<UChar32>(c), d) || d.isEmpty()) return c;
  const UChar32 base = d.char32At(0);
  if (base >= 0x80) return c;
  return (base >= 'A' && base <= 'Z') ? static_cast<char32_t>(base + 32) : static_cast<char32_t>(base);
}

std::u32string fold(std::string_view text) {
  std::u32string out;
  for (char32_t c : decode_utf8(text)) {
    if (c < 0x80) {
      out.push_back((c >= 'A' && c <= 'Z') ? c + 32 : c);
    } else if (c >= 0x300 && c <= 0x36F) {
      // Combining diacritical marks are dropped.
    } else if (is_unicode_alnum(c)) {
      out.push_back(ascii_base(c));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Compares the digit runs that start at i and j; advances both past them.
std::strong_ordering compare_digit_runs(const std::u32string& a, size_t& i, const std::u32string& b, size_t& j) {
  size_t ei = i, ej = j;
  while (ei < a.size() && is_ascii_digit(a[ei])) ++ei;
  while (ej < b.size() && is_ascii_digit(b[ej])) ++ej;
  const size_t la = ei - i, lb = ej - j;
  std::strong_ordering o = la <=> lb;
  for (size_t k = 0; o == 0 && k < la; ++k) o = a[i + k] <=> b[j + k];
  i = ei;
  j = ej;
  return o;
}

// The lexical walk over folded characters; `natural` compares digit runs.
std::strong_ordering lexical_cmp(std::string_view x, std::string_view y, bool natural) {
  const std::u32string a = fold(x), b = fold(y);
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (natural && is_ascii_digit(a[i]) && is_ascii_digit(b[j])) {
      const auto o = compare_digit_runs(a, i, b, j);
      if (o != 0) return o;
      continue;
    }
    if (a[i] != b[j]) {
      const bool aa = is_alnum(a[i]), ba = is_alnum(b[j]);
      if (aa != ba) return aa ? std::strong_ordering::greater : std::strong_ordering::less;
      return a[i] <=> b[j];
    }
    ++i;
    ++j;
  }
  if (i < a.size()) return std::strong_ordering::greater;
  if (j < b.size()) return std::strong_ordering::less;
  // Folded equal: the original bytes decide, so only identical texts tie.
  return x.compare(y) <=> 0;
}

std::strong_ordering natural_cmp(std::string_view x, std::string_view y) {
  const std::u32string a = decode_utf8(x), b = decode_utf8(y);
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_ascii_digit(a[i]) && is_ascii_digit(b[j])) {
      const auto o = compare_digit_runs(a, i, b, j);
      if (o != 0) return o;
      continue;
    }
    if (a[i] != b[j]) return a[i] <=> b[j];
    ++i;
    ++j;
  }
  if (i < a.size()) return std::strong_ordering::greater;
  if (j < b.size()) return std::strong_ordering::less;
  return std::strong_ordering::equal;
}

using TextCmp = std::strong_ordering (*)(std::string_view, std::string_view);

std::strong_ordering lexical(std::string_view a, std::string_view b) { return lexical_cmp(a, b, false); }
std::strong_ordering natural_lexical(std::string_view a, std::string_view b) { return lexical_cmp(a, b, true); }

EngineResult<Value> sort_with(std::string_view name, std::vector<Value> args, TextCmp text) {
  auto [a, order] = QLR_TRY((from_args_opt<1, arg::Arr, arg::Any>(name, std::move(args))));
  const bool desc = is_descending(order);
  auto cmp_less = [text](const Value& x, const Value& y) {
    if (text != nullptr && x.is_strand() && y.is_strand()) return text(x.as_text(), y.as_text()) < 0;
    return value_less(x, y);
  };
  if (desc) merge_sort(a, [&](const Value& x, const Value& y) { return cmp_less(y, x); });
  else merge_sort(a, cmp_less);
  return Value(std::move(a));
}

}  // namespace

EngineResult<Value> sort(std::string_view name, std::vector<Value> args) {
  return sort_with(name, std::move(args), nullptr);
}
EngineResult<Value> sort_lexical(std::string_view name, std::vector<Value> args) {
  return sort_with(name, std::move(args), lexical);
}
EngineResult<Value> sort_natural(std::string_view name, std::vector<Value> args) {
  return sort_with(name, std::move(args), natural_cmp);
}
EngineResult<Value> sort_natural_lexical(std::string_view name, std::vector<Value> args) {
  return sort_with(name, std::move(args), natural_lexical);
}

EngineResult<Value> sort_asc(std::string_view name, std::vector<Value> args) {
  auto [a] = QLR_TRY((from_args<arg::Arr>(name, std::move(args))));
  merge_sort(a, value_less);
  return Value(std::move(a));
}

EngineResult<Value> sort_desc(std::string_view name, std::vector<Value> args) {
  auto [a] = QLR_TRY((from_args<arg::Arr>(name, std::move(args))));
  merge_sort(a, [](const Value& x, const Value& y) { return value_less(y, x); });
  return Value(std::move(a));
}

}  // namespace qlr::engine::fnc::array
