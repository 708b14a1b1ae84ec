// Rows that are retried as updates or ignored leave nothing of their first
// attempt behind. Every case runs on a twin pair of datastores copied from
// one set-up: the statement under test on one, what its successful part
// alone amounts to on the other, and then every key and value of the
// namespace must agree, on both backends. The table carries every index
// kind, a reference field with a cascading target and a field whose value
// runs an UPSERT of its own (a savepoint inside the row's savepoint).
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/cnf/capabilities.h"
#include "engine/dbs/session.h"
#include "engine/exe/query.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/value/value.h"
#include "support/temp_dir.h"

namespace qlr::engine::doc {
namespace {

constexpr std::string_view kSetup = R"(
DEFINE ANALYZER simple TOKENIZERS blank,class FILTERS lowercase;
DEFINE FIELD body ON t DEFAULT 'attempted words';
DEFINE FIELD v ON t DEFAULT [5, 5];
DEFINE FIELD w ON t DEFAULT [5, 5];
DEFINE FIELD tag ON t DEFAULT 'attempted';
DEFINE FIELD r ON t TYPE option<record<target>> DEFAULT target:2 REFERENCE ON DELETE CASCADE;
DEFINE FIELD hits ON t VALUE (UPSERT ONLY counter:1 SET n += 1 RETURN VALUE n);
DEFINE INDEX a_plain ON t FIELDS tag;
DEFINE INDEX b_count ON t COUNT;
DEFINE INDEX c_search ON t FIELDS body SEARCH ANALYZER simple BM25 HIGHLIGHTS;
DEFINE INDEX d_hnsw ON t FIELDS v HNSW DIMENSION 2 DIST EUCLIDEAN TYPE F64;
DEFINE INDEX e_mtree ON t FIELDS w MTREE DIMENSION 2 DIST EUCLIDEAN TYPE F64;
DEFINE INDEX z_unique ON t FIELDS code UNIQUE;
CREATE target:1, target:2, target:3;
CREATE t:1 CONTENT { body: 'apple banana', v: [0, 0], w: [0, 0], tag: 'one', code: 'c1', r: target:1 };
CREATE t:2 CONTENT { body: 'cherry', v: [9, 9], w: [9, 9], tag: 'two', code: 'c2', r: target:3 };
RELATE target:1->t:5->target:3 CONTENT { body: 'edge words', v: [1, 1], w: [1, 1], tag: 'edge', code: 'c5', r: target:1 };
)";

// The row every attempt tries: a vector, words, a tag, a code and a
// reference that no stored record holds.
constexpr std::string_view kRow = "body: 'durian elder', v: [7, 7], w: [7, 7], tag: 'new', code: 'c9', r: target:2";

struct Case {
  std::string name;
  std::string statement;  // retries or ignores a row
  std::string twin;       // what it amounts to; empty: nothing
};

std::vector<Case> cases() {
  const std::string row(kRow);
  return {
      {"insert_update", "INSERT INTO t { id: 1, " + row + " } ON DUPLICATE KEY UPDATE seen = 1;",
       "UPDATE t:1 SET seen = 1;"},
      {"insert_ignore", "INSERT IGNORE INTO t { id: 1, " + row + " };", ""},
      {"insert_ignore_unique", "INSERT IGNORE INTO t { id: 7, " + row + ", code: 'c2' };", ""},
      // No id: the generated record collides with t:2 on the unique index
      // and is retried as an update of t:2; the defaults of the attempt
      // wrote words, vectors and a reference first.
      {"upsert", "UPSERT t SET code = 'c2', seen = 1;", "UPDATE t:2 SET code = 'c2', seen = 1;"},
      {"relate_existing_edge", "RELATE target:1->t:5->target:3 SET seen = 1;", "UPDATE t:5 SET seen = 1;"},
      {"insert_relation_update",
       "INSERT RELATION INTO t { id: 5, in: target:1, out: target:3, " + row + " } ON DUPLICATE KEY UPDATE seen = 1;",
       "UPDATE t:5 SET seen = 1;"},
      // An edge that exists is skipped before anything is written.
      {"insert_relation_ignore",
       "INSERT RELATION IGNORE INTO t { id: 5, in: target:1, out: target:3, " + row + " };", ""},
      {"insert_relation_ignore_unique",
       "INSERT RELATION IGNORE INTO t { id: 8, in: target:1, out: target:3, " + row + ", code: 'c2' };", ""},
      // Inside one block the other statements' writes stay, full-text
      // changes still held in memory when the savepoint opens included.
      {"block", "BEGIN; UPDATE t:2 SET body = 'fresh words', seen = 2; INSERT IGNORE INTO t { id: 1, " + row +
                    " }; UPDATE t:1 SET seen = 3; COMMIT;",
       "BEGIN; UPDATE t:2 SET body = 'fresh words', seen = 2; UPDATE t:1 SET seen = 3; COMMIT;"},
  };
}

using KeyVals = std::vector<kvs::KeyVal>;

std::string printable(const kvs::Key& k) {
  std::string out;
  for (uint8_t c : k) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      static const char* hex = "0123456789abcdef";
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

class RollbackTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override { exe::install_seams(); }

  std::string url(const std::filesystem::path& dir) const { return GetParam() + dir.string(); }

  kvs::KvDatastore open(const std::filesystem::path& dir) const {
    auto ds = kvs::KvDatastore::open(url(dir));
    if (!ds) throw std::runtime_error(ds.error().message());
    cnf::Capabilities caps = ds->get_capabilities();
    caps.allow_experimental = cnf::Targets<cnf::ExperimentalTarget>::some({cnf::ExperimentalTarget::RecordReferences});
    return std::move(*ds).with_capability_set(std::move(caps));
  }

  static dbs::Session session() { return dbs::Session::owner().with_ns("test").with_db("test"); }

  // Every response's error, so that a case that fails says why.
  static std::string run(const kvs::KvDatastore& ds, std::string_view text) {
    auto rs = exe::execute(ds, text, session(), std::nullopt);
    if (!rs) return "ERR " + rs.error().message();
    std::string errors;
    for (const auto& r : *rs) {
      if (!r.result) errors += r.result.error().message() + "\n";
    }
    return errors;
  }

  static KeyVals namespace_keys(const kvs::KvDatastore& ds) {
    auto tx = ds.transaction(kvs::TransactionMode::Read, kvs::LockMode::Optimistic);
    EXPECT_TRUE(tx) << tx.error().message();
    if (!tx) return {};
    const std::string prefix = std::string("/*test") + '\0';
    kvs::Key start(prefix.begin(), prefix.end());
    kvs::Key end = start;
    end.back() = 0x01;
    auto all = (*tx)->getr({start, end});
    EXPECT_TRUE(all) << all.error().message();
    (void)(*tx)->cancel();
    return all ? std::move(*all) : KeyVals{};
  }

  static void expect_same(const KeyVals& got, const KeyVals& want, const std::string& name) {
    size_t i = 0, j = 0;
    int reported = 0;
    while ((i < got.size() || j < want.size()) && reported < 10) {
      if (j == want.size() || (i < got.size() && got[i].first < want[j].first)) {
        ADD_FAILURE() << name << ": left behind " << printable(got[i++].first);
        ++reported;
      } else if (i == got.size() || want[j].first < got[i].first) {
        ADD_FAILURE() << name << ": missing " << printable(want[j++].first);
        ++reported;
      } else {
        if (got[i].second != want[j].second) {
          ADD_FAILURE() << name << ": other value under " << printable(got[i].first);
          ++reported;
        }
        ++i;
        ++j;
      }
    }
  }

  qlr::test::TempDir dir_;
};

TEST_P(RollbackTest, RetriedAndIgnoredRowsLeaveOnlyWhatTheirOutcomeWrites) {
  const auto base = dir_ / "base";
  {
    kvs::KvDatastore ds = open(base);
    ASSERT_EQ(run(ds, kSetup), "");
    (void)ds.shutdown();  // closed for the copies when it goes
  }
  for (const Case& c : cases()) {
    const auto left = dir_ / (c.name + "_a");
    const auto right = dir_ / (c.name + "_b");
    std::filesystem::copy(base, left, std::filesystem::copy_options::recursive);
    std::filesystem::copy(base, right, std::filesystem::copy_options::recursive);
    kvs::KvDatastore a = open(left);
    kvs::KvDatastore b = open(right);
    EXPECT_EQ(run(a, c.statement), "") << c.name;
    if (!c.twin.empty()) EXPECT_EQ(run(b, c.twin), "") << c.name;
    expect_same(namespace_keys(a), namespace_keys(b), c.name);
    (void)a.shutdown();
    (void)b.shutdown();
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, RollbackTest, ::testing::Values("veldrinkv://", "rocksdb://"),
                         [](const auto& info) { return info.param == "rocksdb://" ? "rocksdb" : "veldrinkv"; });

}  // namespace
}  // namespace qlr::engine::doc
