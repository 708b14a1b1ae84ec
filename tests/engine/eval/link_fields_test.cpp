// A field read through a record link, taken from the linked record's stored
// bytes: every statement answers as when the whole linked record is read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dbs/options.h"
#include "engine/dbs/session.h"
#include "engine/eval/plain_record.h"
#include "engine/iam/auth.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/syntax/level.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"
#include "support/backend_datastore.h"
#include "support/statement_results.h"
#include "support/switched_answers.h"

namespace qlr::engine::eval {
namespace {

class LinkFields : public qlr::test::BackendDatastoreTest {
 protected:
  // The field read from the linked record's bytes, or (off) the whole
  // record read as the sub-select reads it.
  void reused_reads(bool on) {
    ds_->set_shortcuts_for_tests(on ? dbs::Shortcuts::all_on()
                                    : dbs::Shortcuts::all_on().without(dbs::Shortcut::ReusedReads));
  }

  std::string run(const std::string& text, const dbs::Session& session) {
    return qlr::test::statement_results_text(*ds_, text, session);
  }

  void seed() {
    const std::string seeded = run(
        // Plain records of every kind a field holds, absent and NULL fields
        // included, and records only the sub-select reads as they are: a
        // future, an edge marker, a computed id, nesting past the read's depth.
        "CREATE n:1 SET flag = true, name = 'a', nul = NULL, i = -7, f = 2.5, d = 3dec, t = 1d, "
        "o = { a: { b: 1 }, l: [n:2, 'x'] }, arr = [1, [2, NONE]], link = n:2, text = string::repeat('z', 3000);"
        "CREATE n:2 SET name = 'b', flag = false;"
        "CREATE n:⟨k⟩ SET name = 'k', flag = true, u = u'0192c5b4-7d2a-7000-8000-000000000000';"
        "CREATE n:3 SET name = 'fut', flag = <future> { name = 'fut' };"
        "CREATE n:4 SET name = 'edge', flag = true, __ = true;"
        "CREATE n:5 SET name = 'deep', flag = true, o = " + std::string(40, '[') + "1" + std::string(40, ']') + ";"
        "CREATE n:[1, 2] SET name = 'arr', flag = true;"
        "CREATE n:6 SET name = 'ref', r = n:[1, 2], g = (1, 2);"
        "CREATE gate:1 SET open = false; CREATE n:7 SET name = 'gated', flag = <future> { gate:1.open OR $open };"
        // A table whose rows a record user sees only in part, and a field so.
        "DEFINE TABLE p SCHEMALESS PERMISSIONS FOR select WHERE v < 5;"
        "CREATE p:1 SET v = 1, name = 'p1'; CREATE p:2 SET v = 9, name = 'p2';"
        "DEFINE TABLE q SCHEMALESS PERMISSIONS FULL;"
        "DEFINE FIELD secret ON q PERMISSIONS FOR select WHERE v < 5;"
        "CREATE q:1 SET v = 1, secret = 's1'; CREATE q:2 SET v = 9, secret = 's2';"
        "DEFINE TABLE e SCHEMALESS PERMISSIONS FULL;"
        "DEFINE INDEX e_knn ON e FIELDS vec HNSW DIMENSION 2 DIST EUCLIDEAN TYPE F32;"
        "CREATE e:1 SET target = n:1, vec = [0, 0];"
        "CREATE e:2 SET target = n:404, vec = [1, 0];"
        "CREATE e:3 SET target = [n:1, n:2, n:404, 'x', NONE], vec = [0, 1];"
        "CREATE e:4 SET target = n:3, vec = [1, 1];"
        "CREATE e:5 SET target = 's', vec = [2, 0];"
        "CREATE e:6 SET target = n:4, vec = [0, 2];"
        "CREATE e:7 SET target = n:5, vec = [2, 2];"
        "CREATE e:8 SET target = n:[1, 2], vec = [3, 0];"
        "CREATE e:9 SET target = p:1, vec = [0, 3];"
        "CREATE e:10 SET target = p:2, vec = [3, 3];"
        "CREATE e:11 SET target = q:1, vec = [4, 0];"
        "CREATE e:12 SET target = q:2, vec = [0, 4];"
        "CREATE e:13 SET target = n:⟨k⟩, vec = [4, 4];"
        "CREATE e:14 SET target = n:6, vec = [5, 0];"
        "CREATE e:15 SET vec = [0, 5];"
        "CREATE e:16 SET target = n:7, vec = [5, 5];",
        owner_);
    ASSERT_EQ(seeded.find("ERR"), std::string::npos) << seeded;
  }
};

const std::vector<std::string> kStatements = {
    "SELECT id, target.flag, target.name, target.nul, target.missing, target.id FROM e ORDER BY id;",
    "SELECT id, target.i, target.f, target.d, target.t, target.u, target.text FROM e ORDER BY id;",
    "SELECT id, target.o, target.arr, target.link, target.r, target.g, target.__ FROM e ORDER BY id;",
    // Deeper paths and other steps after the link.
    "SELECT id, target.o.a.b, target.o.l.name, target.link.name, target.*, target[0] FROM e ORDER BY id;",
    "SELECT id, target?.name, target.flag AS x.y, target.text.len() FROM e WHERE target.text ORDER BY id;",
    "SELECT id FROM e WHERE target.flag = true ORDER BY id;",
    "SELECT id FROM e WHERE target.flag = false OR target.name = 'fut' ORDER BY id;",
    "SELECT VALUE target.name FROM e:3;",
    "SELECT id, target.v, target.name, target.secret FROM e WHERE target.v < 5 ORDER BY id;",
    "RETURN [n:1.flag, n:404.flag, n:1.o, n:3.flag, n:4.name, n:5.name, n:⟨k⟩.name, n:[1, 2].name];",
    "RETURN [p:1.name, p:2.name, q:1.secret, q:2.secret, [p:1, p:2, q:2].name];",
    "LET $l = n:1; RETURN [$l.name, $l.flag, $l];",
    // The candidate check of a vector search follows the link too.
    "SELECT id, target.name FROM e WHERE target.flag = true AND vec <|3,40|> [0, 0];",
    "SELECT id FROM e WHERE target.flag = false AND vec <|10,40|> [0, 0];",
    "SELECT id, target.secret FROM e WHERE target.v < 5 AND vec <|10,40|> [0, 0];",
    // Searches whose linked record computes its field from a record or a parameter.
    "SELECT id FROM e WHERE target.flag = true AND vec <|20,40|> [0, 0]; UPDATE gate:1 SET open = true;"
    "SELECT id FROM e WHERE target.flag = true AND vec <|20,40|> [0, 0]; UPDATE gate:1 SET open = false;"
    "SELECT id FROM e WHERE target.flag = true AND vec <|20,40|> [0, 0];",
    "LET $open = false; SELECT id FROM e WHERE target.flag = true AND vec <|20,40|> [0, 0];"
    "LET $open = true; SELECT id FROM e WHERE target.flag = true AND vec <|20,40|> [0, 0];",
    // The transaction's own writes are read; each puts back what it changed.
    "BEGIN; UPDATE n:1 SET flag = false, name = 'a2'; DELETE n:2; UPDATE n:3 SET flag = true;"
    "UPDATE p:2 SET v = 2; CREATE n:404 SET flag = true;"
    "SELECT id, target.flag, target.name, target.v FROM e ORDER BY id;"
    "SELECT id FROM e WHERE target.flag = true AND vec <|10,40|> [0, 0];"
    "UPDATE n:1 SET flag = true, name = 'a'; CREATE n:2 SET name = 'b', flag = false;"
    "UPDATE n:3 SET flag = <future> { name = 'fut' }; UPDATE p:2 SET v = 9; DELETE n:404; COMMIT;",
    "BEGIN; UPDATE n:1 SET name = NONE, o = { a: 'new' }; RETURN [n:1.name, n:1.o, n:1.flag];"
    "UPDATE n:1 SET name = 'a', o = { a: { b: 1 }, l: [n:2, 'x'] }; COMMIT;",
};

TEST_P(LinkFields, FieldsThroughLinksAnswerAsTheWholeRecord) {
  seed();
  // A record user, to whom the tables' and fields' permissions apply.
  dbs::Session record_user = owner_;
  record_user.au =
      std::make_shared<const iam::Auth>(iam::Actor::make("u:1", {}, sql::Level::record("test", "test", "u:1")));
  // Rows chosen by a linked field, worked out by hand from the seed: the
  // record user reads no n record, so no link reaches a field of one.
  struct Chosen {
    const char* statement;
    const char* owner;
    const char* record_user;
  };
  const Chosen chosen[] = {
      {"SELECT id FROM e WHERE target.flag = true ORDER BY id;",
       "RETURN [{ id: e:1 }, { id: e:4 }, { id: e:6 }, { id: e:7 }, { id: e:8 }, { id: e:13 }];", "RETURN [];"},
      {"SELECT id FROM e WHERE target.flag = false OR target.name = 'fut' ORDER BY id;", "RETURN [{ id: e:4 }];",
       "RETURN [];"},
      {"SELECT VALUE target.name FROM e:3;", "RETURN [['a', 'b', NONE, NONE, NONE]];",
       "RETURN [[NONE, NONE, NONE, NONE, NONE]];"},
      {"SELECT id, target.name FROM e WHERE target.flag = true AND vec <|3,40|> [0, 0];",
       "RETURN [{ id: e:1, target: { name: 'a' } }, { id: e:4, target: { name: 'fut' } },"
       " { id: e:6, target: { name: 'edge' } }];",
       "RETURN [];"},
      {"SELECT id FROM e WHERE target.flag = false AND vec <|10,40|> [0, 0];", "RETURN [];", "RETURN [];"},
  };
  for (const bool on : {true, false}) {
    reused_reads(on);
    for (const Chosen& c : chosen) {
      EXPECT_EQ(run(c.statement, owner_), run(c.owner, owner_)) << c.statement << " on " << on;
      EXPECT_EQ(run(c.statement, record_user), run(c.record_user, owner_)) << c.statement << " on " << on;
    }
  }
  for (const dbs::Session* session : {&owner_, static_cast<const dbs::Session*>(&record_user)}) {
    for (const std::string& s : kStatements) {
      const auto [fast, plain] =
          qlr::test::answers_on_and_off([&](bool on) { reused_reads(on); }, [&] { return run(s, *session); });
      EXPECT_EQ(fast, plain) << s;
      EXPECT_EQ(fast.find("ERR"), std::string::npos) << s << "\n" << fast;
    }
  }
  // The linked records' fields themselves, both ways.
  for (const bool on : {true, false}) {
    reused_reads(on);
    EXPECT_EQ(run("RETURN [n:1.flag, n:404.flag, n:1.nul, n:1.missing, n:2.name, n:3.name];", owner_),
              run("RETURN [true, NONE, NULL, NONE, 'b', 'fut'];", owner_));
    EXPECT_EQ(run("RETURN [p:1.name, p:2.name, q:2.secret];", record_user), run("RETURN ['p1', NONE, NONE];", owner_));
  }
  reused_reads(true);
}

// Whether a record is plain, answered from what a field read of it found,
// is what reading the whole record answers: for every kind of record,
// missing ones too, for a session under permissions, and at depths about
// the one-get read's limit; a record the read did not reach is read.
TEST_P(LinkFields, NotedRecordsAnswerAsReadAgain) {
  seed();
  dbs::Session record_user = owner_;
  record_user.au =
      std::make_shared<const iam::Auth>(iam::Actor::make("u:1", {}, sql::Level::record("test", "test", "u:1")));
  const std::vector<sql::Thing> things = {
      {"n", sql::Id(int64_t{1})}, {"n", sql::Id(int64_t{2})},        {"n", sql::Id(int64_t{404})},
      {"n", sql::Id::string("k")}, {"n", sql::Id(int64_t{3})},        {"n", sql::Id(int64_t{4})},
      {"n", sql::Id(int64_t{5})}, {"n", sql::Id(sql::Array{sql::Value(int64_t{1}), sql::Value(int64_t{2})})},
      {"n", sql::Id(int64_t{6})}, {"n", sql::Id(int64_t{7})},        {"p", sql::Id(int64_t{1})},
      {"p", sql::Id(int64_t{2})}, {"q", sql::Id(int64_t{2})},        {"nowhere", sql::Id(int64_t{1})},
  };
  for (const dbs::Session* session : {&owner_, static_cast<const dbs::Session*>(&record_user)}) {
    const dbs::Options base = ds_->session_options(*session);
    // The field read may run deeper or shallower than the question (n:5
    // nests 41 levels: plain at the second depth, not at the third).
    const std::vector<uint32_t> depths = {base.depth, kPlainRecordDepthCost + 43, kPlainRecordDepthCost + 41,
                                          kPlainRecordDepthCost + 2};
    for (const uint32_t read_at : depths) {
      for (const uint32_t asked_at : depths) {
        dbs::Options read_opt = base;
        read_opt.depth = read_at;
        dbs::Options opt = base;
        opt.depth = asked_at;
        auto tx = ds_->transaction(kvs::TransactionMode::Read, kvs::LockMode::Optimistic);
        ASSERT_TRUE(tx);
        for (size_t i = 0; i < things.size(); ++i) {
          const sql::Thing& t = things[i];
          const PlainRecordNotes notes;
          ASSERT_TRUE(read_plain_field(**tx, t, "name", read_opt));
          // The next record was not read in this span: it is read now.
          const sql::Thing& unread = things[(i + 1) % things.size()];
          for (const sql::Thing* asked : {&t, &unread}) {
            auto noted = is_plain_record(**tx, *asked, opt, &notes);
            auto again = is_plain_record(**tx, *asked, opt);
            auto whole = read_plain_record(**tx, *asked, opt);
            ASSERT_TRUE(noted && again && whole);
            EXPECT_EQ(*again, whole->has_value()) << "record " << i;
            EXPECT_EQ(*noted, whole->has_value()) << "record " << i << (asked == &t ? "" : " and the next") << " read at depth "
                                      << read_at << ", asked at " << asked_at;
          }
        }
        // Without reused reads the field is left to the sub-select, and the
        // check reads the whole record.
        (*tx)->set_shortcuts(dbs::Shortcuts::all_on().without(dbs::Shortcut::ReusedReads));
        for (const sql::Thing& t : things) {
          auto field = read_plain_field(**tx, t, "name", read_opt);
          ASSERT_TRUE(field);
          EXPECT_FALSE(field->has_value()) << t.to_sql();
          auto plain = is_plain_record(**tx, t, opt);
          auto whole = read_plain_record(**tx, t, opt);
          ASSERT_TRUE(plain && whole);
          EXPECT_EQ(*plain, whole->has_value()) << t.to_sql();
        }
        (void)(*tx)->cancel();
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, LinkFields, ::testing::Values("veldrinkv://", "rocksdb://"),
                         [](const auto& info) { return info.param == "rocksdb://" ? "rocksdb" : "veldrinkv"; });

}  // namespace
}  // namespace qlr::engine::eval
