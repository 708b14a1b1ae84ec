// The records of the work-queue operations: listing filters, claims,
// pages and due work.
#pragma once

#include "model/work.h"

#include <optional>
#include <string>
#include <vector>

namespace qlr::ports {

// Which items a work listing takes.
struct WorkFilter {
  std::optional<model::StreamId> aggregate;
  std::optional<model::WorkClass> class_;  // "class"
  std::optional<model::WorkStatus> status;

  [[nodiscard]] bool matches(const model::Work& work) const;
  friend bool operator==(const WorkFilter&, const WorkFilter&) = default;
};

// What a worker asks for when it claims work.
struct ClaimRequest {
  std::vector<model::WorkClass> classes;        // empty: every class
  std::vector<model::StreamId> served;          // aggregates this worker already serves
  std::vector<model::StreamId> busy_aggregates;  // whose work must not be claimed now
  std::vector<model::WorkKind> skipped_kinds;    // whose work must not be claimed
  bool sessions_only = false;                    // only work of session streams
  std::string owner;                             // the lease owner
  platform::UtcTime until;                       // the end of the lease granted

  // Sessions only, then busy aggregates, then skipped kinds. The class, the
  // pending state and the order of candidates belong to the claim itself.
  [[nodiscard]] bool accepts(const model::Work& work) const;
};

struct WorkPage {
  std::vector<model::Work> items;
  std::optional<std::string> next;  // present when more items follow
  friend bool operator==(const WorkPage&, const WorkPage&) = default;
};

struct DueWork {
  std::vector<model::Work> expired_leases;  // running, lease ended at or before the time
  std::vector<model::Work> expired_waits;   // waiting, deadline at or before the time
  friend bool operator==(const DueWork&, const DueWork&) = default;
};

}  // namespace qlr::ports
