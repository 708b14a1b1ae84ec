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

// On (the default), by_logical_key decodes its node from the node row's
// stored bytes where they lie, both rows read without copies; off, from a
// copy of the record text (the reference).
void set_key_reads_in_place(bool on);
// On (the default), the key reads (by_logical_key_prefix, by_logical_keys)
// order their nodes by sorting indices and move each node once; off, they
// sort the nodes whole (the reference).
void set_key_order_by_index(bool on);
// On (the default), get_many moves each node into its answer at the last
// place asking it; off, it copies every one (the reference).
void set_nodes_moved_out(bool on);
// On (the default), get_many decodes the nodes its row reads give into
// their places in the answer; off, it keeps them in a map by id first, as
// it does the statement's rows (the reference).
void set_rows_decoded_in_place(bool on);

}  // namespace qlr::store
