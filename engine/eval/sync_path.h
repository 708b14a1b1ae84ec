// Path operations that evaluate nothing: the concrete paths a path with
// wildcards reaches, the paths inside a value, and the MERGE clause.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::eval {

// The concrete paths `path` reaches inside `v`.
[[nodiscard]] std::vector<sql::Idiom> each(const sql::Value& v, std::span<const sql::Part> path);
// The same with the value found at each (NONE through missing fields).
[[nodiscard]] std::vector<std::pair<sql::Idiom, sql::Value>> walk(const sql::Value& v,
                                                                  std::span<const sql::Part> path);
// Every path inside `v` (from `steps`, when given). `arrays` enters arrays.
[[nodiscard]] std::vector<sql::Idiom> every(const sql::Value& v, const std::optional<sql::Idiom>& steps, bool recurse,
                                            bool arrays);
// Array mode 0 keeps arrays whole, 2 enters them in order, 1 in descending
// order without repeating an element's own path.
[[nodiscard]] std::vector<sql::Idiom> every_under(const sql::Value& v, bool recurse, uint8_t mode, sql::Idiom prev);
// MERGE: every field of the object written into the document, NONE fields
// removed; InvalidMerge for a value that is no object.
[[nodiscard]] EngineResult<void> merge(sql::Value& doc, sql::Value v);

}  // namespace qlr::engine::eval
