// The PERMISSIONS clause of tables and fields: operations that share one
// permission are grouped into a single FOR clause.
#pragma once

#include "engine/sql/text/pretty.h"

namespace qlr::engine::sql {

struct Permissions;

// The sink's alternate flag leaves the delete operation out of the groups
// (after the all-NONE and all-FULL shortcuts, which look at all four).
[[nodiscard]] FmtResult render_permissions(const Permissions& p, TextSink& sink);
[[nodiscard]] std::string render_permissions_text(const Permissions& p, bool alternate = false);

}  // namespace qlr::engine::sql
