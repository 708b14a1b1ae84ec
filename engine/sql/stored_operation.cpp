/*
 * Stores one Operation as a revision byte, a kind index, the target path and then what the kind
 * needs: nothing for Remove, a second path for Copy and Move, a value for the others. The reader
 * picks its branch from the index, so write and read must agree on which kinds carry what. Paths
 * go through two helpers that accept only the empty path.
 */
#include "engine/sql/stored_operation.h"

#include "engine/sql/stored_value.h"

namespace qlr::engine::sql {

namespace {

// Relies on Test being the last kind; a kind added after it would fall outside the range given to
// read_variant.
constexpr uint32_t kOperationKinds = static_cast<uint32_t>(Operation::Kind::Test) + 1;

RevisionResult<void> write_path(const Idiom& path, Sink& out) {
  out.push_back(1);
  // The count is written before the check, so a path with parts fails with the revision and count
  // already in out.
  varint_write_u64(out, path.parts.size());
  if (!path.parts.empty()) return fail(RevisionError::serialize("the stored form of idiom parts is not yet supported"));
  return {};
}

RevisionResult<Idiom> read_path(Source& in) {
  QLR_TRY(read_revision(in, "Idiom", 1, 1));
  const uint64_t count = QLR_TRY(varint_read_u64(in));
  if (count != 0) return fail(RevisionError::deserialize("the stored form of idiom parts is not yet supported"));
  return Idiom();
}

bool has_from(Operation::Kind k) { return k == Operation::Kind::Copy || k == Operation::Kind::Move; }

}  // namespace

RevisionResult<void> Stored<Operation>::write(const Operation& op, Sink& out) {
  out.push_back(1);
  out.push_back(static_cast<uint8_t>(op.kind));
  QLR_TRY_VOID(write_path(op.path, out));
  if (op.kind == Operation::Kind::Remove) return {};
  if (has_from(op.kind)) return write_path(op.from, out);
  return Stored<Value>::write(op.value, out);
}

RevisionResult<Operation> Stored<Operation>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "Operation", 1, 1));
  const uint32_t index = QLR_TRY(read_variant(in, "Operation", revision, kOperationKinds));
  Operation op;
  op.kind = static_cast<Operation::Kind>(index);
  op.path = QLR_TRY(read_path(in));
  if (op.kind == Operation::Kind::Remove) return op;
  if (has_from(op.kind)) op.from = QLR_TRY(read_path(in));
  else op.value = QLR_TRY(Stored<Value>::read(in));
  return op;
}

}  // namespace qlr::engine::sql
