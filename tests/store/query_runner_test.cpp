// The runner against a real store: statement results in order, failed
// statements, bound parameters and counter reads.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "store/query_runner.h"
#include "store/store_texts.h"
#include "tests/store/store_fixture.h"

namespace qlr::store::test {
namespace {

using engine::sql::Value;

TEST_F(StoreTest, EachAnsweringStatementGivesOneValueInOrder) {
  auto store = open_store();
  ASSERT_TRUE(store) << store.error();
  auto results = run_query(*store, "RETURN 1; RETURN 'two';", std::nullopt);
  ASSERT_TRUE(results) << results.error();
  ASSERT_EQ(results->size(), 2u);
  EXPECT_EQ((*results)[0], json::Value(1));
  EXPECT_EQ((*results)[1], json::Value("two"));
  ASSERT_TRUE(store->close());
}

TEST_F(StoreTest, AFailedTransactionReportsItsCauseNotTheMarker) {
  auto store = open_store();
  ASSERT_TRUE(store) << store.error();
  auto failed = run_query(*store,
                          "BEGIN TRANSACTION; CREATE qn_meta:probe CONTENT { n: 1 }; "
                          "THROW 'concurrent journal position change'; COMMIT TRANSACTION;",
                          std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().to_string(), "magasin : An error occurred: concurrent journal position change");
  // Nothing of the failed block stayed.
  EXPECT_EQ(last_json(*store, "SELECT VALUE n FROM ONLY qn_meta:probe;"), "null");
  ASSERT_TRUE(store->close());
}

TEST_F(StoreTest, AParseFailureReachesNoStatement) {
  auto store = open_store();
  ASSERT_TRUE(store) << store.error();
  auto failed = run_query(*store, "CREATE qn_meta:never; SELECT * FROM ;", std::nullopt);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().get_if<ports::PortError::Store>(), nullptr);
  EXPECT_EQ(last_json(*store, "SELECT VALUE id FROM ONLY qn_meta:never;"), "null");
  ASSERT_TRUE(store->close());
}

// Reads that share one read transaction see what a text run between them
// wrote, nested scopes join the outer one, and a second store's reads share
// nothing with the first's; the same reads one transaction each see the same.
TEST_F(StoreTest, SharedReadsSeeEveryWriteRunBetweenThem) {
  auto store = open_store();
  ASSERT_TRUE(store) << store.error();
  auto other = MemoryStore::open(profile_ / "other", std::make_shared<ports::SystemClock>());
  ASSERT_TRUE(other) << other.error();
  auto n = [](const MemoryStore& s) {
    auto read = read_u64_by_id(s, "SELECT VALUE n FROM ONLY $id;", record_id("qn_meta", "probe"));
    if (!read) return "ERR " + read.error().to_string();
    return *read ? std::to_string(**read) : std::string("none");
  };
  auto write = [](const MemoryStore& s, const char* text) { ASSERT_TRUE(run_query(s, text, std::nullopt)); };
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on);
    set_shared_reads(on);
    write(*store, "UPSERT qn_meta:probe CONTENT { n: 1 };");
    write(*other, "UPSERT qn_meta:probe CONTENT { n: 10 };");
    std::string seen;
    {
      const SharedReads outer(*store);
      seen += n(*store);
      {
        const SharedReads inner(*store);
        const SharedReads elsewhere(*other);
        seen += " " + n(*other);
        write(*store, "UPDATE qn_meta:probe SET n = 2;");
        seen += " " + n(*store);
      }
      write(*other, "UPDATE qn_meta:probe SET n = 11;");
      seen += " " + n(*other) + " " + n(*store);
      write(*store, "DELETE qn_meta:probe;");
      seen += " " + n(*store);
    }
    EXPECT_EQ(seen, "1 10 2 11 2 none");
  }
  set_shared_reads(true);
  ASSERT_TRUE(other->close());
  ASSERT_TRUE(store->close());
}

