// One CBOR data item as the body decoder sees it: the wire format (RFC 8949
// heads, indefinite lengths, half floats, simple values) is read by libcbor's
// streaming decoder; this reader only assembles the items, so that it can
// bound the nesting and spend memory only on bytes actually present.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qlr::engine::api {

struct CborItem {
  enum class Kind : uint8_t { Int, Bytes, Float, Text, Bool, Null, Tag, Array, Map };

  Kind kind = Kind::Null;
  // Int: from -2^64 to 2^64-1, or a bignum (tags 2 and 3) within 128 bits.
  __int128 integer = 0;
  double number = 0;
  bool flag = false;
  uint64_t tag = 0;
  std::string data;              // Bytes and Text (validated UTF-8)
  std::vector<CborItem> items;   // Tag: the enclosed item; Array; Map: key, value, key ...
};

inline constexpr unsigned kCborNestingLimit = 256;

// The first complete item at the front of `body`; nullopt when the body does
// not start with one well-formed item or nests deeper than the limit
// (arrays, maps and tags each count one level).
[[nodiscard]] std::optional<CborItem> read_cbor_item(std::span<const uint8_t> body);

}  // namespace qlr::engine::api
