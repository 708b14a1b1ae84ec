// The string::semver family over strictly parsed semantic versions.
#include "engine/fnc/semver.h"

#include <cctype>

#include "engine/fnc/body_util.h"

namespace qlr::engine::fnc {

namespace semver {

namespace {

// Empty text counts as not numeric, and number() relies on this to refuse a missing part such as
// the middle of "1..3". The cast to unsigned char matters because isdigit is undefined for
// negative char values.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Reads one of the three core parts. "0" passes but "01" does not, and signs or blanks fail the
// digit test. A value beyond 64 bits is refused instead of wrapping: 18446744073709551616 fails on
// its last digit, when 6 is added to 18446744073709551610.
std::optional<uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  for (char c : s)
    if (__builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, static_cast<uint64_t>(c - '0'), &v))
      return std::nullopt;
  return v;
}

// Splits a dotted list and refuses the whole list if one identifier is bad. An empty identifier is
// an error, so "1.0.0-", "1.0.0+" and "1.0.0-a..b" all fail to parse.
std::optional<std::vector<std::string>> identifiers(std::string_view s, bool numeric_rule) {
  std::vector<std::string> out;
  size_t start = 0;
  // The index runs one past the last character, so the end of the text closes the final identifier
  // just as a dot would.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.') {
      std::string_view id = s.substr(start, i - start);
      if (id.empty()) return std::nullopt;
      for (char c : id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return std::nullopt;
      // With numeric_rule set, "0" and "01a" pass but "01" is refused. Build metadata is read
      // without the rule, so "1.0.0+001" is accepted.
      if (numeric_rule && all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
      out.emplace_back(id);
      start = i + 1;
    }
  }
  return out;
}

// Compares instead of subtracting, because an unsigned difference would wrap and lose its sign.
int cmp_u64(uint64_t a, uint64_t b) { return a < b ? -1 : a > b ? 1 : 0; }

// Orders two identifiers: numbers by value, text by bytes, and a number below text.
int cmp_identifier(const std::string& a, const std::string& b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Where there are no leading zeros, as parse ensures for the pre-release list, more digits
    // means a larger number. "9" thus sorts before "10" without a conversion that long identifiers
    // could overflow.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (na != nb) return na ? -1 : 1;
  // std::string::compare promises only a sign, so the result is reduced to -1, 0 or 1.
  const int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// The first differing pair decides. If one list is a prefix of the other, the longer one ranks
// higher: alpha comes before alpha.1.
int cmp_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (int c = cmp_identifier(a[i], b[i])) return c;
  return cmp_u64(a.size(), b.size());
}

std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) out += (i ? "." : "") + ids[i];
  return out;
}

}  // namespace

// Cuts the text from the back: build metadata first, then the pre-release, and what remains must
// be the three numbers.
std::optional<Version> parse(std::string_view text) {
  Version v;
  std::string_view core = text;
  // The build must come off before the search for a dash, because build identifiers may hold
  // dashes: "1.0.0+a-b" has no pre-release.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    auto b = identifiers(core.substr(plus + 1), false);
    if (!b) return std::nullopt;
    v.build = std::move(*b);
    core = core.substr(0, plus);
  }
  // Only the first dash separates, so "1.0.0-x-y" has the single pre-release identifier "x-y".
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    auto p = identifiers(core.substr(dash + 1), true);
    if (!p) return std::nullopt;
    v.pre = std::move(*p);
    core = core.substr(0, dash);
  }
  const size_t d1 = core.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  const size_t d2 = core.find('.', d1 + 1);
  if (d2 == std::string_view::npos || core.find('.', d2 + 1) != std::string_view::npos) return std::nullopt;
  auto a = number(core.substr(0, d1));
  auto b = number(core.substr(d1 + 1, d2 - d1 - 1));
  auto c = number(core.substr(d2 + 1));
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  return v;
}

// Undoes parse: identifiers are kept as text and numbers carry no leading zeros, so a parsed
// version prints back as it was written.
std::string Version::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) out += "-" + join(pre);
  if (!build.empty()) out += "+" + join(build);
  return out;
}

