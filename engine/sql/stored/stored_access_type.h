// Stored forms of access methods. AccessType is revision 2 (revision 1
// knew no bearer method); RecordAccess revision 4 (revisions 1 and 3 had
// no refresh settings, and a revision 2 record, which carried an
// AUTHENTICATE clause, is refused); the JWT, bearer and lifetime records
// are revision 1.
//
// These records hold verification and signing keys as stored text: the
// readers and writers pass them through and never log or render them.
#pragma once

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

struct AccessType;
struct RecordAccess;
struct BearerAccess;
struct JwtAccess;
struct JwtAccessVerify;
struct JwtAccessIssue;
struct AccessDuration;

#define QLR_STORED(T, rev)                                                  \
  template <>                                                               \
  struct Stored<T> {                                                        \
    static constexpr uint16_t current_revision = rev;                       \
    [[nodiscard]] static RevisionResult<void> write(const T& v, Sink& out); \
    [[nodiscard]] static RevisionResult<T> read(Source& in);                \
  };
QLR_STORED(AccessType, 2)
QLR_STORED(RecordAccess, 4)
QLR_STORED(BearerAccess, 1)
QLR_STORED(JwtAccess, 1)
QLR_STORED(JwtAccessVerify, 1)
QLR_STORED(JwtAccessIssue, 1)
QLR_STORED(AccessDuration, 1)
#undef QLR_STORED

}  // namespace qlr::engine::sql
