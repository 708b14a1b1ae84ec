// The adapter's orphan clean-up against a real archive file.
#include "archive_test_support.h"

#include "model/node.h"
#include "ports/archived_store.h"
#include "platform/hash.h"
#include "support/in_memory_store.h"

namespace qlr::archive::testing {
namespace {

// The least a node needs here. Only its id matters to the clean-up, which matches blob owners
// against the nodes of the store.
model::Node node_with(model::NodeId id) {
  model::Node n;
  n.header.id = std::move(id);
  n.header.kind = model::NodeKind::knowledge;
  n.state.title = "souvenir";
  return n;
}

// Nodes live in the in-memory store and blobs in the real file; only the adapter sees both, so it
// alone can tell that an owner is gone.
TEST_F(ArchiveTest, CompactionReleasesTheBlobsOfGoneOwnersAndTheFileStaysSound) {
  auto store = std::make_shared<test::InMemoryStore>();
  ports::ArchivedStore adapter(store, archive_);

  // The node id is the same text as the payload of the owner stream, which is what ties a node to
  // its blobs.
  auto live = node_with(model::NodeId::from_text_unchecked(node_owner(1).payload()));
  auto doomed = node_with(model::NodeId::from_text_unchecked(node_owner(2).payload()));
  ASSERT_TRUE(store->create(live.header, live.state).has_value());
  ASSERT_TRUE(store->create(doomed.header, doomed.state).has_value());
  auto tombstone = model::StateChange::tombstone(
      model::Tombstone{"doublon", platform::UtcTime{}, model::Actor::system()});
  ASSERT_TRUE(store->update(doomed.header.id, 1, tombstone, platform::UtcTime{}).has_value());

  auto put_through = [&](const std::string& bytes, const model::StreamId& owner) {
    auto ref = adapter.put(test::as_bytes(bytes), "application/json", owner);
    EXPECT_TRUE(ref.has_value()) << ref.error();
  };
  // Five puts of four distinct contents. Owner 1 is live, owner 2 is tombstoned and owner 3 never
  // had a node; the profile is not a node at all and must not be taken for a missing one.
  put_through("shared", node_owner(1));
  put_through("shared", node_owner(2));
  put_through("only the tombstoned node", node_owner(2));
  put_through("only the missing node", node_owner(3));
  put_through("profile settings", model::StreamId::profile());
  EXPECT_EQ(counter(), 4u);

  auto report = adapter.compact_journal(ports::CompactionPolicy{});
  ASSERT_TRUE(report.has_value()) << report.error();
  // Two blobs go, one held by owner 2 alone and one by owner 3 alone. "shared" loses a link but
  // stays through owner 1.
  EXPECT_EQ(report->released_blobs, 2u);

  reopen();  // what was released is gone from the file, the rest is there
  EXPECT_EQ(counter(), 2u);
  EXPECT_TRUE(archive_->exists(platform::sha256_hex("shared")).value());
  EXPECT_TRUE(archive_->exists(platform::sha256_hex("profile settings")).value());
  EXPECT_FALSE(archive_->exists(platform::sha256_hex("only the missing node")).value());
  // Owner 2 must be absent although "shared" survives: the links of a gone owner are removed even
  // when the blob is not.
  EXPECT_EQ(archive_->owners_page(std::nullopt, 256).value(),
            (std::vector<model::StreamId>{node_owner(1), model::StreamId::profile()}));
  EXPECT_TRUE(archive_->verify().value().empty());
}

}  // namespace
}  // namespace qlr::archive::testing
