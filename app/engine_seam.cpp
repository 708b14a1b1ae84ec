/*
 * Moves one statement's result out of a response and flattens it into rows, leaving an empty array
 * in its slot, so that a statement's error is also reported only once.
 */
#include "app/engine_seam.h"

namespace qlr::app {

Result<std::vector<json::Value>> take_rows(QueryResponse& response, std::size_t index) {
  std::vector<json::Value> rows;
  if (index >= response.results.size()) return rows;
  Result<json::Value> taken = std::move(response.results[index]);
  response.results[index] = json::Value::array();  // taken: a second take finds no rows
  if (!taken) return fail(std::move(taken.error()));
  if (taken->is_array()) {
    for (json::Value& row : taken->as_array()) rows.push_back(std::move(row));
  } else {
    rows.push_back(std::move(*taken));
  }
  return rows;
}

}  // namespace qlr::app
