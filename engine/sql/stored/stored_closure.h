// Stored form of a closure: revision 1, the parameters (count, then each
// name as an Ident and its Kind), the optional return Kind, then the body.
#pragma once

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

struct Closure;

template <>
struct Stored<Closure> {
  static constexpr uint16_t current_revision = 1;
  [[nodiscard]] static RevisionResult<void> write(const Closure& c, Sink& out);
  [[nodiscard]] static RevisionResult<Closure> read(Source& in);
};

}  // namespace qlr::engine::sql
