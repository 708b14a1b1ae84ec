// A stored grant of an access method, its subject and credential, with
// their stored forms (all revision 1), and the stored forms of the GRANT,
// REVOKE and PURGE records of the ACCESS statement (revision 1).
//
// A bearer grant's key is the plain key only in the grant that ACCESS
// GRANT returns; the stored copy holds its lower-case hex SHA-256 digest.
#pragma once

#include <optional>
#include <string>

#include "engine/sql/value/datetime.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/stored/stored_codec.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

struct GrantJwt {
  Uuid jti;
  std::optional<std::string> token;
};

struct GrantRecord {
  Uuid rid;
  Uuid jti;
  std::optional<std::string> token;
};

struct GrantBearer {
  std::string id;
  std::string key;
};

// The order is the stored variant index.
struct Grant {
  enum class Kind : uint8_t { Jwt, Record, Bearer };
  Kind kind = Kind::Bearer;
  GrantJwt jwt;        // Jwt
  GrantRecord record;  // Record
  GrantBearer bearer;  // Bearer

  // "jwt", "record", "bearer".
  [[nodiscard]] std::string_view kind_name() const;
};

struct AccessGrant {
  std::string id;
  std::string ac;
  Datetime creation;
  std::optional<Datetime> expiration;
  std::optional<Datetime> revocation;
  Subject subject;
  Grant grant;
};

#define QLR_STORED_GRANT(T)                                                 \
  template <>                                                               \
  struct Stored<T> {                                                        \
    static constexpr uint16_t current_revision = 1;                         \
    [[nodiscard]] static RevisionResult<void> write(const T& v, Sink& out); \
    [[nodiscard]] static RevisionResult<T> read(Source& in);                \
  };
QLR_STORED_GRANT(GrantJwt)
QLR_STORED_GRANT(GrantRecord)
QLR_STORED_GRANT(GrantBearer)
QLR_STORED_GRANT(Grant)
QLR_STORED_GRANT(Subject)
QLR_STORED_GRANT(AccessGrant)
QLR_STORED_GRANT(AccessStatementGrant)
QLR_STORED_GRANT(AccessStatementRevoke)
QLR_STORED_GRANT(AccessStatementPurge)
#undef QLR_STORED_GRANT

}  // namespace qlr::engine::sql
