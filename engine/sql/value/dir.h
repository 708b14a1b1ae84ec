// The direction of a graph edge or step. Graph-edge keys write it between
// the record id and the edge table, so a record's edges sort by it first.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace qlr::engine::sql {

enum class Dir : uint8_t { In, Out, Both };

// "<-", "->", "<->".
[[nodiscard]] std::string_view dir_arrow(Dir d);
// "In", "Out", "Both": the serialised variant names.
[[nodiscard]] std::string_view dir_name(Dir d);
// The variant index as four big-endian bytes.
void dir_serialize_key(Dir d, std::vector<uint8_t>& out);

}  // namespace qlr::engine::sql
