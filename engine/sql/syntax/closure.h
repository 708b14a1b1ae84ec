// Anonymous function values: typed parameters, an optional return kind and
// a body expression.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/sql/syntax/kind.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

class SqlWriter;
class NodeHasher;

struct Closure {
  std::vector<std::pair<std::string, Kind>> args;
  std::optional<Kind> returns;
  Value body;
};

// The name under which closures report errors.
inline constexpr std::string_view kClosureName = "ANONYMOUS";

[[nodiscard]] bool node_eq(const Closure& a, const Closure& b);
void node_hash(const Closure& c, NodeHasher& h);
// "|$a: int, $b: string| -> bool body".
void node_fmt(const Closure& c, SqlWriter& w);

}  // namespace qlr::engine::sql
