// Stored forms of the statement clauses that only statements hold: the
// target list (Values), TIMEOUT, VERSION, EXPLAIN, the WITH index hint, the
// data clause, RETURN, ORDER BY and the ORDER BY list of older SELECT
// records. Each is its revision, then (for an enum) the variant index and
// the payload.
#pragma once

#include <optional>
#include <vector>

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

class Value;
struct Timeout;
struct Version;
struct Explain;
struct With;
struct Data;
struct Output;
struct Ordering;
struct Order;

#define QLR_STORED_CLAUSE(T, rev)                                           \
  template <>                                                               \
  struct Stored<T> {                                                        \
    static constexpr uint16_t current_revision = rev;                       \
    [[nodiscard]] static RevisionResult<void> write(const T& v, Sink& out); \
    [[nodiscard]] static RevisionResult<T> read(Source& in);                \
  };
QLR_STORED_CLAUSE(Timeout, 1)
// Revision 1 held a datetime, read back as a datetime value.
QLR_STORED_CLAUSE(Version, 2)
QLR_STORED_CLAUSE(Explain, 1)
QLR_STORED_CLAUSE(With, 1)
QLR_STORED_CLAUSE(Data, 1)
#undef QLR_STORED_CLAUSE

// Values: revision 1, the count, then each value.
[[nodiscard]] RevisionResult<void> write_values(const std::vector<Value>& list, Sink& out);
[[nodiscard]] RevisionResult<std::vector<Value>> read_values(Source& in);

// RETURN: revision 1, the variant index (5 carries a Fields record).
[[nodiscard]] RevisionResult<void> write_output(const Output& o, Sink& out);
[[nodiscard]] RevisionResult<Output> read_output(Source& in);

// ORDER BY: revision 1, 0 Random or 1 Order with an OrderList (revision 1,
// the count, each Order record).
[[nodiscard]] RevisionResult<void> write_ordering(const Ordering& o, Sink& out);
[[nodiscard]] RevisionResult<Ordering> read_ordering(Source& in);

// The ORDER BY list before Ordering existed: revision 1, then items of
// revision 1 holding an idiom and the flags random, collate, numeric and
// direction. Read only; brought up as Random when any item was random, else
// as the items in stored order.
[[nodiscard]] RevisionResult<Ordering> read_old_orders(Source& in);

// An optional field: a presence tag, then the record.
template <class T>
[[nodiscard]] RevisionResult<void> write_optional(const std::optional<T>& v, Sink& out) {
  write_option_tag(out, v.has_value());
  if (v) return Stored<T>::write(*v, out);
  return {};
}
template <class T>
[[nodiscard]] RevisionResult<void> read_optional(Source& in, std::optional<T>& v) {
  if (QLR_TRY(read_option_tag(in))) v = QLR_TRY(Stored<T>::read(in));
  return {};
}

}  // namespace qlr::engine::sql
