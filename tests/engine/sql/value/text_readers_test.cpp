/*
 * Checks the conversion of text into records, datetimes and durations, before and after the
 * parser's readers are installed. The readers are shared by the whole process and the first
 * complete table stays, so the order within the single test matters: first the built-in readers,
 * then a refused table, then racing installs, and last the table of conversions.
 */
#include "engine/sql/value/text_readers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/sql/value/convert.h"
#include "engine/sql/syntax/kind.h"
#include "engine/syn/text_readers.h"

namespace qlr::engine::sql {
namespace {

using T = Kind::Tag;

// Puts value and error into one string, so that rows for both can share a table.
std::string show_read(const Result<Value, EngineError>& r) { return r ? r->to_sql() : "ERR " + r.error().message(); }
// These three readers refuse every text. If a table holding them ever took effect, the rows below
// that expect a value would fail.
std::optional<Value> no_record(std::string_view) { return std::nullopt; }
std::optional<Datetime> no_datetime(std::string_view) { return std::nullopt; }
std::optional<Duration> no_duration(std::string_view) { return std::nullopt; }

TEST(TextReaders, ParserReadersTakeOverTheConversion) {
  // The state before installation can be seen only if nothing in this process has installed
  // readers yet, so these checks are skipped otherwise.
  if (!text_readers_installed()) {
    // Until installation the conversion's own small readers serve.
    EXPECT_EQ(show_read(convert_to(Value::strand("t:[1, 2]"), Kind::record({}))),
              "ERR Expected a record but cannot convert 't:[1, 2]' into a record");
    // A table with one null reader is refused as a whole, and the state stays not installed.
    EXPECT_FALSE(install_text_readers({no_record, nullptr, no_duration}));
    EXPECT_FALSE(text_readers_installed());
  }
  // Racing first users: each sees the parser's readers once its own
  // install call has returned.
  std::vector<std::thread> threads;
  std::atomic<int> converted{0};
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      syn::install_text_readers();
      // The built-in reader cannot read an array key, as checked above, so this succeeds only with
      // the parser's reader. A count of 8 means no thread returned from its install call before
      // the readers were in place.
      if (convert_to(Value::strand("t:[1, 2]"), Kind::record({}))) ++converted;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(converted.load(), 8);
  EXPECT_TRUE(text_readers_installed());
  // A later table changes nothing.
  EXPECT_FALSE(install_text_readers({no_record, no_datetime, no_duration}));

  // The whole text must be used up: 't:1 extra' and 't:1; DELETE t' fail although each starts with
  // a valid record. Spaces around a record or a duration are ignored, but a datetime with a space
  // on either side is refused.
  struct Case {
    const char* text;
    Kind kind;
    const char* want;
  };
  // A date without a time means midnight UTC, and an offset is converted: 03:04:05.123+01:00
  // becomes 02:04:05.123Z. February 30 is refused, not carried over into March. For an option, the
  // error names the whole option type and not just the record inside it.
  const Case cases[] = {
      {"t:[1, 'a']", Kind::record({}), "t:[1, 'a']"},
      {"t:{ a: 1 }", Kind::record({"t"}), "t:{ a: 1 }"},
      {"t:u'0190c2a4-4d3f-7c4e-9b1a-2f3e4d5c6b7a'", Kind::record({}), "t:u'0190c2a4-4d3f-7c4e-9b1a-2f3e4d5c6b7a'"},
      {"t:1..5", Kind::record({}), "t:1..5"},
      {"t:..=5", Kind::record({}), "t:..=5"},
      {"person:tobie", Kind::record({"user"}),
       "ERR Expected a record<user> but cannot convert 'person:tobie' into a record<user>"},
      {"t:", Kind::record({}), "ERR Expected a record but cannot convert 't:' into a record"},
      {"t:[1, 2", Kind::record({}), "ERR Expected a record but cannot convert 't:[1, 2' into a record"},
      {"t:1 extra", Kind::record({}), "ERR Expected a record but cannot convert 't:1 extra' into a record"},
      {"t:1; DELETE t", Kind::record({}), "ERR Expected a record but cannot convert 't:1; DELETE t' into a record"},
      {"t:[1, $x]", Kind::record({}), "ERR Expected a record but cannot convert 't:[1, $x]' into a record"},
      {" t:1\n", Kind::record({}), "t:1"},
      {"2024-01-02", T::Datetime, "d'2024-01-02T00:00:00Z'"},
      {"2024-01-02T03:04:05.123+01:00", T::Datetime, "d'2024-01-02T02:04:05.123Z'"},
      {"+2024-01-02T03:04:05Z", T::Datetime, "d'2024-01-02T03:04:05Z'"},
      {"-0044-03-15T00:00:00Z", T::Datetime, "d'-0044-03-15T00:00:00Z'"},
      {"2024-02-30", T::Datetime, "ERR Expected a datetime but cannot convert '2024-02-30' into a datetime"},
      {"2024-01-02 ", T::Datetime, "ERR Expected a datetime but cannot convert '2024-01-02 ' into a datetime"},
      {" 2024-01-02", T::Datetime, "ERR Expected a datetime but cannot convert ' 2024-01-02' into a datetime"},
      {"d'2024-01-02'", T::Datetime,
       "ERR Expected a datetime but cannot convert \"d'2024-01-02'\" into a datetime"},
      {" 1h30m ", T::Duration, "1h30m"},
      {"1.5s", T::Duration, "ERR Expected a duration but cannot convert '1.5s' into a duration"},
      {"1h 30m", T::Duration, "ERR Expected a duration but cannot convert '1h 30m' into a duration"},
      {"1h30m;", T::Duration, "ERR Expected a duration but cannot convert '1h30m;' into a duration"},
      {"5", T::Duration, "ERR Expected a duration but cannot convert '5' into a duration"},
      {"", T::Duration, "ERR Expected a duration but cannot convert '' into a duration"},
      {"t:[1, 2]", Kind::either({T::Int, Kind::record({"t"})}), "t:[1, 2]"},
      {"t:[1, 2]", Kind::option(Kind::record({"u"})),
       "ERR Expected a option<record<u>> but cannot convert 't:[1, 2]' into a option<record<u>>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(show_read(convert_to(Value::strand(c.text), c.kind)), c.want) << c.text << " as " << c.kind.to_string();
}

}  // namespace
}  // namespace qlr::engine::sql
