/*
 * Tests nodes against a filter, finds their label, and converts records to and from JSON. The
 * filter turns its RightKind into the model's Right before asking the node's rights. The decoders
 * fill a local record and assign the output only after every field has been read, so a failed
 * decode leaves the caller's object as it was.
 */
#include "ports/node_records.h"

#include "model/serde.h"
#include "platform/json.h"

#include <algorithm>
#include <array>

namespace qlr::ports {

model::Right to_model_right(RightKind right) {
  switch (right) {
    case RightKind::retained: return model::Right::Retained;
    case RightKind::transmissible: return model::Right::Transmissible;
    case RightKind::applied: return model::Right::Applied;
  }
  // Reached only by a value outside the three enumerators, which a cast can produce; it counts as
  // Retained.
  return model::Right::Retained;
}

bool NodeFilter::matches(const model::Node& node) const {
  if (kind && *kind != node.header.kind) return false;
  if (status && *status != node.state.status) return false;
  if (!include_tombstoned && node.state.tombstone) return false;
  const auto& rights = node.state.rights;
  if (right && !rights.grants(to_model_right(*right))) return false;
  if (!scope) return true;
  // Suppose a node's home scope is A and its granted rights list only B. A filter on A without a
  // right takes it; once a right is set, B matches and A does not.
  if (!right) return node.header.scope == *scope;
  return std::find(rights.scopes.begin(), rights.scopes.end(), *scope) != rights.scopes.end();
}

std::optional<std::string> type_label(const model::Node& node) {
  for (const char* name : {"type", "nature"}) {
    auto it = node.state.attributes.find(name);
    if (it == node.state.attributes.end()) continue;
    // An empty text in "type" is still returned and keeps "nature" from being read.
    if (const std::string* text = it->second.as_text()) return *text;
  }
  return std::nullopt;
}

json::Value to_json(const TextDocument& document) {
  model::serde::ObjectWriter w;
  w.put("node", model::to_json(document.node));
  w.put("kind", model::to_json(document.kind));
  w.put("scope", model::to_json(document.scope));
  w.put("title", json::Value(document.title));
  w.put("body", json::Value(document.body));
  return std::move(w).done();
}

model::DecodeStatus from_json(const json::Value& value, Hit& out) {
  // The numbers given to req are positions in this list, so the names and the calls below must
  // change together.
  static constexpr std::array<std::string_view, 2> kFields{"node", "score"};
  auto r = QLR_TRY(model::serde::RecordReader::open(value, "Hit", kFields));
  Hit hit;
  QLR_TRY_VOID(model::serde::req(r, 0, hit.node));
  QLR_TRY_VOID(model::serde::req(r, 1, hit.score));
  out = std::move(hit);
  return {};
}

model::DecodeStatus from_json(const json::Value& value, Visited& out) {
  static constexpr std::array<std::string_view, 3> kFields{"id", "kind", "status"};
  auto r = QLR_TRY(model::serde::RecordReader::open(value, "Visited", kFields));
  Visited visited;
  QLR_TRY_VOID(model::serde::req(r, 0, visited.id));
  QLR_TRY_VOID(model::serde::req(r, 1, visited.kind));
  QLR_TRY_VOID(model::serde::req(r, 2, visited.status));
  out = std::move(visited);
  return {};
}

}  // namespace qlr::ports
