#include "engine/sql/stored/stored_object_fields.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <type_traits>

#include "engine/sql/stored/stored_field_bytes.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/stored/stored_variants.h"
#include "engine/sql/value/stored_utf8.h"
#include "engine/sql/value/thing.h"

namespace qlr::engine::sql {

// Out of line: the steps that call it are inlined everywhere.
[[gnu::noinline]] bool well_formed_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    if (n - i >= 8) {
      uint64_t w = 0;
      std::memcpy(&w, p + i, 8);
      const uint64_t high = w & 0x8080808080808080ull;
      if (high == 0) {
        i += 8;
        continue;
      }
      // Straight to the word's first byte above ASCII.
      if constexpr (std::endian::native == std::endian::little) {
        i += static_cast<size_t>(std::countr_zero(high)) >> 3;
      } else {
        while (p[i] < 0x80) ++i;
      }
    } else if (p[i] < 0x80) {
      ++i;
      continue;
    }
    // Two-byte characters (most accents) first: any continuation byte does.
    if (p[i] >= 0xC2 && p[i] <= 0xDF) {
      if (n - i < 2 || (p[i + 1] & 0xC0) != 0x80) return false;
      i += 2;
      continue;
    }
    const Utf8Lead lead = utf8_lead(p[i]);
    const size_t width = lead.width;
    if (width == 0 || n - i < width || p[i + 1] < lead.lo || p[i + 1] > lead.hi) return false;
    for (size_t k = 2; k < width; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
    }
    i += width;
  }
  return true;
}

namespace {

// The bytes of a stored varint from its first byte: one below 251, then
// 2, 4 or 8 more; 0 for a first byte no varint starts with.
[[gnu::always_inline]] inline size_t varint_len(uint8_t first) {
  return first < 251 ? 1 : first == 251 ? 3 : first == 252 ? 5 : first == 253 ? 9 : 0;
}

// Each step reads exactly what the full reader reads and checks what it
// checks (revisions, variant indexes, counts, UTF-8), only without building.
bool skip_revision_one(Source& in, std::string_view type) { return read_revision(in, type, 1, 1).has_value(); }

// Whether every byte of `t` is ASCII, a word at a time; a short text is
// read as two words that overlap, one of one to three bytes as its first,
// middle and last byte, which between them are all of it.
[[gnu::always_inline]] inline bool ascii(std::string_view t) {
  constexpr uint64_t kHigh8 = 0x8080808080808080ull;
  constexpr uint32_t kHigh4 = 0x80808080u;
  const char* p = t.data();
  const size_t n = t.size();
  if (n >= 8) {
    uint64_t w = 0;
    uint64_t acc = 0;
    for (size_t i = 0; i + 8 <= n; i += 8) {
      std::memcpy(&w, p + i, 8);
      acc |= w;
    }
    std::memcpy(&w, p + n - 8, 8);
    return ((acc | w) & kHigh8) == 0;
  }
  if (n >= 4) {
    uint32_t a = 0;
    uint32_t b = 0;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + n - 4, 4);
    return ((a | b) & kHigh4) == 0;
  }
  if (n == 0) return true;
  const auto* u = reinterpret_cast<const uint8_t*>(p);
  return ((u[0] | u[n >> 1] | u[n - 1]) & 0x80) == 0;
}

// Valid UTF-8, as check_utf8 decides; ASCII texts (keys, tags, most
// words) are decided here without the call. A long text is checked from
// its first word holding a byte above ASCII: the ASCII bytes before it end
// their characters, so the rest alone decides.
[[gnu::always_inline]] inline bool valid_text(std::string_view t) {
  if (t.size() <= 64) return ascii(t) || well_formed_utf8(t);
  size_t i = 0;
  for (; i + 8 <= t.size(); i += 8) {
    uint64_t w = 0;
    std::memcpy(&w, t.data() + i, 8);
    if ((w & 0x8080808080808080ull) != 0) break;
  }
  return well_formed_utf8(t.substr(i));
}

// A text checked as read_text checks it, left where it lies.
std::optional<std::string_view> text_view(Source& in) {
  auto n = varint_read_u64(in);
  if (!n || *n > in.remaining()) return std::nullopt;
  auto b = in.take(static_cast<size_t>(*n));
  if (!b || !valid_text(*b)) return std::nullopt;
  return *b;
}

bool skip_text(Source& in) { return text_view(in).has_value(); }

// What a step admits. AnyData: whatever the full reader reads. PlainData:
// only plain data, which SELECT * hands out as stored (no stored syntax,
// record ids of number, text or uuid ids), in containers whose entries lie
// at most `levels` below the top; anything else is given up.
struct AnyData {
  static constexpr bool kPlain = false;
  [[nodiscard]] static constexpr bool admits(uint32_t) { return true; }
};
struct PlainData {
  static constexpr bool kPlain = true;
  uint32_t levels;
  [[nodiscard]] bool admits(uint32_t level) const { return level <= levels; }
};

template <class Rule>
bool skip_value(Source& in, const Rule& rule, uint32_t level);

// A record id: its table, then its id (numbers and texts stepped over, the
// other id kinds read and dropped).
template <class Rule>
bool skip_thing(Source& in) {
  if (!skip_revision_one(in, "Thing") || !skip_text(in)) return false;
  const Source at = in;
  auto rev = read_revision(in, "Id", 1, 2);
  if (!rev) return false;
  auto index = read_variant(in, "Id", *rev, *rev == 2 ? kIdKinds : kIdKinds - 1);
  if (!index) return false;
  if (*rev == 1 && *index >= static_cast<uint32_t>(Id::Kind::Uuid)) ++*index;
  switch (static_cast<Id::Kind>(*index)) {
    case Id::Kind::Number: return read_i64(in).has_value();
    case Id::Kind::String: return skip_text(in);
    default:
      // Array, object, range and generated ids compute.
      if constexpr (Rule::kPlain) {
        if (static_cast<Id::Kind>(*index) != Id::Kind::Uuid) return false;
      }
      in = at;
      return Stored<Id>::read(in).has_value();
  }
}

