// Structure forms (INFO ... STRUCTURE) of an API action, of a reference's
// ON DELETE strategy and of a live query: plain values in which every
// expression appears as its query-language text.
#pragma once

#include "engine/sql/value/value.h"

namespace qlr::engine::sql {
struct ApiAction;
struct ApiConfig;
struct ReferenceDeleteStrategy;
struct LiveStatement;
}  // namespace qlr::engine::sql

namespace qlr::engine::fnc {

// { action, config (when set), methods }
[[nodiscard]] sql::Value api_action_structure(const sql::ApiAction& a);
// { middleware (when set), permissions (when set) }
[[nodiscard]] sql::Value api_config_structure(const sql::ApiConfig& c);
// "REJECT", "IGNORE", "CASCADE", "UNSET" or "THEN " and the expression.
[[nodiscard]] sql::Value reference_delete_structure(const sql::ReferenceDeleteStrategy& s);
// { cond (when set), expr, fetch (when set), what }
[[nodiscard]] sql::Value live_structure(const sql::LiveStatement& l);

}  // namespace qlr::engine::fnc
