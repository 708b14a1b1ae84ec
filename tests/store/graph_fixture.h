// An open store with a few helpers for relation and graph tests: nodes made
// through the store's own node creation, relations built as the import
// builds them, and direct reads of the rows a write left behind.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "model/node.h"
#include "model/relation.h"
#include "ports/store_records.h"
#include "store/query_runner.h"
#include "tests/store/store_fixture.h"

namespace qlr::store::test {

class GraphTest : public OpenStoreTest {
 protected:
  // A stored node of the given kind and status.
  model::NodeId node(model::NodeKind kind = model::NodeKind::knowledge,
                     model::NodeStatus status = model::NodeStatus::proposed) {
    model::NodeHeader header;
    header.id = model::NodeId::create();
    header.kind = kind;
    model::NodeState state;
    state.title = "souvenir";
    state.status = status;
    auto created = store_->create(header, state);
    EXPECT_TRUE(created) << created.error();
    return header.id;
  }

  static model::Relation relation(const model::NodeId& from, const model::NodeId& to,
                                  model::RelationType kind = model::RelationType::confirms,
                                  model::RelationStatus status = model::RelationStatus::proposed,
                                  float confidence = 1.0f,
                                  model::CreatedBy created_by = model::CreatedBy::worker("lecteur")) {
    model::Relation r;
    r.id = model::RelationId::create();
    r.key = model::RelationKey{from, to, kind};
    r.status = status;
    r.confidence = confidence;
    r.created_by = std::move(created_by);
    r.provenance.source_id = "test";
    r.provenance.actor = model::Actor::worker("lecteur");
    r.version = 1;
    return r;
  }

  // Creates the relation and expects it to be new.
  model::Relation link(const model::NodeId& from, const model::NodeId& to,
                       model::RelationType kind = model::RelationType::confirms,
                       model::RelationStatus status = model::RelationStatus::proposed, float confidence = 1.0f) {
    model::Relation r = relation(from, to, kind, status, confidence);
    auto written = store_->create_relation(r);
    EXPECT_TRUE(written) << written.error();
    if (written) EXPECT_EQ(written->outcome, ports::RelationWrite::Outcome::created);
    return r;
  }

  // The last value of a query on the open store, as compact JSON.
  std::string query(std::string_view text, std::optional<BindList> binds = std::nullopt) {
    return last_json(*store_, text, std::move(binds));
  }

  // Replaces the stored record text of a relation edge, as a damaged or
  // foreign write would.
  void overwrite_record(const model::RelationId& id, const model::Relation& stored) {
    auto text = json::to_compact(to_json(stored));
    ASSERT_TRUE(text);
    auto done = run_query(*store_, "UPDATE $id SET record = $record;",
                          bind_list({{"id", record_id("qn_relations", id.as_str())},
                                     {"record", engine::sql::Value::strand(*text)}}));
    ASSERT_TRUE(done) << done.error();
  }

};

}  // namespace qlr::store::test
