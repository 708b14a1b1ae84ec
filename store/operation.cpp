/*
 * Carries the shared steps of store operations: writing JSON text, building events, checking
 * versions and fetching a row's record text. Failures of the JSON layer and of the model are
 * converted to port errors here, so callers handle one error type. The decoding templates in the
 * header build on parse_record_text and load_record_text.
 */
#include "store/operation.h"

#include "model/provenance.h"
#include "store/query_runner.h"
#include "store/store_texts.h"

namespace qlr::store {

using ports::PortError;

ports::Result<std::string> json_text(const json::Value& value) {
  auto text = json::to_compact(value);
  if (!text) return fail(ports::from_json_error(std::move(text).error()));
  return std::move(*text);
}

ports::Result<model::NewEvent> mutation_event(model::EventClass event_class, std::string name, model::Actor actor,
                                              json::Value payload, platform::UtcTime at) {
  // The model's refusals stay model errors: the caller sees the rule broken.
  auto inline_payload = model::Payload::with_inline(std::move(payload));
  if (!inline_payload) return fail(PortError(std::move(inline_payload).error()));
  // The same instant `at` dates both the provenance and the event.
  auto provenance = model::Provenance::system("store", at);
  if (!provenance) return fail(PortError(std::move(provenance).error()));
  auto event = model::Event::create(event_class, std::move(name), at, std::move(actor), std::move(*inline_payload),
                                    std::move(*provenance));
  if (!event) return fail(PortError(std::move(event).error()));
  return std::move(*event);
}

ports::Result<json::Value> change_payload(std::uint64_t version, json::Value change) {
  json::Object out;
  out.push_back({"version", json::Value(version)});
  out.push_back({"change", std::move(change)});
  return json::Value(std::move(out));
}

ports::Result<void> ensure_version(std::string entity, std::uint64_t expected, std::uint64_t current) {
  // The mismatch is tested first, so a caller with a stale version gets the conflict even when the
  // current version is at the limit. Expected 3 against current 4 is a conflict; 4 against 4
  // passes.
  if (expected != current) return fail(PortError::version_conflict(std::move(entity), expected, current));
  // This is 2^63 - 1, the largest signed 64-bit integer: a document already there could not be
  // given version + 1.
  if (current >= 9223372036854775807ULL) return fail(PortError::store("version du document épuisée"));
  return {};
}

ports::Result<json::Value> parse_record_text(std::string_view text) {
  // Parsed with the default options, whose depth limit the direct node reader also starts from;
  // another limit here would make the two disagree on deeply nested texts.
  auto parsed = json::parse(text);
  if (!parsed) return fail(ports::from_json_error(std::move(parsed).error()));
  return std::move(*parsed);
}

ports::Result<std::optional<std::string>> load_record_text(const MemoryStore& store, engine::sql::Value id) {
  auto results = run_field_read(store, texts::kSelectRecordById, std::move(id), {"record"});
  if (!results) return fail(std::move(results).error());
  // No result at all is an error, unlike the null below, which is a successful read that found
  // nothing. load_record relies on this difference to return an empty optional instead of failing.
  if (results->empty()) return fail(PortError::store("document illisible"));
  const json::Value& v = results->front();
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return fail(PortError::store("document illisible"));
  return std::optional<std::string>(v.as_string());
}

engine::sql::Value document_id(std::string_view table, std::string_view id) { return record_id(table, id); }

}  // namespace qlr::store
