// An in-memory content archive for tests of the adapter and of the tool:
// blobs by SHA-256 with their owners, the archive's paging order (owners by
// text key), scripted failures and a log of the owner calls.
#pragma once

#include "ports/archive_ports.h"
#include "support/fault_plan.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qlr::test {

class InMemoryArchive final : public ports::ArchiveSet {
 public:
  // BlobArchive
  ports::Result<model::BlobRef> put(std::span<const std::uint8_t> content,
                                    std::string_view media_type,
                                    const model::StreamId& owner) override;
  ports::Result<std::optional<ports::Bytes>> get(std::string_view hash) override;
  ports::Result<bool> exists(std::string_view hash) override;
  ports::Result<std::uint64_t> release(const model::StreamId& owner) override;
  ports::Result<std::vector<model::StreamId>> owners_page(
      const std::optional<model::StreamId>& after, std::uint64_t limit) override;

  // ArchiveMaintenance: answers set by the test (defaults: the blob count,
  // an empty report, an empty space report, no finding).
  ports::Result<ports::StoreCounters> status() override;
  ports::Result<ports::CompactionReport> probe(const ports::CompactionPolicy& policy) override;
  ports::Result<ports::SpaceReport> compact() override;
  ports::Result<std::vector<std::string>> verify() override;

  // Attaches `hash` to `owner_key` without any check, as a damaged or
  // foreign archive might.
  void attach_raw(const std::string& hash, const std::string& owner_key);
  std::size_t blob_count() const;
  // "owners_page(<cursor key or ->)" and "release(<owner key>)", in order.
  std::vector<std::string> owner_calls() const;

  // Every operation asks `faults`, then `shared_faults` when set.
  FaultPlan faults;
  FaultPlan* shared_faults = nullptr;
  std::optional<ports::PortError> fault(const std::string& operation);

  std::optional<std::uint64_t> bytes_on_disk;
  ports::CompactionReport probe_report;
  ports::SpaceReport space_report;
  std::vector<std::string> findings;

 private:
  struct Blob {
    ports::Bytes content;
    std::string media_type;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Blob> blobs_;
  std::set<std::pair<std::string, std::string>> links_;  // (owner key, hash)
  std::vector<std::string> owner_calls_;
};

}  // namespace qlr::test