size_t nested_size(std::string_view b);

// How many of the next `most` values in `b` are stored floats (twelve bytes
// each: a revision of 1 or 2, the Number variant, its revision 1, the Float
// variant, eight bytes), as scalar_size would measure them one by one.
size_t float_run(std::string_view b, size_t most) {
  const auto* p = reinterpret_cast<const uint8_t*>(b.data());
  const size_t fit = std::min(most, b.size() / 12);
  size_t i = 0;
  // A float's four head bytes read as one word, four floats a step; the
  // bytewise loop below finishes the run.
  constexpr uint8_t kNumber = static_cast<uint8_t>(ValueKind::Number);
  constexpr uint32_t kOne = std::bit_cast<uint32_t>(std::array<uint8_t, 4>{1, kNumber, 1, 1});
  constexpr uint32_t kTwo = std::bit_cast<uint32_t>(std::array<uint8_t, 4>{2, kNumber, 1, 1});
  // 0 for a float's head, 1 as well where the two heads are one apart
  // (little-endian words), above 1 for any other.
  const auto head = [](const uint8_t* q) -> uint32_t {
    uint32_t w;
    std::memcpy(&w, q, 4);
    if constexpr (kTwo == kOne + 1) {
      return w - kOne;
    } else {
      return w == kOne || w == kTwo ? 0 : 2;
    }
  };
  for (; i + 4 <= fit; i += 4, p += 48) {
    if ((head(p) | head(p + 12) | head(p + 24) | head(p + 36)) > 1) break;
  }
  for (; i < fit; ++i, p += 12) {
    if ((p[0] != 1 && p[0] != 2) || p[1] != static_cast<uint8_t>(ValueKind::Number) || p[2] != 1 || p[3] != 1) break;
  }
  return i;
}

// The entries of an object or an array at `level` below the top.
template <class Rule>
bool skip_entries(Source& in, bool object, const Rule& rule, uint32_t level) {
  if (!skip_revision_one(in, object ? "Object" : "Array")) return false;
  auto n = read_count(in, object ? 3 : 2);
  if (!n) return false;
  if (*n != 0 && !rule.admits(level + 1)) return false;
  // Where the depth limit admits the entries, scalars are stepped over
  // straight from their bytes (an embedding's numbers, one by one).
  const bool admitted = in.enter();
  in.leave();
  for (size_t i = 0; i < *n; ++i) {
    if (object && !skip_text(in)) return false;
    if (!object && admitted) {
      if (const size_t run = float_run(in.rest(), *n - i); run != 0) {
        in.skip(run * 12);
        i += run - 1;
        continue;
      }
    }
    if (const size_t s = admitted ? nested_size(in.rest()) : 0; s != 0) {
      (void)in.take(s);
      continue;
    }
    if (!skip_value(in, rule, level + 1)) return false;
  }
  return true;
}

template <class Rule>
bool skip_value(Source& in, const Rule& rule, uint32_t level) {
  const Source at = in;
  if (!in.enter()) return false;
  auto rev = read_revision(in, "Value", 1, 2);
  if (!rev) return false;
  auto index = read_variant(in, "Value", *rev, kValueKindCount);
  if (!index) return false;
  bool ok = true;
  switch (static_cast<ValueKind>(*index)) {
    case ValueKind::None:
    case ValueKind::Null: break;
    case ValueKind::Bool: ok = read_bool(in).has_value(); break;
    case ValueKind::Number: ok = Stored<Number>::read(in).has_value(); break;
    case ValueKind::Duration: ok = Stored<Duration>::read(in).has_value(); break;
    case ValueKind::Datetime: ok = Stored<Datetime>::read(in).has_value(); break;
    case ValueKind::Strand: ok = skip_revision_one(in, "Strand") && skip_text(in); break;
    case ValueKind::Array: ok = skip_entries(in, false, rule, level); break;
    case ValueKind::Object: ok = skip_entries(in, true, rule, level); break;
    case ValueKind::Thing: ok = skip_thing<Rule>(in); break;
    default:
      // Stored syntax computes; revision 1 kept an id range under Range.
      if constexpr (Rule::kPlain) {
        const auto kind = static_cast<ValueKind>(*index);
        if (kind != ValueKind::Uuid && kind != ValueKind::Geometry && kind != ValueKind::Bytes) return false;
      }
      // The other kinds are read and dropped, from the value's first byte
      // and at the caller's depth.
      in = at;
      return Stored<Value>::read(in).has_value();
  }
  in.leave();
  return ok;
}

// The byte length of a stored None, Null, Bool, Int, Float or short Strand
// at the front of `b`, read straight from the bytes with every check the
// steps above make; 0 for anything else (the steps then decide). Only for
// values at a nesting level the depth limit admits.
[[gnu::always_inline]] inline size_t scalar_size(std::string_view b) {
  const auto* p = reinterpret_cast<const uint8_t*>(b.data());
  const size_t n = b.size();
  // Revision 1 or 2 and a one-byte variant index; the first five variants
  // mean the same at both revisions.
  if (n < 2 || (p[0] != 1 && p[0] != 2)) return 0;
  switch (static_cast<ValueKind>(p[1])) {
    case ValueKind::None:
    case ValueKind::Null: return 2;
    case ValueKind::Bool: return n >= 3 && p[2] <= 1 ? 3 : 0;
    case ValueKind::Number: {
      if (n < 4 || p[2] != 1) return 0;
      if (p[3] == 1) return n >= 12 ? 12 : 0;  // Float: eight bytes
      if (p[3] != 0 || n < 5) return 0;        // Int: a varint
      const size_t v = varint_len(p[4]);
      const size_t len = v == 0 ? 0 : 4 + v;
      return len <= n ? len : 0;
    }
    case ValueKind::Strand: {
      if (n < 4 || p[2] != 1 || p[3] >= 251 || n - 4 < p[3]) return 0;
      return valid_text(std::string_view(b.data() + 4, p[3])) ? 4 + size_t{p[3]} : 0;
    }
    default: return 0;
  }
}

