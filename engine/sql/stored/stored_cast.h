// Stored form of a cast: revision 1, the target Kind, then the cast value.
#pragma once

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

struct Cast;

template <>
struct Stored<Cast> {
  static constexpr uint16_t current_revision = 1;
  [[nodiscard]] static RevisionResult<void> write(const Cast& c, Sink& out);
  [[nodiscard]] static RevisionResult<Cast> read(Source& in);
};

}  // namespace qlr::engine::sql
