// Stored forms of the DEFINE, REMOVE and ACCESS enumerations: the revision,
// the variant index of that revision, then the variant's own record.
//
// DEFINE is written at revision 3 (14 variants). Revision 2 lacked Api;
// revision 1 lacked Access and held two retired variants at 4 and 5, which
// shifted every later index by two and put Config at 13. REMOVE and ACCESS
// have one revision.
//
// The retired token and scope definitions of revision 1 read as the access
// methods that replaced them.
#pragma once

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

struct DefineStatement;
struct RemoveStatement;
struct AccessStatement;

#define QLR_STORED_STMT(T, rev)                                             \
  template <>                                                               \
  struct Stored<T> {                                                        \
    static constexpr uint16_t current_revision = rev;                       \
    [[nodiscard]] static RevisionResult<void> write(const T& v, Sink& out); \
    [[nodiscard]] static RevisionResult<T> read(Source& in);                \
  };
QLR_STORED_STMT(DefineStatement, 3)
QLR_STORED_STMT(RemoveStatement, 1)
QLR_STORED_STMT(AccessStatement, 1)
#undef QLR_STORED_STMT

}  // namespace qlr::engine::sql
