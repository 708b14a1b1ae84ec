// The runner against a real store: statement results in order, failed
// statements, bound parameters and counter reads.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "store/store_shortcuts.h"
#include "engine/exe/query.h"

#include "store/kept_reads.h"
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
  auto other = open_store_under_test(profile_ / "other", std::make_shared<ports::SystemClock>());
  ASSERT_TRUE(other) << other.error();
  auto n = [](const MemoryStore& s) {
    auto read = read_u64_by_id(s, "SELECT VALUE n FROM ONLY $id;", record_id("qn_meta", "probe"));
    if (!read) return "ERR " + read.error().to_string();
    return *read ? std::to_string(**read) : std::string("none");
  };
  auto write = [](const MemoryStore& s, const char* text) { ASSERT_TRUE(run_query(s, text, std::nullopt)); };
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on);
    const auto set = on ? engine::dbs::Shortcuts::all_on()
                        : engine::dbs::Shortcuts::all_on().without(engine::dbs::Shortcut::ReusedReads);
    store->shared().datastore.set_shortcuts_for_tests(set);
    other->shared().datastore.set_shortcuts_for_tests(set);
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
  ASSERT_TRUE(other->close());
  ASSERT_TRUE(store->close());
}

// Reads outside a SharedReads taking the transaction the store kept see
// every commit as reads with a transaction of their own do: writes run
// through the store, writes run on the engine past the store's runner,
// deletions, several rows and fields read by turns, a read transaction
// standing across them, and a closed store.
TEST_F(StoreTest, KeptReadsSeeEveryCommitAsNewReadsDo) {
  std::string seen[2];
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on);
    auto store = MemoryStore::open(
        cognition(), std::make_shared<ports::SystemClock>(),
        on ? engine::dbs::Shortcuts::all_on() : engine::dbs::Shortcuts::all_on().without(engine::dbs::Shortcut::ReusedReads));
    ASSERT_TRUE(store) << store.error();
    StoreShared& shared = store->shared();
    auto n = [&](const char* row) {
      auto read = read_u64_by_id(*store, "SELECT VALUE n FROM ONLY $id;", record_id("qn_meta", row));
      if (!read) return "ERR " + read.error().to_string();
      return *read ? std::to_string(**read) : std::string("none");
    };
    auto text = [&](const char* row) {
      std::string got = "absent";
      auto take = [](void* c, std::string_view t) { *static_cast<std::string*>(c) = std::string(t); };
      const engine::sql::Thing id{"qn_meta", engine::sql::Id::string(row)};
      if (row_text_in_place(*store, id, "t", take, &got) == RowText::elsewhere) got = "elsewhere";
      return got;
    };
    auto walked = [&](const char* row) {
      std::string got = "absent";
      auto take = [](void* c, std::string_view t) { *static_cast<std::string*>(c) = std::string(t); };
      const RowText read = field_text_in_place(*store, "RETURN $id.to.t;", record_id("qn_meta", row), {"to", "t"},
                                               take, &got);
      if (read == RowText::elsewhere) got = "elsewhere";
      return got;
    };
    auto write = [&](const char* q) { ASSERT_TRUE(run_query(*store, q, std::nullopt)) << q; };
    // Past the runner: nothing of the store hears of this commit.
    auto engine_write = [&](const char* q) {
      auto query = shared.parsed.get(shared.datastore, q);
      ASSERT_TRUE(query) << q;
      auto done = engine::exe::process(shared.datastore, std::move(*query), shared.session, {});
      ASSERT_TRUE(done) << q;
      for (const auto& response : *done) ASSERT_TRUE(response.result) << q;
    };
    std::string& out = seen[on ? 0 : 1];
    // One read after another, in this order.
    auto add = [&](std::initializer_list<std::function<std::string()>> reads) {
      for (const auto& read : reads) out += read() + " ";
      out += "|";
    };
    auto N = [&](const char* row) { return [&n, row] { return n(row); }; };
    auto T = [&](const char* row) { return [&text, row] { return text(row); }; };
    auto W = [&](const char* row) { return [&walked, row] { return walked(row); }; };
    write("UPSERT qn_meta:a CONTENT { n: 1, t: 'un' }; UPSERT qn_meta:b CONTENT { n: 5, to: qn_meta:a };");
    add({N("a"), N("a"), T("a"), W("b"), N("b")});
    engine_write("UPDATE qn_meta:a SET n = 2, t = 'deux';");
    add({T("a"), N("a"), W("b"), T("a")});
    engine_write("DELETE qn_meta:a;");
    add({W("b"), N("a"), T("a"), N("b")});
    write("UPSERT qn_meta:a CONTENT { n: 3, t: 'trois' };");
    add({T("a"), N("a"), W("b")});
    {
      // A standing shared read keeps its own transaction meanwhile.
      const SharedReads reads(*store);
      add({N("a")});
      engine_write("UPDATE qn_meta:a SET n = 4;");
      add({N("a")});
    }
    add({N("a"), T("a")});
    ASSERT_TRUE(store->close());
    add({N("a"), T("a")});
  }
  EXPECT_EQ(seen[0],
            "1 1 un un 5 |deux 2 deux deux |absent none absent 5 |trois 3 trois |3 |3 |4 trois |"
            "ERR magasin : magasin fermé elsewhere |");
  // Without reused reads the standing SharedReads shares nothing either, so
  // its second read sees the write between.
  EXPECT_EQ(seen[1],
            "1 1 un un 5 |deux 2 deux deux |absent none absent 5 |trois 3 trois |3 |4 |4 trois |"
            "ERR magasin : magasin fermé elsewhere |");
}

