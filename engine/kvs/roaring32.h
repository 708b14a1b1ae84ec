// The portable serialisation of a set of 32-bit ids as a Roaring bitmap:
// the stored form of an id sequence's free ids. Reads all three container
// kinds; writes array and bitmap containers only (no run cookie), which
// every reader of the format accepts.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/result.h"

namespace qlr::engine::kvs {

[[nodiscard]] std::vector<uint8_t> roaring32_encode(const std::set<uint32_t>& ids);
// Reads one bitmap from the front of [data, data + size), setting `used` to
// the bytes it took; the error is the reader's text.
[[nodiscard]] Result<std::set<uint32_t>, std::string> roaring32_decode(const uint8_t* data, size_t size,
                                                                       size_t& used);
// The same walk, appending `high | id` for every id in stored order (which is
// ascending for a well-formed bitmap) instead of building a set.
[[nodiscard]] Result<void, std::string> roaring32_decode_append(const uint8_t* data, size_t size, size_t& used,
                                                                uint64_t high, std::vector<uint64_t>& out);

}  // namespace qlr::engine::kvs
