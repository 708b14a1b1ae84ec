// Nodes for the node operation tests, an open store per test, and direct
// row reads and writes that go around the operations under test.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "model/event.h"
#include "model/node.h"
#include "model/provenance.h"
#include "model/serde.h"
#include "platform/json.h"
#include "store/memory_store.h"
#include "store/query_runner.h"
#include "tests/store/store_fixture.h"

namespace qlr::store::test {

inline platform::UtcTime instant(std::int64_t seconds, std::uint32_t nanos = 0) {
  return *platform::UtcTime::from_parts(seconds, nanos);
}

inline std::optional<model::LogicalKey> key_of(std::optional<std::string> text) {
  if (!text) return std::nullopt;
  return *model::LogicalKey::create(std::move(*text));
}

// A valid active note in the profile scope, retained and transmissible
// within the profile, created at `created`.
inline model::Node make_node(std::optional<std::string> key = std::nullopt,
                             platform::UtcTime created = instant(1700000000, 5),
                             model::NodeKind kind = model::NodeKind::note) {
  model::Node node;
  node.header = model::NodeHeader::create(
      kind, key_of(std::move(key)), model::Scope::profile(),
      *model::Provenance::create(model::SourceKind::import, "legacy", model::Actor::tool("recovery"),
                                 model::Basis::observed, created),
      created);
  node.state = *model::NodeState::create(kind, "titre", model::Content::empty(), model::NodeStatus::active,
                                         model::Rights::retained_only({model::Scope::profile()}), created);
  return node;
}

class NodeStoreTest : public OpenStoreTest {
 protected:
  model::Node created(model::Node node) {
    auto made = store().create(node.header, node.state);
    EXPECT_TRUE(made) << made.error();
    return node;
  }

  // The row as compact JSON without its id, or the failure's text.
  std::string row(std::string_view table, engine::sql::Id id) {
    return last_json(store(), "SELECT * OMIT id FROM ONLY $id;", bind_list({{"id", record_id(table, std::move(id))}}));
  }
  std::string row(std::string_view table, std::string_view id) {
    return row(table, engine::sql::Id::string(std::string(id)));
  }

  // Writes a row as a broken or older writer could have left it.
  void put_row(std::string_view table, engine::sql::Id id, const json::Value& content) {
    auto bound = bind_value(content);
    ASSERT_TRUE(bound) << bound.error();
    auto written = run_query(store(), "UPSERT $id CONTENT $content;",
                             bind_list({{"id", record_id(table, std::move(id))}, {"content", std::move(*bound)}}));
    ASSERT_TRUE(written) << written.error();
  }

  // The event at `sequence` of the node's stream.
  std::optional<model::Event> node_event(const model::NodeId& id, std::uint64_t sequence) {
    engine::sql::Array key;
    key.push_back(engine::sql::Value::strand("node:" + id.as_str()));
    key.emplace_back(static_cast<long long>(sequence));
    auto results = run_query(store(), "SELECT VALUE record FROM ONLY $id;",
                             bind_list({{"id", record_id("qn_stream_events", engine::sql::Id(std::move(key)))}}));
    if (!results || results->empty() || !results->back().is_string()) return std::nullopt;
    auto parsed = json::parse(results->back().as_string());
    if (!parsed) return std::nullopt;
    model::Event event;
    if (!model::from_json(*parsed, event)) return std::nullopt;
    return event;
  }

};

}  // namespace qlr::store::test