// Readers taking the kept transaction by turns on several threads never see
// less than the writes that returned before their read began.
TEST_F(StoreTest, KeptReadsNeverServeAStateOlderThanAReturnedWrite) {
  auto store = open_store();
  ASSERT_TRUE(store) << store.error();
  ASSERT_TRUE(run_query(*store, "UPSERT qn_meta:probe CONTENT { n: 0 };", std::nullopt));
  constexpr std::uint64_t kWrites = 150;
  std::atomic<std::uint64_t> returned{0};
  std::atomic<int> stale{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (returned.load() < kWrites) {
        const std::uint64_t before = returned.load();
        auto read = read_u64_by_id(*store, "SELECT VALUE n FROM ONLY $id;", record_id("qn_meta", "probe"));
        if (!read || !*read) {
          ++failed;
          continue;
        }
        if (**read < before) ++stale;
      }
    });
  }
  auto& shared = store->shared();
  for (std::uint64_t k = 1; k <= kWrites; ++k) {
    // Every other write goes past the runner.
    const std::string q = "UPDATE qn_meta:probe SET n = " + std::to_string(k) + ";";
    if (k % 2 == 0) {
      ASSERT_TRUE(run_query(*store, q, std::nullopt));
    } else {
      auto query = shared.parsed.get(shared.datastore, q);
      ASSERT_TRUE(query);
      ASSERT_TRUE(engine::exe::process(shared.datastore, std::move(*query), shared.session, {}));
    }
    returned.store(k);
  }
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(stale.load(), 0);
  EXPECT_EQ(failed.load(), 0);
  ASSERT_TRUE(store->close());
}

