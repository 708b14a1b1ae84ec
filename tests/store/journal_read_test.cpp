/*
 * Runs journal reads against a real store and checks the query text they are built from. The tests
 * append known batches, then compare the sequences or positions that come back: a sequence numbers
 * events within one stream, a position numbers them across the journal. Both start at 1 in a fresh
 * store, so the expected lists follow from the order of the add calls. Cursors are exclusive, and
 * a bad row or a closed store gives an error instead of a partial list.
 */
#include <gtest/gtest.h>

#include "ports/journal_records.h"
#include "store/journal_read.h"
#include "tests/store/journal_fixture.h"

namespace qlr::store::test {
namespace {

using model::EventClass;
using model::StreamId;

std::vector<std::uint64_t> sequences(const std::vector<model::Event>& events) {
  std::vector<std::uint64_t> out;
  for (const auto& e : events) out.push_back(e.sequence.value);
  return out;
}

std::vector<std::uint64_t> positions(const std::vector<JournalEntry>& entries) {
  std::vector<std::uint64_t> out;
  for (const auto& e : entries) out.push_back(e.position);
  return out;
}

// A list that is present but empty still adds its condition; an absent one adds nothing, and with
// no list at all the text falls back to true so that WHERE stays valid.
TEST(JournalReadText, ConditionsFollowThePresentLists) {
  ports::JournalFilter none;
  ports::JournalFilter streams_names;
  streams_names.streams = std::vector<StreamId>{StreamId::profile()};
  streams_names.names = std::vector<std::string>{};
  ports::JournalFilter all = streams_names;
  all.classes = std::vector<EventClass>{};
  const std::pair<ports::JournalFilter, std::string_view> cases[] = {
      {none, "true"},
      {streams_names, "stream IN $streams AND name IN $names"},
      {all, "stream IN $streams AND class IN $classes AND name IN $names"},
  };
  for (const auto& [filter, condition] : cases) EXPECT_EQ(journal_condition(filter), condition);
  EXPECT_EQ(journal_read_text(none),
            "SELECT position, sequence, stream, class, name, record FROM $source WHERE true LIMIT $limit;");
}

TEST_F(JournalStoreTest, FreshStoreHasNoHeadsAndNoEntries) {
  EXPECT_EQ(answered(store().journal_position()), std::optional<std::uint64_t>());
  EXPECT_EQ(answered(store().stream_head(StreamId::profile())), std::optional<std::uint64_t>());
  EXPECT_EQ(store().read_stream(StreamId::profile(), std::nullopt, 10)->size(), 0u);
  EXPECT_EQ(store().read_journal(std::nullopt, {}, 10)->size(), 0u);
  // A head written as 0 is a stream without events too.
  must("UPSERT $id CONTENT { sequence: 0 };", bind_list({{"id", record_id("qn_heads", StreamId::profile().key())}}));
  EXPECT_EQ(answered(store().stream_head(StreamId::profile())), std::optional<std::uint64_t>());
}

// Appends alternate between two streams: a holds sequences 1 to 4 and then 5 to 9, b holds 1 and
// 2, and the journal ends at position 4 + 2 + 5 = 11.
TEST_F(JournalStoreTest, StreamReadsPageAfterTheCursor) {
  const StreamId a = node_stream_of('A');
  const StreamId b = node_stream_of('B');
  add(a, 4);
  add(b, 2);
  add(a, 5);
  EXPECT_EQ(answered(store().stream_head(a)), std::optional<std::uint64_t>(9));
  EXPECT_EQ(answered(store().journal_position()), std::optional<std::uint64_t>(11));

  // Sequence 5 itself is left out, so nine events leave 6 to 9, fewer than the limit of 10.
  auto after5 = store().read_stream(a, 5, 10);
  ASSERT_TRUE(after5) << after5.error();
  EXPECT_EQ(sequences(*after5), (std::vector<std::uint64_t>{6, 7, 8, 9}));
  for (const auto& e : *after5) EXPECT_EQ(e.stream, a);
  EXPECT_EQ(sequences(*store().read_stream(a, std::nullopt, 2)), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_TRUE(store().read_stream(a, std::nullopt, 0)->empty());
  // The cursor is the largest signed 64-bit integer, where a start computed as cursor plus one
  // would overflow; the read must answer with an empty page.
  EXPECT_TRUE(store().read_stream(a, 9223372036854775807ull, 5)->empty());
  EXPECT_EQ(sequences(*store().read_stream(b, std::nullopt, 10000000000ull)), (std::vector<std::uint64_t>{1, 2}));
}

TEST_F(JournalStoreTest, JournalReadsFilterByStreamClassAndName) {
  const StreamId a = node_stream_of('A');
  const StreamId b = node_stream_of('B');
  // Stream a lands on positions 1, 2 and 5, stream b on 3 and 4.
  add(a, 2, EventClass::matter, "node.created");
  add(b, 2, EventClass::telemetry, "node.touched");
  add(a, 1, EventClass::telemetry, "node.created");

  auto all = read_journal_entries(store(), std::nullopt, {}, 100);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(positions(*all), (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_EQ(positions(*read_journal_entries(store(), 3, {}, 100)), (std::vector<std::uint64_t>{4, 5}));
  EXPECT_TRUE(read_journal_entries(store(), 9223372036854775807ull, {}, 100)->empty());
  EXPECT_EQ(positions(*read_journal_entries(store(), std::nullopt, {}, 2)), (std::vector<std::uint64_t>{1, 2}));

  ports::JournalFilter of_a;
  of_a.streams = std::vector<StreamId>{a};
  // Lists combine with AND: telemetry is at 3, 4 and 5, node.created at 1, 2 and 5, which leaves
  // 5.
  ports::JournalFilter telemetry_created;
  telemetry_created.classes = std::vector<EventClass>{EventClass::telemetry};
  telemetry_created.names = std::vector<std::string>{"node.created"};
  // An empty class list matches no row, unlike an absent one, which lets every class through.
  ports::JournalFilter no_class;
  no_class.classes = std::vector<EventClass>{};
  const std::pair<ports::JournalFilter, std::vector<std::uint64_t>> cases[] = {
      {of_a, {1, 2, 5}},
      {telemetry_created, {5}},
      {no_class, {}},
  };
  for (const auto& [filter, expected] : cases) {
    auto read = read_journal_entries(store(), std::nullopt, filter, 100);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(positions(*read), expected);
  }
  // The filter's LIMIT counts the rows that passed it.
  EXPECT_EQ(positions(*read_journal_entries(store(), std::nullopt, of_a, 2)), (std::vector<std::uint64_t>{1, 2}));
  // The cursor is a journal position but the check is on sequences: after position 1, stream a has
  // positions 2 and 5, which carry its sequences 2 and 3.
  auto events = store().read_journal(1, of_a, 10);
  ASSERT_TRUE(events) << events.error();
  EXPECT_EQ(sequences(*events), (std::vector<std::uint64_t>{2, 3}));
}

TEST_F(JournalStoreTest, RangeSourcesReadBetweenTheirBounds) {
  add(node_stream_of('A'), 12);
  // The lower bound is exclusive and the upper inclusive, so 5 and 9 give 6 to 9. Twelve rows put
  // both bounds inside the data.
  auto range = record_range("qn_journal", engine::sql::Id(std::int64_t{5}), engine::sql::Id(std::int64_t{9}));
  ASSERT_TRUE(range) << range.error();
  auto read = read_journal_rows(store(), *range, 10000000000ull, {});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(positions(*read), (std::vector<std::uint64_t>{6, 7, 8, 9}));
}

TEST_F(JournalStoreTest, OneBadRowFailsTheWholeRead) {
  add(node_stream_of('A'), 20);
  // Row 7 now carries an event of another stream under its own columns.
  auto other = add(node_stream_of('B'), 1);
  ASSERT_EQ(other.size(), 1u);
  must("UPDATE qn_journal:7 SET record = (SELECT VALUE record FROM ONLY qn_journal:21);");
  // The columns of row 7 still say stream A, sequence 7, while its record now says stream B,
  // sequence 1. The six good rows before it are not returned either.
  auto read = store().read_journal(std::nullopt, {}, 100);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().to_string(), "magasin : index du journal incompatible avec son événement");

  // Text that does not parse leaves no event to compare the columns with, so the error differs
  // from the mismatch.
  must("UPDATE qn_journal:7 SET record = 'no json';");
  auto unreadable = store().read_journal(std::nullopt, {}, 100);
  ASSERT_FALSE(unreadable);
  EXPECT_NE(unreadable.error().to_string(), "magasin : index du journal incompatible avec son événement");
}

TEST_F(JournalStoreTest, ReadsFailOnAClosedStore) {
  add(node_stream_of('A'), 1);
  ASSERT_TRUE(store().close());
  auto journal = store().read_journal(std::nullopt, {}, 5);
  auto stream = store().read_stream(node_stream_of('A'), std::nullopt, 5);
  auto head = store().stream_head(node_stream_of('A'));
  auto position = store().journal_position();
  ASSERT_FALSE(journal);
  ASSERT_FALSE(stream);
  ASSERT_FALSE(head);
  ASSERT_FALSE(position);
  for (const auto& error : {journal.error(), stream.error(), head.error(), position.error()}) {
    EXPECT_EQ(error.to_string(), "magasin : magasin fermé");
  }
}

}  // namespace
}  // namespace qlr::store::test
