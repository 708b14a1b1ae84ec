// The hash of one name of a definition cache key, kept apart from
// cache_map.h so that its test reaches it without the map.
#pragma once

#include <cstdint>
#include <string_view>

namespace qlr::engine::kvs {

// Eight bytes at a time, the last 0 to 7 bytes read as one big-endian
// number; the tail is loaded as one word.
[[nodiscard]] uint64_t cache_name_hash(std::string_view t);

// The same value with the tail taken byte by byte: the reference the word
// load is compared with.
[[nodiscard]] uint64_t cache_name_hash_bytewise(std::string_view t);

}  // namespace qlr::engine::kvs
