// The periods of the maintenance loops that run beside an open datastore.
// The loops belong to their starter; each tick calls one datastore entry.
#pragma once

#include <chrono>

namespace qlr::engine::kvs {

struct BackgroundTaskIntervals {
  std::chrono::milliseconds node_registration{std::chrono::seconds(3)};
  std::chrono::milliseconds inactive_node_archiving{std::chrono::seconds(15)};
  std::chrono::milliseconds archived_node_cleanup{std::chrono::seconds(300)};
  std::chrono::milliseconds changefeed_cleanup{std::chrono::seconds(10)};
  // Not configurable: the compaction entry also receives this period.
  std::chrono::milliseconds index_compaction{std::chrono::seconds(5)};

  [[nodiscard]] static BackgroundTaskIntervals defaults() { return {}; }
  friend bool operator==(const BackgroundTaskIntervals&, const BackgroundTaskIntervals&) = default;
};

}  // namespace qlr::engine::kvs
