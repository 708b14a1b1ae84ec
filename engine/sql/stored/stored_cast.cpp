/*
 * Hands the two halves of a cast to the Kind and Value codecs; no length is stored between them,
 * so the value is found only by reading the kind to its end.
 */
#include "engine/sql/stored/stored_cast.h"

#include "engine/sql/syntax/cast.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/stored/stored_kind.h"
#include "engine/sql/stored/stored_value.h"

namespace qlr::engine::sql {

RevisionResult<void> Stored<Cast>::write(const Cast& c, Sink& out) {
  out.push_back(1);
  QLR_TRY_VOID(Stored<Kind>::write(c.kind, out));
  return Stored<Value>::write(c.value, out);
}

RevisionResult<Cast> Stored<Cast>::read(Source& in) {
  QLR_TRY(read_revision(in, "Cast", 1, 1));
  Cast c;
  c.kind = QLR_TRY(Stored<Kind>::read(in));
  c.value = QLR_TRY(Stored<Value>::read(in));
  return c;
}

}  // namespace qlr::engine::sql
