// Stored forms of small pieces that values hold: the reference list of a
// Refs value, a future's block, and table lists. Each is revision 1, then
// its field.
#pragma once

#include <string>
#include <vector>

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

struct Refs;
struct Future;

template <>
struct Stored<Refs> {
  static constexpr uint16_t current_revision = 1;
  [[nodiscard]] static RevisionResult<void> write(const Refs& r, Sink& out);
  [[nodiscard]] static RevisionResult<Refs> read(Source& in);
};

template <>
struct Stored<Future> {
  static constexpr uint16_t current_revision = 1;
  [[nodiscard]] static RevisionResult<void> write(const Future& f, Sink& out);
  [[nodiscard]] static RevisionResult<Future> read(Source& in);
};

// Tables: revision 1, the count, each Table record.
void write_tables(const std::vector<std::string>& tables, Sink& out);
[[nodiscard]] RevisionResult<std::vector<std::string>> read_tables(Source& in);

}  // namespace qlr::engine::sql
