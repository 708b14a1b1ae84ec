// Stored forms of the engine value and of its data payloads. Value is
// written at revision 2 (revision 1 is read: its index 20 held an old id
// range, brought up as a record id with an id range).
//
// The syntax-tree payloads are stored through their own records (idioms,
// casts, blocks, edges, futures, subqueries, expressions, closures, refs;
// a query is revision 1 around its statement list).
#pragma once

#include <string>
#include <string_view>

#include "engine/sql/stored/stored_codec.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

class Id;
struct IdRange;
struct Thing;
struct Geometry;
struct Range;
struct Regex;
struct Mock;
struct Function;
struct Model;

#define QLR_STORED(T, rev)                                                  \
  template <>                                                               \
  struct Stored<T> {                                                        \
    static constexpr uint16_t current_revision = rev;                       \
    [[nodiscard]] static RevisionResult<void> write(const T& v, Sink& out); \
    [[nodiscard]] static RevisionResult<T> read(Source& in);                \
  };
QLR_STORED(Value, 2)
QLR_STORED(Number, 1)
QLR_STORED(Object, 1)
QLR_STORED(Array, 1)
QLR_STORED(Bytes, 1)
QLR_STORED(Id, 2)
QLR_STORED(IdRange, 1)
QLR_STORED(Thing, 1)
QLR_STORED(Duration, 1)
QLR_STORED(Datetime, 1)
QLR_STORED(Geometry, 1)
QLR_STORED(Uuid, 1)
QLR_STORED(Constant, 1)
QLR_STORED(Range, 1)
QLR_STORED(Regex, 1)
QLR_STORED(Mock, 1)
QLR_STORED(Function, 2)
QLR_STORED(Model, 1)
#undef QLR_STORED

// Text records: revision 1 then the text. Strand keeps a stored NUL as it
// is; Ident and Table hold names; Param is a revision 1 around an Ident.
void write_strand(Sink& out, std::string_view text);
[[nodiscard]] RevisionResult<std::string> read_strand(Source& in);
void write_ident(Sink& out, std::string_view name);
[[nodiscard]] RevisionResult<std::string> read_ident(Source& in);
void write_table(Sink& out, std::string_view name);
[[nodiscard]] RevisionResult<std::string> read_table(Source& in);
void write_param(Sink& out, std::string_view name);
[[nodiscard]] RevisionResult<std::string> read_param(Source& in);

}  // namespace qlr::engine::sql
