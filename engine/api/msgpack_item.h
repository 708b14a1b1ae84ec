// One MessagePack value as the body decoder sees it. msgpack-cxx's parser
// reads the wire format and calls a visitor; the visitor here assembles the
// values, bounding the nesting and reserving nothing on declared counts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qlr::engine::api {

struct MsgpackItem {
  enum class Kind : uint8_t { Nil, Bool, Unsigned, Negative, Float32, Float64, Str, Bin, Array, Map, Ext };

  Kind kind = Kind::Nil;
  bool flag = false;
  uint64_t unsigned_value = 0;
  int64_t negative_value = 0;
  double number = 0;  // Float32 already widened
  int8_t ext_type = 0;
  std::string data;                // Str (unchecked bytes), Bin, Ext payload
  std::vector<MsgpackItem> items;  // Array; Map: key, value, key ...
};

inline constexpr unsigned kMsgpackNestingLimit = 1024;

// The first complete value at the front of `body`; nullopt when the body
// does not start with one or nests deeper than the limit.
[[nodiscard]] std::optional<MsgpackItem> read_msgpack_item(std::span<const uint8_t> body);

}  // namespace qlr::engine::api
