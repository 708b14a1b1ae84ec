// Structural operations of the plain payloads, shared by the files that
// implement the value relations, rendering and JSON. Not for general use:
// callers use the members of Value.
#pragma once

#include <compare>
#include <optional>

#include "engine/sql/value/node_ops.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

void fmt_value(const Value& v, SqlWriter& w);
void fmt_array(const Array& a, SqlWriter& w);
void fmt_object(const Object& o, SqlWriter& w);
void fmt_values(const Array& a, SqlWriter& w);  // "a, b, c"
// A value that was computed (a record, a parameter's value), written with
// the writer marking it so (SqlWriter::ComputedScope) while it is written.
void write_computed(const Value& v, SqlWriter& w);
// A value with an operator or a path part right after it (a range's start,
// an idiom's first part): in parentheses where its text would take what
// follows as its own, as a closure's body or the cast the export writes for
// a regex does.
void fmt_operand(const Value& v, SqlWriter& w);
// An object the parser would read as a geometry literal (a shape's `type`
// and `coordinates`, or a collection's `type` and `geometries`, alone): the
// export writes its type through a cast, so that it reads back as the
// object it is.
[[nodiscard]] bool object_spells_geometry(const Object& o);
void hash_value(const Value& v, NodeHasher& h);
void hash_values(const Array& a, NodeHasher& h);
[[nodiscard]] bool objects_eq(const Object& a, const Object& b);
[[nodiscard]] std::optional<std::strong_ordering> objects_cmp(const Object& a, const Object& b);
[[nodiscard]] std::optional<std::strong_ordering> texts_cmp(std::string_view a, std::string_view b);
[[nodiscard]] std::optional<std::strong_ordering> bytes_cmp(const Bytes& a, const Bytes& b);

}  // namespace qlr::engine::sql
