/*
 * Encodes a table's type and, for relation tables, the endpoint kinds and the enforced flag. The
 * TableType record embeds a complete Relation record with a revision of its own, so the two
 * layouts can change separately.
 */
#include "engine/sql/stored/stored_table_type.h"

#include "engine/sql/syntax/relation.h"
#include "engine/sql/stored/stored_kind.h"
#include "engine/sql/stored/stored_variants.h"

namespace qlr::engine::sql {

namespace {
constexpr uint32_t kTableTypeKinds = variants_through(TableType::Kind::Relation);
}  // namespace

RevisionResult<void> Stored<TableType>::write(const TableType& t, Sink& out) {
  out.push_back(current_revision);
  varint_write_u64(out, static_cast<uint64_t>(t.kind));
  if (t.kind == TableType::Kind::Relation) return Stored<Relation>::write(t.relation, out);
  return {};
}

RevisionResult<TableType> Stored<TableType>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "TableType", 1, 1));
  TableType t;
  t.kind = static_cast<TableType::Kind>(QLR_TRY(read_variant(in, "TableType", revision, kTableTypeKinds)));
  if (t.kind == TableType::Kind::Relation) t.relation = QLR_TRY(Stored<Relation>::read(in));
  return t;
}

RevisionResult<void> Stored<Relation>::write(const Relation& r, Sink& out) {
  out.push_back(current_revision);
  // The two optional kinds carry no labels, so from must stay ahead of to both here and in read.
  QLR_TRY_VOID(write_optional_kind(r.from, out));
  QLR_TRY_VOID(write_optional_kind(r.to, out));
  write_bool(out, r.enforced);
  return {};
}

RevisionResult<Relation> Stored<Relation>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "Relation", 1, 2));
  Relation r;
  r.from = QLR_TRY(read_optional_kind(in));
  r.to = QLR_TRY(read_optional_kind(in));
  // A revision 1 record stops after the second kind. Reading a flag there would consume the first
  // byte of whatever follows, so enforced keeps the value a new Relation starts with.
  if (revision >= 2) r.enforced = QLR_TRY(read_bool(in));
  return r;
}

}  // namespace qlr::engine::sql
