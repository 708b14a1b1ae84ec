// The stored forms of a work item and the steps every work-queue operation
// shares: the rows' content and ids, the checks a work item read back must
// pass, and the two journalled writes (a new or changed item with its event,
// and a transition applied to a stored item).
//
// A work item lives in qn_works (its authoritative row), qn_work_order (the
// same document under [seconds, nanos, id], read in creation order),
// qn_work_keys (its key's compact JSON text, pointing at the work row) and,
// while it runs, qn_work_busy (its aggregate's key, pointing at the work row).
//
//   auto next = QLR_TRY(apply_work_transition(store, stored, std::move(t), at));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"
#include "model/work.h"
#include "ports/port_error.h"
#include "store/query_runner.h"

namespace qlr::store {

class MemoryStore;

inline constexpr std::string_view kWorksTable = "qn_works";
inline constexpr std::string_view kWorkOrderTable = "qn_work_order";
inline constexpr std::string_view kWorkKeysTable = "qn_work_keys";
inline constexpr std::string_view kWorkBusyTable = "qn_work_busy";

// Creation order: seconds since the epoch (floored, negative before 1970),
// the nanoseconds past that second, then the id text as the last tie-break.
struct WorkOrderKey {
  std::int64_t seconds = 0;
  std::uint32_t nanos = 0;
  std::string id;
  friend bool operator==(const WorkOrderKey&, const WorkOrderKey&) = default;
};

[[nodiscard]] WorkOrderKey work_order_key(const model::Work& work);
// The engine array id [seconds, nanos, id] of the order row.
[[nodiscard]] engine::sql::Id work_order_id(const WorkOrderKey& key);
[[nodiscard]] engine::sql::Value datetime_value(platform::UtcTime at);
// "travail " + id: how messages name a work item.
[[nodiscard]] std::string work_entity_name(const model::WorkId& id);

// The content of the work row and of the order row.
[[nodiscard]] ports::Result<engine::sql::Value> work_entity(const model::Work& work);

// The key rebuilt through the model's constructors.
[[nodiscard]] ports::Result<void> check_work_key(const model::WorkKey& key);
// What every work item read from the store must pass: a valid key and a
// version from 1 up to the largest engine integer.
[[nodiscard]] ports::Result<void> check_stored_work(const model::Work& work);

// Runs a query whose last statement answers record texts of work rows and
// returns the checked work items in answer order ("travaux absents" when no
// statement answered).
[[nodiscard]] ports::Result<std::vector<model::Work>> query_works(const MemoryStore& store, std::string_view text,
                                                                  std::optional<BindList> binds);

// Stores the item's rows and its one event in the journal's transaction:
// creates them (the item's stream must still be empty) or replaces them under
// the version guard, and takes, keeps or releases the aggregate's busy mark.
// The caller holds the write lock.
[[nodiscard]] ports::Result<void> write_work(const MemoryStore& store, model::NewEvent event,
                                             const model::Work& work, bool create);

// Applies `transition` to the stored item at `at` and stores the result with
// its event; the new item. The caller holds the write lock and read `stored`
// under it.
[[nodiscard]] ports::Result<model::Work> apply_work_transition(const MemoryStore& store, const model::Work& stored,
                                                               model::WorkTransition transition,
                                                               platform::UtcTime at);

// The page cursor of a listing: the compact JSON [seconds, nanos, "id"] of
// the last item's order key.
[[nodiscard]] ports::Result<std::string> work_cursor(const WorkOrderKey& key);
// A cursor read back; "curseur de travaux invalide" for a text that is not
// such a triple, "nanos du curseur invalides" above 999999999 nanoseconds.
[[nodiscard]] ports::Result<WorkOrderKey> parse_work_cursor(std::string_view text);

// A lease length as a worker states it.
struct LeaseSpan {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;
};

// `now` plus the span. A span beyond 9223372036854775807 milliseconds is
// refused with the conversion's text; a sum outside the representable
// instants with "bail hors borne".
[[nodiscard]] ports::Result<platform::UtcTime> lease_until(platform::UtcTime now, LeaseSpan span);

}  // namespace qlr::store
