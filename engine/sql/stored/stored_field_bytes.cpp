#include "engine/sql/stored/stored_field_bytes.h"

#include <bit>

#include "engine/sql/value/stored_utf8.h"
#include "engine/sql/value/thing.h"

namespace qlr::engine::sql {

namespace {
namespace plain_form {

// The byte forms below are those the partial field reader measures straight
// from the bytes; anything else is refused and left to it.

[[gnu::always_inline]] inline bool ascii(std::string_view t) {
  uint8_t acc = 0;
  for (const char c : t) acc |= static_cast<uint8_t>(c);
  return acc < 0x80;
}

[[gnu::always_inline]] inline bool valid_text(std::string_view t) { return ascii(t) || !check_utf8(t); }

// A stored None, Null, Bool, Int, Float or short Strand at the front of `b`:
// its length, 0 for anything else.
[[gnu::always_inline]] inline size_t scalar_size(std::string_view b) {
  const auto* p = reinterpret_cast<const uint8_t*>(b.data());
  const size_t n = b.size();
  if (n < 2 || (p[0] != 1 && p[0] != 2)) return 0;
  switch (static_cast<ValueKind>(p[1])) {
    case ValueKind::None:
    case ValueKind::Null: return 2;
    case ValueKind::Bool: return n >= 3 && p[2] <= 1 ? 3 : 0;
    case ValueKind::Number: {
      if (n < 4 || p[2] != 1) return 0;
      if (p[3] == 1) return n >= 12 ? 12 : 0;
      if (p[3] != 0 || n < 5) return 0;
      const size_t len = p[4] < 251 ? 5 : p[4] == 251 ? 7 : p[4] == 252 ? 9 : p[4] == 253 ? 13 : 0;
      return len <= n ? len : 0;
    }
    case ValueKind::Strand: {
      if (n < 4 || p[2] != 1 || p[3] >= 251 || n - 4 < p[3]) return 0;
      return valid_text(std::string_view(b.data() + 4, p[3])) ? 4 + size_t{p[3]} : 0;
    }
    default: return 0;
  }
}

// A stored record id with a number or short text id at the front of `b`:
// its length, 0 for anything else.
[[gnu::always_inline]] inline size_t thing_size(std::string_view b) {
  const auto* p = reinterpret_cast<const uint8_t*>(b.data());
  const size_t n = b.size();
  if (n < 4 || (p[0] != 1 && p[0] != 2) || p[1] != static_cast<uint8_t>(ValueKind::Thing) || p[2] != 1) return 0;
  size_t i = 4;
  const size_t tb = p[3];
  if (tb >= 251 || n - i < tb || !valid_text(std::string_view(b.data() + i, tb))) return 0;
  i += tb;
  if (n - i < 3 || (p[i] != 1 && p[i] != 2)) return 0;
  const uint8_t kind = p[i + 1];
  i += 2;
  if (kind == static_cast<uint8_t>(Id::Kind::Number)) {
    const uint8_t v = p[i];
    const size_t len = v < 251 ? 1 : v == 251 ? 3 : v == 252 ? 5 : v == 253 ? 9 : 0;
    return len != 0 && n - i >= len ? i + len : 0;
  }
  if (kind != static_cast<uint8_t>(Id::Kind::String)) return 0;
  const size_t len = p[i];
  ++i;
  if (len >= 251 || n - i < len || !valid_text(std::string_view(b.data() + i, len))) return 0;
  return i + len;
}

// Whether `n` bytes at `a` and `b` are equal; keys are short, so byte by byte.
[[gnu::always_inline]] inline bool same(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// Text order, byte by byte as unsigned values.
[[gnu::always_inline]] inline bool less(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<uint8_t>(a[i]) < static_cast<uint8_t>(b[i]);
  }
  return a.size() < b.size();
}

// A zigzag varint whose first byte is at `p[0]` and whose value bytes run
// little-endian to p[len - 1].
[[gnu::always_inline]] inline int64_t zigzag(const uint8_t* p, size_t len) {
  uint64_t u = p[0];
  if (len > 1) {
    u = 0;
    for (size_t k = len - 1; k >= 1; --k) u = (u << 8) | p[k];
  }
  return static_cast<int64_t>((u >> 1) ^ (0 - (u & 1)));
}

}  // namespace plain_form
}  // namespace

bool plain_field_bytes(std::string_view bytes, std::span<const std::string> names, std::span<std::string_view> at) {
  for (auto& a : at) a = {};
  const auto* h = reinterpret_cast<const uint8_t*>(bytes.data());
  // Only the usual header: Value revision, the Object variant, the Object
  // revision and a one-byte count.
  if (bytes.size() < 4 || (h[0] != 1 && h[0] != 2) || h[1] != static_cast<uint8_t>(ValueKind::Object) || h[2] != 1 ||
      h[3] >= 251 || h[3] > (bytes.size() - 4) / 3) {
    return false;
  }
  const size_t n = h[3];
  std::string_view rest = bytes.substr(4);
  std::string_view last;
  bool any = false;
  for (size_t i = 0; i < n; ++i) {
    // A key of a one-byte length, valid text.
    if (rest.empty() || static_cast<uint8_t>(rest[0]) >= 251) return false;
    const size_t klen = static_cast<uint8_t>(rest[0]);
    if (rest.size() - 1 < klen) return false;
    const std::string_view k(rest.data() + 1, klen);
    if (!plain_form::valid_text(k)) return false;
    rest.remove_prefix(1 + klen);
    size_t wanted = names.size();
    for (size_t j = 0; j < names.size(); ++j) {
      const std::string& name = names[j];
      if (name.size() == klen && plain_form::same(name.data(), k.data(), klen)) {
        wanted = j;
        break;
      }
    }
    size_t len = plain_form::scalar_size(rest);
    if (len == 0) len = plain_form::thing_size(rest);
    if (len == 0) return false;
    if (wanted != names.size()) {
      // Kept keys rise.
      if (any && !plain_form::less(last, k)) return false;
      any = true;
      last = k;
      at[wanted] = rest.substr(0, len);
    }
    rest.remove_prefix(len);
  }
  return true;
}

Value plain_field_value(std::string_view b) {
  if (b.empty()) return Value();
  const auto* p = reinterpret_cast<const uint8_t*>(b.data());
  switch (static_cast<ValueKind>(p[1])) {
    case ValueKind::None: return Value();
    case ValueKind::Null: return Value::null();
    case ValueKind::Bool: return Value(p[2] == 1);
    case ValueKind::Number: {
      if (p[3] == 1) {
        uint64_t bits = 0;
        for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[4 + i];
        return Value(std::bit_cast<double>(bits));
      }
      return Value(static_cast<long long>(plain_form::zigzag(p + 4, b.size() - 4)));
    }
    case ValueKind::Strand: return Value::strand(std::string(b.data() + 4, b.size() - 4));
    default: break;
  }
  // A record id: the table, then a number or a text id.
  const size_t tb = p[3];
  std::string table(b.data() + 4, tb);
  const size_t i = 4 + tb + 2;
  if (p[4 + tb + 1] == static_cast<uint8_t>(Id::Kind::String)) {
    return Value(Thing{std::move(table), Id::string(std::string(b.data() + i + 1, p[i]))});
  }
  return Value(Thing{std::move(table), Id(plain_form::zigzag(p + i, b.size() - i))});
}

std::optional<int64_t> stored_int(std::string_view b) {
  if (b.size() < 5) return std::nullopt;
  const auto* p = reinterpret_cast<const uint8_t*>(b.data());
  if (p[1] != static_cast<uint8_t>(ValueKind::Number) || p[3] != 0) return std::nullopt;
  return plain_form::zigzag(p + 4, b.size() - 4);
}

}  // namespace qlr::engine::sql
