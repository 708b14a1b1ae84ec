// Node filters as one engine condition with bound parameters, and the page
// cursor: the compact JSON text [seconds, nanoseconds, id] of the order key
// of a page's last node.
//
//   auto condition = QLR_TRY(node_filter_clauses(filter));
//   // "kind = $kind AND tombstoned = false", binds {kind}
#pragma once

#include <string>
#include <string_view>

#include "ports/port_error.h"
#include "store/node_rows.h"
#include "store/query_runner.h"

namespace qlr::ports {
struct NodeFilter;
}

namespace qlr::store {

struct FilterCondition {
  std::string where;  // "true" when nothing narrows
  BindList binds;     // kind, status, scope when they take part
};

// Clauses in a fixed order: kind, status, the tombstone test, the right,
// the scope (within the rights' scopes when a right is asked).
[[nodiscard]] ports::Result<FilterCondition> node_filter_clauses(const ports::NodeFilter& filter);

[[nodiscard]] ports::Result<std::string> node_cursor_text(const NodeOrderKey& key);

// Exactly a three-element array of a signed 64-bit, an unsigned 32-bit and a
// text; "curseur de nœuds invalide" otherwise, "nanos du curseur invalides"
// for nanoseconds of a second or more. The id text is taken as it is.
[[nodiscard]] ports::Result<NodeOrderKey> parse_node_cursor(std::string_view text);

}  // namespace qlr::store
