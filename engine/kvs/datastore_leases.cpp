/*
 * Decides whether this node may run a background task, by keeping one lease record per task type
 * in the datastore. A check reads the record in a read-only transaction; an absent, expired or own
 * ageing lease then goes to a write transaction, which reads it again and replaces it with a
 * conditional write, so a node that lost the race learns of it instead of overwriting the winner.
 * has_lease wraps the check in retries with random waits, while try_maintain_lease makes a single
 * attempt.
 */
#include "engine/kvs/datastore_leases.h"

#include <chrono>
#include <random>
#include <string>
#include <thread>

#include "engine/key/root_keys.h"
#include "engine/kvs/backend_transaction.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/rocksdb_datastore.h"
#include "engine/kvs/transaction.h"
#include "engine/kvs/transactor.h"
#include "engine/kvs/veldrinkv_datastore.h"
#include "platform/trace.h"

namespace qlr::engine::kvs {

namespace {

using platform::trace::Level;
using Kind = LeaseStatus::Kind;

constexpr std::string_view kTraceLease = "veldrindb::core::kvs::tasklease";

// The largest span a signed count of milliseconds holds: whole milliseconds
// only at the last second, so 807 ms is the bound there and a nanosecond more
// does not fit.
constexpr uint64_t kMaxSecs = static_cast<uint64_t>(INT64_MAX) / 1000;
constexpr uint32_t kMaxNanosAtMaxSecs = static_cast<uint32_t>(INT64_MAX % 1000) * 1'000'000;

// Expirations are stored and compared by other nodes, so this must be the system clock; a steady
// clock's epoch means nothing on another machine.
sql::Datetime wall_clock_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return sql::Datetime(
      platform::UtcTime::from_unix_nanos(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count()));
}

sql::Duration half_of(const sql::Duration& d) {
  // Seconds times a billion can exceed 64 bits, hence the 128-bit total. Halving nanoseconds keeps
  // the odd second: 5 s gives 2 s and 500,000,000 ns.
  const unsigned __int128 total = static_cast<unsigned __int128>(d.secs()) * sql::Duration::kNanosPerSec + d.nanos();
  const unsigned __int128 half = total / 2;
  return *sql::Duration::from_parts(static_cast<uint64_t>(half / sql::Duration::kNanosPerSec),
                                    static_cast<uint64_t>(half % sql::Duration::kNanosPerSec));
}

EngineError out_of_date_range() {
  return EngineError::make(ErrorCode::Internal, "the lease expiration is outside the representable date range");
}

// What the conditional write must find: nothing for an absent lease, else the bytes of the lease
// that was read. They are rebuilt by encoding the decoded lease, so TaskLease's read and encode
// must round-trip exactly or the write would never match.
EngineResult<std::optional<Val>> expected_value(const LeaseStatus& status) {
  if (status.kind == Kind::Absent) return std::optional<Val>();
  auto bytes = status.lease->encode();
  if (!bytes) return fail(key::to_engine(bytes.error()));
  return std::optional<Val>(std::move(*bytes));
}

}  // namespace

std::string_view task_lease_type_text(TaskLeaseType task) {
  switch (task) {
    case TaskLeaseType::IndexCompaction:
      return "IndexCompaction";
  }
  return "IndexCompaction";
}