// The byte length of a stored record id whose id is a number or a short
// text, at the front of `b`, with every check skip_thing makes; 0 for
// anything else (skip_thing then decides).
[[gnu::always_inline]] inline size_t thing_size(std::string_view b) {
  const auto* p = reinterpret_cast<const uint8_t*>(b.data());
  const size_t n = b.size();
  // Value revision, the Thing variant, the Thing revision, then the table.
  if (n < 4 || (p[0] != 1 && p[0] != 2) || p[1] != static_cast<uint8_t>(ValueKind::Thing) || p[2] != 1) return 0;
  size_t i = 4;
  const size_t tb = p[3];
  if (tb >= 251 || n - i < tb || !valid_text(std::string_view(b.data() + i, tb))) return 0;
  i += tb;
  // The Id revision and variant: Number and String mean the same at both.
  if (n - i < 3 || (p[i] != 1 && p[i] != 2)) return 0;
  const uint8_t kind = p[i + 1];
  i += 2;
  if (kind == static_cast<uint8_t>(Id::Kind::Number)) {
    const uint8_t v = p[i];
    const size_t len = varint_len(v);
    return len != 0 && n - i >= len ? i + len : 0;
  }
  if (kind != static_cast<uint8_t>(Id::Kind::String)) return 0;
  const size_t len = p[i];
  ++i;
  if (len >= 251 || n - i < len || !valid_text(std::string_view(b.data() + i, len))) return 0;
  return i + len;
}

// The byte length of a stored Strand whose length takes two or four bytes,
// at the front of `b`, with every check the steps make; 0 for anything
// else.
inline size_t long_strand_size(std::string_view b) {
  const auto* p = reinterpret_cast<const uint8_t*>(b.data());
  const size_t n = b.size();
  if (n < 6 || (p[0] != 1 && p[0] != 2) || p[1] != static_cast<uint8_t>(ValueKind::Strand) || p[2] != 1) return 0;
  size_t width = 0;
  if (p[3] == 251) width = 2;
  else if (p[3] == 252) width = 4;
  else return 0;
  if (n - 4 < width) return 0;
  uint64_t len = 0;
  for (size_t i = width; i-- > 0;) len = (len << 8) | p[4 + i];
  const size_t head = 4 + width;
  if (len > n - head || !valid_text(std::string_view(b.data() + head, static_cast<size_t>(len)))) return 0;
  return head + static_cast<size_t>(len);
}

// What a skipped field's value measures without being classified step by
// step: a scalar or a plain record id; 0 leaves it to skip_value.
[[gnu::always_inline]] inline size_t skipped_size(std::string_view b) {
  if (const size_t s = scalar_size(b)) return s;
  if (const size_t s = thing_size(b)) return s;
  return long_strand_size(b);
}

// The little-endian word of sizeof(Word) bytes at `p`.
template <class Word>
[[gnu::always_inline]] inline uint64_t le_word(const uint8_t* p) {
  Word w;
  std::memcpy(&w, p, sizeof(Word));
  return static_cast<uint64_t>(w);
}

// A zigzag varint of `len` bytes at `p`: one byte, or a length byte and
// the value bytes little-endian to p[len - 1]; those of the writer's
// widths (2, 4 or 8) are read as one word.
[[gnu::always_inline]] inline int64_t zigzag(const uint8_t* p, size_t len) {
  uint64_t u = p[0];
  if (len > 1) {
    if constexpr (std::endian::native == std::endian::little) {
      if (len == 3) return unzigzag(le_word<uint16_t>(p + 1));
      if (len == 5) return unzigzag(le_word<uint32_t>(p + 1));
      if (len == 9) return unzigzag(le_word<uint64_t>(p + 1));
    }
    u = 0;
    for (size_t k = len - 1; k >= 1; --k) u = (u << 8) | p[k];
  }
  return unzigzag(u);
}

// The record id thing_size measured (`b` is exactly its bytes), built as
// Stored<Thing>::read builds it, in the value's own box.
Value thing_value(std::string_view b) {
  const auto* p = reinterpret_cast<const uint8_t*>(b.data());
  const size_t tb = p[3];
  const size_t i = 4 + tb + 2;
  const std::string_view table(b.data() + 4, tb);
  if (p[4 + tb + 1] == static_cast<uint8_t>(Id::Kind::String)) {
    return Value::thing(table, std::string_view(b.data() + i + 1, p[i]));
  }
  return Value::thing(table, zigzag(p + i, b.size() - i));
}

// skipped_size for entries nested in a skipped value.
size_t nested_size(std::string_view b) { return skipped_size(b); }

// The deepest nesting plain_container_size follows: deeper containers are
// left to the steps, and every depth it does follow is far inside the
// reader's own limit.
constexpr uint32_t kMeasuredNesting = 8;

// The byte length of a stored array or object at the front of `b`, taken
// at `level` as skip_value takes it, whose count and keys take one byte
// each and whose entries skipped_size measures or are such containers,
// with every check skip_value makes under `rule`; 0 for anything else (the
// steps then decide). A node's rights and scope are such containers.
size_t plain_container_size(std::string_view b, const PlainData& rule, uint32_t level, uint32_t nesting = 0) {
  const auto* p = reinterpret_cast<const uint8_t*>(b.data());
  const size_t n = b.size();
  if (nesting >= kMeasuredNesting || n < 4 || (p[0] != 1 && p[0] != 2) || p[2] != 1) return 0;
  const bool object = p[1] == static_cast<uint8_t>(ValueKind::Object);
  if (!object && p[1] != static_cast<uint8_t>(ValueKind::Array)) return 0;
  const size_t count = p[3];
  if (count >= 251 || count > (n - 4) / (object ? 3 : 2)) return 0;
  if (count != 0 && !rule.admits(level + 1)) return 0;
  size_t i = 4;
  for (size_t e = 0; e < count; ++e) {
    if (object) {
      if (i >= n) return 0;
      const size_t len = p[i];
      if (len >= 251 || n - i - 1 < len || !valid_text(std::string_view(b.data() + i + 1, len))) return 0;
      i += 1 + len;
    }
    const std::string_view rest = b.substr(i);
    size_t s = skipped_size(rest);
    if (s == 0) s = plain_container_size(rest, rule, level + 1, nesting + 1);
    if (s == 0) return 0;
    i += s;
  }
  return i;
}

