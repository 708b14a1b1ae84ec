// Stored forms of a namespace's catalog definition and of REMOVE NAMESPACE,
// both written at revision 3. DefineNamespaceStatement gained IF NOT EXISTS
// in revision 2 and OVERWRITE in 3; RemoveNamespaceStatement gained IF
// EXISTS in 2 and EXPUNGE in 3. A flag an older record lacks reads false.
#pragma once

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

struct DefineNamespaceStatement;
struct RemoveNamespaceStatement;

template <>
struct Stored<DefineNamespaceStatement> {
  static constexpr uint16_t current_revision = 3;
  [[nodiscard]] static RevisionResult<void> write(const DefineNamespaceStatement& d, Sink& out);
  [[nodiscard]] static RevisionResult<DefineNamespaceStatement> read(Source& in);
};

template <>
struct Stored<RemoveNamespaceStatement> {
  static constexpr uint16_t current_revision = 3;
  [[nodiscard]] static RevisionResult<void> write(const RemoveNamespaceStatement& r, Sink& out);
  [[nodiscard]] static RevisionResult<RemoveNamespaceStatement> read(Source& in);
};

}  // namespace qlr::engine::sql
