/*
 * Checks the conversion between an event and its journal row, without opening a store. A row
 * repeats some event fields as columns beside the event as JSON text; into_entry rebuilds the
 * event from that text and refuses the row when a column disagrees. The rest covers how rows are
 * read from JSON, by name or by position, and how a batch is tallied by class.
 */
#include "store/journal_row.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "model/ids.h"
#include "platform/json.h"
#include "platform/record.h"

namespace qlr::store::test {
namespace {

using model::Event;
using model::EventClass;
using model::StreamId;

platform::UtcTime row_time(int64_t seconds) { return *platform::UtcTime::from_unix_seconds(seconds); }

Event event_of(StreamId stream, std::uint64_t sequence, EventClass event_class = EventClass::matter,
               std::string name = "node.created") {
  auto created = Event::create(event_class, std::move(name), row_time(10), model::Actor::system(), model::Payload{},
                               *model::Provenance::system("store", row_time(10)));
  // from_new gets second 11 where create got second 10, so the two times can be told apart in the
  // record.
  return Event::from_new(std::move(stream), model::StreamSequence{sequence}, row_time(11), std::move(*created));
}

StreamId node_stream(const char* id) { return StreamId::node(model::NodeId::from_text_unchecked(id)); }

TEST(JournalRow, RowRepeatsTheEventColumnsAndRoundTrips) {
  Event event = event_of(node_stream("01J0000000000000000000000A"), 3, EventClass::telemetry, "node.touched");
  auto row = journal_row(event, 42);
  ASSERT_TRUE(row) << row.error();
  EXPECT_EQ(row->position, 42u);
  EXPECT_EQ(row->sequence, 3u);
  EXPECT_EQ(row->stream, event.stream.key());
  EXPECT_EQ(row->class_, EventClass::telemetry);
  EXPECT_EQ(row->name, "node.touched");
  // A blank inside a text value would trip this search too, so the event must not contain one.
  EXPECT_EQ(row->record.find_first_of(" \n"), std::string::npos) << "compact text";
  EXPECT_EQ(row->record.find("\"position\""), std::string::npos) << "the position lives in the row only";

  auto text = json::to_compact(to_json(*row));
  ASSERT_TRUE(text);
  // These 29 characters fix the order of the first columns, which reading by position relies on.
  EXPECT_EQ(text->substr(0, 29), R"({"position":42,"sequence":3,")");

  auto entry = into_entry(*row);
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(entry->position, 42u);
  EXPECT_EQ(entry->event, event);
}

// Each case copies a good row and changes one column while the record stays as it was, so that
// column alone causes the refusal. Position has no case because the record holds none to compare.
TEST(JournalRow, ColumnsThatDisagreeWithTheEventAreRefused) {
  Event event = event_of(node_stream("01J0000000000000000000000A"), 1);
  const JournalRow good = *journal_row(event, 1);
  const std::string mismatch = "magasin : index du journal incompatible avec son événement";
  struct Case {
    const char* what;
    JournalRow row;
  };
  std::vector<Case> cases;
  cases.push_back({"sequence", good});
  cases.back().row.sequence = 2;
  cases.push_back({"stream", good});
  cases.back().row.stream = node_stream("01J0000000000000000000000B").key();
  cases.push_back({"class", good});
  cases.back().row.class_ = EventClass::telemetry;
  cases.push_back({"name", good});
  cases.back().row.name = "node.updated";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto refused = into_entry(c.row);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), mismatch);
  }
  JournalRow not_json = good;
  not_json.record = "not json";
  auto refused = into_entry(not_json);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().to_string(), mismatch);
  // A broken record is still a store error, just not the mismatch.
  EXPECT_NE(refused.error().get_if<ports::PortError::Store>(), nullptr);
}

TEST(JournalRow, ReadingTakesNamedOrPositionalFields) {
  JournalRow row = *journal_row(event_of(StreamId::profile(), 1), 9);
  json::Value named = to_json(row);
  named.insert("id", json::Value("qn_journal:9"));  // the engine's own field
  JournalRow back;
  ASSERT_TRUE(from_json(named, back));
  EXPECT_EQ(back, row);

  json::Array positional;
  // Held in a variable so that the members outlive the loop over them. Their order in the object
  // is the order the positional reader expects.
  const json::Value fields = to_json(row);
  for (const auto& member : fields.as_object()) positional.push_back(member.value);
  ASSERT_TRUE(from_json(json::Value(positional), back));
  EXPECT_EQ(back, row);
  // Five values remain; the message names the six that are needed.
  positional.pop_back();
  auto short_array = from_json(json::Value(positional), back);
  ASSERT_FALSE(short_array);
  EXPECT_NE(short_array.error().message.find("struct JournalRow with 6 elements"), std::string::npos)
      << short_array.error().message;

  json::Value missing = to_json(row);
  // Index 2 is stream, after position and sequence.
  missing.as_object().erase(missing.as_object().begin() + 2);
  auto no_stream = from_json(missing, back);
  ASSERT_FALSE(no_stream);
  EXPECT_NE(no_stream.error().message.find("stream"), std::string::npos) << no_stream.error().message;
}

TEST(JournalRow, ABatchCountsEachClassOnce) {
  std::vector<JournalRow> rows;
  for (std::uint64_t i = 1; i <= 3; ++i) rows.push_back(*journal_row(event_of(StreamId::profile(), i), i));
  rows.push_back(*journal_row(event_of(StreamId::profile(), 4, EventClass::telemetry), 4));
  auto counts = class_counts(rows);
  // The order class_counts returns is not relied on; sorting also puts telemetry at index 1 for
  // the text check below.
  std::sort(counts.begin(), counts.end(),
            [](const ClassCount& a, const ClassCount& b) { return a.class_ < b.class_; });
  EXPECT_EQ(counts, (std::vector<ClassCount>{{EventClass::matter, 3}, {EventClass::telemetry, 1}}));
  EXPECT_TRUE(class_counts({}).empty());

  auto text = json::to_compact(to_json(counts[1]));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"class":"telemetry","count":1})");
}

}  // namespace
}  // namespace qlr::store::test