// The number of a stored Int or Float that scalar_size measured.
[[gnu::always_inline]] inline Number scalar_number(std::string_view b) {
  const auto* p = reinterpret_cast<const uint8_t*>(b.data());
  if (p[3] == 1) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[4 + i];
    return Number::stored_float(std::bit_cast<double>(bits));
  }
  return Number(static_cast<long long>(zigzag(p + 4, b.size() - 4)));
}

// The value scalar_size measured (`b` is exactly its bytes), built as the
// full reader builds it.
Value scalar_value(std::string_view b) {
  const auto* p = reinterpret_cast<const uint8_t*>(b.data());
  switch (static_cast<ValueKind>(p[1])) {
    case ValueKind::None: return Value();
    case ValueKind::Null: return Value::null();
    case ValueKind::Bool: return Value(p[2] == 1);
    case ValueKind::Number: return Value(scalar_number(b));
    default: return Value::strand(std::string(b.data() + 4, b.size() - 4));
  }
}

// scalar_value into `dst`, reusing its text storage, and a number written
// over the number `dst` holds, where a new value would be built, moved in
// and the old one destroyed.
[[gnu::always_inline]] inline void assign_scalar(Value& dst, std::string_view b) {
  static_assert(std::is_trivially_copy_assignable_v<Number> && std::is_trivially_destructible_v<Number>);
  if (static_cast<ValueKind>(static_cast<uint8_t>(b[1])) == ValueKind::Number && dst.is_number()) {
    // The slot is the caller's own value; only the accessor is const.
    const_cast<Number&>(dst.as_number()) = scalar_number(b);
    return;
  }
  if (static_cast<ValueKind>(static_cast<uint8_t>(b[1])) == ValueKind::Strand && dst.is_strand()) {
    std::string& text = dst.as_text_mut();
    const size_t n = b.size() - 4;
    if (text.size() == n) {
      std::memcpy(text.data(), b.data() + 4, n);
    } else {
      text.assign(b.data() + 4, n);
    }
    return;
  }
  dst = scalar_value(b);
}

// Text order, byte by byte as unsigned values.
[[gnu::always_inline]] inline bool text_less(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<uint8_t>(a[i]) < static_cast<uint8_t>(b[i]);
  }
  return a.size() < b.size();
}

// The names a read keeps, with the first bytes they start with: most keys
// start with none of them and are told apart by one bit. The short names
// are compared byte by byte rather than through a library call.
void first_bytes(std::span<const std::string> names, uint64_t (&first)[4]) {
  for (const std::string& n : names) {
    const uint8_t b = n.empty() ? 0 : static_cast<uint8_t>(n[0]);
    first[b >> 6] |= uint64_t{1} << (b & 63);
  }
}

class Wanted {
 public:
  explicit Wanted(std::span<const std::string> names) : names_(names) { first_bytes(names, first_); }
  // With the first bytes first_bytes found for `names`.
  Wanted(std::span<const std::string> names, const uint64_t (&first)[4]) : names_(names) {
    std::memcpy(first_, first, sizeof first_);
  }
  [[nodiscard]] size_t size() const { return names_.size(); }
  [[gnu::always_inline]] bool operator()(std::string_view k) const {
    const uint8_t b = k.empty() ? 0 : static_cast<uint8_t>(k[0]);
    if ((first_[b >> 6] & (uint64_t{1} << (b & 63))) == 0) return false;
    for (const std::string& n : names_) {
      if (n.size() == k.size() && same_bytes(n.data(), k.data(), k.size())) return true;
    }
    return false;
  }

 private:
  std::span<const std::string> names_;
  uint64_t first_[4] = {0, 0, 0, 0};
};

// A key of a one-byte length at the front of `b`, valid text, as
// text_view would read it: its text in `k` (it takes 1 + k.size() bytes);
// false for anything else.
[[gnu::always_inline]] inline bool short_key(std::string_view b, std::string_view& k) {
  if (b.empty() || static_cast<uint8_t>(b[0]) >= 251) return false;
  const size_t len = static_cast<uint8_t>(b[0]);
  if (b.size() - 1 < len) return false;
  k = std::string_view(b.data() + 1, len);
  return valid_text(k);
}

// A key as text_view reads it, from the bytes when its length is one byte.
[[gnu::always_inline]] inline std::optional<std::string_view> key_view(Source& in) {
  std::string_view k;
  if (!short_key(in.rest(), k)) return text_view(in);
  in.skip(1 + k.size());
  return k;
}

// Data that computes to itself: no stored syntax that would read the record.
bool plain(const Value& v) {
  switch (v.kind()) {
    case ValueKind::None:
    case ValueKind::Null:
    case ValueKind::Bool:
    case ValueKind::Number:
    case ValueKind::Strand:
    case ValueKind::Duration:
    case ValueKind::Datetime:
    case ValueKind::Uuid:
    case ValueKind::Bytes:
    case ValueKind::Geometry:
    case ValueKind::Thing: return true;
    case ValueKind::Array: return std::all_of(v.as_array().begin(), v.as_array().end(), plain);
    case ValueKind::Object:
      return std::all_of(v.as_object().begin(), v.as_object().end(), [](const auto& e) { return plain(e.second); });
    default: return false;
  }
}

