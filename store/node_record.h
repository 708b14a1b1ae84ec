// A node's `record` text read straight into a Node, for the text exactly as
// the store writes it (compact, members in declaration order).
//
// Every node read decodes one such text; building the whole JSON tree of it
// first cost more than the rows' gets. Any other text (spaces, another
// member order, \u escapes, a value the model refuses) is left to the
// general decoder, whose node or message stands.
//
//   if (auto node = read_stored_node(text)) return *node;
//   return decode_record_general<model::Node>(text);
#pragma once

#include <optional>
#include <string_view>

#include "ports/port_error.h"

namespace qlr::model {
struct Node;
}  // namespace qlr::model

namespace qlr::store {

// The node the general decoder would give for `text`, when `text` has the
// store's own form and decodes; none otherwise (the general decoder then
// decides, also on failure).
[[nodiscard]] std::optional<model::Node> read_stored_node(std::string_view text);

// decode_record<model::Node> (the direct read, else the general decoder)
// written into `out`, a default node: the same node or the same failure.
[[nodiscard]] ports::Result<void> decode_node_into(std::string_view text, model::Node& out);

}  // namespace qlr::store
