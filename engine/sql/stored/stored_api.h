// Stored forms of API endpoints: the ApiDefinition of the catalog
// (revision 2; revision 1 had no authority limit and reads as Root with
// the Owner role) with its Path, Segment, Method and ApiAction records, and
// the DEFINE API statement record. Nested records are at revision 1.
//
// Handlers and fallbacks are Values: syntax-tree values among them fail
// with the Value writer's error. The type restricting a named segment has
// no stored form yet, so a segment carrying one fails both ways.
#pragma once

#include "engine/sql/syntax/api_definition.h"
#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

template <>
struct Stored<Method> {
  static constexpr uint16_t current_revision = 1;
  [[nodiscard]] static RevisionResult<void> write(Method m, Sink& out);
  [[nodiscard]] static RevisionResult<Method> read(Source& in);
};

#define QLR_STORED(T, rev)                                                  \
  template <>                                                               \
  struct Stored<T> {                                                        \
    static constexpr uint16_t current_revision = rev;                       \
    [[nodiscard]] static RevisionResult<void> write(const T& v, Sink& out); \
    [[nodiscard]] static RevisionResult<T> read(Source& in);                \
  };
QLR_STORED(Segment, 1)
QLR_STORED(Path, 1)
QLR_STORED(ApiAction, 1)
QLR_STORED(ApiDefinition, 2)
QLR_STORED(DefineApiStatement, 1)
#undef QLR_STORED

}  // namespace qlr::engine::sql