// The usual head of a stored object at the front of `bytes`, read straight
// from its four bytes: Value revision, the Object variant, the Object
// revision and a one-byte count, in `n`; false for any other head.
[[gnu::always_inline]] inline bool short_object_head(std::string_view bytes, size_t& n) {
  const auto* h = reinterpret_cast<const uint8_t*>(bytes.data());
  if (bytes.size() < 4 || (h[0] != 1 && h[0] != 2) || h[1] != static_cast<uint8_t>(ValueKind::Object) || h[2] != 1 ||
      h[3] >= 251 || h[3] > (bytes.size() - 4) / 3) {
    return false;
  }
  n = h[3];
  return true;
}

// The head of a stored object at the front of `in` (Value revision, the
// Object variant, the Object revision, the entry count), entered as the
// full reader enters it; false where that reader fails or reads no object.
[[gnu::always_inline]] inline bool object_head(Source& in, size_t& n) {
  if (!in.enter()) return false;
  if (short_object_head(in.rest(), n)) {
    in.skip(4);
    return true;
  }
  auto rev = read_revision(in, "Value", 1, 2);
  if (!rev) return false;
  auto index = read_variant(in, "Value", *rev, kValueKindCount);
  if (!index || static_cast<ValueKind>(*index) != ValueKind::Object) return false;
  if (!skip_revision_one(in, "Object")) return false;
  auto count = read_count(in, 3);
  if (!count) return false;
  n = *count;
  return true;
}

using KnownKey = FieldsReader::KnownKey;

// The value heads a place remembers: each fixes how the rest is measured.
enum : uint8_t { kNoHead = 0, kFloatHead, kIntHead, kTextHead, kIdHead };

// Whether the n bytes at a and b, sizeof(W) <= n <= 2 * sizeof(W), are the
// same: compared as two words that overlap where n is less than twice one.
template <class W>
[[gnu::always_inline]] inline bool same_ends(const char* a, const char* b, size_t n) {
  W x, y, u, v;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  std::memcpy(&u, a + n - sizeof u, sizeof u);
  std::memcpy(&v, b + n - sizeof v, sizeof v);
  return x == y && u == v;
}

// Whether the bytes at the front of `rest` are the key `known` holds, as
// stored, and the value head remembered with it; the key's text then in
// `k`. A remembered key was checked when read, and the same bytes read the same.
[[gnu::always_inline]] inline bool known_key(const KnownKey& known, std::string_view rest, std::string_view& k) {
  if (known.size == 0 || rest.size() < known.span) return false;
  const char* p = rest.data();
  if (rest.size() >= sizeof known.bytes) {
    uint64_t w[2];
    std::memcpy(w, p, sizeof w);
    if ((((w[0] ^ known.bytes[0]) & known.mask[0]) | ((w[1] ^ known.bytes[1]) & known.mask[1])) != 0) return false;
  } else {
    // Fewer than 16 bytes left (a record's last fields): the span compared
    // as two overlapping words rather than byte by byte.
    const size_t n = known.span;
    char b[sizeof known.bytes];
    std::memcpy(b, known.bytes, sizeof b);
    if (!(n >= 8 ? same_ends<uint64_t>(p, b, n) : n >= 4 ? same_ends<uint32_t>(p, b, n) : same_bytes(p, b, n)))
      return false;
  }
  k = std::string_view(p + 1, known.size - 1);
  return true;
}

// The head of the value at the front of `b` that scalar_size would measure
// by its next bytes alone, and how many bytes it takes. A record id of a
// number id has the head thing_size checks before the number: its table is
// checked here, once for the records that repeat it.
std::pair<uint8_t, size_t> value_head(std::string_view b) {
  const auto* p = reinterpret_cast<const uint8_t*>(b.data());
  if (b.size() < 4 || (p[0] != 1 && p[0] != 2) || p[2] != 1) return {kNoHead, 0};
  if (p[1] == static_cast<uint8_t>(ValueKind::Number) && (p[3] == 0 || p[3] == 1)) {
    return {p[3] == 1 ? kFloatHead : kIntHead, 4};
  }
  if (p[1] == static_cast<uint8_t>(ValueKind::Strand)) return {kTextHead, 3};
  if (p[1] == static_cast<uint8_t>(ValueKind::Thing)) {
    const size_t tb = p[3];
    const size_t head = 4 + tb + 2;
    if (tb >= 251 || b.size() < head || !valid_text(std::string_view(b.data() + 4, tb))) return {kNoHead, 0};
    const uint8_t rev = p[4 + tb];
    if ((rev != 1 && rev != 2) || p[4 + tb + 1] != static_cast<uint8_t>(Id::Kind::Number)) return {kNoHead, 0};
    return {kIdHead, head};
  }
  return {kNoHead, 0};
}

// Remembers `k` as its short stored form, with the head of the value
// `after` it where both fit; forgets the place where the key does not.
void remember_key(KnownKey& known, std::string_view k, bool wanted, std::string_view after) {
  known = KnownKey{};
  if (1 + k.size() > sizeof known.bytes) return;
  char b[sizeof known.bytes] = {};
  char m[sizeof known.mask] = {};
  b[0] = static_cast<char>(k.size());
  std::memcpy(b + 1, k.data(), k.size());
  size_t span = 1 + k.size();
  if (const auto [head, len] = value_head(after); head != kNoHead && span + len <= sizeof b) {
    std::memcpy(b + span, after.data(), len);
    span += len;
    known.value = head;
  }
  std::memset(m, 0xFF, span);
  std::memcpy(known.bytes, b, sizeof b);
  std::memcpy(known.mask, m, sizeof m);
  known.size = static_cast<uint8_t>(1 + k.size());
  known.span = static_cast<uint8_t>(span);
  known.wanted = wanted;
}

