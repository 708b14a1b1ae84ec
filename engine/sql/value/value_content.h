// The derived generic forms of values: the enum
// "$veldrindb::private::sql::Value" with one variant per value kind, and the
// forms of the payloads it carries (texts, numbers, record ids, geometries,
// idioms, casts, calls, expressions, blocks, queries ...). These forms keep
// every engine type whole, so a value written and read back is the same
// value; serialize_to_content (host_value.h) writes the plainer forms that
// host records read.
//
// Statements inside blocks, subqueries and queries have forms for every
// variant; the DEFINE kinds other than NAMESPACE, DATABASE, PARAM and MODEL
// and the session authentication of a LIVE statement take theirs from
// define_content.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/content.h"
#include "platform/result.h"

namespace qlr::engine::sql {

class Value;
struct Geometry;
struct Idiom;
struct Statement;

using FormResult = Result<platform::Content, std::string>;

// The Value enum form; texts, table names and identifiers holding NUL fail
// with "to be serialized string contained a null byte".
[[nodiscard]] FormResult value_form(const Value& v);
// Reads the Value enum form (an enum node, a bare variant name for None and
// Null, or a one-entry map), with the readers' messages.
[[nodiscard]] Result<Value, std::string> value_from_form(const platform::Content& c);

// The form of the payload of v's variant, as it stands inside the Value
// enum (a marked struct or enum for the engine types).
[[nodiscard]] FormResult payload_form(const Value& v);

// A node named by a marker: `type` is the name after the marker prefix.
// nullopt when no engine type of that name is read from a node of this
// kind (struct markers on enum nodes and the reverse, Refs, Reference ...),
// so the generic rules apply; otherwise the value read, or the reader's
// message.
[[nodiscard]] std::optional<Result<Value, std::string>> read_marked(std::string_view type,
                                                                    const platform::Content& c);

// The derived record id "$veldrindb::private::sql::Thing" { tb, id }, its
// id the enum "Id" (every variant, generators and ranges included).
[[nodiscard]] Result<Value, std::string> thing_from_form(const platform::Content& c);

// The shapes' own forms, without the Geometry enum around them: a point is
// the newtype "Point" over its coordinate, a collection the sequence of its
// members.
[[nodiscard]] platform::Content geometry_shape_form(const Geometry& g);

// The newtype "$veldrindb::private::sql::Idiom" over the parts, and its
// reading (the bare sequence of parts is read too).
[[nodiscard]] FormResult idiom_to_form(const Idiom& idiom);
[[nodiscard]] Result<Idiom, std::string> idiom_from_form(const platform::Content& c);

// The Statement enum form (variant names and indexes of the statement
// order) and its reading.
[[nodiscard]] FormResult statement_form(const Statement& s);
[[nodiscard]] Result<Statement, std::string> statement_from_form(const platform::Content& c);

}  // namespace qlr::engine::sql
