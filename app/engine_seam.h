// What `export` needs of the engine client that reads the copy of the 0.2
// store: connect on a path, select namespace and database, run one query of
// several statements and take each statement's rows. The shipped program
// plugs the real client in; tests plug a double that returns rows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/error.h"
#include "platform/json.h"

namespace qlr::app {

// One result per statement, by index from 0: its value, or that
// statement's error as the client displays it.
struct QueryResponse {
  std::vector<Result<json::Value>> results;
};

// Removes the result at `index`: no result gives no rows, a failed
// statement its error, an array one row per element, any other value one
// row.
Result<std::vector<json::Value>> take_rows(QueryResponse& response, std::size_t index);

// What opening the copy repaired in the last segment of its commit log.
struct CopyRepair {
  std::uint64_t segment_id = 0;
  std::uint64_t damage_offset = 0;
  std::string damage;  // the engine's text of the fault found
  std::uint64_t records_kept = 0;
  std::uint64_t bytes_removed = 0;
  std::uint64_t partial_commit_records = 0;  // the head of a commit whose tail was lost
  // The damage ran into the end of the log: the last append was cut short.
  // Otherwise intact data followed it and committed records were removed.
  bool cut_off_at_end = false;
  // Whether the last kept commit is whole could not be told.
  bool last_commit_may_be_partial = false;
  // The last segment broke off inside its header and was started over empty.
  bool header_cut = false;
  // With `header_cut`: it was the log's only segment, so nothing was read.
  bool sole_segment = false;
};

// A client on one datastore; releasing it releases the datastore.
class EngineClient {
 public:
  virtual ~EngineClient() = default;
  // Errors are the client's display texts.
  virtual Result<void> use_ns_db(std::string_view ns, std::string_view db) = 0;
  virtual Result<QueryResponse> query(std::string_view text) = 0;
  // Present when opening the store repaired it.
  virtual std::optional<CopyRepair> repair() const { return std::nullopt; }
};

// Opens the log-structured engine on the folder at `path`.
using EngineConnector = std::function<Result<std::unique_ptr<EngineClient>>(const std::string& path)>;

}  // namespace qlr::app
