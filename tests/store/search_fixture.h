// Nodes for the search tests, written straight as node rows so that each
// test chooses the fields the filters read (status, rights, label,
// tombstone) without going through the node operations.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "model/node.h"
#include "model/provenance.h"
#include "ports/node_records.h"
#include "store/node_rows.h"
#include "store/query_runner.h"
#include "tests/store/store_fixture.h"

namespace qlr::store::test {

// The defaults describe a live, active, unlabelled note, so a test names only what it varies.
// Callers use designated initialisers, which C++ requires in declaration order; reordering these
// fields breaks them.
struct NodeShape {
  model::NodeKind kind = model::NodeKind::note;
  model::Scope scope = model::Scope::profile();
  model::NodeStatus status = model::NodeStatus::active;
  model::Rights rights = model::Rights::full({model::Scope::profile()});
  std::optional<std::string> label;
  bool tombstoned = false;
};

inline platform::UtcTime search_time(int64_t seconds) { return *platform::UtcTime::from_unix_seconds(seconds); }

// Builds the node without writing it, which is how tests get an id that has no row.
inline model::Node make_shaped_node(const NodeShape& shape = {}) {
  model::Node node;
  node.header = model::NodeHeader::create(shape.kind, std::nullopt, shape.scope,
                                          *model::Provenance::system("store", search_time(1)), search_time(1));
  node.state = *model::NodeState::create(shape.kind, "titre", model::Content::empty(), shape.status, shape.rights,
                                         search_time(1));
  // The label is kept as the "type" attribute. Without one, the attribute is left out, not set to
  // empty text.
  if (shape.label) node.state.attributes.insert_or_assign("type", model::AttrValue::text(*shape.label));
  if (shape.tombstoned) node.state.tombstone = model::Tombstone{"retiré", search_time(2), model::Actor::system()};
  return node;
}

// Writes (or rewrites) the node's qn_nodes row.
inline void put_node_row(const MemoryStore& store, const model::Node& node) {
  // A failed ASSERT here leaves only this helper. The calling test is marked failed but carries
  // on, so `stored_node` returns its node even when the write did not succeed.
  auto entity = node_entity(node);
  ASSERT_TRUE(entity) << entity.error();
  auto written = run_query(store, "UPSERT $id CONTENT $entity;",
                           bind_list({{"id", record_id("qn_nodes", node.header.id.as_str())}, {"entity", *entity}}));
  ASSERT_TRUE(written) << written.error();
}

inline model::Node stored_node(const MemoryStore& store, const NodeShape& shape = {}) {
  model::Node node = make_shaped_node(shape);
  put_node_row(store, node);
  return node;
}

// Kind and scope are copied from the node's header, so the text row and the node row agree on what
// the filters compare. Nothing is written here.
inline ports::TextDocument text_document(const model::Node& node, std::string title, std::string body) {
  return ports::TextDocument{node.header.id, node.header.kind, node.header.scope, std::move(title), std::move(body)};
}

// Keeps the order of the hits, so tests can check ranking directly; those that care only about
// membership sort first.
inline std::vector<std::string> hit_ids(const std::vector<ports::Hit>& hits) {
  std::vector<std::string> out;
  for (const ports::Hit& hit : hits) out.push_back(hit.node.as_str());
  return out;
}

}  // namespace qlr::store::test
