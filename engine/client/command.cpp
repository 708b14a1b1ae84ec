/*
 * Builds the targets of data commands, takes a query's results apart by statement index, and ends
 * a live query when its stream is released. The factories set the kind together with its matching
 * field, and into_values later turns the target into the value list a statement runs on. A stream
 * shares ownership of its client so that it can still hand over the kill on release.
 */
#include "engine/client/command.h"

#include "engine/client/client.h"
#include "engine/sql/value/thing.h"

namespace qlr::engine::client {

Resource Resource::table(std::string name) {
  Resource r;
  r.kind = Kind::Table;
  r.value = sql::Value::table(std::move(name));
  return r;
}

Resource Resource::record(sql::Thing thing) {
  Resource r;
  // The kind is read first, because the next line moves the thing away.
  r.kind = thing.id.kind() == sql::Id::Kind::Range ? Kind::Range : Kind::RecordId;
  r.value = sql::Value(std::move(thing));
  return r;
}

Resource Resource::object(sql::Object o) {
  Resource r;
  r.kind = Kind::Object;
  r.value = sql::Value(std::move(o));
  return r;
}

Resource Resource::array(std::vector<sql::Value> items) {
  Resource r;
  r.kind = Kind::Array;
  r.items = std::move(items);
  return r;
}

bool Resource::is_single_record() const {
  return kind == Kind::RecordId && value.is_thing() && value.as_thing().id.kind() != sql::Id::Kind::Range;
}

std::vector<sql::Value> Resource::into_values() && {
  switch (kind) {
    case Kind::Array: return std::move(items);
    case Kind::Unspecified: return {};
    default: {
      std::vector<sql::Value> out;
      out.push_back(std::move(value));
      return out;
    }
  }
}

LiveStream::LiveStream(std::shared_ptr<ClientInner> client, platform::Uuid id, dbs::NotificationReceiver receiver)
    : client_(std::move(client)), id_(id), receiver_(std::move(receiver)) {}

LiveStream::LiveStream(LiveStream&&) noexcept = default;
LiveStream& LiveStream::operator=(LiveStream&&) noexcept = default;

LiveStream::~LiveStream() {
  // Moving a stream empties its client_, so the moved-from object returns here and the kill is
  // sent once.
  if (!receiver_ || !client_) return;
  receiver_.reset();
  kill_in_background(std::move(client_), id_);
}

std::optional<std::pair<Stats, QueryResponse::Outcome>> QueryResponse::remove(size_t index) {
  for (size_t i = 0; i < results.size(); ++i) {
    if (results[i].first != index) continue;
    auto out = std::move(results[i].second);
    // Order is lost here: removing 0 from 0, 1, 2 leaves 2, 1, so entries are found by their
    // stored index, not their position. The test keeps the last entry from being moved onto
    // itself.
    if (i + 1 != results.size()) results[i] = std::move(results.back());
    results.pop_back();
    return out;
  }
  return std::nullopt;
}

ClientResult<std::vector<sql::Value>> QueryResponse::take_values(size_t index) {
  auto entry = remove(index);
  if (!entry) return std::vector<sql::Value>{};
  auto& outcome = entry->second;
  if (!outcome) return fail(std::move(outcome).error());
  if (outcome->is_array()) return std::move(outcome->as_array_mut());
  std::vector<sql::Value> one;
  one.push_back(std::move(*outcome));
  return one;
}

}  // namespace qlr::engine::client
