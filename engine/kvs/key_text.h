// Text forms of keys and byte strings for trace fields.
#pragma once

#include <optional>
#include <string>

#include "engine/kvs/types.h"

namespace qlr::engine::kvs {

// Printable ASCII as itself (backslash, quotes escaped), \t \r \n, and
// \xNN in lowercase hex for every other byte.
[[nodiscard]] std::string print_key(const Key& key);
// start + ".." + end.
[[nodiscard]] std::string print_range(const Key& start, const Key& end);
// Decimal byte values: [1, 2, 3].
[[nodiscard]] std::string debug_bytes(const uint8_t* data, size_t size);
[[nodiscard]] inline std::string debug_bytes(const std::vector<uint8_t>& v) { return debug_bytes(v.data(), v.size()); }
// None or Some(5).
[[nodiscard]] std::string debug_version(const Version& v);
// None or Some([1, 2]).
[[nodiscard]] std::string debug_check(const std::optional<Val>& v);

}  // namespace qlr::engine::kvs
