// What a condition or projection reads of a record, in the narrow shapes that
// fast paths (field-subset decoding, early WHERE checks, KNN candidate checks)
// accept. Each walk stays a whitelist of its own; these are the rules they
// share, so the shapes agree.
#pragma once

#include <string>

namespace qlr::engine::sql {

class Idiom;
class Value;

// A value the evaluator hands back as it is, reading nothing: NONE, NULL,
// bools, numbers, strings, durations, datetimes, uuids and bytes.
bool is_plain_scalar(const Value& v);

// The record field a plain path starts from (`a`, `a.b[0]`, `a[*].b`, `a?.b`),
// or nullptr when the path has any other step or does not start at a field.
const std::string* plain_path_root(const Idiom& i);

}  // namespace qlr::engine::sql
