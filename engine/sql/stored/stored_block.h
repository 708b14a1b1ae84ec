// Stored forms of blocks and of their entries. A block is revision 1, the
// entry count and each entry; an entry is written at revision 4 (revisions
// 1 to 3 are read: each later revision only added variants at the end).
// A statement entry holds its statement's own record.
#pragma once

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

struct Block;
struct Entry;

template <>
struct Stored<Block> {
  static constexpr uint16_t current_revision = 1;
  [[nodiscard]] static RevisionResult<void> write(const Block& b, Sink& out);
  [[nodiscard]] static RevisionResult<Block> read(Source& in);
};

template <>
struct Stored<Entry> {
  static constexpr uint16_t current_revision = 4;
  [[nodiscard]] static RevisionResult<void> write(const Entry& e, Sink& out);
  [[nodiscard]] static RevisionResult<Entry> read(Source& in);
};

}  // namespace qlr::engine::sql
