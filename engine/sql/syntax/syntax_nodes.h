// The boxed syntax-tree payloads of Value, gathered for the files that
// handle every variant (relations, rendering, JSON, stored and key forms).
// Each payload is defined in its own header; include only the one needed
// where a file handles a single payload.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/sql/syntax/block.h"
#include "engine/sql/syntax/cast.h"
#include "engine/sql/syntax/closure.h"
#include "engine/sql/syntax/edges.h"
#include "engine/sql/syntax/expression.h"
#include "engine/sql/syntax/function.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/syntax/subquery.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

// Record references: the table and field path each reference comes from.
struct Refs {
  std::vector<std::pair<std::optional<std::string>, std::optional<Idiom>>> entries;
};

// Debug names: "In", "Out", "Both"; a subquery as its kind's name with the
// inner text in parentheses ("Select(...)").
[[nodiscard]] std::string_view dir_debug(Dir d);
[[nodiscard]] std::string subquery_debug(const Subquery& s);

}  // namespace qlr::engine::sql
