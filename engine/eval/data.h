// What a data clause (SET, CONTENT, MERGE, REPLACE ...) gives for one field
// path, evaluated without a current document: how the document pipeline
// finds the id, in and out a statement writes.
#pragma once

#include <optional>
#include <span>

#include "engine/eval/eval.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {
struct Data;
struct Part;
}  // namespace qlr::engine::sql

namespace qlr::engine::eval {

// Nothing when the clause gives no value (or NONE) for the path.
[[nodiscard]] EngineResult<std::optional<sql::Value>> data_value_for_path(const sql::Data& d, Stk& stk,
                                                                          const dbs::FrozenContext& ctx,
                                                                          const dbs::Options& opt,
                                                                          std::span<const sql::Part> path);
// The value for the path `id`.
[[nodiscard]] EngineResult<std::optional<sql::Value>> data_record_id(const sql::Data& d, Stk& stk,
                                                                     const dbs::FrozenContext& ctx,
                                                                     const dbs::Options& opt);

}  // namespace qlr::engine::eval
