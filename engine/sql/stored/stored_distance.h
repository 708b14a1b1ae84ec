// Stored form of the vector distance kinds: revision 1, the variant index,
// and for Minkowski its order as a whole Number record.
#pragma once

#include "engine/sql/value/distance.h"
#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

template <>
struct Stored<Distance> {
  static constexpr uint16_t current_revision = 1;
  [[nodiscard]] static RevisionResult<void> write(const Distance& d, Sink& out);
  [[nodiscard]] static RevisionResult<Distance> read(Source& in);
};

}  // namespace qlr::engine::sql
