/*
 * Checks the append to the journal, from the text of its transaction to the rows it leaves. The
 * text tests compare the generated statements under their flags, including the texts a thread
 * keeps between calls. The guard test runs that text directly over planted rows in two stores and
 * compares everything they answer. The remaining tests go through the append calls and then read
 * positions, heads and counts back with plain queries, so that a refusal is judged by what was
 * written as well as by its error.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <utility>

#include "store/store_shortcuts.h"
#include "model/ids.h"
#include "ports/replication.h"
#include "store/journal.h"
#include "store/query_runner.h"
#include "tests/store/store_fixture.h"

namespace qlr::store::test {
namespace {

using model::EventClass;
using model::NewEvent;
using model::StreamId;
using engine::sql::Value;

// The result is dereferenced without a check, so pass only seconds that convert.
platform::UtcTime append_time(int64_t seconds) { return *platform::UtcTime::from_unix_seconds(seconds); }

// Builds an event that passes the model's checks; the result of create is dereferenced unchecked,
// so an invalid name must not be passed here. A test that needs a broken event changes the
// finished one instead.
NewEvent new_event(EventClass event_class = EventClass::matter, std::string name = "node.created") {
  return *model::Event::create(event_class, std::move(name), append_time(10), model::Actor::system(), model::Payload{},
                               *model::Provenance::system("store", append_time(10)));
}

// The id is fixed, so each call names the same stream and the head row can be found again by its
// key.
StreamId node_stream() { return StreamId::node(model::NodeId::from_text_unchecked("01J0000000000000000000000A")); }

// The plain text (the store's rewrites off).
TEST(JournalAppendText, SlotsSitOnTheirOwnIndentedLines) {
  // Statements of the transaction are indented by 13 spaces and those inside a FOR loop by four
  // more, 17.
  const std::string i13(13, ' ');
  const std::string i17(17, ' ');
  const std::string expected =
      "BEGIN TRANSACTION;\n" + i13 + "LET $actual = (SELECT VALUE sequence FROM ONLY $head_id) ?? 0;\n" + i13 +
      "IF $actual != $old_head { THROW 'concurrent stream head change'; };\n" + i13 +
      "IF (SELECT VALUE position FROM ONLY qn_meta:journal) != $old_position { THROW 'concurrent journal position "
      "change'; };\n" +
      i13 + "FOR $row IN $rows {\n" + i17 + "CREATE type::thing('qn_journal', $row.position) CONTENT $row;\n" + i17 +
      "CREATE type::thing('qn_stream_events', [$row.stream, $row.sequence]) CONTENT $row;\n" + i13 + "};\n" + i13 +
      "FOR $entry IN $counts {\n" + i17 +
      "UPSERT type::thing('qn_event_counts', $entry.class) SET count = (count ?? 0) + $entry.count;\n" + i13 +
      "};\n" + i13 + "UPSERT $head_id CONTENT { sequence: $new_head };\n" + i13 +
      "UPDATE qn_meta:journal SET position = $new_position;\n" + i13 + "GUARD\n" + i13 + "MINE\n" + i13 +
      "COMMIT TRANSACTION;";
  // The two slots come after the journal's own writes and before the commit, so a THROW in either
  // one still undoes the batch. The two built-in guards stand before the first write.
  EXPECT_EQ(append_transaction_text("GUARD", "MINE", false, false, false, false), expected);
  // Empty slots leave lines of 13 spaces.
  EXPECT_NE(append_transaction_text("", "", false, false, false, false).find(";\n" + i13 + "\n" + i13 + "\n" + i13 + "COMMIT"),
            std::string::npos);
}

// The one-event text updates its class count in place where it stands
// with the store's rewrites, and upserts it without them; asked twice, the
// second answer is the text the thread kept.
TEST(JournalAppendText, OneEventCountFollowsTheRewrites) {
  const std::string update = "IF $count_id.count != NONE { UPDATE $count_id SET count = (count ?? 0) + $count";
  // The leading line feed and 13 spaces tie this match to an upsert that starts its own line; one
  // placed further along a line would not be found.
  const std::string upsert = "\n             UPSERT $count_id SET count = (count ?? 0) + $count";
  for (int round = 0; round < 2; ++round) {
    for (const bool rewritten : {true, false}) {
      // In the order of the flags this asks for a quiet append of one event without a standing
      // head, and only the last flag, the rewrites, changes between the calls.
      const std::string text = append_transaction_text("", "", true, true, false, rewritten);
      EXPECT_EQ(text.find(update) != std::string::npos, rewritten) << round;
      EXPECT_EQ(text.find(upsert) != std::string::npos, !rewritten) << round;
    }
  }
}

// The texts a thread keeps for the kinds of write are those a thread that
// kept nothing builds: each combination is asked by turns with every one
// differing from it in a single flag or part, so two that a kept text
// confused would answer alike.
TEST(JournalAppendText, KeptTextsAreTheTextsBuiltAfresh) {
  // The second and fourth pairs have the same length and differ in one letter, and the third
  // differs from the second only in its guard, so a kept text looked up by length or by one part
  // alone would be caught.
  const std::pair<std::string_view, std::string_view> parts[] = {
      {"", ""}, {"", "CREATE qn_meta:a;"}, {"GUARD", "CREATE qn_meta:a;"}, {"", "CREATE qn_meta:b;"}};
  // Bits: rewritten, quiet, one event, head standing.
  auto text = [&](unsigned mask, std::size_t part) {
    return append_transaction_text(parts[part].first, parts[part].second, (mask & 2u) != 0, (mask & 4u) != 0,
                                   (mask & 8u) != 0, (mask & 1u) != 0);
  };
  // Built on a thread of its own, which has kept nothing yet.
  auto fresh = [&](unsigned mask, std::size_t part) {
    std::string out;
    // The join comes before out is read, so the caller gets the finished text and the two threads
    // never touch it at once.
    std::thread([&] { out = text(mask, part); }).join();
    return out;
  };
  // Holds the reference text for each of the 16 masks with each of the 4 parts, 64 in all, before
  // this thread builds its first one in this test.
  std::map<std::pair<unsigned, std::size_t>, std::string> built;
  for (unsigned mask = 0; mask < 16; ++mask) {
    for (std::size_t part = 0; part < std::size(parts); ++part) built[{mask, part}] = fresh(mask, part);
  }
  for (unsigned mask = 0; mask < 16; ++mask) {
    for (std::size_t part = 0; part < std::size(parts); ++part) {
      SCOPED_TRACE(std::to_string(mask) + " " + std::to_string(part));
      auto by_turns = [&](unsigned other_mask, std::size_t other_part) {
        // The second turn asks for the first text again after the other one has been asked for,
        // which is where a kept text overwritten or mistaken for its neighbour would show.
        for (int turn = 0; turn < 2; ++turn) {
          EXPECT_EQ(text(mask, part), (built[{mask, part}]));
          EXPECT_EQ(text(other_mask, other_part), (built[{other_mask, other_part}]));
        }
      };
      // Flips one flag at a time: mask 5 is set against 4, 7, 1 and 13.
      for (unsigned bit = 0; bit < 4; ++bit) by_turns(mask ^ (1u << bit), part);
      // The part itself is among the others, so the same text is also asked for several times in a
      // row.
      for (std::size_t other = 0; other < std::size(parts); ++other) by_turns(mask, other);
    }
  }
}

// The guards over planted head and journal rows, handed the head and the
// position an append read: each case's answer or failure and the rows it
// leaves are those of the guards that SELECT the two values.
TEST_F(StoreTest, FetchedGuardsAnswerAsTheSelectingOnes) {
  struct GuardCase {
    const char* head;  // the stream's head row, none when empty
    const char* journal;
    // The old head and old position are pieces of query text, not numbers, so that a case can hand
    // over NONE or NULL.
    const char* old_head;
    const char* old_position;
  };
  // In the first case there is no head row, so the head reads as 0 and matches; the second expects
  // 1 and trips the head guard. With head 2 and position 5 planted, an old head of 1 trips the
  // first guard and an old position of 4 or 6 the second. The later cases plant nulls, missing
  // fields and other types; for those the test fixes no answer of its own, only that both forms
  // give the same one.
  constexpr GuardCase kCases[] = {
      {"", "{ version: 1, position: 0 }", "0", "0"},
      {"", "{ version: 1, position: 0 }", "1", "0"},
      {"{ sequence: 2 }", "{ version: 1, position: 5 }", "2", "5"},
      {"{ sequence: 2 }", "{ version: 1, position: 5 }", "1", "5"},
      {"{ sequence: 2 }", "{ version: 1, position: 5 }", "2", "4"},
      {"{ sequence: 2 }", "{ version: 1, position: 5 }", "2", "6"},
      {"{ sequence: 0 }", "{ version: 1, position: 5 }", "0", "5"},
      {"{ sequence: NULL }", "{ version: 1, position: 5 }", "0", "5"},
      {"{}", "{ version: 1, position: 5 }", "0", "5"},
      {"{ sequence: 2.0 }", "{ version: 1, position: 5.0 }", "2", "5"},
      {"{ sequence: 2dec }", "{ version: 1, position: 5dec }", "2", "5"},
      {"{ sequence: '2' }", "{ version: 1, position: '5' }", "2", "5"},
      {"{ sequence: [2] }", "{ version: 1, position: { n: 5 } }", "2", "5"},
      {"{ sequence: 2 }", "{ version: 1 }", "2", "NONE"},
      {"{ sequence: 2 }", "{ version: 1, position: NULL }", "2", "NULL"},
      {"{ sequence: 2 }", "{ version: 1, position: NULL }", "2", "NONE"},
  };
  const Value head_id = record_id("qn_heads", node_stream().key());
  auto run = [&](bool rewritten) {
    // Each form gets its own folder, so the second run does not start from rows the first one
    // left.
    const std::string folder = rewritten ? "fetched" : "selected";
    auto store = open_store_under_test(profile_ / folder, std::make_shared<ports::SystemClock>());
    // A failed open is returned as text. Should both runs fail alike, the equality below would
    // hold, but the searches for the marker and the guard messages would then fail and print this
    // text.
    if (!store) return "open: " + store.error().to_string();
    std::string out;
    for (const GuardCase& c : kCases) {
      // Clears the heads and the marker row and resets the journal row, so that no case sees what
      // the one before it wrote.
      const std::string plant = std::string("DELETE qn_heads; DELETE qn_meta:reached; UPSERT qn_meta:journal CONTENT ") +
                                c.journal + ";" + (*c.head != '\0' ? std::string(" CREATE $id CONTENT ") + c.head + ";" : "");
      out += last_json(*store, plant, bind_list({{"id", head_id}})) + " | ";
      // The old values are set by LET ahead of the transaction, and the caller's slot creates a
      // marker row that remains only if both guards let the transaction through to its commit.
      const std::string text = std::string("LET $old_head = ") + c.old_head + "; LET $old_position = " +
                               c.old_position + "; " +
                               append_transaction_text("", "CREATE qn_meta:reached;", false, false, false, rewritten);
      // Empty rows and counts turn both loops into nothing, leaving the head and the position as
      // the journal's only writes. The new values 7 and 8 appear in no planted row, so a write
      // that went through can be told from the planted state.
      out += last_json(*store, text,
                       bind_list({{"head_id", head_id},
                                  {"new_head", Value(7)},
                                  {"new_position", Value(8)},
                                  {"rows", Value(engine::sql::Array{})},
                                  {"counts", Value(engine::sql::Array{})}}));
      // The rows are added to the answer, so the two forms must agree on what they leave behind
      // and not just on the error.
      out += " | " + last_json(*store, "SELECT * FROM qn_heads; SELECT * FROM qn_meta;") + "\n";
    }
    (void)store->close();
    return out;
  };
  // The selecting form runs first and serves as the reference for the other.
  const std::string selected = run(false);
  // The fetched head compared in place answers as the LET of the SELECT.
  EXPECT_EQ(run(true), selected);
  // The cases pass the guards and trip each of them.
  EXPECT_NE(selected.find("qn_meta:reached"), std::string::npos) << selected;
  EXPECT_NE(selected.find("concurrent stream head change"), std::string::npos) << selected;
  EXPECT_NE(selected.find("concurrent journal position change"), std::string::npos) << selected;
}

TEST_F(StoreTest, AppendNumbersAfterTheHeadAndThePosition) {
  auto store = open_store();
  ASSERT_TRUE(store) << store.error();
  auto first = append(*store, node_stream(), ExpectedHead::empty(), {new_event()}, "", {});
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ((*first)[0].sequence.value, 1u);
  EXPECT_FALSE((*first)[0].origin);

  // The head stands at 1, so the three events take sequences 2, 3 and 4 in one batch.
  auto more = append(*store, node_stream(), ExpectedHead::exact(1),
                     {new_event(), new_event(EventClass::telemetry, "node.touched"), new_event()}, "", {});
  ASSERT_TRUE(more) << more.error();
  ASSERT_EQ(more->size(), 3u);
  EXPECT_EQ((*more)[2].sequence.value, 4u);
  EXPECT_EQ(last_json(*store, "SELECT VALUE position FROM ONLY qn_meta:journal;"), "4");
  EXPECT_EQ(last_json(*store, "SELECT VALUE sequence FROM ONLY $id;",
                      bind_list({{"id", record_id("qn_heads", node_stream().key())}})),
            "4");
  // One matter event from the first append and two from the second make 3; the telemetry event in
  // between is counted under its own class.
  EXPECT_EQ(last_json(*store, "SELECT VALUE count FROM ONLY qn_event_counts:matter;"), "3");
  EXPECT_EQ(last_json(*store, "SELECT VALUE count FROM ONLY qn_event_counts:telemetry;"), "1");
  // Journal rows are keyed by position: the first append took 1, so the middle event of the second
  // batch is at 3.
  EXPECT_EQ(last_json(*store, "SELECT VALUE name FROM ONLY qn_journal:3;"), "\"node.touched\"");

  // The operation set's form: a present head must match, an absent one any.
  StreamId other = StreamId::profile();
  auto wrong = append_events(*store, other, 2, {new_event()});
  ASSERT_FALSE(wrong);
  // The conflict carries the expected head first and the actual one second; a stream without
  // events counts as 0.
  EXPECT_EQ(wrong.error(), ports::PortError::version_conflict(other.key(), 2, 0));
  auto first_of_other = append_events(*store, other, 0, {new_event()});
  ASSERT_TRUE(first_of_other) << first_of_other.error();
  EXPECT_EQ(first_of_other->at(0).sequence.value, 1u);
  // Sequences start again at 1 in the new stream, while the position runs on across streams, from
  // 4 to 5.
  EXPECT_EQ(last_json(*store, "SELECT VALUE position FROM ONLY qn_meta:journal;"), "5");
  ASSERT_TRUE(store->close());
}

TEST_F(StoreTest, AppendRefusalsWriteNothing) {
  auto store = open_store();
  ASSERT_TRUE(store) << store.error();
  // These three events put the head and the position at 3, the values the refusals below are
  // measured against.
  ASSERT_TRUE(append(*store, node_stream(), ExpectedHead::any(), {new_event(), new_event(), new_event()}, "", {}));
  const std::string key = node_stream().key();

  auto conflict = append(*store, node_stream(), ExpectedHead::empty(), {new_event()}, "", {});
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error(), ports::PortError::version_conflict(key, 0, 3));
  // An empty batch still tests the head, and runs nothing of the caller's.
  auto empty_conflict = append(*store, node_stream(), ExpectedHead::exact(2), {}, "", {});
  ASSERT_FALSE(empty_conflict);
  auto empty = append(*store, node_stream(), ExpectedHead::any(), {}, "CREATE qn_meta:never;", {});
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->empty());
  // The empty batch succeeded, so the missing row shows that the caller's statement was not run at
  // all.
  EXPECT_EQ(last_json(*store, "SELECT VALUE id FROM ONLY qn_meta:never;"), "null");

  // A failing statement of the caller's undoes the whole batch.
  auto thrown = append(*store, node_stream(), ExpectedHead::any(), {new_event()}, "THROW 'refused';", {});
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().to_string(), "magasin : An error occurred: refused");
  EXPECT_EQ(last_json(*store, "SELECT VALUE position FROM ONLY qn_meta:journal;"), "3");

  // The head is planted one below the largest signed 64-bit integer. Two more events would need
  // 9223372036854775808, which no longer fits, so the append is refused instead of wrapping round.
  ASSERT_TRUE(run_query(*store, "UPSERT $id CONTENT { sequence: 9223372036854775806 };",
                        bind_list({{"id", record_id("qn_heads", key)}})));
  auto exhausted = append(*store, node_stream(), ExpectedHead::any(), {new_event(), new_event()}, "", {});
  ASSERT_FALSE(exhausted);
  EXPECT_EQ(exhausted.error().to_string(), "magasin : séquence du flux épuisée");

  NewEvent invalid = new_event();
  // The name is changed after the event was created, so the check made at creation has not seen it
  // and the append must find it.
  invalid.name = "Not A Name";
  // The bad event is in the middle, so checking only the first one would miss it. The head is
  // still near its limit here, and the answer is nonetheless the model error and not the exhausted
  // sequence.
  auto bad_second = append(*store, node_stream(), ExpectedHead::any(), {new_event(), invalid, new_event()}, "", {});
  ASSERT_FALSE(bad_second);
  EXPECT_NE(bad_second.error().get_if<model::ModelError>(), nullptr) << bad_second.error();

  ASSERT_TRUE(store->close());
  // The event checks come before the closed test.
  auto model_first = append(*store, node_stream(), ExpectedHead::any(), {invalid}, "", {});
  ASSERT_FALSE(model_first);
  EXPECT_NE(model_first.error().get_if<model::ModelError>(), nullptr);
  // A valid event gets past the event checks and so meets the closed store.
  auto closed = append(*store, node_stream(), ExpectedHead::any(), {new_event()}, "", {});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().to_string(), "magasin : magasin fermé");
}

TEST_F(StoreTest, ReplicatedAppendsMustFollowOneAnother) {
  auto store = open_store();
  ASSERT_TRUE(store) << store.error();
  {
    // The append call takes no origin or time of its own here; both come from the context alive
    // around it. The braces end that context before the next one begins.
    ports::replication::ScopedContext context({"peer", 1, append_time(500)});
    auto replayed = append(*store, node_stream(), ExpectedHead::any(), {new_event(), new_event()}, "", {});
    ASSERT_TRUE(replayed) << replayed.error();
    for (const auto& event : *replayed) {
      EXPECT_EQ(event.origin, std::optional<std::string>("peer"));
      // The recorded time is the 500 of the context, not the 10 that the event was built with.
      EXPECT_EQ(event.recorded_at, append_time(500));
    }
  }
  // The replica position is the one given by the context, 1, and does not count events: the
  // journal itself has moved by two.
  EXPECT_EQ(last_json(*store, "SELECT VALUE position FROM ONLY qn_meta:replica;"), "1");
  {
    // Position 3 after 1 leaves out 2, so the transaction throws.
    ports::replication::ScopedContext context({"peer", 3, append_time(600)});
    auto gap = append(*store, node_stream(), ExpectedHead::any(), {new_event()}, "", {});
    ASSERT_FALSE(gap);
    EXPECT_EQ(gap.error().to_string(), "magasin : An error occurred: concurrent replica position change");
  }
  // The refused append left the journal at the two events of the first one.
  EXPECT_EQ(last_json(*store, "SELECT VALUE position FROM ONLY qn_meta:journal;"), "2");
  ASSERT_TRUE(store->close());
}

// A payload its constructor checked is not measured again; every other one
// is, so an append answers as when every payload is measured: the same
// refusal for a decoded payload past the bound, the same positions for the
// rest.
TEST_F(StoreTest, AppendRefusesOversizedPayloadsWhetherOrNotTheirConstructorMeasuredThem) {
  // A text value whose canonical JSON is `n` bytes, quotes included.
  auto sized = [](std::size_t n) { return json::Value(std::string(n - 2, 'x')); };
  const model::BlobRef blob{model::ContentHash::of_text("résumé"), 7, "application/json"};
  // The decoded payloads skip the measuring constructor, which is how a value past the bound can
  // reach the append at all.
  auto decoded_inline = [](json::Value v) {
    return model::Payload::from_variant_unchecked(model::Payload::Inline{std::move(v)});
  };
  auto decoded_blob = [&](json::Value v) {
    return model::Payload::from_variant_unchecked(model::Payload::Blob{blob, std::move(v)});
  };
  // The refusals name the part that is too long and its measured size, 16385, one byte past the
  // bound.
  const std::string inline_bound = "payload dépasse la borne de 16384 octets (16385)";
  const std::string summary_bound = "payload.summary dépasse la borne de 16384 octets (16385)";
  struct Case {
    std::string name;
    model::Payload payload;
    std::string outcome;  // "ok" or the refusal
  };
  // The bound itself is allowed: 16382 letters and two quotes make 16384 bytes and pass, and one
  // letter more is refused. A default payload, which neither helper built, must pass as well.
  const std::vector<Case> cases = {
      {"built inline at the bound", *model::Payload::with_inline(sized(16384)), "ok"},
      {"built blob summary at the bound", *model::Payload::with_blob(blob, sized(16384)), "ok"},
      {"default", model::Payload{}, "ok"},
      {"decoded inline at the bound", decoded_inline(sized(16384)), "ok"},
      {"decoded inline past the bound", decoded_inline(sized(16385)), inline_bound},
      {"decoded blob summary past the bound", decoded_blob(sized(16385)), summary_bound},
  };
  // The first round switches the skipped checks off, so each payload is measured; the second
  // leaves them on. Both must give the outcomes listed above.
  for (bool kept : {false, true}) {
    auto store = MemoryStore::open(
        cognition(), std::make_shared<ports::SystemClock>(),
        kept ? engine::dbs::Shortcuts::all_on() : engine::dbs::Shortcuts::all_on().without(engine::dbs::Shortcut::SkippedChecks));
    ASSERT_TRUE(store) << store.error();
    std::string answers;
    for (const Case& c : cases) {
      NewEvent event = new_event();
      event.payload = c.payload;
      // The refused event is the second of its batch: nothing of it lands.
      auto appended = append(*store, node_stream(), ExpectedHead::any(), {new_event(), std::move(event)}, "", {});
      const std::string outcome = appended ? "ok" : appended.error().to_string();
      EXPECT_EQ(outcome, c.outcome) << c.name << (kept ? " (kept)" : " (measured)");
      answers += outcome + "\n";
    }
    // Four of the six cases succeed with two events each, 4 * 2 = 8; the two refused batches add
    // nothing, not even their valid first event.
    EXPECT_EQ(last_json(*store, "SELECT VALUE position FROM ONLY qn_meta:journal;"), "8");
    ASSERT_TRUE(store->close());
    // The folder is removed once the store is closed, so the second round starts from an empty
    // journal and its position is again 8, not 16.
    std::filesystem::remove_all(cognition());
  }
}

}  // namespace
}  // namespace qlr::store::test
