// Index plans read while streamed (ranges, multi-column lookups, unions over
// several indexes) hand out the rows of WITH NOINDEX, in their own order,
// under every START/LIMIT cut, whether the plan holds few value runs
// (streamed) or many (collected first), over ids of every kind, and
// whether the statement reads the whole record or a few of its fields
// (some of them stored expressions, which are computed on the whole record).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/planner/planner.h"
#include "rocksdb_fixture.h"
#include "support/scan_answers.h"
#include "support/scan_rows.h"

namespace qlr::engine::idx {
namespace {

class PlannerStreamed : public test::RocksdbPlannerTest {};

TEST_F(PlannerStreamed, StreamedPlansGiveTheRowsOfAScan) {
  one("DEFINE INDEX t_v ON t FIELDS v; DEFINE INDEX t_kw ON t FIELDS k, w; DEFINE INDEX t_u ON t FIELDS u UNIQUE;"
      "DEFINE INDEX t_s ON t FIELDS s; DEFINE INDEX t_many ON t FIELDS many;");
  // Record ids run against the indexed values, so that every value run
  // interleaves with the others; v mixes number forms, arrays and texts.
  const char* vs[] = {"1", "2.5", "3dec", "2", "[1, 4]", "'b'", "3", "1.0", "NONE", "4f", "'a'", "2", "NULL",
                      "[]", "5", "3.00dec", "-1", "'c'", "2", "4"};
  int n = 0;
  for (const char* v : vs) {
    const int rid = 97 - (n * 37) % 89;
    const std::string k(1, static_cast<char>('a' + n % 3)), st(1, static_cast<char>('p' + n % 5));
    one("CREATE t:" + std::to_string(rid) + " SET v = " + v + ", k = '" + k + "', w = " + std::to_string(n % 4) +
        ", u = " + std::to_string(n * 7 % 23) + ", s = '" + st + "', many = " + std::to_string(n * 13 % 97) + ";");
    ++n;
  }
  one("CREATE t:['x', 1] SET v = 2, k = 'a', w = 1, s = 'q', many = 3; CREATE t:{ a: 1 } SET v = 2.0, k = 'b', w = 1;");
  one("CREATE t:abc SET v = 3, k = 'a', w = 1, u = 40, f = <future> { w + 1 }, s = 'q';"
      "CREATE t:u'0190c9a8-0000-7000-8000-000000000000' SET v = 2.5, k = 'b', w = 0, u = 41, many = 50;"
      "CREATE t:⟨a b⟩ SET v = [2, 3], k = 'c', w = 1, f = 'text', many = 60;");
  one("FOR $i IN 1..90 { CREATE type::thing('t', 300 - $i) SET many = ($i * 31) % 83, k = 'c', w = $i % 70; };");
  struct Case {
    std::string where;
    std::string plan;  // a text the EXPLAIN shows
  };
  const Case cases[] = {
      {"v > 1 AND v < 4", "from: {"},
      {"v >= 2 AND v <= 3", "from: {"},
      {"v > 'a' AND v < 'c'", "from: {"},
      {"v < 3", "from: {"},
      {"u >= 3 AND u < 15", "from: {"},
      {"u > 10 AND u <= 22", "from: {"},
      {"v = 3", "operator: '='"},  // integer, float and decimal forms
      {"v INSIDE [2, 3.0]", "union"},
      {"k = 'a' AND w = 1", "t_kw"},
      {"k = 'b'", "t_kw"},
      {"k = 'a' AND w > 0", "t_kw"},
      {"k INSIDE ['a', 'c']", "t_kw"},
      {"v = 2 OR s = 'q'", "t_s"},
      {"u = 7 OR v = 'a' OR k = 'c'", "t_u"},
      {"many > 2 AND many < 95", "from: {"},  // more runs than are merged
      {"(many > 20 AND many < 90) OR v = 2", "t_many"},
  };
  for (const auto& c : cases) {
    const std::string explain = one("SELECT VALUE id FROM t WHERE " + c.where + " EXPLAIN;");
    EXPECT_NE(explain.find("Iterate Index"), std::string::npos) << c.where << ": " << explain;
    EXPECT_NE(explain.find(c.plan), std::string::npos) << c.where << ": " << explain;
    for (const std::string base : {"SELECT VALUE id FROM t", "SELECT * FROM t", "SELECT f, id, k FROM t",
                                   "SELECT w, missing FROM t"}) {
      for (const std::string cut : {"", " LIMIT 1", " LIMIT 3", " LIMIT 2 START 2", " START 4", " LIMIT 100 START 1"}) {
        const std::string q = base + " WHERE " + c.where + cut + ";";
        const std::string scan = base + " WITH NOINDEX WHERE " + c.where + cut + ";";
        EXPECT_EQ(qlr::test::plan_rows_disagree(q, one(q), scan, [&](const std::string& t) { return one(t); }), "")
            << q;
      }
    }
  }
}

// Range entries usually come in record-id order already (values rising with
// the ids) and are handed out as read; one record out of that order, or a
// record with two entries in the range (an array), is handed out once, where
// first met, the rows a scan gives. Wide bounds hold more value runs than
// are streamed while read.
TEST_F(PlannerStreamed, RangesOverValuesRisingWithTheIdsGiveTheRowsOfAScan) {
  one("DEFINE INDEX r_v ON r FIELDS v; DEFINE INDEX a_v ON a FIELDS v; DEFINE INDEX o_v ON o FIELDS v;");
  one("FOR $i IN 1..150 { CREATE type::thing('r', $i) SET v = $i * 2, w = $i % 3; };");
  one("FOR $i IN 1..150 { CREATE type::thing('a', $i) SET v = $i * 2, w = $i % 3; };"
      "UPDATE a:20 SET v = [40, 41]; UPDATE a:31 SET v = [62, 10, 100]; CREATE a:70 SET v = 2.5;"
      "CREATE a:71 SET v = 45dec;");
  one("FOR $i IN 1..150 { CREATE type::thing('o', $i) SET v = $i * 2, w = $i % 3; };"
      "UPDATE o:7 SET v = 99; CREATE o:['x'] SET v = 30; CREATE o:k SET v = 31;");
  const char* bounds[][2] = {{"0", "400"}, {"10", "250"}, {"40", "41"}, {"41", "300"}, {"2.5", "246"},
                             {"-5", "3"},  {"99", "99"}, {"30", "232"}, {"119", "121"}, {"45", "46"}};
  for (const char* table : {"r", "a", "o"}) {
    for (const auto& b : bounds) {
      // An array above every number: arrays in the range pass.
      for (const std::string upper : {std::string(" AND v < ") + b[1], std::string(" AND v <= ") + b[1],
                                      std::string(" AND v < [") + b[1] + "]"}) {
        const std::string where = std::string(" WHERE v >= ") + b[0] + upper;
        const std::string explain = one(std::string("SELECT VALUE id FROM ") + table + where + " EXPLAIN;");
        EXPECT_NE(explain.find("from: {"), std::string::npos) << table << where << ": " << explain;
        for (const std::string base : {"SELECT id FROM ", "SELECT * FROM ", "SELECT count() FROM "}) {
          for (const std::string cut : {"", " LIMIT 1", " LIMIT 7 START 3", " GROUP ALL"}) {
            if ((cut == " GROUP ALL") != (base == "SELECT count() FROM ")) continue;
            const std::string q = base + table + where + cut + ";";
            const std::string scan = base + table + " WITH NOINDEX" + where + cut + ";";
            EXPECT_EQ(qlr::test::plan_rows_disagree(q, one(q), scan, [&](const std::string& t) { return one(t); }), "")
                << q;
          }
        }
      }
    }
  }
}


// The split into value runs gives up after a first few keys that each start
// a run of their own, and reads on otherwise: every plan answers as WITH
// NOINDEX, with runs of one entry just below, at and
// beyond the keys first read, runs of one before long runs, number forms
// and decimals of one value, a unique index, unions, every number kind,
// NONE, NULL and arrays, and again after deletes and updates.
TEST_F(PlannerStreamed, ValueRunsSplitOrGivenUpAnswerAsAScan) {
  one("DEFINE INDEX p_v ON p FIELDS v; DEFINE INDEX p_u ON p FIELDS u UNIQUE;");
  // v = 1..9 once each (ids against the values), then long runs of 10 and
  // 11 whose ids interleave; 3 in every number form; u is unique.
  one("FOR $i IN 1..9 { CREATE type::thing('p', 100 - $i) SET v = $i, u = $i * 3; };"
      "FOR $i IN 1..40 { CREATE type::thing('p', 200 - $i) SET v = 10 + $i % 2, u = 100 + $i; };"
      "CREATE p:1 SET v = 3.0; CREATE p:2 SET v = 3dec; CREATE p:3 SET v = 3.00dec; CREATE p:4 SET v = 3.5dec;"
      "CREATE p:5 SET v = -0.0; CREATE p:6 SET v = 0; CREATE p:7 SET v = 9223372036854775807;"
      "CREATE p:8 SET v = 9.223372036854775807e18; CREATE p:9 SET v = NONE; CREATE p:10 SET v = NULL;"
      "CREATE p:11 SET v = [2, 10]; CREATE p:12 SET v = 10f; CREATE p:13 SET v = 4.0dec, u = 7;");
  const std::vector<std::string> wheres = {
      "v >= 1 AND v <= 7",   "v >= 1 AND v <= 8",  "v >= 1 AND v <= 9",    "v >= 1 AND v < 12",
      "v > 8 AND v <= 11",   "v >= 10 AND v < 12", "v >= 0 AND v < 4",     "v >= -0.0 AND v <= 0",
      "v > 9 AND v < 9223372036854775807",         "v = 3",                "v = 10",
      "v INSIDE [1, 2, 3, 4, 5, 6, 7, 8, 9]",      "v INSIDE [10, 11]",    "v INSIDE [1, 10, 3dec]",
      "u >= 0 AND u < 20",   "u > 100 AND u < 200", "u = 7 OR v = 11",      "v < 3",
  };
  std::vector<std::string> statements;
  for (const std::string& w : wheres) {
    for (const std::string base : {"SELECT VALUE id FROM p", "SELECT id, v FROM p", "SELECT count() FROM p"}) {
      for (const std::string cut : {"", " LIMIT 3", " START 2 LIMIT 4"}) {
        const bool count = base == "SELECT count() FROM p";
        if (count && !cut.empty()) continue;
        statements.push_back(base + " WHERE " + w + cut + (count ? " GROUP ALL;" : ";"));
      }
    }
  }
  const auto answer = [&](const std::string& s) { return one(s); };
  qlr::test::expect_answers_of_a_scan(answer, statements);
  one("DELETE p:97; DELETE p:2; UPDATE p:95 SET v = 10; UPDATE p:170 SET v = 4; UPDATE p:3 SET v = 8.0;"
      "CREATE p:300 SET v = 5.0;");
  qlr::test::expect_answers_of_a_scan(answer, statements);
}

// Record ids equal by value (t:[1f] = t:[1dec]) that are keys of two
// records: every record an index finds is read as itself, never as a record
// whose id equals it, in plain, unique and compound indexes, unions and ORs,
// whole or by a few fields, within one transaction too, and with every
// shortcut off.
TEST_F(PlannerStreamed, IdsEqualByValueAreReadAsTheirOwnRecords) {
  one("DEFINE INDEX q_v ON q FIELDS v; DEFINE INDEX q_u ON q FIELDS u UNIQUE; DEFINE INDEX q_kw ON q FIELDS k, w;");
  // Ids in groups equal by value, each with other key bytes: the number
  // kinds, decimals of another scale and -0, inside arrays and objects.
  const char* ids[] = {"[1]", "[1f]", "[1dec]", "[1.0dec]", "{ a: 1 }", "{ a: 1f }", "{ a: 1dec }",
                       "[0]", "[0f]", "[-0f]", "[0dec]", "[[1], 1f]", "[[1f], 1]", "[[1dec], 1]",
                       "[{ a: 1 }]", "[{ a: 1f }]", "[1, 'x']", "[1f, 'x']", "1", "[2]", "[2f]", "x"};
  // Values the conditions below find across the groups; arrays hold
  // entries the condition then refuses.
  const char* vs[] = {"-math::inf", "9223372036854775808dec", "-1", "0.0f", "9223372036854775806", "1",
                      "[1, 1f]", "1f", "[0, 'a']", "1dec", "'a'"};
  int n = 0;
  for (const char* id : ids) {
    one(std::string("CREATE q:") + id + " SET v = " + vs[n % std::size(vs)] + ", u = " + std::to_string(n) +
        ", k = '" + std::string(1, static_cast<char>('a' + n % 3)) + "', w = " + std::to_string(n % 4) + ";");
    ++n;
  }
  const std::vector<std::string> wheres = {
      "v INSIDE [-math::inf, 9223372036854775808dec]",
      "v INSIDE [-1, 0.0f, 9223372036854775806]",
      "v = 1",
      "v INSIDE [1, 1f, 1dec]",
      "v = 1 OR v = -1",
      "v > 0 AND v < 2",
      "v CONTAINSANY [1, 0]",
      "u >= 0 AND u < 14",
      "u INSIDE [0, 1, 2, 4, 5, 6, 12, 13]",
      "k = 'a' AND w = 1",
      "k INSIDE ['a', 'b']",
      "v = 1 OR u = 3 OR k = 'c'",
  };
  std::vector<std::string> statements;
  for (const std::string& w : wheres) {
    for (const std::string base : {"SELECT * FROM q", "SELECT VALUE [id, v] FROM q", "SELECT VALUE <string> [id, v] FROM q",
                                   "SELECT u, id FROM q"}) {
      for (const std::string cut : {"", " LIMIT 3"}) statements.push_back(base + " WHERE " + w + cut + ";");
    }
  }
  const auto answer = [&](const std::string& s) { return one(s); };
  // The same read after records of the same groups were read and written
  // in its transaction.
  const auto in_transaction = [&](const std::string& s) {
    const auto out = run("BEGIN; SELECT * FROM q:[1], q:[1f], q:{ a: 1 }, q:[[1], 1f], q:[0f];"
                         "UPDATE q:[1dec], q:[0dec] SET seen = true; " + s + " COMMIT;");
    return out.size() < 2 ? std::string() : out[out.size() - 2];
  };
  const dbs::Shortcuts was = ds_->shortcuts();
  for (const dbs::Shortcuts set : {was, dbs::Shortcuts::all_off()}) {
    SCOPED_TRACE(set == was ? "shortcuts on" : "shortcuts off");
    ds_->set_shortcuts_for_tests(set);
    qlr::test::expect_answers_of_a_scan(answer, statements);
    qlr::test::expect_answers_of_a_scan(in_transaction, statements);
  }
  ds_->set_shortcuts_for_tests(was);
  // Written through a record of the group, no other record of it changes.
  EXPECT_EQ(one("BEGIN; SELECT * FROM q:[1f], q:{ a: 1f }; UPDATE q:[1] SET z = 2; UPDATE q:{ a: 1dec } SET z = 3;"
                "COMMIT; SELECT VALUE [id, z] FROM q WHERE z != NONE;"),
            "[[q:[1], 2], [q:{ a: 1dec }, 3]]");
}

}  // namespace
}  // namespace qlr::engine::idx
