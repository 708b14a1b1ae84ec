// One JSON-patch operation as read from an object ({op, path, from, value}).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

struct Operation {
  enum class Kind : uint8_t { Add, Remove, Replace, Change, Copy, Move, Test };
  Kind kind = Kind::Add;
  Idiom path;
  Idiom from;   // Copy, Move
  Value value;  // Add, Replace, Change, Test

  // Failures: InvalidPatch with "'op' key missing", "'path' key missing",
  // "'value' key missing", "'from' key missing" or "unknown op '...'".
  [[nodiscard]] static Result<Operation, EngineError> from_object(const Object& o);

  // {op, path, value | from}, the paths as path texts: the form in which
  // DIFF output and change feeds show operations.
  [[nodiscard]] Object to_object() const;
  // An array of the object forms, in list order.
  [[nodiscard]] static Value list_to_value(std::vector<Operation> ops);
};

// "/" before each part: a field by its name as it is, any other part by its
// text with "]" dropped and "." and "[" made "/". a.b[0] is /a/b/0, [1] is
// /1, `first name` is /first name and the empty idiom is /.
[[nodiscard]] std::string to_path(const Idiom& idiom);

// A patch path text read as a path: leading "/" dropped, split at "/" and
// at "." (so a.b and /a/b are one place), integer segments become index
// parts, every other segment (the empty one too) a field part. No escapes
// are decoded.
[[nodiscard]] Idiom json_path(const Value& v);

}  // namespace qlr::engine::sql
