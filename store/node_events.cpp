/*
 * Builds the JSON payloads for node creation and node update events, falling back to smaller forms
 * when the canonical JSON is too large to go inline. Creation tries the full form, then attribute
 * keys, then an attribute count; an update has only two forms. MemoryStore::create and
 * MemoryStore::update pass in the same record text that they then store, and the reduced forms
 * identify it by size and SHA-256.
 */
#include "store/node_events.h"

#include <string>
#include <utility>

#include "model/canonical_size.h"
#include "model/event.h"
#include "model/ids.h"
#include "model/node.h"
#include "platform/hash.h"
#include "store/operation.h"

namespace qlr::store {

namespace {

json::Value text_or_null(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

// The record the event stands for, when the payload cannot carry it.
void close_with_record(json::Value& payload, std::string_view record) {
  payload.insert("record_bytes", json::Value(static_cast<std::uint64_t>(record.size())));
  payload.insert("record_sha256", json::Value(platform::sha256_hex(record)));
}

}  // namespace

bool fits_inline(const json::Value& payload) {
  // The bound is inclusive: a canonical size of exactly kMaxBytes still fits.
  return model::canonical_json_size(payload) <= model::Payload::kMaxBytes;
}

json::Value node_created_payload(const model::Node& node, std::string_view record) {
  const model::NodeHeader& header = node.header;
  const model::NodeState& state = node.state;

  json::Value content = json::Value::object();
  // A node without a blob gives null here, so the member is present either way.
  content.insert("hash", state.content.blob ? json::Value(state.content.blob->hash.as_str()) : json::Value());
  content.insert("excerpt", text_or_null(state.content.excerpt));

  // The members before the attributes are small by the model's own bounds,
  // the rights excepted (their scopes and reserves are not bounded).
  auto head = [&](bool with_rights) {
    json::Value payload = json::Value::object();
    payload.insert("kind", json::Value(model::as_str(header.kind)));
    payload.insert("logical_key", header.logical_key ? json::Value(header.logical_key->as_str()) : json::Value());
    payload.insert("scope", model::to_json(header.scope));
    payload.insert("title", json::Value(state.title));
    payload.insert("status", model::to_json(state.status));
    if (with_rights) payload.insert("rights", model::to_json(state.rights));
    return payload;
  };

  json::Value full = head(true);
  full.insert("attributes", model::to_json(state.attributes));
  full.insert("content", content);
  if (fits_inline(full)) return full;

  // With 64 attributes of 2048 bytes the values alone take 131072 bytes against a bound of 16384,
  // so only the keys stay. Unbounded rights can still push this form past the bound, and the
  // record members go in before the measure so that they count too.
  json::Value keyed = head(true);
  json::Array keys;
  keys.reserve(state.attributes.size());
  for (const auto& [key, value] : state.attributes) keys.emplace_back(key);
  keyed.insert("attribute_keys", json::Value(std::move(keys)));
  keyed.insert("content", content);
  close_with_record(keyed, record);
  if (fits_inline(keyed)) return keyed;

  // Within the bound whatever the node: every member left is bounded.
  json::Value counted = head(false);
  counted.insert("attribute_count", json::Value(static_cast<std::uint64_t>(state.attributes.size())));
  counted.insert("content", std::move(content));
  close_with_record(counted, record);
  return counted;
}

ports::Result<json::Value> node_changed_payload(std::uint64_t version, const model::StateChange& change,
                                                std::string_view record) {
  json::Value change_json = model::to_json(change);
  // Taken before the next statement moves change_json away; a change without that member gives
  // null.
  json::Value name = change_json.find("change") != nullptr ? *change_json.find("change") : json::Value();
  json::Value full = QLR_TRY(change_payload(version, std::move(change_json)));
  if (fits_inline(full)) return full;

  json::Value named = json::Value::object();
  named.insert("change", std::move(name));
  json::Value summary = QLR_TRY(change_payload(version, std::move(named)));
  // Added after change_payload has run, so the record members sit beside version and change, not
  // inside change.
  close_with_record(summary, record);
  return summary;
}

}  // namespace qlr::store
