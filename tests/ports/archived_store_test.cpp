/*
 * The adapter under test puts one interface over a node store and a blob archive, both replaced
 * here by in-memory doubles that log calls and fail on demand. Simple calls go to one side, while
 * counters, disk size and verification combine both. Compaction is the long path: it compacts the
 * store and probes the archive, then walks the archive's owners page by page, asks the store
 * whether each still exists, and releases the blobs of those that do not. The tests read the
 * doubles' call logs to check the order and the stopping point, not just the final result.
 */
#include "ports/archived_store.h"

#include "model/event.h"
#include "model/node.h"
#include "ports/journal_records.h"
#include "ports/store_records.h"
#include "support/bytes.h"
#include "support/in_memory_archive.h"
#include "support/in_memory_store.h"

#include <gtest/gtest.h>

#include <string>

namespace qlr::ports {
namespace {

using test::InMemoryArchive;
using test::InMemoryStore;

// A node id whose text is built from `n`, so ids sort as the numbers do.
model::NodeId numbered_id(int n) {
  // Padding to seven digits makes text order equal number order: 255 becomes 0000255 and sorts
  // before 0000256. The paging tests depend on this. n must be non-negative and have at most seven
  // digits, as the subtraction below is unsigned.
  std::string digits = std::to_string(n);
  return model::NodeId::parse("01HZZZZZZZZZZZZZZZZ" + std::string(7 - digits.size(), '0') +
                              digits)
      .value();
}

model::Node node_with(model::NodeId id) {
  model::Node n;
  n.header.id = std::move(id);
  n.header.kind = model::NodeKind::knowledge;
  n.state.title = "souvenir";
  return n;
}

class ArchivedStoreTest : public ::testing::Test {
 protected:
  // The doubles are declared before adapter_ because members are initialised in declaration order
  // and the adapter takes both. A test that replaces store_ and archive_ must also build its own
  // adapter, as this one was made from the first pair.
  std::shared_ptr<InMemoryStore> store_ = std::make_shared<InMemoryStore>();
  std::shared_ptr<InMemoryArchive> archive_ = std::make_shared<InMemoryArchive>();
  ArchivedStore adapter_{store_, archive_};

  // Writes straight to the store, past the adapter, so that the setup leaves no trace in the
  // adapter's behaviour. Each n may be used once per store.
  model::NodeId add_node(int n, bool tombstoned = false) {
    auto node = node_with(numbered_id(n));
    if (tombstoned) node.state.tombstone = model::Tombstone{"fusion", {}, model::Actor::system()};
    auto created = store_->create(node.header, node.state);
    EXPECT_TRUE(created.has_value()) << created.error();
    return node.header.id;
  }

  // Equal content gives one blob with several owners, so the text passed in decides whether owners
  // share a blob. A failed ASSERT here leaves only this helper, not the calling test.
  void attach(const model::StreamId& owner, const std::string& content) {
    auto ref = archive_->put(test::as_bytes(content), "application/json", owner);
    ASSERT_TRUE(ref.has_value()) << ref.error();
  }

