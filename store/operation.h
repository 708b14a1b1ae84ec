// What every store operation shares: the compact JSON of a domain record,
// the events a store write records, version checks before a write, and the
// readers that turn a row's `record` text back into its domain record.
//
//   auto node = QLR_TRY(load_document<model::Node>(store, "qn_nodes", id.text()));
//   QLR_TRY_VOID(ensure_version("nœud " + id.text(), expected, node->state.version));
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/sql/value/value.h"
#include "model/event.h"
#include "model/serde.h"
#include "platform/json.h"
#include "ports/port_error.h"
#include "ports/port_error_from.h"

namespace qlr::model {
struct Node;
}  // namespace qlr::model

namespace qlr::store {

class MemoryStore;

// The compact JSON text of a value already in its model JSON form.
[[nodiscard]] ports::Result<std::string> json_text(const json::Value& value);

// The compact JSON text of a domain record in the model's serialised form.
template <class T>
  requires requires(const T& v) {
    { to_json(v) } -> std::same_as<json::Value>;
  }
[[nodiscard]] ports::Result<std::string> json_text(const T& value) {
  return json_text(to_json(value));
}

// A store-made event: the caller's class, name, actor and payload object at
// `at`, with the store's system provenance. The payload bound of the model
// applies.
[[nodiscard]] ports::Result<model::NewEvent> mutation_event(model::EventClass event_class, std::string name,
                                                            model::Actor actor, json::Value payload,
                                                            platform::UtcTime at);

// {version, change} in that order.
[[nodiscard]] ports::Result<json::Value> change_payload(std::uint64_t version, json::Value change);

// Fails with VersionConflict {entity, expected, current} when they differ,
// and with "version du document épuisée" when no next version fits the
// engine's integers.
[[nodiscard]] ports::Result<void> ensure_version(std::string entity, std::uint64_t expected, std::uint64_t current);

// Parses a `record` text; the decoder's message on failure.
[[nodiscard]] ports::Result<json::Value> parse_record_text(std::string_view text);

// The record of a `record` text through its JSON tree: the decoder's
// message on failure.
template <class T>
[[nodiscard]] ports::Result<T> decode_record_general(std::string_view text) {
  auto parsed = parse_record_text(text);
  if (!parsed) return fail(std::move(parsed).error());
  T out{};
  // Found by argument lookup where T is complete, whatever the include order.
  using model::from_json;
  if (auto st = from_json(*parsed, out); !st) return fail(ports::PortError::store(std::move(st).error().message));
  return out;
}

template <class T>
[[nodiscard]] ports::Result<T> decode_record(std::string_view text) {
  return decode_record_general<T>(text);
}

// Node texts of the store's own form skip the JSON tree (node_record.h);
// the answer is the general decoder's.
template <>
[[nodiscard]] ports::Result<model::Node> decode_record<model::Node>(std::string_view text);

// A JSON array of record texts, decoded in order; the first failure fails
// the whole read.
template <class T>
[[nodiscard]] ports::Result<std::vector<T>> decode_rows(const json::Value& value) {
  std::vector<std::string> texts;
  if (auto st = model::serde::from_json(value, texts); !st) return fail(ports::PortError::store(std::move(st).error().message));
  std::vector<T> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) {
    auto record = decode_record<T>(text);
    if (!record) return fail(std::move(record).error());
    out.push_back(std::move(*record));
  }
  return out;
}

// The `record` field of the row `id`: none for a missing row or field, its
// text otherwise; "document illisible" for no answer or another value.
[[nodiscard]] ports::Result<std::optional<std::string>> load_record_text(const MemoryStore& store,
                                                                         engine::sql::Value id);

template <class T>
[[nodiscard]] ports::Result<std::optional<T>> load_record(const MemoryStore& store, engine::sql::Value id) {
  auto text = load_record_text(store, std::move(id));
  if (!text) return fail(std::move(text).error());
  if (!*text) return std::optional<T>{};
  auto record = decode_record<T>(**text);
  if (!record) return fail(std::move(record).error());
  return std::optional<T>(std::move(*record));
}

// load_record of table:id (a text id).
[[nodiscard]] engine::sql::Value document_id(std::string_view table, std::string_view id);

template <class T>
[[nodiscard]] ports::Result<std::optional<T>> load_document(const MemoryStore& store, std::string_view table,
                                                            std::string_view id) {
  return load_record<T>(store, document_id(table, id));
}

}  // namespace qlr::store
