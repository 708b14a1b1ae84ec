// Stored forms of a table's type: TableType is revision 1 and its variant
// index (Any, Normal, Relation), with a Relation record for relation
// tables; Relation is revision 2 (revision 1 had no ENFORCED flag).
#pragma once

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

struct TableType;
struct Relation;

template <>
struct Stored<TableType> {
  static constexpr uint16_t current_revision = 1;
  [[nodiscard]] static RevisionResult<void> write(const TableType& t, Sink& out);
  [[nodiscard]] static RevisionResult<TableType> read(Source& in);
};

template <>
struct Stored<Relation> {
  static constexpr uint16_t current_revision = 2;
  [[nodiscard]] static RevisionResult<void> write(const Relation& r, Sink& out);
  [[nodiscard]] static RevisionResult<Relation> read(Source& in);
};

}  // namespace qlr::engine::sql
