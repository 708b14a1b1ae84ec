// A SELECT ordered by a full-text score with a LIMIT reads only the hits
// that can reach its rows, and a count of the hits reads none: every query
// gives the rows of WITH NOINDEX (the full evaluation), ties in the
// index's order, over a corpus of many equal scores, START/LIMIT cuts,
// further ORDER items, extra WHERE parts and changes in the same
// transaction; and the shapes the cut serves are exactly recognised.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/planner/planner.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/syn/entry.h"
#include "rocksdb_fixture.h"
#include "support/scan_rows.h"

namespace qlr::engine::idx {
namespace {

class PlannerScoreOrder : public test::RocksdbPlannerTest {
 protected:
  // Few words, short texts: many documents share a score.
  void fill(int count, uint32_t seed) {
    run("DEFINE ANALYZER az TOKENIZERS blank FILTERS lowercase;"
        "DEFINE INDEX d_body ON d FIELDS body SEARCH ANALYZER az BM25;");
    std::mt19937 rng(seed);
    const char* words[] = {"red", "green", "blue", "gold", "grey"};
    std::string text;
    for (int i = 0; i < count; ++i) {
      std::string body;
      const int n = 1 + static_cast<int>(rng() % 4);
      for (int w = 0; w < n; ++w) body += std::string(w ? " " : "") + words[rng() % 5];
      text += "CREATE d:" + std::to_string((i * 37) % 101) + " SET body = '" + body + "', k = " +
              std::to_string(i % 3) + ";";
    }
    run(text);
  }

