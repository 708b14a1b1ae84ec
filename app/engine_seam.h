// What `export` needs of the engine client that reads the copy of the 0.2
// store: connect on a path, select namespace and database, run one query of
// several statements and take each statement's rows. The shipped program
// plugs the real client in; tests plug a double that returns rows.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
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

// A client on one datastore; releasing it releases the datastore.
class EngineClient {
 public:
  virtual ~EngineClient() = default;
  // Errors are the client's display texts.
  virtual Result<void> use_ns_db(std::string_view ns, std::string_view db) = 0;
  virtual Result<QueryResponse> query(std::string_view text) = 0;
};

// Opens the log-structured engine on the folder at `path`.
using EngineConnector = std::function<Result<std::unique_ptr<EngineClient>>(const std::string& path)>;

}  // namespace qlr::app