EngineResult<LeaseHandler> LeaseHandler::make(platform::Uuid node_id, std::shared_ptr<DatastoreBackend> backend,
                                              std::shared_ptr<DatastoreClock> clock, TaskLeaseType task,
                                              sql::Duration lease_duration) {
  // Nanoseconds matter only at the last whole second: 9223372036854775 s with 807,000,000 ns
  // passes, one nanosecond more is refused.
  if (lease_duration.secs() > kMaxSecs ||
      (lease_duration.secs() == kMaxSecs && lease_duration.nanos() > kMaxNanosAtMaxSecs))
    return fail(EngineError::make(ErrorCode::Internal, "Source duration value is out of range for the target type"));
  LeaseHandler h;
  h.node_id_ = node_id;
  h.backend_ = std::move(backend);
  h.clock_ = std::move(clock);
  h.task_ = task;
  h.lease_duration_ = lease_duration;
  // has_lease waits through this member between attempts; by default it blocks the calling thread.
  h.sleeper_ = [](uint64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  return h;
}

EngineResult<std::shared_ptr<KvTransaction>> LeaseHandler::begin(bool write) const {
  std::unique_ptr<BackendTransaction> tx;
  // A null rocksdb() selects the veldrinkv backend, so a further backend kind would need its own
  // branch here.
  if (RocksdbDatastore* db = backend_->rocksdb()) {
    tx = QLR_TRY(db->transaction(write, false, std::nullopt, backend_->shortcuts()));
  } else {
    tx = QLR_TRY(backend_->veldrinkv()->transaction(write, false));
  }
  return std::make_shared<KvTransaction>(true, write, KvTransactor(std::move(tx), clock_));
}

EngineResult<LeaseStatus> LeaseHandler::lease_status(KvTransaction& tx, const sql::Datetime& now) const {
  std::optional<Val> value = QLR_TRY(tx.get(key::TaskLeaseKey{static_cast<uint16_t>(task_)}.encode()));
  if (!value) return LeaseStatus{};
  key::Reader reader(*value);
  auto lease = key::TaskLease::read(reader);
  if (!lease) return fail(key::to_engine(lease.error()));
  if (now > lease->expiration) return LeaseStatus{Kind::Expired, std::move(*lease)};
  // A mark before the earliest instant is passed by every now.
  std::optional<sql::Datetime> mark = lease->expiration.checked_sub(half_of(lease_duration_));
  // Both comparisons are strict. With a 10 s duration and an expiration at second 100, the mark is
  // 95: at 95 the lease is Fresh, at 96 and at 100 Renewable, at 101 Expired. The mark uses this
  // handler's duration, not one stored with the lease.
  const Kind kind = !mark || now > *mark ? Kind::Renewable : Kind::Fresh;
  return LeaseStatus{kind, std::move(*lease)};
}

namespace {

// The read and conditional write of one acquisition inside `tx`; false when
// another node holds the lease or won the race. Commits nothing.
EngineResult<bool> write_lease(KvTransaction& tx, const LeaseStatus& status,
                               const platform::Uuid& node_id, uint16_t task, const sql::Datetime& now,
                               const sql::Duration& duration) {
  // An unexpired lease of another node is left alone; an expired one may be taken by any node.
  if ((status.kind == Kind::Fresh || status.kind == Kind::Renewable) && status.lease->owner != node_id) return false;
  std::optional<Val> expected = QLR_TRY(expected_value(status));
  std::optional<sql::Datetime> expiration = now.checked_add(duration);
  if (!expiration) return fail(out_of_date_range());
  auto fresh = key::TaskLease{node_id, *expiration}.encode();
  if (!fresh) return fail(key::to_engine(fresh.error()));
  EngineResult<void> written = tx.putc(key::TaskLeaseKey{task}.encode(), std::move(*fresh), std::move(expected));
  if (!written) {
    // Another node changed the record since it was read: it won the race.
    if (written.error().is(ErrorCode::TxConditionNotMet)) return false;
    return fail(std::move(written.error()));
  }
  return true;
}

}  // namespace

EngineResult<bool> LeaseHandler::acquire_lease(const sql::Datetime& now) const {
  std::shared_ptr<KvTransaction> tx = QLR_TRY(begin(true));
  // Read again inside the transaction that writes: the conditional write
  // then compares against what this attempt decided on. Every answer but a
  // written lease cancels the transaction before it is dropped.
  EngineResult<LeaseStatus> status = lease_status(*tx, now);
  EngineResult<bool> wrote = status ? write_lease(*tx, *status, node_id_, static_cast<uint16_t>(task_), now,
                                                  lease_duration_)
                                    : EngineResult<bool>(fail(std::move(status).error()));
  if (!wrote || !*wrote) {
    (void)tx->cancel();
    return wrote;
  }
  // The lease counts as held only once the commit succeeds; a failed commit is returned as an
  // error, which has_lease retries.
  QLR_TRY_VOID(tx->commit());
  return true;
}

EngineResult<bool> LeaseHandler::check_lease_at(const sql::Datetime& now) const {
  LeaseStatus status;
  {
    // The block ends the read-only transaction before acquire_lease opens a writing one, so a
    // check that needs no change never starts a write.
    std::shared_ptr<KvTransaction> tx = QLR_TRY(begin(false));
    EngineResult<LeaseStatus> read = lease_status(*tx, now);
    (void)tx->cancel();
    status = QLR_TRY(std::move(read));
  }
  switch (status.kind) {
    case Kind::Absent:
    case Kind::Expired:
      return acquire_lease(now);
    // A fresh lease is answered without writing, so the owner rewrites the record only after half
    // its duration has passed.
    case Kind::Fresh:
      return status.lease->owner == node_id_;
    case Kind::Renewable:
      if (status.lease->owner != node_id_) return false;
      return acquire_lease(now);
  }
  return false;
}

EngineResult<bool> LeaseHandler::check_lease() const { return check_lease_at(wall_clock_now()); }

// Run for the renewal that the check performs once the owner is past the half-way mark; an error
// is returned at once, without has_lease's retries.
EngineResult<void> LeaseHandler::try_maintain_lease() const {
  QLR_TRY_VOID(check_lease());
  return {};
}

EngineResult<bool> LeaseHandler::has_lease() const {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  // Only errors are retried; a plain false returns immediately. The bound doubles from 4 to 16384
  // ms, which makes 13 attempts and at most 32,764 ms of waiting before QueryTimedout. The random
  // wait keeps competing nodes from retrying in step.
  for (uint64_t bound = 4; bound < 32768; bound *= 2) {
    EngineResult<bool> r = check_lease();
    if (r) return *r;
    QLR_EVENT(Level::trace, kTraceLease,
              "Tolerated error while getting a lease for " + std::string(task_lease_type_text(task_)) + ": " +
                  r.error().message());
    sleeper_(std::uniform_int_distribution<uint64_t>(1, bound)(rng));
  }
  return fail(EngineError::make(ErrorCode::QueryTimedout));
}

}  // namespace qlr::engine::kvs
