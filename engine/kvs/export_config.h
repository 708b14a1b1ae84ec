// What a textual export writes (ExportConfig, TableFilter), the channel it
// writes into, and the pieces both writers share: the edge test and the
// text of a version's commit time.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/err/engine_error.h"
#include "platform/channel.h"

namespace qlr::engine::sql {
class Value;
}

namespace qlr::engine::kvs {

// The export text leaves as byte vectors; a send waits while the channel is
// full and fails once no receiver is left.
using ExportBytes = std::vector<uint8_t>;
using ExportSender = platform::Sender<ExportBytes>;
using ExportReceiver = platform::Receiver<ExportBytes>;

class TableFilter {
 public:
  struct All {};
  struct None {};
  struct Include {
    std::vector<std::string> names;
  };
  struct Exclude {
    std::vector<std::string> names;
  };
  using Variant = std::variant<All, None, Include, Exclude>;

  TableFilter() = default;
  TableFilter(Variant v) : v_(std::move(v)) {}  // NOLINT: a filter is its variant

  [[nodiscard]] bool any() const { return !std::holds_alternative<None>(v_); }
  // The listed names of Include or Exclude; empty for All and None.
  [[nodiscard]] std::span<const std::string> names() const;
  // Names compare byte for byte: no case folding, no trimming.
  [[nodiscard]] bool includes(std::string_view table) const;
  [[nodiscard]] const Variant& variant() const { return v_; }

 private:
  Variant v_ = All{};
};

struct ExportConfig {
  TableFilter tables;
  bool users = true;
  bool accesses = true;
  bool params = true;
  bool functions = true;
  bool analyzers = true;
  // Every stored version with its commit time, and the deletions, in place
  // of the current records.
  bool versions = false;
  bool records = true;
  bool version3 = false;
};

// The names of a table's indexes whose build is not ready (pending,
// running, failed or left unfinished). Both writers hold them back to
// after the table's records and write them to be built in the background:
// defined before the records, an import would refuse the records such a
// build refused (a unique index over duplicates) and stop there, or wait
// for a build that never completes; after them, every record comes back
// and the index is built again into the same state.
using HeldIndexes = std::function<EngineResult<std::vector<std::string>>(std::string_view table)>;

// The record with each future its fields, objects and arrays hold replaced
// by what the future gives on the record now, as a SELECT of the record
// computes it. The version-3 text has no future: it writes that value.
using RecordFutures = std::function<EngineResult<sql::Value>(const sql::Value& record)>;

// An object whose "__" is true and whose "in" and "out" are record ids.
[[nodiscard]] bool is_edge_record(const sql::Value& v);

// A version (nanoseconds since the Unix epoch, read as signed) as a UTC
// instant: YYYY-MM-DDTHH:MM:SS, a fraction of 3, 6 or 9 digits only when
// the sub-second part is not zero, then "Z".
[[nodiscard]] std::string export_version_time(uint64_t version);

// The export page size, VELDRIN_EXPORT_BATCH_SIZE; a configured 0 reads as
// 1, since pages and transaction groups need at least one entry.
[[nodiscard]] uint32_t export_page_size();

}  // namespace qlr::engine::kvs
