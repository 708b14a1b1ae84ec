/*
 * Stores parameters, return kind and body in one forward pass, handing each kind and the body to
 * its own codec.
 */
#include "engine/sql/stored/stored_closure.h"

#include "engine/sql/syntax/closure.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/stored/stored_kind.h"
#include "engine/sql/stored/stored_value.h"

namespace qlr::engine::sql {

RevisionResult<void> Stored<Closure>::write(const Closure& c, Sink& out) {
  out.push_back(1);
  varint_write_u64(out, c.args.size());
  for (const auto& [name, kind] : c.args) {
    write_ident(out, name);
    QLR_TRY_VOID(Stored<Kind>::write(kind, out));
  }
  QLR_TRY_VOID(write_optional_kind(c.returns, out));
  return Stored<Value>::write(c.body, out);
}

RevisionResult<Closure> Stored<Closure>::read(Source& in) {
  QLR_TRY(read_revision(in, "Closure", 1, 1));
  // Four bytes is the floor for a parameter, name and kind together, so 11 bytes left allow at
  // most 2.
  const size_t n = QLR_TRY(read_count(in, 4));
  Closure c;
  c.args.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // Taken before the call below, since argument evaluation order would not guarantee name before
    // kind.
    std::string name = QLR_TRY(read_ident(in));
    c.args.emplace_back(std::move(name), QLR_TRY(Stored<Kind>::read(in)));
  }
  c.returns = QLR_TRY(read_optional_kind(in));
  c.body = QLR_TRY(Stored<Value>::read(in));
  return c;
}

}  // namespace qlr::engine::sql
