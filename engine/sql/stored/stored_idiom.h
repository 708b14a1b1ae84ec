// Stored forms of idioms and of their parts. An idiom is revision 1, the
// part count and each part; a part is written at revision 4 (revisions 1
// to 3 are read: they lacked the later variants, which shifted `Optional`,
// and a revision 3 recursion step carries no instruction).
#pragma once

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

struct Idiom;
struct Part;

template <>
struct Stored<Idiom> {
  static constexpr uint16_t current_revision = 1;
  [[nodiscard]] static RevisionResult<void> write(const Idiom& idiom, Sink& out);
  [[nodiscard]] static RevisionResult<Idiom> read(Source& in);
};

template <>
struct Stored<Part> {
  static constexpr uint16_t current_revision = 4;
  [[nodiscard]] static RevisionResult<void> write(const Part& part, Sink& out);
  [[nodiscard]] static RevisionResult<Part> read(Source& in);
};

}  // namespace qlr::engine::sql
