/*
 * Checks which journal events compaction removes at a given time, and what it keeps in step with
 * them. Events age out by class: telemetry by its recording time, matter by its node's tombstone,
 * execution events by the end of their work item. The tests write events through the fixture, call
 * compact with a chosen now, then compare the report with what can still be read. Removed events
 * move into a retired count per stream, so stream heads don't go back, and verify() is called
 * after most runs to see that counts and rows agree.
 */
#include <gtest/gtest.h>

#include "model/node.h"
#include "model/state.h"
#include "model/work.h"
#include "ports/journal_records.h"
#include "ports/maintenance_records.h"
#include "store/compaction.h"
#include "tests/store/journal_fixture.h"
#include "tests/store/node_test_nodes.h"

namespace qlr::store::test {
namespace {

using model::EventClass;
using model::StreamId;

// Base time of these tests in Unix seconds; the retention limits are reached by adding days or
// single seconds to it.
constexpr std::int64_t kT0 = 1'700'000'000;

model::Snapshot snapshot_through(const StreamId& stream, std::uint64_t through) {
  model::Snapshot s;
  s.stream = stream;
  s.through = model::StreamSequence{through};
  // An empty state is enough, since compaction tests only look at whether the snapshot exists; the
  // hash must still match for the save to be accepted.
  s.state = json::Value(json::Object{});
  s.content_hash = model::ContentHash::of_json(s.state);
  s.taken_at = moment(kT0);
  return s;
}

class CompactionTest : public JournalStoreTest {
 protected:
  // Runs one compaction as if the time were now. The policy carries the time, so tests can jump
  // ahead without moving the fixture's clock. A failure is recorded and yields an empty report,
  // letting the test go on.
  ports::CompactionReport compact(std::int64_t now) {
    auto report = store().compact_journal(ports::CompactionPolicy{moment(now)});
    EXPECT_TRUE(report) << report.error();
    return report ? *report : ports::CompactionReport{};
  }
  bool has_snapshot(const StreamId& stream) {
    auto loaded = store().load_snapshot(stream);
    EXPECT_TRUE(loaded) << loaded.error();
    // True only when the load succeeded and found a snapshot; the first test is on the result, the
    // second on the optional inside it.
    return loaded && *loaded;
  }
  // Reads the per-stream count of removed events, as JSON text.
  std::string retired(const StreamId& stream) {
    return last("SELECT VALUE count FROM ONLY $id;", bind_list({{"id", record_id("qn_retired_counts", stream.key())}}));
  }
  void expect_consistent() {
    auto findings = store().verify();
    // This assertion ends only the helper, not the test that called it.
    ASSERT_TRUE(findings) << findings.error();
    EXPECT_EQ(*findings, std::vector<std::string>{});
  }
};

TEST(CompactionTexts, PageAndOrphanTransactions) {
  const std::string i16(16, ' ');
  const std::string i20(20, ' ');
  EXPECT_EQ(kCompactPageText,
            "BEGIN TRANSACTION;\n" + i16 + "FOR $row IN $doomed {\n" + i20 +
                "DELETE type::thing('qn_journal',$row.position);\n" + i20 +
                "DELETE type::thing('qn_stream_events',[$row.stream,$row.sequence]);\n" + i20 +
                "UPDATE type::thing('qn_event_counts',$row.class) SET count -= 1;\n" + i20 +
                "UPSERT type::thing('qn_retired_counts',$row.stream) SET count = (count ?? 0) + 1;\n" + i16 +
                "};\n" + i16 + "FOR $stream IN $emptied { DELETE type::thing('qn_snapshots',$stream); };\n" + i16 +
                "COMMIT TRANSACTION;");
  // The embeddings counter drops by a bound number rather than by the size of $ids, because the
  // ids may also name text rows, which that counter doesn't cover.
  EXPECT_EQ(kRemoveOrphansText, "BEGIN TRANSACTION;\n" + i16 + "FOR $id IN $ids { DELETE $id; };\n" + i16 +
                                    "UPSERT qn_meta:counts SET embeddings = (embeddings ?? 0) - $embeddings;\n" +
                                    i16 + "COMMIT TRANSACTION;");
}

TEST_F(CompactionTest, EmptyStoreReportsNothing) {
  EXPECT_EQ(compact(kT0), ports::CompactionReport{});
  expect_consistent();
}

TEST_F(CompactionTest, TelemetryGoesSevenDaysAfterItsRecording) {
  const StreamId early = node_stream_of('E');
  const StreamId late = node_stream_of('L');
  add(early, 1, EventClass::telemetry, "node.touched");
  // One second later than the first event, so that the two fall on either side of the limit below.
  clock_->set(kT0 + 1);
  add(late, 1, EventClass::telemetry, "node.touched");

  // The limit is inclusive: the early event is exactly seven days old and goes, while the late one
  // is a second short and stays.
  ports::CompactionReport report = compact(kT0 + 7 * kDay);
  EXPECT_EQ(report.removed_events, 1u);
  EXPECT_EQ(report.touched_streams, 1u);
  EXPECT_EQ(report.streams, std::vector<StreamId>{early});
  EXPECT_EQ(report.removed_snapshots, 0u);
  EXPECT_EQ(retired(early), "1");
  EXPECT_EQ(last("SELECT VALUE count FROM ONLY qn_event_counts:telemetry;"), "1");
  // The head remains 1 with no event left to read, thanks to the retired count.
  EXPECT_EQ(answered(store().stream_head(early)), std::optional<std::uint64_t>(1));
  EXPECT_EQ(store().read_stream(late, std::nullopt, 5)->size(), 1u);
  expect_consistent();
  // The emptied stream keeps counting from its head.
  auto more = add(early, 1, EventClass::telemetry, "node.touched");
  ASSERT_EQ(more.size(), 1u);
  // Sequence 1 was used by the removed event and must not be given out again.
  EXPECT_EQ(more[0].sequence.value, 2u);
  expect_consistent();
}

TEST_F(CompactionTest, EmptiedStreamsLoseTheirSnapshotsProjectionsExcepted) {
  const StreamId whole = node_stream_of('W');
  const StreamId half = node_stream_of('H');
  const StreamId projection = *StreamId::projection("projection.digest");
  add(whole, 3, EventClass::telemetry, "node.touched");
  add(half, 1, EventClass::telemetry, "node.touched");
  add(half, 1, EventClass::understanding, "node.understood");
  add(projection, 2, EventClass::telemetry, "projection.touched");
  // Each snapshot covers its stream up to its last event: 3, then 1 + 1 = 2, then 2.
  for (const auto& [stream, through] : {std::pair{whole, 3}, std::pair{half, 2}, std::pair{projection, 2}}) {
    ASSERT_TRUE(store().save_snapshot(snapshot_through(stream, through)));
  }

  ports::CompactionReport report = compact(kT0 + 8 * kDay);
  // Three events from whole, one from half and two from projection; the understanding event of
  // half stays.
  EXPECT_EQ(report.removed_events, 6u);
  EXPECT_EQ(report.touched_streams, 3u);
  // Half still holds an event, and projection was emptied but is exempt, so whole alone is
  // reported and loses its snapshot.
  EXPECT_EQ(report.streams, std::vector<StreamId>{whole});
  EXPECT_EQ(report.removed_snapshots, 1u);
  EXPECT_EQ(report.released_blobs, 0u);
  EXPECT_FALSE(has_snapshot(whole));
  EXPECT_TRUE(has_snapshot(half));
  EXPECT_TRUE(has_snapshot(projection));
  EXPECT_EQ(retired(whole), "3");
  EXPECT_EQ(answered(store().stream_head(whole)), std::optional<std::uint64_t>(3));
  // The class count falls back to zero, as all six telemetry events are gone.
  EXPECT_EQ(last("SELECT VALUE count FROM ONLY qn_event_counts:telemetry;"), "0");
  EXPECT_EQ(store().read_stream(half, std::nullopt, 5)->size(), 1u);
  expect_consistent();
  // A second run finds nothing left to remove.
  EXPECT_EQ(compact(kT0 + 8 * kDay).removed_events, 0u);
}

TEST_F(CompactionTest, StreamSpreadOverTwoPagesRetiresOnTheLast) {
  const StreamId split = node_stream_of('S');
  // These events fill positions 1 to 126 and aren't removed; they only push the three telemetry
  // events across a page boundary.
  add(node_stream_of('K'), 126, EventClass::understanding, "node.understood");
  add(split, 3, EventClass::telemetry, "node.touched");  // positions 127 to 129
  ASSERT_TRUE(store().save_snapshot(snapshot_through(split, 3)));
  ports::CompactionReport report = compact(kT0 + 8 * kDay);
  EXPECT_EQ(report.removed_events, 3u);
  // The stream counts once although its events were removed by different transactions.
  EXPECT_EQ(report.touched_streams, 1u);
  EXPECT_EQ(report.streams, std::vector<StreamId>{split});
  // The snapshot may go only when the stream's last event does, so the first of the two pages must
  // leave it.
  EXPECT_EQ(report.removed_snapshots, 1u);
  EXPECT_FALSE(has_snapshot(split));
  expect_consistent();
}

TEST_F(CompactionTest, MatterLastsAsLongAsItsNode) {
  model::Node node = make_node();
  ASSERT_TRUE(store().create(node.header, node.state));
  const StreamId stream = StreamId::node(node.header.id);
  add(stream, 2, EventClass::matter, "node.noted");
  // Matter on a relation stream has no node whose tombstone could end it.
  const StreamId relation_stream = StreamId::relation(model::RelationId::from_text_unchecked(std::string(26, 'R')));
  add(relation_stream, 1, EventClass::matter, "relation.noted");
  // No node row exists for this stream; a missing node must not be taken for a tombstoned one.
  const StreamId absent = node_stream_of('Z');
  add(absent, 1, EventClass::matter, "node.noted");
  // The text row of the node lives until the tombstone.
  must("UPSERT $id CONTENT { node: $node, text: 'x' };",
       bind_list({{"id", record_id("qn_text", node.header.id.as_str())}, {"node", *bind_value(node.header.id.as_str())}}));
  // However old, nothing of the node goes while it lives, its text row included.
  EXPECT_EQ(compact(kT0 + 1000 * kDay).removed_index_rows, 0u);

  auto buried = store().update(node.header.id, 1,
                               model::StateChange::tombstone({"doublon", moment(kT0 + 100), model::Actor::person()}),
                               moment(kT0 + 100));
  ASSERT_TRUE(buried) << buried.error();
  // One second before the tombstone's time, so the matter events aren't due yet, but the text row
  // already is.
  ports::CompactionReport before = compact(kT0 + 99);
  EXPECT_EQ(before.removed_events, 0u);
  EXPECT_EQ(before.removed_index_rows, 1u);  // tombstoned at any time is enough
  EXPECT_EQ(last("SELECT VALUE node FROM ONLY $id;", bind_list({{"id", record_id("qn_text", node.header.id.as_str())}})),
            "null");

  // The limit is inclusive here too: compaction at the very second of the tombstone removes both
  // matter events.
  ports::CompactionReport after = compact(kT0 + 100);
  EXPECT_EQ(after.removed_events, 2u);  // the understanding events of the node stay
  EXPECT_EQ(after.touched_streams, 1u);
  // The node's stream was touched but keeps other events, so it isn't among the emptied ones.
  EXPECT_TRUE(after.streams.empty());
  EXPECT_EQ(store().read_stream(relation_stream, std::nullopt, 5)->size(), 1u);
  EXPECT_EQ(store().read_stream(absent, std::nullopt, 5)->size(), 1u);
  expect_consistent();
}

TEST_F(CompactionTest, WorkEventsGoThirtyDaysAfterTheItemEnded) {
  auto created = store().create(
      model::WorkRequest{node_stream_of('A'), model::WorkKey{model::WorkKind::from_text_unchecked("digest"), "in", 1},
                         model::WorkClass::understanding, 5},
      moment(kT0));
  ASSERT_TRUE(created) << created.error();
  const model::Work work = created->first;
  const StreamId stream = work.stream();
  // A work stream without a work row: its end can't be known, so its event must outlast the runs
  // below.
  const StreamId orphan_work = StreamId::work(model::WorkId::from_text_unchecked(std::string(26, 'W')));
  add(orphan_work, 1, EventClass::execution, "work.noted");
  add(StreamId::maintenance(), 1, EventClass::maintenance, "maintenance.ran");

  // Pending: its events stay however old.
  EXPECT_EQ(compact(kT0 + 1000 * kDay).removed_events, 1u);  // the maintenance stream's event
  // Cancelling ends the item at kT0 + 10, and the thirty days count from there, not from its
  // creation or from the event.
  auto cancelled =
      store().update(work.id, work.version, model::WorkTransition::Cancel{"plus utile"}, moment(kT0 + 10));
  ASSERT_TRUE(cancelled) << cancelled.error();
  // One second short of the limit, nothing goes; the next run, exactly at it, removes the events.
  EXPECT_EQ(compact(kT0 + 10 + 30 * kDay - 1).removed_events, 0u);
  ports::CompactionReport report = compact(kT0 + 10 + 30 * kDay);
  // Both belong to the item's own stream, which is left empty and therefore reported.
  EXPECT_EQ(report.removed_events, 2u);
  EXPECT_EQ(report.streams, std::vector<StreamId>{stream});
  EXPECT_EQ(store().read_stream(orphan_work, std::nullopt, 5)->size(), 1u);
  expect_consistent();
}

TEST_F(CompactionTest, OrphanSweepRemovesIndexRowsOfMissingNodes) {
  // The rows are written behind the store's back, so the counter has to be set by hand to match
  // the single embedding row.
  must("UPSERT qn_meta:counts CONTENT { embeddings: 1 };");
  must("CREATE qn_embeddings:gone CONTENT { node: '01J000000000000000000GONE0' };");
  must("CREATE qn_text:gone CONTENT { node: '01J000000000000000000GONE0' };");
  ports::CompactionReport report = compact(kT0);
  // Both index rows count in the report, but the embeddings counter drops by one only, for the
  // embedding row.
  EXPECT_EQ(report.removed_index_rows, 2u);
  EXPECT_EQ(last("SELECT VALUE embeddings FROM ONLY qn_meta:counts;"), "0");

  // A failing sweep keeps the journal pages already compacted.
  add(node_stream_of('T'), 1, EventClass::telemetry, "node.touched");
  // Without a node field the sweep can't tell whether this row is an orphan, and it fails.
  must("CREATE qn_text:broken CONTENT { text: 'no node' };");
  auto failed = store().compact_journal(ports::CompactionPolicy{moment(kT0 + 8 * kDay)});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "magasin : missing field `node`");
  // The telemetry event is gone although the call returned an error: the pages are committed
  // before the sweep, so a failed compaction may still have removed events.
  EXPECT_TRUE(store().read_journal(std::nullopt, {}, 5)->empty());
}

}  // namespace
}  // namespace qlr::store::test
