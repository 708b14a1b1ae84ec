// Task leases: which node sharing a store may run a periodic task. The
// lease is one record per task kind naming its holder and the instant its
// hold ends; it is taken with a conditional write so that of several racing
// nodes at most one wins, renewed by its holder in the second half of its
// term, and never released.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "engine/err/engine_error.h"
#include "engine/key/task_lease.h"
#include "engine/sql/value/datetime.h"
#include "engine/sql/value/duration.h"
#include "platform/uuid.h"

namespace qlr::engine::kvs {

class DatastoreBackend;
class DatastoreClock;
class KvTransaction;

enum class TaskLeaseType : uint16_t { IndexCompaction = 1 };

[[nodiscard]] std::string_view task_lease_type_text(TaskLeaseType task);

struct LeaseStatus {
  enum class Kind : uint8_t { Absent, Expired, Renewable, Fresh };
  Kind kind = Kind::Absent;
  std::optional<key::TaskLease> lease;  // set unless Absent
};

class LeaseHandler {
 public:
  // InternalError when the duration exceeds the largest signed count of
  // milliseconds.
  [[nodiscard]] static EngineResult<LeaseHandler> make(platform::Uuid node_id, std::shared_ptr<DatastoreBackend> backend,
                                                      std::shared_ptr<DatastoreClock> clock, TaskLeaseType task,
                                                      sql::Duration lease_duration);

  // Whether this node holds the lease, taking or renewing it when due.
  // Failures are retried with a random back-off of up to 4, 8 ... 16384 ms
  // (13 attempts), then QueryTimedout.
  EngineResult<bool> has_lease() const;
  // One check whose answer is not used.
  EngineResult<void> try_maintain_lease() const;
  // One attempt at the current wall-clock instant.
  EngineResult<bool> check_lease() const;
  EngineResult<bool> check_lease_at(const sql::Datetime& now) const;
  EngineResult<bool> acquire_lease(const sql::Datetime& now) const;
  EngineResult<LeaseStatus> lease_status(KvTransaction& tx, const sql::Datetime& now) const;

  [[nodiscard]] const sql::Duration& lease_duration() const { return lease_duration_; }
  // The back-off's sleep, in milliseconds; tests replace it.
  void set_sleeper(std::function<void(uint64_t)> sleeper) { sleeper_ = std::move(sleeper); }

 private:
  LeaseHandler() = default;
  [[nodiscard]] EngineResult<std::shared_ptr<KvTransaction>> begin(bool write) const;

  platform::Uuid node_id_;
  std::shared_ptr<DatastoreBackend> backend_;
  std::shared_ptr<DatastoreClock> clock_;
  TaskLeaseType task_ = TaskLeaseType::IndexCompaction;
  sql::Duration lease_duration_;
  std::function<void(uint64_t)> sleeper_;
};

}  // namespace qlr::engine::kvs
