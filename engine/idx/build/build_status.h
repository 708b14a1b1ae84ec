// The state of one index build as INFO FOR INDEX reports it under
// "building". The counters are those of the moment the status was set.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qlr::engine::sql {
class Value;
}

namespace qlr::engine::idx::build {

struct IndexBuildStatus {
  enum class Kind : uint8_t { Started, Cleaning, Indexing, Ready, Aborted, Error };
  Kind kind = Kind::Started;
  // Indexing and Ready only: records indexed by the scan, queued changes
  // counted when the status was set, queued changes applied.
  std::optional<uint64_t> initial;
  std::optional<uint64_t> pending;
  std::optional<uint64_t> updated;
  std::string error;  // Error only

  static IndexBuildStatus of(Kind k) { return IndexBuildStatus{k, {}, {}, {}, {}}; }
  static IndexBuildStatus indexing(std::optional<uint64_t> initial, std::optional<uint64_t> pending,
                                   std::optional<uint64_t> updated) {
    return IndexBuildStatus{Kind::Indexing, initial, pending, updated, {}};
  }
  static IndexBuildStatus ready(std::optional<uint64_t> initial, std::optional<uint64_t> pending,
                                std::optional<uint64_t> updated) {
    return IndexBuildStatus{Kind::Ready, initial, pending, updated, {}};
  }
  static IndexBuildStatus failed(std::string message) { return IndexBuildStatus{Kind::Error, {}, {}, {}, std::move(message)}; }

  friend bool operator==(const IndexBuildStatus&, const IndexBuildStatus&) = default;

  // {status, initial?, pending?, updated?} or {status: "error", error}.
  [[nodiscard]] sql::Value into_value() const;
  // Variant name with its fields, for the trace.
  [[nodiscard]] std::string debug() const;
};

}  // namespace qlr::engine::idx::build
