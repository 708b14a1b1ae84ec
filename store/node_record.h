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

// On (the default), node ids, logical keys and content hashes are taken as
// the texts they are, which is what their decoders make of any text; off,
// each goes through a JSON value and its decoder (the reference).
void set_id_texts_taken(bool on);
// On (the default), a kind, status, source kind or basis text equal to the
// last one of its type decoded on the thread takes that value; off, each
// is decoded anew (the reference).
void set_named_texts_remembered(bool on);
// On (the default), the read steps over plain text bytes sixteen at a time
// where the processor allows; off, eight at a time (the reference).
void set_wide_text_steps(bool on);

// decode_record<model::Node> (the direct read, else the general decoder)
// written into `out`, a default node: the same node or the same failure.
[[nodiscard]] ports::Result<void> decode_node_into(std::string_view text, model::Node& out);
// On (the default), a decoded node is written where its caller keeps it;
// off, it is moved there from the read's own (the reference). get_many's
// row reads decode in place either way.
void set_nodes_decoded_in_place(bool on);
// Whether set_nodes_decoded_in_place is on (for the reads that follow it).
[[nodiscard]] bool nodes_decoded_in_place_on();

}  // namespace qlr::store
