/*
 * Writes a patch operation as a revision byte, a kind byte and its path, then a tail that the kind
 * selects, and reads it back in the same order. Nothing stored marks which tail follows, so both
 * directions must branch alike on the kind.
 */
#include "engine/sql/stored/stored_operation.h"

#include "engine/sql/stored/stored_idiom.h"
#include "engine/sql/stored/stored_value.h"

namespace qlr::engine::sql {

namespace {

// Relies on Test being the last kind: one added after it would fall outside the count passed to
// read_variant.
constexpr uint32_t kOperationKinds = static_cast<uint32_t>(Operation::Kind::Test) + 1;

bool has_from(Operation::Kind k) { return k == Operation::Kind::Copy || k == Operation::Kind::Move; }

}  // namespace

RevisionResult<void> Stored<Operation>::write(const Operation& op, Sink& out) {
  out.push_back(1);
  out.push_back(static_cast<uint8_t>(op.kind));
  QLR_TRY_VOID(Stored<Idiom>::write(op.path, out));
  if (op.kind == Operation::Kind::Remove) return {};
  if (has_from(op.kind)) return Stored<Idiom>::write(op.from, out);
  return Stored<Value>::write(op.value, out);
}

RevisionResult<Operation> Stored<Operation>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "Operation", 1, 1));
  const uint32_t index = QLR_TRY(read_variant(in, "Operation", revision, kOperationKinds));
  Operation op;
  op.kind = static_cast<Operation::Kind>(index);
  op.path = QLR_TRY(Stored<Idiom>::read(in));
  if (op.kind == Operation::Kind::Remove) return op;
  if (has_from(op.kind)) op.from = QLR_TRY(Stored<Idiom>::read(in));
  else op.value = QLR_TRY(Stored<Value>::read(in));
  return op;
}

}  // namespace qlr::engine::sql