  // The query with the index and the same query evaluated in full.
  void expect_full_rows(const std::string& fields, const std::string& where, const std::string& tail,
                        const std::string& prefix = "") {
    const std::string query = prefix + "SELECT " + fields + " FROM d WHERE " + where + " " + tail + ";";
    const std::string with = one(query);
    const std::string plan = "SELECT " + fields + " FROM d WHERE " + where + " " + tail;
    const std::string scan = "SELECT " + fields + " FROM d WITH NOINDEX WHERE " + where + " " + tail;
    // Hits come in the index's order: rows the ORDER BY leaves tied, or
    // all of them without one, may come in another order than a scan's.
    if (tail.find("ORDER BY") != std::string::npos) {
      EXPECT_EQ(one(qlr::test::ordered_rows_check(plan, scan, prefix)), "true")
          << fields << " | " << where << " | " << tail;
    } else {
      EXPECT_EQ(qlr::test::plan_rows_disagree(plan, with, prefix + scan + ";",
                                              [&](const std::string& t) { return one(t); }),
                "")
          << fields << " | " << where << " | " << tail;
    }
    EXPECT_EQ(with.find("ERR"), std::string::npos) << with;
  }
};

TEST_F(PlannerScoreOrder, TopRowsEqualTheFullEvaluation) {
  fill(60, 7);
  const std::string cuts[] = {"LIMIT 1",          "LIMIT 3",          "LIMIT 10",  "LIMIT 2 START 4",
                              "LIMIT 5 START 30", "LIMIT 1 START 59", "LIMIT 500", "LIMIT 0"};
  const std::string orders[] = {"ORDER BY s DESC", "ORDER BY s DESC, id ASC", "ORDER BY s DESC, id DESC",
                                "ORDER BY s DESC, k ASC, id DESC"};
  const std::string fields[] = {"id, k, search::score(1) AS s", "search::score(1) AS s, k, id",
                                "*, search::score(1) AS s"};
  const std::string wheres[] = {"body @1@ 'red'", "body @1@ 'red blue'", "body @1@ 'gold grey green'",
                                "body @1@ 'absent'", "body @1@ 'red absent'",
                                // Not the match alone: the full path.
                                "body @1@ 'red' AND k = 1", "body @1@ 'blue' OR k = 2"};
  for (const auto& w : wheres)
    for (const auto& o : orders)
      for (const auto& c : cuts) expect_full_rows(fields[0], w, o + " " + c);
  for (const auto& f : fields) expect_full_rows(f, "body @1@ 'green red'", "ORDER BY s DESC LIMIT 4 START 1");
  // Counts of the hits, with no record read when the match is the WHERE.
  for (const auto& w : wheres)
    for (const std::string f : {"count()", "count() AS n"}) expect_full_rows(f, w, "GROUP ALL");
  // Shapes outside the cut give the full rows as well.
  for (const std::string tail : {"ORDER BY s ASC LIMIT 3", "ORDER BY k, s DESC LIMIT 3", "ORDER BY s DESC",
                                 "ORDER BY s DESC LIMIT 3 START $start"}) {
    expect_full_rows("id, k, search::score(1) AS s", "body @1@ 'red'", tail, "LET $start = 2;");
  }
}

TEST_F(PlannerScoreOrder, TiesCutByRecordIdEqualTheFullEvaluation) {
  fill(60, 3);
  // Ids of every kind in one table, so that ties span kinds as well.
  run("CREATE d:⟨b-2⟩ SET body = 'red', k = 1; CREATE d:⟨a-10⟩ SET body = 'red', k = 2;"
      "CREATE d:⟨a-9⟩ SET body = 'red red', k = 0; CREATE d:u'0188d0ab-5d87-7d57-9c1d-3f6a61e8b12c' SET body = 'red';"
      "CREATE d:[1, 'x'] SET body = 'red'; CREATE d:{ a: 1 } SET body = 'red';");
  const std::string fields[] = {"id, k, search::score(1) AS s", "search::score(1) AS s, k, id",
                                "*, search::score(1) AS s", "id, search::score(1) AS s, k AS id2",
                                // `id` renamed: the order is not the record id's.
                                "k AS id, search::score(1) AS s", "search::score(1) AS s, body AS id"};
  const std::string orders[] = {"ORDER BY s DESC, id ASC", "ORDER BY s DESC, id DESC", "ORDER BY s DESC, id, s ASC",
                                "ORDER BY s DESC, id COLLATE ASC"};
  const std::string cuts[] = {"LIMIT 1", "LIMIT 4", "LIMIT 3 START 5", "LIMIT 70", "LIMIT 2 START 66"};
  for (const auto& f : fields)
    for (const auto& o : orders)
      for (const auto& c : cuts)
        for (const std::string w : {"body @1@ 'red'", "body @1@ 'red green'"}) expect_full_rows(f, w, o + " " + c);
}

TEST_F(PlannerScoreOrder, ChangesInTheSameTransactionAreSeen) {
  fill(40, 11);
  // Each change moves records into or out of the top rows before the
  // queries of its transaction; the changes pile up, one transaction each.
  const std::string changes[] = {
      "UPDATE d:0 SET body = 'red red red red';",
      "DELETE d:37; DELETE d:74;",
      "CREATE d:500 SET body = 'red', k = 0; CREATE d:501 SET body = 'red', k = 1;",
      "UPDATE d SET body = 'grey' WHERE k = 1;",
  };
  const std::string queries[] = {
      "SELECT id, search::score(1) AS s FROM d {} WHERE body @1@ 'red' ORDER BY s DESC LIMIT 3;",
      "SELECT id, search::score(1) AS s FROM d {} WHERE body @1@ 'red' ORDER BY s DESC, id DESC LIMIT 2 START 2;",
      "SELECT count() FROM d {} WHERE body @1@ 'red' GROUP ALL;",
  };
  for (const auto& c : changes) {
    std::string text = "BEGIN;" + c;
    for (const auto& q : queries) {
      for (const std::string with : {"", "WITH NOINDEX"}) {
        std::string one_query = q;
        one_query.replace(one_query.find("{}"), 2, with);
        text += one_query;
      }
    }
    auto out = run(text + "COMMIT;");
    ASSERT_GE(out.size(), 2 * std::size(queries)) << c;
    // The results of the queries, in pairs, before the COMMIT's.
    for (size_t i = 0; i < std::size(queries); ++i) {
      const size_t at = out.size() - 2 * std::size(queries) + 2 * i;
      EXPECT_EQ(out[at], out[at + 1]) << c << queries[i];
      EXPECT_EQ(out[at].find("ERR"), std::string::npos) << out[at];
    }
  }
  expect_full_rows("id, search::score(1) AS s", "body @1@ 'red'", "ORDER BY s DESC LIMIT 3");
}

TEST_F(PlannerScoreOrder, CutListsOfEveryLengthAnswerAsInBatches) {
  // More hits than a whole list may hold, with ids whose key order is not
  // their number order, and records read from the statement's transaction.
  run("DEFINE ANALYZER az TOKENIZERS blank FILTERS lowercase;"
      "DEFINE INDEX d_body ON d FIELDS body SEARCH ANALYZER az BM25;");
  std::mt19937 rng(19);
  const char* words[] = {"red", "red", "blue", "gold"};
  std::string text;
  for (int i = 0; i < 90; ++i) {
    std::string body;
    for (int w = 0, n = 1 + static_cast<int>(rng() % 3); w < n; ++w) body += std::string(w ? " " : "") + words[rng() % 4];
    const std::string id = i % 4 == 0 ? "⟨n" + std::to_string(i) + "⟩" : std::to_string((i * 53) % 211);
    text += "CREATE d:" + id + " SET body = '" + body + "', k = " + std::to_string(i % 5) +
            (i % 9 == 0 ? ", extra = { deep: [1, { v: 'x' }] }" : "") + ";";
  }
  run(text);
  const std::string cuts[] = {"LIMIT 15",          "LIMIT 16",         "LIMIT 17",  "LIMIT 30",
                              "LIMIT 63",          "LIMIT 64",         "LIMIT 65",  "LIMIT 20 START 44",
                              "LIMIT 1 START 63",  "LIMIT 5 START 60", "LIMIT 200"};
  for (const auto& c : cuts) {
    for (const std::string w : {"body @1@ 'red'", "body @1@ 'blue gold'", "body @1@ 'gold'"}) {
      expect_full_rows("id, k, search::score(1) AS s", w, "ORDER BY s DESC, id ASC " + c);
      expect_full_rows("*, search::score(1) AS s", w, "ORDER BY s DESC " + c);
    }
    // Read in the transaction that wrote (the writes hold after the first).
    const std::string q = "SELECT id, extra, search::score(1) AS s FROM d {} WHERE body @1@ 'red blue' ORDER BY s DESC, "
                          "id DESC " + c + ";";
    std::string in_tx = "BEGIN; UPDATE d:⟨n8⟩ SET body = 'red red red'; DELETE d:53; UPSERT d:x SET body = 'red';";
    for (const std::string with : {"", "WITH NOINDEX"}) in_tx += std::string(q).replace(q.find("{}"), 2, with);
    const auto one_batch = run(in_tx + "COMMIT;");
    ASSERT_GE(one_batch.size(), 2u) << c;
    const size_t at = one_batch.size() - 2;
    EXPECT_EQ(one_batch[at], one_batch[at + 1]) << c;
    EXPECT_EQ(one_batch[at].find("ERR"), std::string::npos) << one_batch[at];
  }
}

TEST_F(PlannerScoreOrder, HitsKeyedOnTheirTableAndReadByOneReaderAnswerAsAScan) {
  // Records of changing shapes (fields added, dropped, of other kinds, in
  // other places) and ids of every kind, so that a reader remembering the
  // last record's keys and keys made on the last key's bytes meet them all.
  run("DEFINE ANALYZER az TOKENIZERS blank FILTERS lowercase;"
      "DEFINE INDEX d_body ON d FIELDS body SEARCH ANALYZER az BM25;");
  std::mt19937 rng(23);
  const char* words[] = {"red", "red", "blue", "gold", "vert"};
  const char* extras[] = {"", ", a = 1", ", a = 'x', z = 2.5", ", a = [1, 'y'], b = { c: NONE }", ", z = NULL",
                          ", a = 'un texte plus long que seize octets, é à ü'", ", b = d:1"};
  const char* ids[] = {"⟨n{}⟩", "{}", "[{}, 'a']", "{ k: {} }", "⟨é{}⟩"};
  std::string text;
  for (int i = 0; i < 120; ++i) {
    std::string body;
    for (int w = 0, n = 1 + static_cast<int>(rng() % 3); w < n; ++w) body += std::string(w ? " " : "") + words[rng() % 5];
    std::string id = ids[i % 5];
    id.replace(id.find("{}"), 2, std::to_string((i * 53) % 307));
    text += "CREATE d:" + id + " SET " + (i % 7 == 3 ? "k = " + std::to_string(i % 4) + ", body = '" + body + "'"
                                                      : "body = '" + body + "', k = " + std::to_string(i % 4)) +
            extras[rng() % 7] + ";";
  }
  run(text);
  const std::string fields[] = {"id, k, search::score(1) AS s", "*, search::score(1) AS s", "id, a, b, z, search::score(1) AS s",
                                "id, body, a, search::score(1) AS s"};
  const std::string tails[] = {"ORDER BY s DESC LIMIT 7", "ORDER BY s DESC, id ASC LIMIT 30",
                               "ORDER BY s DESC, id DESC LIMIT 10 START 40", "ORDER BY s DESC LIMIT 200", ""};
  for (const auto& f : fields) {
    for (const auto& t : tails) {
      for (const std::string w : {"body @1@ 'red'", "body @1@ 'blue gold'", "body @1@ 'vert' AND k = 1"}) {
        expect_full_rows(f, w, t);
      }
    }
  }
}

TEST(PlannerScoreTop, TiesByIdOnlyWhenTheNextItemIsTheRecordId) {
  struct Case {
    const char* query;
    std::optional<bool> ties;  // true: ascending ids
  };
  const Case cases[] = {
      {"SELECT id, search::score(1) AS s FROM d ORDER BY s DESC, id ASC LIMIT 3", true},
      {"SELECT id, search::score(1) AS s FROM d ORDER BY s DESC, id DESC, s LIMIT 3", false},
      {"SELECT *, search::score(1) AS s FROM d ORDER BY s DESC, id LIMIT 3", true},
      {"SELECT id, search::score(1) AS s FROM d ORDER BY s DESC LIMIT 3", std::nullopt},
      {"SELECT id, k, search::score(1) AS s FROM d ORDER BY s DESC, k, id LIMIT 3", std::nullopt},
      {"SELECT k AS id, search::score(1) AS s FROM d ORDER BY s DESC, id LIMIT 3", std::nullopt},
      {"SELECT id.tb AS t, id, search::score(1) AS s FROM d ORDER BY s DESC, id LIMIT 3", true},
      {"SELECT id, id.tb, search::score(1) AS s FROM d ORDER BY s DESC, id LIMIT 3", std::nullopt},
      {"SELECT id, search::score(1) AS s FROM d ORDER BY s DESC, id COLLATE LIMIT 3", std::nullopt},
      {"SELECT id, search::score(1) AS s FROM d ORDER BY s DESC, id NUMERIC LIMIT 3", std::nullopt},
      {"SELECT id, id.tb, search::score(1) AS s FROM d ORDER BY s DESC, id.tb LIMIT 3", std::nullopt},
  };
  for (const auto& c : cases) {
    auto q = syn::parse(c.query);
    ASSERT_TRUE(q) << c.query << ": " << q.error().message();
    const auto* s = q->statements.front().get<sql::SelectStatement>();
    ASSERT_NE(s, nullptr) << c.query;
    auto got = score_top(&s->expr, s->order ? &*s->order : nullptr, nullptr, 3);
    ASSERT_TRUE(got) << c.query;
    EXPECT_EQ(got->ties_by_id, c.ties) << c.query;
  }
}

TEST(PlannerScoreTop, RecognisesOnlyTheScoreOrderShape) {
  struct Case {
    const char* query;
    std::optional<uint32_t> k;  // START + LIMIT, none when not served
  };
  const Case cases[] = {
      {"SELECT id, search::score(1) AS s FROM d ORDER BY s DESC LIMIT 10", 10},
      {"SELECT id, search::score(1) AS s FROM d ORDER BY s DESC LIMIT 10 START 5", 15},
      {"SELECT *, search::score(1) AS s FROM d ORDER BY s DESC, id ASC LIMIT 3", 3},
      {"SELECT id, search::score(1) AS s FROM d ORDER BY s LIMIT 10", std::nullopt},
      {"SELECT id, search::score(1) AS s FROM d ORDER BY s DESC", std::nullopt},
      {"SELECT id, search::score(1) AS s FROM d ORDER BY s DESC LIMIT 0", std::nullopt},
      {"SELECT id, search::score(1) AS s FROM d ORDER BY s DESC LIMIT 3 START $x", std::nullopt},
      {"SELECT id, search::score(1) AS s FROM d ORDER BY id, s DESC LIMIT 3", std::nullopt},
      {"SELECT id, search::score(1) AS s FROM d ORDER BY s COLLATE DESC LIMIT 3", std::nullopt},
      {"SELECT search::score(1) AS s, * FROM d ORDER BY s DESC LIMIT 3", std::nullopt},
      {"SELECT search::score(1) AS s, k AS s FROM d ORDER BY s DESC LIMIT 3", std::nullopt},
      {"SELECT k AS s FROM d ORDER BY s DESC LIMIT 3", std::nullopt},
      {"SELECT search::score(1) + 1 AS s FROM d ORDER BY s DESC LIMIT 3", std::nullopt},
      {"SELECT search::score($r) AS s FROM d ORDER BY s DESC LIMIT 3", std::nullopt},
      {"SELECT VALUE s FROM d ORDER BY s DESC LIMIT 3", std::nullopt},
      {"SELECT search::score(1) AS s FROM d ORDER BY s NUMERIC DESC LIMIT 3", std::nullopt},
      {"SELECT search::score(256) AS s FROM d ORDER BY s DESC LIMIT 3", std::nullopt},
  };
  for (const auto& c : cases) {
    auto q = syn::parse(c.query);
    ASSERT_TRUE(q) << c.query << ": " << q.error().message();
    const auto* s = q->statements.front().get<sql::SelectStatement>();
    ASSERT_NE(s, nullptr) << c.query;
    std::optional<uint32_t> limit;
    if (s->limit && s->limit->value.is_number()) limit = static_cast<uint32_t>(s->limit->value.as_number().as_int());
    auto got = score_top(&s->expr, s->order ? &*s->order : nullptr, s->start ? &s->start->value : nullptr, limit);
    EXPECT_EQ(got.has_value(), c.k.has_value()) << c.query;
    if (got && c.k) {
      EXPECT_EQ(got->k, *c.k) << c.query;
      EXPECT_EQ(got->ref, 1) << c.query;
    }
  }
}

}  // namespace
}  // namespace qlr::engine::idx
