// Rows written without their label get it at the next opening, once.
#include <gtest/gtest.h>

#include <functional>

#include "store/store_shortcuts.h"
#include "model/node.h"
#include "model/provenance.h"
#include "platform/json.h"
#include "store/query_runner.h"
#include "tests/store/store_fixture.h"

namespace qlr::store::test {
namespace {

using model::AttrValue;

platform::UtcTime label_time(int64_t seconds) { return *platform::UtcTime::from_unix_seconds(seconds); }

// The state is built first and the attributes are moved in afterwards, so NodeState::create never
// sees them. All times are second 1, as the order of the nodes plays no part in these tests.
model::Node node_with(model::Attributes attributes) {
  model::Node node;
  node.header = model::NodeHeader::create(model::NodeKind::note, std::nullopt, model::Scope::profile(),
                                          *model::Provenance::system("store", label_time(1)), label_time(1));
  node.state = *model::NodeState::create(model::NodeKind::note, "titre", model::Content::empty(),
                                         model::NodeStatus::active, model::Rights::full({model::Scope::profile()}),
                                         label_time(1));
  node.state.attributes = std::move(attributes);
  return node;
}

// A node row as an older writer left it: no label field.
void write_unlabelled(const MemoryStore& store, const model::Node& node, const std::string& row_id) {
  // The row id is a separate argument from the node, which lets a test store a record under an id
  // that is not its own.
  auto record = json::to_compact(model::to_json(node));
  ASSERT_TRUE(record);
  auto written = run_query(store, "CREATE $id CONTENT { record: $record };",
                           bind_list({{"id", record_id("qn_nodes", row_id)},
                                      {"record", engine::sql::Value::strand(*record)}}));
  ASSERT_TRUE(written) << written.error();
}

// A failed query or an unwritable value comes back as a marker text that matches no expected
// label, so the comparison fails with a readable message. A missing label reads as null.
std::string label_of(const MemoryStore& store, const model::Node& node) {
  auto results = run_query(store, "SELECT VALUE label FROM ONLY $id;",
                           bind_list({{"id", record_id("qn_nodes", node.header.id.as_str())}}));
  if (!results || results->empty()) return "<unreadable>";
  return json::to_compact(results->back()).value_or("<unwritable>");
}

TEST_F(StoreTest, LabelsComeFromTypeThenNatureAndAreMigratedOnce) {
  // The three nodes cover the order of choice: a text type wins over nature, a type that is the
  // integer 3 is passed over for nature, and with neither the label is null.
  const model::Node typed = node_with({{"type", AttrValue::text("décision")}, {"nature", AttrValue::text("x")}});
  const model::Node natured = node_with({{"type", AttrValue::integer(3)}, {"nature", AttrValue::text("fait")}});
  const model::Node bare = node_with({});
  {
    auto store = open_store();
    ASSERT_TRUE(store) << store.error();
    // Taken as a store whose labels were never migrated.
    ASSERT_TRUE(run_query(*store, "DELETE qn_meta:node_labels;", std::nullopt));
    // The rows go in after the marker row was deleted and before the close, so the next opening
    // finds both a store to migrate and rows without labels.
    for (const auto* node : {&typed, &natured, &bare}) write_unlabelled(*store, *node, node->header.id.as_str());
    ASSERT_TRUE(store->close());
  }
  auto store = open_store();
  ASSERT_TRUE(store) << store.error();
  EXPECT_EQ(label_of(*store, typed), "\"décision\"");
  EXPECT_EQ(label_of(*store, natured), "\"fait\"");
  EXPECT_EQ(label_of(*store, bare), "null");
  // The opening also writes its marker, version 1, which is what keeps a later opening from
  // migrating again.
  EXPECT_EQ(last_json(*store, "SELECT VALUE version FROM ONLY qn_meta:node_labels;"), "1");
  ASSERT_TRUE(store->close());
}

TEST_F(StoreTest, LabelMigrationRefusals) {
  const model::Node node = node_with({});
  struct Case {
    const char* what;
    // The function returns void because the lambdas use ASSERT_TRUE, which returns without a value
    // when it fails.
    std::function<void(const MemoryStore&)> prepare;
    std::string error;
  };
  // In the first case the marker is present with version 2, so the version is what is refused. In
  // the second the marker is deleted, so the migration runs and meets a row whose id differs from
  // the node id in its record.
  const Case cases[] = {
      {"unknown version",
       [](const MemoryStore& s) { ASSERT_TRUE(run_query(s, "UPSERT qn_meta:node_labels CONTENT { version: 2 };", std::nullopt)); },
       "magasin : version des labels natifs incompatible"},
      {"row id and node id disagree",
       [&node](const MemoryStore& s) {
         ASSERT_TRUE(run_query(s, "DELETE qn_meta:node_labels;", std::nullopt));
         write_unlabelled(s, node, "01J0000000000000000000000Z");
       },
       "magasin : identité du label natif corrompue"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a folder of its own, since the previous one leaves behind a store that no
    // longer opens.
    qlr::test::TempDir profile;
    auto clock = std::make_shared<ports::SystemClock>();
    {
      auto store = open_store_under_test(profile / "cognition", clock);
      ASSERT_TRUE(store) << store.error();
      c.prepare(*store);
      ASSERT_TRUE(store->close());
    }
    auto refused = open_store_under_test(profile / "cognition", clock);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), c.error);
  }
}

}  // namespace
}  // namespace qlr::store::test
