// The length of a tree's canonical JSON text, which the payload bounds
// compare, without putting its object members in order.
#pragma once

#include <cstdint>

namespace qlr::json {
class Value;
}  // namespace qlr::json

namespace qlr::model {

// canonical_json(value).size(): the canonical text only orders each
// object's members, so the compact text (members as they stand) has the
// same bytes in another order and the same length, counted from the tree
// without writing the text.
[[nodiscard]] std::uint64_t canonical_json_size(const json::Value& value);

}  // namespace qlr::model