  // The archive logs page requests and releases in one list; this keeps the page requests, in call
  // order. The argument in the logged text is the cursor, with "-" for the first page.
  std::vector<std::string> page_calls() const {
    std::vector<std::string> pages;
    for (const auto& call : archive_->owner_calls()) {
      if (call.starts_with("owners_page(")) pages.push_back(call);
    }
    return pages;
  }
};

TEST_F(ArchivedStoreTest, ForwardsArgumentsAndResultsUnchanged) {
  auto node = node_with(numbered_id(1));
  node.header.logical_key = model::LogicalKey::create("legacy:0.2:memory:abc").value();
  auto created = adapter_.create(node.header, node.state);
  ASSERT_TRUE(created.has_value()) << created.error();
  EXPECT_EQ(*created, node);
  EXPECT_EQ(adapter_.by_logical_key(*node.header.logical_key).value(), node);

  // A second node with the same state but no logical key is accepted, so the refusal that follows
  // comes from the repeated header, and its message names the key.
  auto again = adapter_.create(node_with(numbered_id(2)).header, node.state);
  ASSERT_TRUE(again.has_value());
  auto duplicate = adapter_.create(node.header, node.state);
  ASSERT_FALSE(duplicate.has_value());
  EXPECT_EQ(duplicate.error().to_string(), "déjà présent : clé logique legacy:0.2:memory:abc");

  store_->faults.fail("NodeStore::get", PortError::store("index de clé logique corrompu"));
  EXPECT_EQ(adapter_.get(numbered_id(1)).error(),
            PortError::store("index de clé logique corrompu"));

  auto ref = adapter_.put(test::as_bytes("{}"), "application/json",
                          model::StreamId::node(numbered_id(1)));
  ASSERT_TRUE(ref.has_value());
  // The argument type picks the side: a NodeId is looked up in the store, a hash text in the
  // archive.
  EXPECT_EQ(adapter_.get(ref->hash.as_str()).value(), test::to_vector("{}"));
  EXPECT_EQ(archive_->blob_count(), 1u);
}

TEST_F(ArchivedStoreTest, CountersAddTheArchiveBlobsAndSize) {
  struct Case {
    std::optional<std::uint64_t> store_bytes, archive_bytes, merged;
  };
  // A size missing on one side counts as nothing, but when both are missing the sum stays missing
  // instead of becoming 0.
  const Case cases[] = {{std::nullopt, 500, 500}, {std::nullopt, std::nullopt, std::nullopt},
                        {1000, 500, 1500}};
  attach(model::StreamId::profile(), "a");
  attach(model::StreamId::profile(), "b");
  for (const auto& c : cases) {
    store_->counters_answer.nodes = 7;
    // The store reports 1 blob and the archive holds the 2 attached above, which gives the 3
    // expected below. The node count is the store's alone.
    store_->counters_answer.blobs = 1;
    store_->counters_answer.bytes_on_disk = c.store_bytes;
    archive_->bytes_on_disk = c.archive_bytes;
    auto counters = adapter_.counters();
    ASSERT_TRUE(counters.has_value()) << counters.error();
    EXPECT_EQ(counters->bytes_on_disk, c.merged);
    EXPECT_EQ(counters->blobs, 3u);
    EXPECT_EQ(counters->nodes, 7u);
  }
  archive_->faults.fail("status", PortError::store("archive : fermée"));
  EXPECT_EQ(adapter_.counters().error(), PortError::store("archive : fermée"));
}

TEST_F(ArchivedStoreTest, DiskSizeAndVerifyRunTheStoreThenTheArchive) {
  // The fields are added pairwise: 100 + 50, 80 + 10 and 5 + 7.
  store_->space_answer = {100, 80, 5};
  archive_->space_report = {50, 10, 7};
  EXPECT_EQ(adapter_.disk_size().value(), (SpaceReport{150, 90, 12}));

  store_->findings_answer = {"A"};
  archive_->findings = {"B", "C"};
  EXPECT_EQ(adapter_.verify().value(),
            (std::vector<std::string>{"A", "archive : B", "archive : C"}));

  archive_->faults.fail("verify", PortError::store("archive : comptage : disk I/O error"));
  EXPECT_EQ(adapter_.verify().error(), PortError::store("archive : comptage : disk I/O error"));
  // Two calls for two verifications: the store was also checked in the run where the archive
  // failed, so the archive's error discards findings already gathered.
  EXPECT_EQ(store_->faults.calls("StoreMaintenance::verify"), 2u);

  store_->faults.fail("StoreMaintenance::disk_size", PortError::store("magasin fermé"));
  EXPECT_EQ(adapter_.disk_size().error(), PortError::store("magasin fermé"));
  EXPECT_EQ(archive_->faults.calls("compact"), 1u);  // not reached the second time
}

TEST_F(ArchivedStoreTest, CompactionWithoutOwnersAsksOnePageAndMergesTheReports) {
  // The streams are appended and the counts added, 4 + 1, 2 + 1, 1 + 1 and 0 + 3, except for the
  // last field, which keeps the store's 9 instead of becoming 109.
  store_->compaction_answer = {{model::StreamId::profile()}, 4, 2, 1, 0, 9};
  archive_->probe_report = {{model::StreamId::maintenance()}, 1, 1, 1, 3, 100};
  auto report = adapter_.compact_journal(CompactionPolicy{});
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(*report, (CompactionReport{{model::StreamId::profile(), model::StreamId::maintenance()},
                                       5, 3, 2, 3, 9}));
  EXPECT_EQ(page_calls(), std::vector<std::string>{"owners_page(-)"});
}

TEST_F(ArchivedStoreTest, OwnersArePagedBy256UntilAShortPage) {
  // A full page cannot show that it is the last. With 256 owners the second request comes back
  // empty, with 257 it brings one more owner; both runs therefore make two requests, the second
  // starting after number 255, the 256th owner.
  for (int count : {256, 257}) {
    SCOPED_TRACE(count);
    // Fresh doubles for each count, because the call logs and counters compared below accumulate.
    store_ = std::make_shared<InMemoryStore>();
    archive_ = std::make_shared<InMemoryArchive>();
    ArchivedStore adapter(store_, archive_);
    for (int n = 0; n < count; ++n) {
      add_node(n);
      attach(model::StreamId::node(numbered_id(n)), "blob " + std::to_string(n));
    }
    ASSERT_TRUE(adapter.compact_journal(CompactionPolicy{}).has_value());
    EXPECT_EQ(page_calls(),
              (std::vector<std::string>{"owners_page(-)",
                                        "owners_page(node:" + numbered_id(255).as_str() + ")"}));
    // One lookup per owner: the second page starts after the cursor and does not repeat it.
    EXPECT_EQ(store_->faults.calls("NodeStore::get"), static_cast<std::uint64_t>(count));
  }
}

TEST_F(ArchivedStoreTest, ReleasesExactlyTheOwnersGoneFromTheStore) {
  struct Owner {
    const char* name;
    model::StreamId stream;
    bool released;
  };
  auto live = add_node(1);
  auto tombstoned = add_node(2, true);
  auto relation_with_events = model::StreamId::relation(model::RelationId::create());
  auto work_with_events = model::StreamId::work(model::WorkId::create());
  // A relation or work stream counts as present when it has events in the journal. No relation or
  // work is created here, so these two records alone keep their owners.
  store_->record_event(relation_with_events);
  store_->record_event(work_with_events);
  // Node, subject and workspace streams stand or fall with their node, and a tombstone counts as
  // gone. Relation and work streams need at least one event. The remaining streams belong to no
  // such object and are kept even though they have no events here.
  const Owner owners[] = {
      {"live node", model::StreamId::node(live), false},
      {"tombstoned subject node", model::StreamId::subject(tombstoned), true},
      {"missing workspace node", model::StreamId::workspace(numbered_id(3)), true},
      {"relation stream with events", relation_with_events, false},
      {"empty relation stream", model::StreamId::relation(model::RelationId::create()), true},
      {"work stream with events", work_with_events, false},
      {"empty work stream", model::StreamId::work(model::WorkId::create()), true},
      {"profile", model::StreamId::profile(), false},
      {"quorin agent", model::StreamId::quorin_agent(), false},
      {"governance", model::StreamId::governance(), false},
      {"session identifiers", model::StreamId::session_identifiers(), false},
      {"maintenance", model::StreamId::maintenance(), false},
      {"projection", model::StreamId::projection("vue-memoire").value(), false},
  };
  int n = 0;
  for (const auto& o : owners) attach(o.stream, "content " + std::to_string(n++));
  attach(model::StreamId::profile(), "content 1");  // shared with the tombstoned node

  store_->compaction_answer.released_blobs = 2;
  archive_->probe_report.released_blobs = 3;
  auto report = adapter_.compact_journal(CompactionPolicy{});
  ASSERT_TRUE(report.has_value()) << report.error();
  // 4 owners released; the blob of the tombstoned node is still held by the profile.
  EXPECT_EQ(report->released_blobs, 2u + 3u + 3u);

  auto calls = archive_->owner_calls();
  for (const auto& o : owners) {
    // The log is searched because the blob count cannot tell: the tombstoned node's owner is
    // released while its blob stays.
    bool released = std::find(calls.begin(), calls.end(), "release(" + o.stream.key() + ")") !=
                    calls.end();
    EXPECT_EQ(released, o.released) << o.name;
  }
  // The 13 owners brought 13 distinct contents, and the extra profile attachment added none.
  EXPECT_EQ(archive_->blob_count(), 13u - 3u);
}

TEST_F(ArchivedStoreTest, AReleasedLastOwnerOfAFullPageStillLeadsToTheNextPage) {
  for (int n = 0; n < 257; ++n) {
    // Number 255 closes the first full page, so the cursor for the second page names an owner that
    // has just been released. The cursor must work as a position in the order; if it had to exist,
    // number 256 would be missed and only one blob released.
    if (n != 255) add_node(n);  // the 256th owner is gone
    attach(model::StreamId::node(numbered_id(n)), "blob " + std::to_string(n));
  }
  store_->forget_node(numbered_id(256));  // and so is the 257th, on the next page
  auto report = adapter_.compact_journal(CompactionPolicy{});
  ASSERT_TRUE(report.has_value()) << report.error();
  EXPECT_EQ(report->released_blobs, 2u);
  EXPECT_EQ(page_calls()[1], "owners_page(node:" + numbered_id(255).as_str() + ")");
}

TEST_F(ArchivedStoreTest, ReleaseFailingMidPageEndsTheCompactionKeepingEarlierReleases) {
  // No node is created, so all three owners are due for release.
  for (int n = 0; n < 3; ++n) attach(model::StreamId::node(numbered_id(n)), std::to_string(n));
  // The final 2 makes the second release fail. The first has already freed its blob, leaving 3 - 1
  // = 2, and the third is not attempted.
  archive_->faults.fail("release", PortError::store("archive : validation d'une libération : x"),
                        2);
  auto report = adapter_.compact_journal(CompactionPolicy{});
  ASSERT_FALSE(report.has_value());
  EXPECT_EQ(report.error(), PortError::store("archive : validation d'une libération : x"));
  EXPECT_EQ(archive_->blob_count(), 2u);  // the first release stays done
  EXPECT_EQ(archive_->faults.calls("release"), 2u);
}

TEST_F(ArchivedStoreTest, CompactionStopsAtTheFirstFailingStep) {
  const PortError boom = PortError::store("magasin fermé");
  struct Case {
    const char* fails;
    bool on_store;
    std::uint64_t pages_asked;
  };
  // The first two failures come before the owner walk, so no page is asked for. A failing
  // owners_page still logs its request, and a failing node lookup comes after the first page.
  const Case cases[] = {
      {"StoreMaintenance::compact_journal", true, 0},
      {"probe", false, 0},
      {"owners_page", false, 1},
      {"NodeStore::get", true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fails);
    store_ = std::make_shared<InMemoryStore>();
    archive_ = std::make_shared<InMemoryArchive>();
    ArchivedStore adapter(store_, archive_);
    // This node is not in the store, so a compaction that got through would release its blob. The
    // blob count of 1 below shows that a failed lookup is not taken for a missing node.
    attach(model::StreamId::node(numbered_id(1)), "x");
    (c.on_store ? store_->faults : archive_->faults).fail(c.fails, boom);
    auto report = adapter.compact_journal(CompactionPolicy{});
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error(), boom);
    EXPECT_EQ(page_calls().size(), c.pages_asked);
    EXPECT_EQ(archive_->blob_count(), 1u);
  }
}

}  // namespace
}  // namespace qlr::ports