// Nothing stays kept while a text that may write runs: a snapshot held over
// its commit would keep the rows a deletion frees (and so the space a store
// over its limit needs back before it takes writes again).
TEST(KeptReadsSlot, NothingIsKeptWhileAWriterRuns) {
  struct Counted final : KeptReads::Held {
    explicit Counted(int& ended) : ended_(ended) {}
    ~Counted() override { ++ended_; }
    [[nodiscard]] bool current() const override { return true; }
    int& ended_;
  };
  std::atomic<bool> closed{false};
  int ended = 0;
  KeptReads slot;
  slot.keep(std::make_unique<Counted>(ended), closed);
  EXPECT_EQ(ended, 0);
  {
    KeptReads::Writing writing(slot);
    EXPECT_EQ(ended, 1);  // the kept one ends as the writer starts
    EXPECT_EQ(slot.take(), nullptr);
    {
      KeptReads::Writing second(slot);
      slot.keep(std::make_unique<Counted>(ended), closed);
      EXPECT_EQ(ended, 2);
    }
    slot.keep(std::make_unique<Counted>(ended), closed);  // the first writer still runs
    EXPECT_EQ(ended, 3);
    EXPECT_EQ(slot.take(), nullptr);
  }
  slot.keep(std::make_unique<Counted>(ended), closed);
  EXPECT_EQ(ended, 3);
  EXPECT_NE(slot.take(), nullptr);
  EXPECT_EQ(ended, 4);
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

// Answers moved into their JSON form are those answers_json copies: texts
// short and long, nested containers, every scalar kind and syntax values,
// bound values handed back, written records and failures, through both
// entries.
TEST_F(StoreTest, AnswersMovedIntoJsonAreTheCopiedOnes) {
  auto store = open_store();
  ASSERT_TRUE(store) << store.error();
  engine::sql::Object bound;
  bound.insert("name", Value::strand("a bound text longer than the short-string buffer"));
  bound.insert("list", Value(engine::sql::Array{Value::strand("x"), Value(int64_t{7}), Value::null()}));
  const char* texts[] = {
      "RETURN 'text'; RETURN ''; RETURN 'a long text that does not fit the short buffer of a string';",
      "RETURN [1, 2.5, 3dec, -0.0, 'x', NONE, NULL, true, false];",
      "RETURN { b: 'v', a: [{ c: 'deep écluse', d: [1, 'two', []] }], e: {}, f: [] };",
      "RETURN [d'2024-01-02T03:04:05Z', 1h30m, u'018f2b4e-6c3a-7000-8000-000000000000', qn_meta:x, <bytes>'ab'];",
      "RETURN [(1.5, 2.5), math::pi, 1f / 0, -1f / 0, 1..5, <future> { 1 + 1 }, /a+b/];",
      "RETURN $v; RETURN [$v, $v.name];",
      "UPSERT qn_meta:moved CONTENT { t: 'écluse', n: [1, { s: 'x' }] } RETURN AFTER; SELECT * FROM qn_meta:moved;",
      "SELECT * FROM [{ a: 'x' }, { a: 'y', b: ['z', { c: 'w' }] }];",
      "RETURN 1; THROW 'no';",
  };
  auto text_of = [](const ports::Result<std::vector<json::Value>>& r) {
    if (!r) return "ERR " + r.error().to_string();
    std::string out;
    for (const json::Value& v : *r) {
      auto written = json::to_compact(v);
      out += (written ? *written : std::string("unwritable")) + "\n";
    }
    return out;
  };
  for (const char* text : texts) {
    for (bool read : {false, true}) {
      auto binds = [&] { return bind_list({{"v", Value(bound)}}); };
      // The engine's answers copied by answers_json; a write text has them
      // only through the write entry itself.
      auto values = run_read_values(*store, text, binds());
      if (!values && !read) continue;
      const std::string copied =
          text_of(values ? ports::Result<std::vector<json::Value>>(answers_json(*values))
                         : ports::Result<std::vector<json::Value>>(std::unexpected(values.error())));
      auto moved = read ? run_read_query(*store, text, binds()) : run_query(*store, text, binds());
      EXPECT_EQ(text_of(moved), copied) << text << (read ? " (read)" : "");
    }
  }
  ASSERT_TRUE(store->close());
}

}  // namespace
}  // namespace qlr::store::test

#include "platform/trace.h"

namespace qlr::store::test {
namespace {

void keep_line(void* context, std::string_view line) { static_cast<std::vector<std::string>*>(context)->emplace_back(line); }

TEST_F(StoreTest, SlowQueriesAreReportedOnlyWhenThePreviewAsks) {
  auto store = open_store();
  ASSERT_TRUE(store) << store.error();
  {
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
  ASSERT_TRUE(store->close());
}

}  // namespace
}  // namespace qlr::store::test
