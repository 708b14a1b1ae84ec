// Small value operations other layers call: the INFO summary of a cluster
// node, a text read as a record id, a node time stamp moved back by a
// duration, and the text value of a block.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/sql/value/duration.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {
struct Block;
struct Thing;
}  // namespace qlr::engine::sql

namespace qlr::engine::dbs::node {
struct Node;
}

namespace qlr::engine::exe {

// { active, id, seen }: active is false once the node is archived.
[[nodiscard]] sql::Value node_summary(const dbs::node::Node& node);
// The record id (ranges included) a text spells; nothing when it does not parse.
[[nodiscard]] std::optional<sql::Thing> parse_record_id_text(std::string text);
// Milliseconds minus the duration's whole milliseconds, in 64 bits.
[[nodiscard]] uint64_t timestamp_minus_duration(uint64_t millis, const sql::Duration& d);
[[nodiscard]] sql::Value block_text_value(const sql::Block& block);

}  // namespace qlr::engine::exe
