// The stored form of one queued change of an index build: the record's
// index values before and after the change and the record's id. It is the
// value of the change's batch key and is read back by the appending loop.
#pragma once

#include <optional>
#include <vector>

#include "engine/sql/stored/stored_codec.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::idx::build {

struct Appending {
  std::optional<std::vector<sql::Value>> old_values;
  std::optional<std::vector<sql::Value>> new_values;
  sql::Id id;
};

// Revision 1, then the two optional lists and the id.
[[nodiscard]] sql::RevisionResult<std::vector<uint8_t>> write_appending(const Appending& a);
[[nodiscard]] sql::RevisionResult<Appending> read_appending(sql::Source& in);

}  // namespace qlr::engine::idx::build
