// Structural operations of the plain payloads, shared by the files that
// implement the value relations, rendering and JSON. Not for general use:
// callers use the members of Value.
#pragma once

#include <compare>
#include <optional>

#include "engine/sql/value/node_ops.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

struct IfelseStatement;

void fmt_value(const Value& v, SqlWriter& w);
void fmt_array(const Array& a, SqlWriter& w);
void fmt_object(const Object& o, SqlWriter& w);
void fmt_values(const Array& a, SqlWriter& w);  // "a, b, c"
// A value that was computed (a record, a parameter's value), written with
// the writer marking it so (SqlWriter::ComputedScope) while it is written.
void write_computed(const Value& v, SqlWriter& w);
// What the printer writes right after a value that the parser could read
// as part of it: the ELSE of an outer IF, the arguments of a call, a path
// part (`.x`, `[..]`, `?`), the `..` of a range, the `??` or `?:` that
// binds tighter than a cast.
enum class Trailer : uint8_t { Else, Call, Path, Range, Coalesce };
// Writes `v`, which `t` follows, in a form that leaves `t` to what follows:
// where the text of `v`'s last sub-tree would take `t` (the body of a
// closure without a return kind, the last operand of an expression, the
// value of a cast, a range's end, down to what ends them), that sub-tree is
// written in a form that ends (an IF in its THEN form before an ELSE, the
// `@name(...)` form of the current record's method before a call), or in
// brackets, or `v` is parenthesised. A closure's body and every form written
// as a cast (a cast, the cast the export writes for a regex) take a path
// part, a range or a `??` as their own; a closure whose body ends with an
// open range takes a path part after a blank as the closure's.
void fmt_followed_by(const Value& v, Trailer t, SqlWriter& w);
// The IF in its brace form without ELSE that ends the text of `v` (`v`
// itself or a last sub-tree down from it), which would take an ELSE written
// after `v`; nullptr when there is none.
[[nodiscard]] const IfelseStatement* if_taking_else(const Value& v);
// A value with a path part right after it (an idiom's first part).
void fmt_operand(const Value& v, SqlWriter& w);
// Whether the export may write a regex with this pattern as a literal.
[[nodiscard]] bool regex_literal_reads_back(std::string_view source);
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