// What scalar_size (thing_size for an id head) measures of the value at
// the front of `b`, whose head is the one `head` tells and takes
// `head_len` bytes; 0 where it measures nothing or needs the rest.
[[gnu::always_inline]] inline size_t known_size(uint8_t head, size_t head_len, std::string_view b) {
  const auto* p = reinterpret_cast<const uint8_t*>(b.data());
  const size_t n = b.size();
  switch (head) {
    case kIdHead: {
      if (n <= head_len) return 0;
      const uint8_t v = p[head_len];
      const size_t len = varint_len(v);
      return len != 0 && n - head_len >= len ? head_len + len : 0;
    }
    case kFloatHead: return n >= 12 ? 12 : 0;
    case kIntHead: {
      if (n < 5) return 0;
      const size_t v = varint_len(p[4]);
      const size_t len = v == 0 ? 0 : 4 + v;
      return len <= n ? len : 0;
    }
    case kTextHead:
      if (n < 4 || p[3] >= 251 || n - 4 < p[3]) return 0;
      return valid_text(std::string_view(b.data() + 4, p[3])) ? 4 + size_t{p[3]} : 0;
    default: return 0;
  }
}

// The fields `wanted` names; Known also takes each key from `known` (one
// per place) where the record repeats it, and remembers the others there.
// With `shape`, the record's places where each is then known with its value
// head and its wanted keys rose, so that shaped_fields can read the next
// record that repeats them; 0 otherwise.
template <bool Known = false>
bool read_fields_into(std::string_view bytes, const Wanted& wanted, Object& out, KnownKey* known = nullptr,
                      size_t* shape = nullptr) {
  // The entries of the previous record are overwritten in place: their key
  // and text storage serve the next record read into `out`.
  auto& entries = out.entries_mut();
  size_t used = 0;
  Source in(bytes);
  size_t n = 0;
  if (!object_head(in, n)) return false;
  if (entries.capacity() == 0) entries.reserve(std::min(wanted.size(), n));
  bool shaped = shape != nullptr && n != 0 && n <= FieldsReader::kKnownKeys;
  // A place of no remembered head can join the shape, its value measured
  // by the walk as below; one that only the steps read leaves it.
  const bool measured = shaped;
  for (size_t i = 0; i < n; ++i) {
    std::optional<std::string_view> k;
    bool want = false;
    uint8_t head = kNoHead;
    size_t head_len = 0;
    if constexpr (Known) {
      std::string_view seen;
      if (i < FieldsReader::kKnownKeys && known_key(known[i], in.rest(), seen)) {
        in.skip(1 + seen.size());
        k = seen;
        want = known[i].wanted;
        head = known[i].value;
        head_len = known[i].span - known[i].size;
      }
    }
    if (!k) {
      k = key_view(in);
      if (!k) return false;
      want = wanted(*k);
      if constexpr (Known) {
        if (i < FieldsReader::kKnownKeys) remember_key(known[i], *k, want, in.rest());
      }
    }
    if constexpr (Known) {
      shaped = shaped && known[i].size != 0 && (known[i].value != kNoHead || measured);
    }
    if (!want) {
      size_t len = 0;
      if constexpr (Known) len = known_size(head, head_len, in.rest());
      if (len == 0) len = skipped_size(in.rest());
      // Any data admits every level; skip_value's own checks are made.
      if (len == 0) {
        len = plain_container_size(in.rest(), PlainData{std::numeric_limits<uint32_t>::max()}, 0);
      }
      if (len != 0) {
        in.skip(len);
      } else if (!skip_value(in, AnyData{}, 0)) {
        return false;
      } else if (measured) {
        shaped = false;
      }
      continue;
    }
    // Writers emit ascending keys: the value goes in the next slot; a
    // repeated or out-of-order key takes the sorted insert.
    const bool append = used == 0 || text_less(entries[used - 1].first, *k);
    Value* slot = nullptr;
    if (append) {
      if (used == entries.size()) entries.emplace_back();
      // Records of one table mostly repeat their keys: no write then.
      std::string& key = entries[used].first;
      if (!(key.size() == k->size() && same_bytes(key.data(), k->data(), k->size()))) key.assign(k->data(), k->size());
      slot = &entries[used++].second;
    } else {
      shaped = false;
      entries.resize(used);
      out.insert(std::string(*k), Value());
      used = entries.size();
      slot = out.get_mut(*k);
    }
    if (const size_t len = scalar_size(in.rest())) {
      assign_scalar(*slot, std::string_view(in.rest().data(), len));
      in.skip(len);
      continue;
    }
    if (const size_t len = thing_size(in.rest())) {
      *slot = thing_value(std::string_view(in.rest().data(), len));
      in.skip(len);
      continue;
    }
    auto full = Stored<Value>::read(in);
    if (!full || !plain(*full)) return false;
    *slot = std::move(*full);
    shaped = false;
  }
  entries.resize(used);
  if (shape != nullptr) *shape = shaped ? n : 0;
  return true;
}

// A wanted value shaped_fields measured: into the entry after the last,
// under key `k`, as read_fields_into puts it there. Out of line, so that
// the walk over the other places keeps its registers.
[[gnu::noinline]] void shaped_value(std::vector<Object::Entry>& entries, size_t& used, std::string_view k, uint8_t head,
                                    std::string_view value) {
  if (used == entries.size()) entries.emplace_back();
  auto& [key, slot] = entries[used++];
  if (!(key.size() == k.size() && same_bytes(key.data(), k.data(), k.size()))) key.assign(k.data(), k.size());
  if (head == kIdHead || (head == kNoHead && static_cast<uint8_t>(value[1]) == static_cast<uint8_t>(ValueKind::Thing))) {
    slot = thing_value(value);
  } else {
    assign_scalar(slot, value);
  }
}

// What the steps measure of a value at a place of no remembered head (or
// of one its head does not measure), with their checks: a wanted value as
// read_fields_into builds it (a scalar or a plain record id), a skipped one
// as it steps over it; 0 where only the steps can read it.
[[gnu::always_inline]] inline size_t measured_place(std::string_view b, bool wanted) {
  if (wanted) {
    if (const size_t s = scalar_size(b)) return s;
    return thing_size(b);
  }
  if (const size_t s = skipped_size(b)) return s;
  return plain_container_size(b, PlainData{std::numeric_limits<uint32_t>::max()}, 0);
}

