// ORDER BY an indexed field read from the index, on RocksDB (the only store
// that reads backwards): every query gives the rows of WITH NOINDEX, over
// mixed kinds, arrays, NONE and NULL, equal values and START/LIMIT cuts.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "engine/key/codec.h"
#include "engine/key/value_key.h"
#include "engine/planner/internal.h"
#include "engine/planner/planner.h"
#include "rocksdb_fixture.h"
#include "support/scan_rows.h"

namespace qlr::engine::idx {
namespace {

class PlannerOrder : public test::RocksdbPlannerTest {
 protected:
  // Every statement's answer, one a line.
  std::string text(std::string_view q) {
    std::string out;
    for (const std::string& r : run(q)) out += r + "\n";
    return out;
  }
};

TEST_F(PlannerOrder, IndexReadsGiveTheRowsOfASortedScan) {
  // m: any value; n: declared numbers (mixed representations); s: declared
  // strings with many equal values.
  run("DEFINE INDEX m_v ON m FIELDS v; DEFINE INDEX n_v ON n FIELDS v, w; DEFINE INDEX s_v ON s FIELDS v;"
      "DEFINE FIELD v ON n TYPE option<number>; DEFINE FIELD v ON s TYPE option<string>;");
  const char* values[] = {"3", "'b'", "NULL", "NONE", "[2, 9]", "1.5", "2dec", "3", "d'2024-01-01T00:00:00Z'",
                          "d'2024-01-01T00:00:00.500Z'", "[]", "{ a: 1 }", "true", "'a'", "1", "[1]", "-0.5",
                          "d'2023-12-31T23:59:59.999Z'", "2.0", "[[0]]", "1.50dec", "3f", "[[1], [0, 2]]"};
  int id = 20;
  for (const char* v : values) {
    const int rid = id--;
    run("CREATE m:" + std::to_string(rid) + " SET v = " + v + ", w = " + std::to_string(id % 3) + ";");
  }
  const char* numbers[] = {"3", "1.5", "2dec", "NONE", "3", "-7", "2.0", "1.50dec", "3f", "NONE", "0"};
  id = 20;
  for (const char* v : numbers) {
    const int rid = id--;
    run("CREATE n:" + std::to_string(rid) + " SET v = " + v + ", w = " + std::to_string(id % 3) + ";");
  }
  // A scalar with an entry for each element of its second column.
  run("CREATE n:30 SET v = 2, w = [1, 0];");
  run("DEFINE INDEX d_v ON d FIELDS v; DEFINE FIELD v ON d TYPE option<datetime>;");
  const char* times[] = {"d'2024-01-01T00:00:00Z'", "d'2024-01-01T00:00:00.500Z'", "d'2024-01-01T00:00:00.123456Z'",
                         "d'2023-12-31T23:59:59.999Z'", "time::from::unix(-62198755200)", "NONE",
                         "time::from::unix(253402300801)", "d'2024-01-01T00:00:00.5Z'", "d'2024-01-01T00:00:01Z'"};
  id = 20;
  for (const char* v : times) run("CREATE d:" + std::to_string(id--) + " SET v = " + v + ";");
  for (int i = 0; i < 30; ++i) {
    const std::string v = i % 7 == 0 ? "NONE" : "'" + std::string(1, static_cast<char>('a' + i % 4)) + "'";
    run("CREATE s:" + std::to_string((i * 17) % 31) + " SET v = " + v + ", w = " + std::to_string(i % 3) + ";");
  }
  // u: a unique index on a declared integer (every record has an entry);
  // q: a unique index on any value (NONE and NULL have none).
  run("DEFINE FIELD v ON u TYPE int; DEFINE INDEX u_v ON u FIELDS v UNIQUE; DEFINE INDEX q_v ON q FIELDS v UNIQUE;");
  id = 20;
  for (const char* v : {"3", "-7", "0", "12", "5", "8", "1", "100"}) {
    const int rid = id--;
    run("CREATE u:" + std::to_string(rid) + " SET v = " + v + ", w = " + std::to_string(id % 3) + ";");
  }
  id = 20;
  for (const char* v : {"3", "'b'", "NULL", "NONE", "[20, 90]", "1.5", "2dec", "[]", "{ a: 1 }", "true", "'a'",
                        "NONE", "-0.5"}) {
    const int rid = id--;
    run("CREATE q:" + std::to_string(rid) + " SET v = " + v + ", w = " + std::to_string(id % 3) + ";");
  }
  struct Case {
    std::string table, dir, where;
    std::string plan;  // the EXPLAIN operator, or empty for a table scan
  };
  const Case cases[] = {
      {"m", "ASC", "", "Order"},
      {"m", "DESC", "", ""},  // undeclared: arrays could sort first
      {"n", "ASC", "", "Order"},
      {"n", "DESC", "", ""},  // arrays written before the type sort first
      {"s", "ASC", "", "Order"},
      {"s", "DESC", "", ""},
      {"s", "DESC", "WHERE w = 1", ""},
      {"m", "ASC", "WHERE w != 0", "Order"},
      // Few records pass: a small LIMIT reads on past its first page.
      {"s", "ASC", "WHERE w = 2 AND v != 'a'", "Order"},
      {"d", "ASC", "", "Order"},
      {"d", "DESC", "", ""},
      // Ranges on the ORDER index, read in order.
      {"n", "DESC", "WHERE v >= 1.5 AND v <= 3", "range"},
      {"n", "ASC", "WHERE v < 3", "range"},
      {"s", "DESC", "WHERE v > 'a' AND v < 'd'", "range"},
      {"m", "ASC", "WHERE v > 1 AND v < 'b'", "range"},
      // Ranges open above on a declared scalar field.
      {"n", "ASC", "WHERE v > 1.5", "range"},
      {"n", "DESC", "WHERE v >= 2", "range"},
      {"s", "DESC", "WHERE v >= 'b'", "range"},
      {"m", "ASC", "WHERE v > 1", "Order"},  // undeclared: [2, 9] is above 1, no range
      // Unique indexes.
      {"u", "ASC", "", ""},  // records written before the type may lack v
      {"u", "DESC", "", ""},
      {"u", "ASC", "WHERE v < 5", ""},
      // Open above: an array of NONE and NULL written before the type has
      // no entry, and sorts above every number.
      {"u", "DESC", "WHERE v > 0", ""},
      {"u", "DESC", "WHERE v > 0 AND v < 50", "range"},
      {"u", "ASC", "WHERE w = 1", ""},
      {"q", "ASC", "", ""},  // NONE and NULL sort first and have no entry
      {"q", "DESC", "", ""},
      {"q", "ASC", "WHERE v > 0 AND v <= 'b'", "range"},
      {"q", "ASC", "WHERE v < 3", ""},
  };
  for (const auto& c : cases) {
    const std::string tail = " " + c.where + " ORDER BY v " + c.dir;
    const std::string explain = one("SELECT * FROM " + c.table + tail + " LIMIT 3 EXPLAIN;");
    if (c.plan.empty()) {
      EXPECT_EQ(explain.find("Iterate Index"), std::string::npos) << explain;
    } else if (c.plan == "range") {
      EXPECT_NE(explain.find("from: {"), std::string::npos) << explain;
    } else {
      EXPECT_NE(explain.find("operator: '" + c.plan + "'"), std::string::npos) << explain;
    }
    // The whole record, or only the fields the statement names.
    for (const std::string base : {"SELECT * FROM " + c.table, "SELECT w, v FROM " + c.table}) {
      for (const std::string cut : {"", " LIMIT 1", " LIMIT 2", " LIMIT 3", " LIMIT 5", " LIMIT 8", " LIMIT 13",
                                    " LIMIT 2 START 3", " LIMIT 4 START 9", " LIMIT 1100", " START 5"}) {
        // With the set of records handed out kept for every record too
        // (the skipped checks off). A range read whose order the statement
        // sorts leaves values it holds equal in the range's order.
        const std::string check = qlr::test::ordered_rows_check(base + tail + cut, base + " WITH NOINDEX" + tail + cut);
        EXPECT_EQ(one(check), "true") << base << tail << cut;
        const std::string with = one(base + tail + cut + ";");
        ds_->set_shortcuts_for_tests(dbs::Shortcuts::all_on().without(dbs::Shortcut::SkippedChecks));
        EXPECT_EQ(one(check), "true") << base << tail << cut << " (checked)";
        EXPECT_EQ(one(base + tail + cut + ";"), with) << base << tail << cut << " (checked)";
        ds_->set_shortcuts_for_tests(dbs::Shortcuts::all_on());
      }
    }
  }
  // Fields, clauses and names that sort on something other than the
  // record's own value keep the sorted scan.
  for (const std::string q : {"SELECT w AS v FROM s ORDER BY v LIMIT 2", "SELECT * OMIT v FROM s ORDER BY v LIMIT 2",
                              "SELECT * FROM s ORDER BY v, w LIMIT 2", "SELECT * FROM s ORDER BY v COLLATE LIMIT 2",
                              "SELECT * FROM s WITH NOINDEX ORDER BY v LIMIT 2",
                              "SELECT * FROM s WITH INDEX m_v ORDER BY v LIMIT 2"}) {
    EXPECT_EQ(one(q + " EXPLAIN;").find("Iterate Index"), std::string::npos) << q;
  }
  // A WHERE that an index serves keeps that index; ORDER BY sorts it.
  EXPECT_NE(one("SELECT * FROM s WHERE v = 'a' ORDER BY v LIMIT 2 EXPLAIN;").find("operator: '='"),
            std::string::npos);
}

// A declared type does not bind the records written before it: an array
// (kept by its elements) and a record without the field (no unique entry)
// are still ordered and found as WITH NOINDEX orders and finds them.
TEST_F(PlannerOrder, RecordsWrittenBeforeTheTypeKeepTheirPlace) {
  run("CREATE n:1 SET v = [1], w = NONE; CREATE n:2 SET v = [7, 0], w = NULL;"
      "CREATE n:6 SET v = [0, 5], w = []; CREATE n:7 SET v = [[]], w = [NULL, NONE];"
      "DEFINE FIELD v ON n TYPE int; DEFINE FIELD w ON n TYPE int;"
      "DEFINE INDEX n_v ON n FIELDS v; DEFINE INDEX n_w ON n FIELDS w UNIQUE;"
      "CREATE n:3 SET v = 2, w = 2; CREATE n:4 SET v = 3, w = 5; CREATE n:5 SET v = 9, w = -1;");
  for (const std::string tail : {"ORDER BY v DESC", "WHERE v >= 2 ORDER BY v DESC", "WHERE v > 1 ORDER BY v",
                                 "WHERE v <= 3 ORDER BY v DESC", "ORDER BY w", "ORDER BY w DESC",
                                 "WHERE w < 5 ORDER BY w", "WHERE w >= 0 ORDER BY w DESC", "WHERE w > -5 ORDER BY w",
                                 "WHERE v > 1 AND v < [[]] ORDER BY v DESC", "WHERE v > 1 AND v <= [1] ORDER BY v DESC",
                                 "WHERE w > -5 AND w < [[]] ORDER BY w", "WHERE w >= 0 AND w < [1] ORDER BY w DESC"}) {
    for (const std::string cut : {"", " LIMIT 1", " LIMIT 2", " LIMIT 3 START 1"}) {
      EXPECT_EQ(one("SELECT id, v, w FROM n " + tail + cut + ";"),
                one("SELECT id, v, w FROM n WITH NOINDEX " + tail + cut + ";"))
          << tail << cut;
    }
  }
}

TEST_F(PlannerOrder, EqualValuesComeInRecordIdOrder) {
  run("DEFINE INDEX big_v ON big FIELDS v; DEFINE FIELD v ON big TYPE int;");
  run("FOR $i IN 1..2001 { CREATE type::thing('big', $i) SET v = $i % 500; };");
  auto ids = [&](std::string_view q) {
    return one("SELECT VALUE id FROM (SELECT id, v FROM big " + std::string(q) + ");");
  };
  EXPECT_EQ(ids("ORDER BY v LIMIT 3"), "[big:500, big:1000, big:1500]");
  EXPECT_EQ(ids("ORDER BY v DESC LIMIT 3"), "[big:499, big:999, big:1499]");
  EXPECT_EQ(ids("ORDER BY v DESC LIMIT 3 START 2"), "[big:1499, big:1999, big:498]");
}

// Records named by their entries' keys, whatever their id: numbers at the
// ends of their range, texts (also ones that read as numbers), arrays,
// objects and uuids, beside a unique index whose entries keep the id in
// their value; every ordered read gives the rows of reading each entry's
// record through the whole key and of WITH NOINDEX, before and after
// updates and deletes and with writes in the reading transaction.
TEST_F(PlannerOrder, EntryKeysNameTheirRecordsWhateverTheId) {
  run("DEFINE INDEX k_v ON k FIELDS v; DEFINE INDEX k_u ON k FIELDS u UNIQUE;");
  const char* ids[] = {"0", "-1", "9223372036854775807", "-9223372036854775808", "⟨7⟩", "⟨a b⟩", "⟨é⟩", "[1, 'x']",
                       "[]", "{ a: 1 }", "u'0190cbb6-2d6e-7d5c-a2d1-0e3c0f4d2a9b'", "42", "⟨⟩", "[[2], { b: NONE }]"};
  const char* values[] = {"1", "2", "1", "'s'", "NONE", "2.5", "1", "NULL", "[1, 3]", "2", "1dec", "3", "2", "1"};
  for (size_t i = 0; i < std::size(ids); ++i) {
    run(std::string("CREATE k:") + ids[i] + " SET v = " + values[i] + ", u = " + std::to_string(i * 7 % 11) + ";");
  }
  std::vector<std::string> statements;
  for (const std::string tail : {" ORDER BY v", " WHERE u > 2 ORDER BY v", " ORDER BY u", " ORDER BY u DESC"}) {
    for (const std::string cut : {" LIMIT 1", " LIMIT 3", " LIMIT 5 START 2", " LIMIT 20", ""}) {
      const std::string field = tail.find("BY u") != std::string::npos ? "u" : "v";
      statements.push_back("SELECT id, " + field + " FROM k" + tail + cut + ";");
    }
  }
  auto all = [&](const std::string& phase, const std::string& before = "", const std::string& after = "") {
    for (const std::string& q : statements) {
      const std::string on = text(before + q + after);
      std::string scan = q;
      scan.insert(scan.find(" FROM k") + 7, " WITH NOINDEX");
      EXPECT_EQ(on, text(before + scan + after)) << phase << ": " << q;
      EXPECT_EQ(on.find("ERR"), std::string::npos) << phase << ": " << q << "\n" << on;
    }
  };
  all("as written");
  run("UPDATE k:⟨7⟩ SET v = 0; DELETE k:[1, 'x']; UPDATE k:{ a: 1 } SET v = 'a';");
  all("updated and deleted");
  all("written in the reading transaction", "BEGIN; UPDATE k:42 SET v = -1; UPSERT k:⟨new⟩ SET v = 1, u = 99; ",
      " UPDATE k:42 SET v = 3; DELETE k:⟨new⟩; COMMIT;");
}

// Whether numbers of several representations share the index decides how
// an ordered read sorts them: with the probes built on the index's key base
// (and none for the representation of the entry at hand) every mix of
// integers, floats and decimals, alone or beside other kinds, reads as
// WITH NOINDEX, and so it does with three fresh probes (the narrower index
// reads off).
TEST_F(PlannerOrder, NumberRepresentationProbesGiveTheRowsOfAScan) {
  const std::vector<std::vector<std::string>> mixes = {
      {"3", "1", "2", "-4"},          {"2.5f", "1f", "-0.5f", "3f"},    {"2dec", "1.5dec", "10dec", "-1dec"},
      {"3", "1.5f", "2", "0.5f"},     {"3", "1.5dec", "2", "10dec"},    {"2.5f", "1.5dec", "2dec", "0.5f"},
      {"3", "2.5f", "1.5dec", "2"},   {"'a'", "3", "NONE", "1", "2"},   {"'a'", "2.5f", "true", "1f"},
      {"[2, 1]", "3", "1.5f", "NULL"},  {"[3, 1]", "2", "[2]", "-1", "[]"},
  };
  for (size_t t = 0; t < mixes.size(); ++t) {
    const std::string tb = "mix" + std::to_string(t);
    run("DEFINE INDEX " + tb + "_v ON " + tb + " FIELDS v;");
    int id = 0;
    for (int round = 0; round < 2; ++round)
      for (const std::string& v : mixes[t]) run("CREATE " + tb + ":" + std::to_string(++id) + " SET v = " + v + ";");
    for (const std::string cut : {" LIMIT 1", " LIMIT 3", " LIMIT 5 START 2", ""}) {
      const std::string q = "SELECT id, v FROM " + tb + " ORDER BY v" + cut + ";";
      const std::string scan = one("SELECT id, v FROM " + tb + " WITH NOINDEX ORDER BY v" + cut + ";");
      EXPECT_EQ(one(q), scan) << q;
      ds_->set_shortcuts_for_tests(dbs::Shortcuts::all_on().without(dbs::Shortcut::IndexReads));
      EXPECT_EQ(one(q), scan) << q << " (fresh probes)";
      ds_->set_shortcuts_for_tests(dbs::Shortcuts::all_on());
    }
  }
}

// An ordered read under a LIMIT that leaves its first page's last record
// unread, and ends a run of one integer at the next entry's key, gives the
// rows of WITH NOINDEX, and so does one that reads every record (the
// narrower index reads off): runs of equal integers
// cut by the LIMIT and by START, integers beside NONE, NULL, texts and
// arrays, mixed with floats and decimals, few records passing a WHERE,
// descending reads of a declared integer, and records updated, deleted or
// written in the reading transaction between reads.
TEST_F(PlannerOrder, ARunEndedByTheNextKeyGivesTheRowsOfEveryRecordRead) {
  run("DEFINE INDEX i_v ON i FIELDS v; DEFINE FIELD v ON i TYPE int; DEFINE INDEX a_v ON a FIELDS v;"
      "DEFINE INDEX f_v ON f FIELDS v;");
  for (int k = 0; k < 24; ++k) {
    const std::string id = std::to_string((k * 7) % 25);
    run("CREATE i:" + id + " SET v = " + std::to_string(k % 5 == 0 ? k : k / 3) + ", w = " + std::to_string(k % 4) + ";");
  }
  const char* any[] = {"3", "NONE", "1", "'x'", "NULL", "[2, 9]", "2", "1", "[]", "-4", "3", "true", "0"};
  int n = 0;
  for (const char* v : any) {
    ++n;
    run("CREATE a:" + std::to_string(n) + " SET v = " + v + ", w = " + std::to_string(n % 3) + ";");
  }
  const char* mixed[] = {"3", "1.5f", "2", "0.5f", "1", "2dec", "4", "2.5f", "0", "1.5dec", "3"};
  n = 0;
  for (const char* v : mixed) run("CREATE f:" + std::to_string(++n) + " SET v = " + v + ";");
  std::vector<std::string> tails;
  for (const std::string table : {"i", "a", "f"}) {
    for (const std::string order : {" ORDER BY v", " WHERE w = 1 ORDER BY v", " WHERE v > 0 ORDER BY v"}) {
      for (const std::string cut : {" LIMIT 1", " LIMIT 2", " LIMIT 3", " LIMIT 4 START 1", " LIMIT 7", " LIMIT 100"}) {
        tails.push_back(table + "|" + order + cut);
      }
    }
  }
  for (const std::string cut : {" LIMIT 1", " LIMIT 3", " LIMIT 2 START 3"}) tails.push_back("i| ORDER BY v DESC" + cut);
  auto all = [&](const std::string& phase, const std::string& before = "", const std::string& after = "") {
    for (const std::string& t : tails) {
      const std::string table = t.substr(0, t.find('|'));
      const std::string tail = t.substr(t.find('|') + 1);
      const std::string q = before + "SELECT id, v FROM " + table + tail + ";" + after;
      const std::string scan = text(before + "SELECT id, v FROM " + table + " WITH NOINDEX" + tail + ";" + after);
      for (const bool narrow : {true, false}) {
        ds_->set_shortcuts_for_tests(narrow ? dbs::Shortcuts::all_on()
                                            : dbs::Shortcuts::all_on().without(dbs::Shortcut::IndexReads));
        const std::string fast = text(q);
        EXPECT_EQ(fast.find("ERR"), std::string::npos) << phase << ": " << q << "\n" << fast;
        EXPECT_EQ(fast, scan) << phase << ": " << q << (narrow ? "" : " (every record read)");
      }
      ds_->set_shortcuts_for_tests(dbs::Shortcuts::all_on());
    }
  };
  all("as written");
  run("UPDATE i:7 SET v = 1; DELETE i:0; UPDATE a:3 SET v = 3; DELETE a:7;");
  all("updated and deleted");
  all("written in the reading transaction", "BEGIN; UPDATE i:14 SET v = 0; CREATE a:30 SET v = 1; ",
      " UPDATE i:14 SET v = 2; DELETE a:30; COMMIT;");
}

// An integer read straight from an index key value is the value the key
// decoder gives, and takes the bytes it takes; every other value, and every
// damaged or cut one, is left to the decoder. Keys of every kind beside an
// id's bytes, cut at every length and with each byte changed.
TEST(KeyIntegers, ReadAsTheKeyDecoderReadsThem) {
  constexpr int64_t lo = std::numeric_limits<int64_t>::min();
  constexpr int64_t hi = std::numeric_limits<int64_t>::max();
  std::vector<sql::Value> values;
  for (int64_t n : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{255}, int64_t{256}, int64_t{-256}, lo, lo + 1, hi,
                    hi - 1, (int64_t{1} << 53) + 1, int64_t{1} << 63 >> 1}) {
    values.emplace_back(sql::Number(n));
  }
  for (double f : {0.0, -0.0, 1.5, -3.0, 1e300}) values.emplace_back(sql::Number(f));
  values.emplace_back(sql::Number(sql::Number(int64_t{2}).to_decimal()));
  values.emplace_back(sql::Number(sql::Number(int64_t{0}).to_decimal()));
  values.emplace_back();
  values.push_back(sql::Value::null());
  values.emplace_back(true);
  values.push_back(sql::Value::strand("a"));
  values.emplace_back(sql::Array{});
  values.emplace_back(sql::Array{sql::Value(sql::Number(int64_t{7}))});
  const std::string tail = "\x01\x00\x00\x00\x03t\x00";  // what follows in an entry key
  const auto expect_as_decoded = [&](const std::string& bytes, const std::string& what) {
    key::Reader r(bytes);
    auto decoded = key::decode_value(r);
    const auto quick = key_integer(bytes);
    const bool integer = decoded && decoded->is_number() && decoded->as_number().is_int() &&
                         bytes.size() - r.remaining() == kIntegerKeyValue;
    if (!quick) {
      // Only a value of another kind or representation goes to the decoder.
      EXPECT_FALSE(integer) << what;
      return;
    }
    ASSERT_TRUE(integer) << what;
    EXPECT_EQ(*quick, decoded->as_number().as_int()) << what;
  };
  for (const sql::Value& v : values) {
    auto key = key::value_key_bytes(v);
    ASSERT_TRUE(key) << v.to_sql();
    const std::string whole = std::string(key->begin(), key->end()) + tail;
    // An integer's whole key is read, not passed on.
    if (v.is_number() && v.as_number().is_int()) EXPECT_TRUE(key_integer(whole)) << v.to_sql();
    for (size_t n = 0; n <= whole.size(); ++n) {
      expect_as_decoded(whole.substr(0, n), v.to_sql() + " cut " + std::to_string(n));
    }
    for (size_t at = 0; at < key->size(); ++at) {
      for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
        std::string changed = whole;
        changed[at] = static_cast<char>(static_cast<uint8_t>(changed[at]) ^ flip);
        expect_as_decoded(changed, v.to_sql() + " byte " + std::to_string(at));
      }
    }
  }
}

}  // namespace
}  // namespace qlr::engine::idx
