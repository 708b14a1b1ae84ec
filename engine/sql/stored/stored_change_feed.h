// Stored form of a change-feed setting: revision 2, the retention as a bare
// time span (no Duration record), then whether changes keep a diff.
// Revision 1 had no diff flag.
#pragma once

#include <optional>

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

struct ChangeFeed;

template <>
struct Stored<ChangeFeed> {
  static constexpr uint16_t current_revision = 2;
  [[nodiscard]] static RevisionResult<void> write(const ChangeFeed& c, Sink& out);
  [[nodiscard]] static RevisionResult<ChangeFeed> read(Source& in);
};

// The option tag, then the record when present.
[[nodiscard]] RevisionResult<void> write_optional_change_feed(const std::optional<ChangeFeed>& c, Sink& out);
[[nodiscard]] RevisionResult<std::optional<ChangeFeed>> read_optional_change_feed(Source& in);

}  // namespace qlr::engine::sql