// The walk of a record of `places` places that repeats, place by place, the
// keys and value heads `known` holds: each value measured with the checks
// known_size makes, and `take(place, key, value)` called on the places
// `keep(place)` names (`key` the key's text). With `measured`, a value its
// head does not measure, or of no head, is measured as measured_place
// measures it. False where a place differs or a value does not measure; the
// caller then walks the record in full.
template <class Keep, class Take>
[[gnu::noinline]] bool walk_shape(std::string_view bytes, size_t places, const KnownKey* known, Keep keep, Take take,
                                  bool measured = false) {
  size_t n = 0;
  if (!short_object_head(bytes, n) || n != places) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + 4;
  const auto* const end = reinterpret_cast<const uint8_t*>(bytes.data() + bytes.size());
  const KnownKey* const last = known + n;
  for (const KnownKey* place = known; place != last; ++place) {
    size_t left = static_cast<size_t>(end - p);
    if (left >= sizeof place->bytes) [[likely]] {
      uint64_t w[2];
      std::memcpy(w, p, sizeof w);
      if ((((w[0] ^ place->bytes[0]) & place->mask[0]) | ((w[1] ^ place->bytes[1]) & place->mask[1])) != 0) return false;
    } else {
      std::string_view k;
      if (!known_key(*place, std::string_view(reinterpret_cast<const char*>(p), left), k)) return false;
    }
    const uint8_t* const key = p;
    p += place->size;
    left -= place->size;
    // The span compared holds the head, so only what follows it is checked.
    size_t len = 0;
    const uint8_t head = place->value;
    if (head == kTextHead) {
      if (left >= 4 && p[3] < 251 && left - 4 >= p[3] &&
          valid_text(std::string_view(reinterpret_cast<const char*>(p) + 4, p[3]))) {
        len = 4 + size_t{p[3]};
      }
    } else if (head == kIntHead) {
      if (left >= 5) {
        if (p[4] < 251) [[likely]] {
          len = 5;
        } else if (const size_t v = varint_len(p[4]); v != 0 && 4 + v <= left) {
          len = 4 + v;
        }
      }
    } else if (head == kFloatHead) {
      if (left >= 12) len = 12;
    } else if (head == kIdHead) {
      const size_t at = place->span - place->size;
      if (left > at) {
        if (const size_t v = varint_len(p[at]); v != 0 && left - at >= v) len = at + v;
      }
    }
    const bool kept = keep(*place);
    if (len == 0) {
      if (!measured) return false;
      len = measured_place(std::string_view(reinterpret_cast<const char*>(p), left), kept);
      if (len == 0) return false;
    }
    if (kept) {
      take(*place, std::string_view(reinterpret_cast<const char*>(key) + 1, place->size - 1u),
           std::string_view(reinterpret_cast<const char*>(p), len));
    }
    p += len;
  }
  return true;
}

// A record of `places` places repeating, place by place, the keys and value
// heads of the record read_fields_into last read whole (it found the shape):
// each wanted value goes to the entry it went to there, its key rising as it
// rose, so no key is looked up or ordered again. False leaves the record to
// read_fields_into, which reads it from the start.
bool shaped_fields(std::string_view bytes, size_t places, const KnownKey* known, Object& out, size_t names) {
  auto& entries = out.entries_mut();
  // Room made once, as read_fields_into makes it: an object taken by the
  // caller comes back empty.
  if (entries.capacity() == 0) entries.reserve(std::min(names, places));
  size_t used = 0;
  const bool ok = walk_shape(
      bytes, places, known, [](const KnownKey& place) { return place.wanted; },
      [&](const KnownKey& place, std::string_view k, std::string_view value) {
        shaped_value(entries, used, k, place.value, value);
      },
      /*measured=*/true);
  if (!ok) return false;
  entries.resize(used);
  return true;
}

}  // namespace

bool read_object_fields_into(std::string_view bytes, std::span<const std::string> names, Object& out) {
  return read_fields_into(bytes, Wanted(names), out);
}

FieldsReader::FieldsReader(std::span<const std::string> names) : names_(names.begin(), names.end()) {
  first_bytes(names_, first_);
}

bool FieldsReader::read_into(std::string_view bytes, Object& out) {
  if (shape_ != 0 && shaped_fields(bytes, shape_, known_.data(), out, names_.size())) return true;
  size_t places = 0;
  const bool ok = read_fields_into<true>(bytes, Wanted(names_, first_), out, known_.data(), &places);
  shape_ = ok ? static_cast<uint8_t>(places) : 0;
  return ok;
}

std::optional<Object> read_object_fields(std::string_view bytes, std::span<const std::string> names) {
  Object o;
  if (!read_object_fields_into(bytes, names, o)) return std::nullopt;
  return o;
}

bool plain_object_fields(std::string_view bytes, std::span<const std::string_view> names, std::span<StoredField> out,
                         uint32_t levels) {
  for (StoredField& f : out) f = StoredField{};
  Source in(bytes);
  size_t n = 0;
  if (!object_head(in, n)) return false;
  const PlainData rule{levels};
  if (n != 0 && !rule.admits(1)) return false;
  for (size_t i = 0; i < n; ++i) {
    auto k = key_view(in);
    if (!k) return false;
    // The edge marker makes SELECT * hand out something else.
    if (*k == "__") return false;
    const std::string_view value = in.rest();
    if (const size_t len = skipped_size(value)) {
      in.skip(len);
    } else if (const size_t whole = plain_container_size(value, rule, 1)) {
      in.skip(whole);
    } else if (!skip_value(in, rule, 1)) {
      return false;
    }
    for (size_t j = 0; j < names.size(); ++j) {
      if (*k == names[j]) out[j] = StoredField{true, value.substr(0, value.size() - in.remaining())};
    }
  }
  return true;
}