TEST_F(StoreTest, CounterReadsTakeOnlyNonNegativeIntegers) {
  auto store = open_store();
  ASSERT_TRUE(store) << store.error();
  ASSERT_TRUE(run_query(*store,
                        "CREATE qn_meta:zero CONTENT { n: 0 }; CREATE qn_meta:neg CONTENT { n: -1 }; "
                        "CREATE qn_meta:text CONTENT { n: '7' }; CREATE qn_meta:float CONTENT { n: 1.0 }; "
                        "CREATE qn_meta:big CONTENT { n: 9223372036854775807 }; CREATE qn_meta:bare CONTENT {};",
                        std::nullopt));
  const std::string text = "SELECT VALUE n FROM ONLY $id;";
  struct Case {
    const char* id;
    std::optional<std::uint64_t> value;
    const char* error;  // nullptr: read succeeds
  };
  const Case cases[] = {
      {"zero", 0, nullptr},
      {"big", 9223372036854775807ull, nullptr},
      {"missing", std::nullopt, nullptr},
      {"bare", std::nullopt, nullptr},
      {"neg", std::nullopt, "magasin : compteur illisible"},
      {"text", std::nullopt, "magasin : compteur illisible"},
      {"float", std::nullopt, "magasin : compteur illisible"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto read = read_u64_by_id(*store, text, record_id("qn_meta", c.id));
    if (c.error == nullptr) {
      ASSERT_TRUE(read) << read.error();
      EXPECT_EQ(*read, c.value);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().to_string(), c.error);
    }
  }
  auto silent = read_u64_by_id(*store, "BEGIN TRANSACTION; COMMIT TRANSACTION;", record_id("qn_meta", "zero"));
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().to_string(), "magasin : réponse de lecture absente");
  ASSERT_TRUE(store->close());
}

TEST_F(StoreTest, BoundValuesAreDataNotQueryText) {
  auto store = open_store();
  ASSERT_TRUE(store) << store.error();
  const std::string hostile = "x'; DELETE qn_meta:journal; --";
  auto written = run_query(*store, "UPSERT $id CONTENT { text: $text };",
                           bind_list({{"id", record_id("qn_meta", hostile)}, {"text", Value::strand(hostile)}}));
  ASSERT_TRUE(written) << written.error();
  auto read = run_query(*store, "SELECT VALUE text FROM ONLY $id;", bind_list({{"id", record_id("qn_meta", hostile)}}));
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->back(), json::Value(hostile));
  EXPECT_EQ(last_json(*store, "SELECT VALUE version FROM ONLY qn_meta:journal;"), "1");
  ASSERT_TRUE(store->close());
}

}  // namespace
}  // namespace qlr::store::test

#include "platform/trace.h"

namespace qlr::store::test {
namespace {

void keep_line(void* context, std::string_view line) { static_cast<std::vector<std::string>*>(context)->emplace_back(line); }

// The same reports whether the clock or the variable is read first.
TEST_F(StoreTest, SlowQueriesAreReportedOnlyWhenThePreviewAsks) {
  auto store = open_store();
  ASSERT_TRUE(store) << store.error();
  for (const bool clock_first : {true, false}) {
    SCOPED_TRACE(clock_first ? "clock first" : "variable first");
    set_slow_clock_first(clock_first);
    std::vector<std::string> lines;
    platform::trace::set_filter(*platform::trace::Filter::parse("quorin.store.query=info"));
    platform::trace::set_writer(&keep_line, &lines);
    {
      ScopedEnv off("QUORIN_PREVIEW_MODEL_ONLY", std::nullopt);
      ASSERT_TRUE(run_query(*store, "RETURN sleep(300ms);", std::nullopt));
    }
    EXPECT_TRUE(lines.empty());
    {
      ScopedEnv on("QUORIN_PREVIEW_MODEL_ONLY", "");
      ASSERT_TRUE(run_query(*store, "RETURN 1;", std::nullopt));
      EXPECT_TRUE(lines.empty()) << "fast queries stay silent";
      // A failing slow query is reported before it fails.
      ASSERT_FALSE(run_query(*store, "RETURN sleep(300ms); THROW 'late';", std::nullopt));
    }
    platform::trace::reset_writer();
    platform::trace::set_filter(platform::trace::Filter());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("requête lente dans la preview"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("elapsed_ms"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("THROW 'late'"), std::string::npos) << lines[0];
  }
  set_slow_clock_first(true);
  ASSERT_TRUE(store->close());
}

}  // namespace
}  // namespace qlr::store::test
