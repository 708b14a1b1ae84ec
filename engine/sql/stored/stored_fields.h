// Stored forms of the selection clauses: projected fields, FETCH, GROUP BY,
// SPLIT ON, ORDER BY items, LIMIT and START. Each is revision 1 (a FETCH
// entry revision 2: revision 1 held an idiom, read back as an idiom value)
// followed by its fields; lists are a count and their elements' records.
#pragma once

#include <vector>

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

struct Field;
struct Fields;
struct Fetch;
struct Order;
struct Splits;
struct Groups;
struct Limit;
struct Start;

#define QLR_STORED_CLAUSE(T, rev)                                           \
  template <>                                                               \
  struct Stored<T> {                                                        \
    static constexpr uint16_t current_revision = rev;                       \
    [[nodiscard]] static RevisionResult<void> write(const T& v, Sink& out); \
    [[nodiscard]] static RevisionResult<T> read(Source& in);                \
  };
QLR_STORED_CLAUSE(Field, 1)
QLR_STORED_CLAUSE(Fields, 1)
QLR_STORED_CLAUSE(Fetch, 2)
QLR_STORED_CLAUSE(Order, 1)
QLR_STORED_CLAUSE(Splits, 1)
QLR_STORED_CLAUSE(Groups, 1)
QLR_STORED_CLAUSE(Limit, 1)
QLR_STORED_CLAUSE(Start, 1)
#undef QLR_STORED_CLAUSE

// The FETCH list: revision 1, the count, each Fetch record.
[[nodiscard]] RevisionResult<void> write_fetchs(const std::vector<Fetch>& list, Sink& out);
[[nodiscard]] RevisionResult<std::vector<Fetch>> read_fetchs(Source& in);

}  // namespace qlr::engine::sql