std::optional<StoredField> plain_object_field(std::string_view bytes, std::string_view name, uint32_t levels) {
  StoredField out;
  if (!plain_object_fields(bytes, std::span(&name, 1), std::span(&out, 1), levels)) return std::nullopt;
  return out;
}

namespace {

// With Known, each key is first taken from `known` (one per place) where
// the record repeats it there, and the others are remembered.
template <bool Known = false>
bool plain_bytes(std::string_view bytes, std::span<const std::string> names, std::span<std::string_view> at,
                 KnownKey* known = nullptr, size_t* places = nullptr) {
  for (auto& a : at) a = {};
  // The steps read_object_fields_into takes first, without its fallbacks:
  // where it reads on (another object head, a key of a longer length, a
  // long text or a container, a kept key repeated or out of order), this
  // gives up and leaves the record to it.
  size_t n = 0;
  if (!short_object_head(bytes, n)) return false;
  if (places) *places = n;
  std::string_view rest(bytes.data() + 4, bytes.size() - 4);
  std::string_view last;
  bool any = false;
  for (size_t i = 0; i < n; ++i) {
    std::string_view k;
    size_t wanted = names.size();
    size_t len = 0;
    bool seen = false;
    if constexpr (Known) {
      if (i < FieldsReader::kKnownKeys && known_key(known[i], rest, k)) {
        seen = true;
        if (known[i].slot != FieldsReader::kNoSlot) wanted = known[i].slot;
        rest.remove_prefix(1 + k.size());
        len = known_size(known[i].value, known[i].span - known[i].size, rest);
      }
    }
    if (!seen) {
      if (!short_key(rest, k)) return false;
      for (size_t j = 0; j < names.size(); ++j) {
        const std::string& name = names[j];
        if (name.size() == k.size() && same_bytes(name.data(), k.data(), k.size())) {
          wanted = j;
          break;
        }
      }
      if constexpr (Known) {
        if (i < FieldsReader::kKnownKeys) {
          remember_key(known[i], k, wanted != names.size(), rest.substr(1 + k.size()));
          if (wanted != names.size()) known[i].slot = static_cast<uint8_t>(wanted);
        }
      }
      rest.remove_prefix(1 + k.size());
    }
    if (len == 0) len = scalar_size(rest);
    if (len == 0) len = thing_size(rest);
    if (len == 0) return false;
    if (wanted != names.size()) {
      // Kept keys rise.
      if (any && !text_less(last, k)) return false;
      any = true;
      last = k;
      at[wanted] = std::string_view(rest.data(), len);
    }
    rest.remove_prefix(len);
  }
  return true;
}

// The places of the record plain_bytes last read in full, `n` of them,
// when every one is remembered with its value head (its keys then rose as
// they must); 0 for none.
uint8_t plain_shape(size_t n, const KnownKey* known) {
  if (n == 0 || n > FieldsReader::kKnownKeys) return 0;
  for (size_t i = 0; i < n; ++i) {
    if (known[i].value == kNoHead) return 0;
  }
  return static_cast<uint8_t>(n);
}

// A record of `places` places repeating, place by place, the keys and value
// heads of the shape plain_shape found: its fields lie where that record's
// did and its kept keys rise as they did, so no key is looked up or ordered
// again. False leaves the record to plain_bytes, which answers it from the
// start.
bool shaped_bytes(std::string_view bytes, size_t places, std::span<std::string_view> at, const KnownKey* known) {
  for (auto& a : at) a = {};
  return walk_shape(
      bytes, places, known, [](const KnownKey& place) { return place.slot != FieldsReader::kNoSlot; },
      [&](const KnownKey& place, std::string_view, std::string_view value) { at[place.slot] = value; });
}

}  // namespace

bool plain_field_bytes(std::string_view bytes, std::span<const std::string> names, std::span<std::string_view> at) {
  return plain_bytes(bytes, names, at);
}

bool FieldsReader::plain_bytes(std::string_view bytes, std::span<std::string_view> at) {
  // A place holds a name's index in one byte.
  if (names_.size() >= kNoSlot) return plain_field_bytes(bytes, names_, at);
  if (plain_shape_ != 0 && shaped_bytes(bytes, plain_shape_, at, plain_known_.data())) return true;
  size_t places = 0;
  const bool ok = sql::plain_bytes<true>(bytes, names_, at, plain_known_.data(), &places);
  plain_shape_ = ok ? plain_shape(places, plain_known_.data()) : 0;
  return ok;
}

Value plain_field_value(std::string_view b) {
  if (b.empty()) return Value();
  if (static_cast<ValueKind>(static_cast<uint8_t>(b[1])) == ValueKind::Thing) return thing_value(b);
  return scalar_value(b);
}

std::optional<int64_t> stored_int(std::string_view b) {
  if (b.size() < 5) return std::nullopt;
  const auto* p = reinterpret_cast<const uint8_t*>(b.data());
  if (p[1] != static_cast<uint8_t>(ValueKind::Number) || p[3] != 0) return std::nullopt;
  return zigzag(p + 4, b.size() - 4);
}

std::optional<std::string_view> stored_text(std::string_view b) {
  const auto* p = reinterpret_cast<const uint8_t*>(b.data());
  if (b.size() < 4 || p[1] != static_cast<uint8_t>(ValueKind::Strand) || p[3] >= 251 || b.size() - 4 != p[3]) {
    return std::nullopt;
  }
  return b.substr(4);
}

EngineResult<Value> read_record_fields(std::string_view bytes, const std::vector<std::string>* names, bool* whole) {
  if (names != nullptr) {
    if (auto part = read_object_fields(bytes, *names)) {
      if (whole != nullptr) *whole = false;
      return Value(std::move(*part));
    }
  }
  if (whole != nullptr) *whole = true;
  Source in(bytes);
  auto full = Stored<Value>::read(in);
  if (!full) return fail(to_engine(full.error()));
  return std::move(*full);
}

}  // namespace qlr::engine::sql
