// The identity a registered live query keeps of its subscriber, and its
// stored form. Auth is revision 1 and its Actor; the Actor is revision 1,
// its Resource (revision 1, the id text, the ResourceKind and the Level)
// and its roles (a count, then each Role record).
#pragma once

#include <vector>

#include "engine/sql/stored/stored_codec.h"
#include "engine/sql/syntax/resource.h"
#include "engine/sql/syntax/role.h"

namespace qlr::engine::sql {

// The subscriber's actor as the session held it when LIVE ran: its own
// resource (id, kind, level) and its roles, in order, duplicates kept.
struct Auth {
  Resource res;
  std::vector<Role> roles;
  friend bool operator==(const Auth&, const Auth&) = default;
};

template <>
struct Stored<Auth> {
  static constexpr uint16_t current_revision = 1;
  [[nodiscard]] static RevisionResult<void> write(const Auth& a, Sink& out);
  [[nodiscard]] static RevisionResult<Auth> read(Source& in);
};

}  // namespace qlr::engine::sql
