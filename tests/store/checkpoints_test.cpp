/*
 * Exercises the checkpoints and snapshots that the store keeps beside its journal. A checkpoint is
 * a position saved under a name; a snapshot is a stream's state with the sequence it covers and a
 * hash of that state. Both are written by transactions that read the old row first, so an older
 * value can't replace a newer one. The tests save through the store, then read back through it or
 * edit rows directly with must() to see what a load refuses.
 */
#include <gtest/gtest.h>

#include "model/state.h"
#include "store/checkpoints.h"
#include "tests/store/journal_fixture.h"

namespace qlr::store::test {
namespace {

using model::StreamId;

// Builds a snapshot whose hash matches its state, as save_snapshot requires; tests that want a
// refusal change the state afterwards.
model::Snapshot snapshot_of(const StreamId& stream, std::uint64_t through, json::Value state) {
  model::Snapshot s;
  s.stream = stream;
  s.through = model::StreamSequence{through};
  // The hash has to be taken before the next line moves the state away.
  s.content_hash = model::ContentHash::of_json(state);
  s.state = std::move(state);
  s.taken_at = moment(1000);
  return s;
}

json::Value state_with(std::int64_t n) {
  json::Object o;
  o.push_back({"n", json::Value(n)});
  return json::Value(std::move(o));
}

TEST(CheckpointTexts, StatementsStandOnTheirOwnLines) {
  const std::string i12(12, ' ');
  // The statement takes the larger of the old and new positions, with 0 standing in for a missing
  // row, so the rule holds inside the transaction whatever the caller sends.
  EXPECT_EQ(kSaveCheckpointText, "BEGIN TRANSACTION;\n" + i12 +
                                     "LET $old = (SELECT VALUE position FROM ONLY $id) ?? 0;\n" + i12 +
                                     "UPSERT $id CONTENT { position: math::max([$old, $position]) };\n" + i12 +
                                     "COMMIT TRANSACTION;");
  // The comparison is >=, not >, so a snapshot at the same sequence replaces the stored one while
  // an earlier one leaves the row alone.
  EXPECT_EQ(kSaveSnapshotText,
            "BEGIN TRANSACTION;\n" + i12 + "LET $old = (SELECT VALUE through FROM ONLY $id) ?? 0;\n" + i12 +
                "IF $through >= $old { UPSERT $id CONTENT { through: $through, record: $record }; };\n" + i12 +
                "COMMIT TRANSACTION;");
}

TEST(SnapshotHash, IsTakenOverTheCanonicalState) {
  // The keys are pushed as b then a, yet the hash must equal that of the compact text with a
  // first: key order and spacing don't count.
  json::Object b_first;
  json::Array list;
  list.emplace_back(true);
  list.emplace_back(nullptr);
  b_first.push_back({"b", json::Value(1)});
  b_first.push_back({"a", json::Value(std::move(list))});
  const json::Value state(std::move(b_first));
  EXPECT_EQ(model::ContentHash::of_json(state), model::ContentHash::of_text(R"({"a":[true,null],"b":1})"));
  auto reordered = json::parse(R"({"a": [true, null], "b": 1})");
  ASSERT_TRUE(reordered);
  EXPECT_EQ(model::ContentHash::of_json(*reordered), model::ContentHash::of_json(state));
}

TEST_F(JournalStoreTest, CheckpointsNeverMoveBack) {
  MemoryStore& s = store();
  EXPECT_EQ(answered(s.load_checkpoint("indexer")), std::optional<std::uint64_t>());
  // Zero is a real saved position and must read back as 0, not as the empty answer given for a
  // name never saved.
  ASSERT_TRUE(s.save_checkpoint("indexer", 0));
  EXPECT_EQ(answered(s.load_checkpoint("indexer")), std::optional<std::uint64_t>(0));
  ASSERT_TRUE(s.save_checkpoint("indexer", 10));
  // Saving 4 after 10 succeeds but changes nothing, so a caller can't learn from the result that
  // its position was behind.
  ASSERT_TRUE(s.save_checkpoint("indexer", 4));
  EXPECT_EQ(answered(s.load_checkpoint("indexer")), std::optional<std::uint64_t>(10));

  // This is 2^63, one more than the largest signed 64-bit integer, so the conversion fails and the
  // stored 10 must remain.
  auto too_big = s.save_checkpoint("indexer", 9223372036854775808ull);
  ASSERT_FALSE(too_big);
  EXPECT_EQ(too_big.error().to_string(), "magasin : out of range integral type conversion attempted");
  EXPECT_EQ(answered(s.load_checkpoint("indexer")), std::optional<std::uint64_t>(10));
  // Names are bound, never spliced: a name that looks like a statement is a name.
  ASSERT_TRUE(s.save_checkpoint("x'; DELETE qn_meta:journal; --", 3));
  EXPECT_EQ(answered(s.load_checkpoint("x'; DELETE qn_meta:journal; --")), std::optional<std::uint64_t>(3));
  EXPECT_EQ(answered(s.load_checkpoint("other")), std::optional<std::uint64_t>());

  // Written straight into the table, since save_checkpoint takes only an integer and couldn't
  // produce a text position.
  must("UPSERT qn_checkpoints:broken CONTENT { position: 'seven' };");
  auto broken = s.load_checkpoint("broken");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().to_string(), "magasin : compteur illisible");
}

TEST_F(JournalStoreTest, SnapshotsKeepTheNewestThrough) {
  MemoryStore& s = store();
  const StreamId stream = node_stream_of('S');
  EXPECT_EQ(answered(s.load_snapshot(stream)), std::optional<model::Snapshot>());

  // The state is swapped after hashing, so the hash belongs to n = 1 while the state says n = 2;
  // the save must fail and leave no row.
  model::Snapshot wrong = snapshot_of(stream, 2, state_with(1));
  wrong.state = state_with(2);
  auto refused = s.save_snapshot(wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "magasin : empreinte de l'instantané invalide");
  EXPECT_EQ(answered(s.load_snapshot(stream)), std::optional<model::Snapshot>());

  const model::Snapshot five = snapshot_of(stream, 5, state_with(5));
  ASSERT_TRUE(s.save_snapshot(five));
  // The older snapshot, through 3, is accepted without an error but must not displace the one
  // through 5.
  ASSERT_TRUE(s.save_snapshot(snapshot_of(stream, 3, state_with(3))));
  EXPECT_EQ(answered(s.load_snapshot(stream)), std::optional<model::Snapshot>(five));
  // Same sequence as the stored snapshot but another state, which tells >= from > in the save
  // statement.
  const model::Snapshot five_again = snapshot_of(stream, 5, state_with(55));
  ASSERT_TRUE(s.save_snapshot(five_again));
  EXPECT_EQ(answered(s.load_snapshot(stream)), std::optional<model::Snapshot>(five_again));
  // The row's own through field is checked as well, because the save statement compares against it
  // rather than against the record text.
  EXPECT_EQ(last("SELECT VALUE through FROM ONLY $id;", bind_list({{"id", record_id("qn_snapshots", stream.key())}})),
            "5");
}

TEST_F(JournalStoreTest, DamagedSnapshotRecordsAreRefusedOnLoad) {
  MemoryStore& s = store();
  const StreamId stream = node_stream_of('S');
  const StreamId other = node_stream_of('T');
  ASSERT_TRUE(s.save_snapshot(snapshot_of(stream, 5, state_with(5))));
  ASSERT_TRUE(s.save_snapshot(snapshot_of(other, 1, state_with(1))));
  auto id = [&](const StreamId& st) { return bind_list({{"id", record_id("qn_snapshots", st.key())}}); };
  // Read while both rows are intact; it serves below as a well-formed record that belongs to the
  // wrong stream.
  const std::string other_record = last("SELECT VALUE record FROM ONLY $id;", id(other));

  struct Case {
    std::string what;
    std::string statement;
    std::optional<BindList> binds;
    std::string error;
  };
  // The binds are worked out while the table is built, before any statement runs, so the first
  // case edits the undamaged record. Each later case then overwrites the damage of the one before.
  const Case cases[] = {
      {"edited state", "UPDATE $id SET record = $record;",
       [&] {
         std::string text = json::parse(last("SELECT VALUE record FROM ONLY $id;", id(stream)))->as_string();
         // Both texts are five characters long and the result is still valid JSON, so only the
         // hash can reveal the change.
         text.replace(text.find("\"n\":5"), 5, "\"n\":6");
         BindList b = id(stream);
         b.insert_or_assign("record", *bind_value(text));
         return b;
       }(),
       "magasin : instantané corrompu"},
      {"another stream", "UPDATE $id SET record = $record;",
       [&] {
         BindList b = id(stream);
         // This record agrees with its own hash; what gives it away is that it names another
         // stream than the one asked for.
         b.insert_or_assign("record", *bind_value(*json::parse(other_record)));
         return b;
       }(),
       "magasin : instantané corrompu"},
      {"a number", "UPDATE $id SET record = 12;", id(stream), "magasin : instantané illisible"},
  };
  for (const Case& c : cases) {
    must(c.statement, c.binds);
    auto loaded = s.load_snapshot(stream);
    ASSERT_FALSE(loaded) << c.what;
    EXPECT_EQ(loaded.error().to_string(), c.error) << c.what;
  }
  must("UPDATE $id SET record = 'not json';", id(stream));
  auto unreadable = s.load_snapshot(stream);
  ASSERT_FALSE(unreadable);
  // A text that isn't JSON must fail with some other message than a record that isn't a text at
  // all.
  EXPECT_NE(unreadable.error().to_string(), "magasin : instantané illisible");
}

TEST_F(JournalStoreTest, ClosedStoreRefusesCheckpointsAndSnapshots) {
  MemoryStore& s = store();
  ASSERT_TRUE(s.close());
  auto save = s.save_checkpoint("c", 1);
  ASSERT_FALSE(save);
  EXPECT_EQ(save.error().to_string(), "magasin : magasin fermé");
  auto load = s.load_checkpoint("c");
  ASSERT_FALSE(load);
  EXPECT_EQ(load.error().to_string(), "magasin : magasin fermé");
  // A wrong hash is refused before anything else.
  model::Snapshot wrong = snapshot_of(StreamId::profile(), 1, state_with(1));
  // The hash was made for n = 1. The refusal must name the hash even though the store is closed,
  // while the next call, with a matching hash, gets as far as the closed store.
  wrong.state = state_with(9);
  EXPECT_EQ(s.save_snapshot(wrong).error().to_string(), "magasin : empreinte de l'instantané invalide");
  EXPECT_EQ(s.save_snapshot(snapshot_of(StreamId::profile(), 1, state_with(1))).error().to_string(),
            "magasin : magasin fermé");
}

}  // namespace
}  // namespace qlr::store::test
