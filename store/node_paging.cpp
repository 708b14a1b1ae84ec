/*
 * Turns a node filter into condition text with bound values, and a node's order key into cursor
 * text and back. MemoryStore::page and MemoryStore::count put the condition right after WHERE. The
 * page read also adds limit, and source when it goes through the engine, to the same binds, so a
 * clause here must not use those two names.
 */
#include "store/node_paging.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "model/node.h"
#include "platform/json.h"
#include "ports/node_records.h"
#include "store/operation.h"

namespace qlr::store {

namespace {

using ports::PortError;

constexpr std::uint32_t kNanosPerSecond = 1000000000;

PortError invalid_cursor() { return PortError::store("curseur de nœuds invalide"); }

}  // namespace

ports::Result<FilterCondition> node_filter_clauses(const ports::NodeFilter& filter) {
  FilterCondition condition;
  std::vector<std::string> clauses;
  if (filter.kind) {
    clauses.emplace_back("kind = $kind");
    condition.binds.insert_or_assign("kind", QLR_TRY(bind_value(*filter.kind)));
  }
  if (filter.status) {
    clauses.emplace_back("status = $status");
    condition.binds.insert_or_assign("status", QLR_TRY(bind_value(*filter.status)));
  }
  if (!filter.include_tombstoned) clauses.emplace_back("tombstoned = false");
  if (filter.right) {
    // A field name cannot be bound like a value, so it is joined into the text; it comes from
    // model::field_name, not from the request.
    clauses.push_back("rights." + std::string(model::field_name(ports::to_model_right(*filter.right))) + " = true");
  }
  if (filter.scope) {
    clauses.emplace_back(filter.right ? "$scope IN rights.scopes" : "scope = $scope");
    condition.binds.insert_or_assign("scope", QLR_TRY(bind_value(*filter.scope)));
  }
  if (clauses.empty()) {
    // The callers write WHERE whatever the filter, so an empty condition would leave a malformed
    // statement.
    condition.where = "true";
    return condition;
  }
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    if (i > 0) condition.where += " AND ";
    condition.where += clauses[i];
  }
  return condition;
}

ports::Result<std::string> node_cursor_text(const NodeOrderKey& key) {
  json::Array parts;
  parts.emplace_back(static_cast<long long>(key.second));
  parts.emplace_back(static_cast<unsigned long long>(key.nanosecond));
  parts.emplace_back(key.id);
  return json_text(json::Value(std::move(parts)));
}

ports::Result<NodeOrderKey> parse_node_cursor(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_array() || parsed->as_array().size() != 3) return fail(invalid_cursor());
  const json::Array& parts = parsed->as_array();
  NodeOrderKey key;
  std::uint64_t nanos = 0;
  if (!parts[0].is_integer() || !parts[0].get_i64(key.second)) return fail(invalid_cursor());
  // Read as 64 bits first, so that 4294967296 is refused here and not narrowed to 0. A value of
  // 1000000000 passes this test and fails below with the other message, once the id has proved to
  // be a string.
  if (!parts[1].is_integer() || !parts[1].get_u64(nanos) || nanos > UINT32_MAX) return fail(invalid_cursor());
  if (!parts[2].is_string()) return fail(invalid_cursor());
  if (nanos >= kNanosPerSecond) return fail(PortError::store("nanos du curseur invalides"));
  key.nanosecond = static_cast<std::uint32_t>(nanos);
  key.id = parts[2].as_string();
  return key;
}

}  // namespace qlr::store
