// Stored forms of the resource kinds of access control. ResourceKind is at
// revision 3; revisions 1 and 2 are read too, their last index being
// Actor (revision 1 had no Config, revision 2 no Api). ConfigKind is at
// revision 1.
#pragma once

#include "engine/sql/syntax/resource.h"
#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

template <>
struct Stored<ConfigKind> {
  static constexpr uint16_t current_revision = 1;
  [[nodiscard]] static RevisionResult<void> write(ConfigKind k, Sink& out);
  [[nodiscard]] static RevisionResult<ConfigKind> read(Source& in);
};

template <>
struct Stored<ResourceKind> {
  static constexpr uint16_t current_revision = 3;
  [[nodiscard]] static RevisionResult<void> write(const ResourceKind& k, Sink& out);
  [[nodiscard]] static RevisionResult<ResourceKind> read(Source& in);
};

}  // namespace qlr::engine::sql
