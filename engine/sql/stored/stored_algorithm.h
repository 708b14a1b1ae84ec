// Stored form of a token signing algorithm: revision 1, then the variant
// index (EdDSA 0 to Rs512 12).
#pragma once

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

enum class Algorithm : uint8_t;

template <>
struct Stored<Algorithm> {
  static constexpr uint16_t current_revision = 1;
  [[nodiscard]] static RevisionResult<void> write(Algorithm a, Sink& out);
  [[nodiscard]] static RevisionResult<Algorithm> read(Source& in);
};

}  // namespace qlr::engine::sql
