// Stored forms of the data statements. Writers write the current revision
// (SELECT 4, CREATE 3, UPDATE 3, UPSERT 2, DELETE 3, INSERT 3, RELATE 2);
// readers take every older revision and fill the fields it lacked with
// false or absent. SELECT records before revision 4 hold the old ORDER BY
// list, brought up as the current ordering.
#pragma once

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

struct SelectStatement;
struct CreateStatement;
struct UpdateStatement;
struct UpsertStatement;
struct DeleteStatement;
struct InsertStatement;
struct RelateStatement;

#define QLR_STORED_STMT(T, rev)                                             \
  template <>                                                               \
  struct Stored<T> {                                                        \
    static constexpr uint16_t current_revision = rev;                       \
    [[nodiscard]] static RevisionResult<void> write(const T& v, Sink& out); \
    [[nodiscard]] static RevisionResult<T> read(Source& in);                \
  };
QLR_STORED_STMT(SelectStatement, 4)
QLR_STORED_STMT(CreateStatement, 3)
QLR_STORED_STMT(UpdateStatement, 3)
QLR_STORED_STMT(UpsertStatement, 2)
QLR_STORED_STMT(DeleteStatement, 3)
QLR_STORED_STMT(InsertStatement, 3)
QLR_STORED_STMT(RelateStatement, 2)
#undef QLR_STORED_STMT

}  // namespace qlr::engine::sql
