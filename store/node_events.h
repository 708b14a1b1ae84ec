// The payloads of the journal events that record node writes.
//
// An inline payload is bounded (16384 bytes of canonical JSON) while a valid
// node is not: 64 attributes of 2048 bytes, or a large inline content, go
// far past it. A payload that would pass the bound keeps its place for a
// summary of the same event: the same small members, the attribute keys (or
// only their count), and the size and SHA-256 of the node's record text as
// stored, so the event still names exactly the state it recorded.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/json.h"
#include "ports/port_error.h"

namespace qlr::model {
struct Node;
class StateChange;
}  // namespace qlr::model

namespace qlr::store {

// "node.created": {kind, logical_key, scope, title, status, rights,
// attributes, content {hash, excerpt}}; past the bound, attributes give way
// to attribute_keys (then rights and the keys to attribute_count) and
// record_bytes and record_sha256 close the object. `record` is the node's
// stored record text.
[[nodiscard]] json::Value node_created_payload(const model::Node& node, std::string_view record);

// An update: {version, change}; past the bound the change keeps only its
// name ({change}) and record_bytes and record_sha256 of the new record
// follow.
[[nodiscard]] ports::Result<json::Value> node_changed_payload(std::uint64_t version, const model::StateChange& change,
                                               std::string_view record);

// Whether the model takes `payload` inline.
[[nodiscard]] bool fits_inline(const json::Value& payload);

}  // namespace qlr::store
