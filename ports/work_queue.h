// The work queue of the memory store.
#pragma once

#include "ports/port_error.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace qlr::platform {
class UtcTime;
}
namespace qlr::model {
class StreamId;
class WorkId;
struct Work;
struct WorkKey;
struct WorkRequest;
class WorkTransition;
}  // namespace qlr::model

namespace qlr::ports {

struct WorkFilter;
struct ClaimRequest;
struct PageRequest;
struct WorkPage;
struct DueWork;

class WorkQueue {
 public:
  virtual ~WorkQueue() = default;

  // The new item and true; an item with the same key and false, unchanged.
  virtual Result<std::pair<model::Work, bool>> create(model::WorkRequest request,
                                                      platform::UtcTime now) = 0;
  virtual Result<std::optional<model::Work>> get(const model::WorkId& id) = 0;
  virtual Result<std::optional<model::Work>> by_key(const model::WorkKey& key) = 0;
  // The first qualifying pending item, claimed under the request's lease.
  virtual Result<std::optional<model::Work>> claim(const ClaimRequest& request) = 0;
  virtual Result<model::Work> update(const model::WorkId& id, std::uint64_t expected_version,
                                     model::WorkTransition transition,
                                     platform::UtcTime now) = 0;
  virtual Result<std::vector<model::Work>> waiting_on_stream(const model::StreamId& stream) = 0;
  virtual Result<std::optional<platform::UtcTime>> next_deadline() = 0;
  virtual Result<DueWork> due(platform::UtcTime now) = 0;
  virtual Result<WorkPage> list(const WorkFilter& filter, const PageRequest& page) = 0;
};

}  // namespace qlr::ports
