/*
 * Both directions hand the condition's value to Stored<Value>, so its errors pass through
 * unchanged; read accepts no revision but 1.
 */
#include "engine/sql/stored/stored_cond.h"

#include "engine/sql/stored/stored_value.h"

namespace qlr::engine::sql {

RevisionResult<void> Stored<Cond>::write(const Cond& c, Sink& out) {
  out.push_back(1);
  return Stored<Value>::write(c.value, out);
}

RevisionResult<Cond> Stored<Cond>::read(Source& in) {
  QLR_TRY(read_revision(in, "Cond", 1, 1));
  return Cond{QLR_TRY(Stored<Value>::read(in))};
}

}  // namespace qlr::engine::sql
