// The node read that the store offers beside its operation set: every node
// whose logical key begins with a text, through one range of key rows; and
// the switches of the list reads' node handling.
#pragma once

#include <string_view>
#include <vector>

#include "ports/port_error.h"

namespace qlr::model {
struct Node;
}

namespace qlr::store {

class MemoryStore;

// Nodes in ascending byte order of their keys. A prefix that is no valid
// logical key is refused with the model's error; a key row whose node does
// not carry a key of the range fails as "index de clé logique corrompu".
[[nodiscard]] ports::Result<std::vector<model::Node>> by_logical_key_prefix(const MemoryStore& store,
                                                                          std::string_view prefix);

}  // namespace qlr::store