int compare(const Version& a, const Version& b) {
  if (int c = cmp_u64(a.major, b.major)) return c;
  if (int c = cmp_u64(a.minor, b.minor)) return c;
  if (int c = cmp_u64(a.patch, b.patch)) return c;
  // A version without pre-release ranks above one with.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  // Here the pre-release lists are either both empty, which compares equal, or both filled.
  if (int c = cmp_lists(a.pre, b.pre)) return c;
  return cmp_lists(a.build, b.build);
}

}  // namespace semver

namespace {

using sql::Value;

// Turns a failed parse into an error raised under the calling function's name.
Result<semver::Version, EngineError> version_of(std::string_view name, std::string_view text) {
  auto v = semver::parse(text);
  if (!v) return fail(body_error(name, "Invalid semantic version"));
  return std::move(*v);
}

template <class F>
EngineResult<Value> read_part(Call& c, F&& part) {
  const std::string s = QLR_FNC_ARG1(arg::Str);
  const auto v = QLR_TRY(version_of(c.builtin, s));
  return Value(static_cast<int64_t>(part(v)));
}

// Parses, lets the callback change the version in place, and prints it again. Pre-release and
// build are carried through: string::semver::inc::patch turns 1.2.3-rc.1 into 1.2.4-rc.1.
template <class F>
EngineResult<Value> edit(Call& c, F&& change) {
  const std::string s = QLR_FNC_ARG1(arg::Str);
  auto v = QLR_TRY(version_of(c.builtin, s));
  change(v);
  return Value::strand(v.to_string());
}

// Replaces one part and leaves the lower ones alone, unlike the inc routes: setting the minor part
// of 1.2.3 to 7 gives 1.7.3.
template <class F>
EngineResult<Value> set_part(Call& c, F&& change) {
  auto [s, n] = QLR_FNC_ARGS(arg::Str, arg::U64);
  auto v = QLR_TRY(version_of(c.builtin, s));
  change(v, n);
  return Value::strand(v.to_string());
}

// A part at its largest value stays there: it cannot grow further.
void inc(uint64_t& x) {
  if (x != UINT64_MAX) ++x;
}

const Route kSemverRoutes[] = {
    QLR_FNC_ROUTE("string::semver::compare", {
      auto [a, b] = QLR_FNC_ARGS(arg::Str, arg::Str);
      auto l = semver::parse(a);
      if (!l) return fail(body_error(c.builtin, "Invalid semantic version string for left argument"));
      auto r = semver::parse(b);
      if (!r) return fail(body_error(c.builtin, "Invalid semantic version string for right argument"));
      return Value(semver::compare(*l, *r));
    }),
    QLR_FNC_ROUTE("string::semver::major", { return read_part(c, [](const semver::Version& v) { return v.major; }); }),
    QLR_FNC_ROUTE("string::semver::minor", { return read_part(c, [](const semver::Version& v) { return v.minor; }); }),
    QLR_FNC_ROUTE("string::semver::patch", { return read_part(c, [](const semver::Version& v) { return v.patch; }); }),
    QLR_FNC_ROUTE("string::semver::inc::major", {
      return edit(c, [](semver::Version& v) {
        // Raising a part resets those below it, so 1.4.2 becomes 2.0.0.
        inc(v.major);
        v.minor = 0;
        v.patch = 0;
      });
    }),
    QLR_FNC_ROUTE("string::semver::inc::minor", {
      return edit(c, [](semver::Version& v) {
        inc(v.minor);
        v.patch = 0;
      });
    }),
    QLR_FNC_ROUTE("string::semver::inc::patch", { return edit(c, [](semver::Version& v) { inc(v.patch); }); }),
    QLR_FNC_ROUTE("string::semver::set::major", { return set_part(c, [](semver::Version& v, uint64_t n) { v.major = n; }); }),
    QLR_FNC_ROUTE("string::semver::set::minor", { return set_part(c, [](semver::Version& v, uint64_t n) { v.minor = n; }); }),
    QLR_FNC_ROUTE("string::semver::set::patch", { return set_part(c, [](semver::Version& v, uint64_t n) { v.patch = n; }); }),
};

}  // namespace

// The span refers to a table with static storage, so it stays valid after the call.
std::span<const Route> semver_routes() { return kSemverRoutes; }

}  // namespace qlr::engine::fnc
