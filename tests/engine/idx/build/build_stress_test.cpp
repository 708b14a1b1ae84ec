// Writers of every kind, each on a table of its own, run beside builds of
// every index kind begun again and again on their tables: no write is
// refused, and every index, once its build is over,
// holds what a build on the idle table holds and answers as the table scan
// does; full-text totals, term frequencies and vector elements count every
// record once. Once a first generation of an index has begun, it is also
// rebuilt and redefined (in place or in the background) while the writes
// run. QLR_BUILD_STRESS_SECONDS sets how long the writes run on each store
// (default 4); QLR_BUILD_STRESS_KIND (ia, iu, ic, ift or ih) has every
// build, rebuild and redefinition be of that one kind, many times over on
// each table, and QLR_BUILD_STRESS_SEED draws another sequence of them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "build_fixture.h"
#include "engine/idx/build/build_task.h"
#include "engine/idx/ft/stores.h"
#include "engine/key/index_keys.h"
#include "engine/sql/stored/stored_codec.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/value/thing.h"
#include "support/replace_all.h"

namespace qlr::engine::idx::build::test {
namespace {

constexpr int kWriters = 4;
constexpr int kIdsPerWriter = 60;
const char* const kWords[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"};

struct IndexKind {
  const char* name;
  const char* define;  // after "DEFINE INDEX <name> ON <table> "
};
const IndexKind kIndexes[] = {
    {"ia", "FIELDS a"},
    {"iu", "FIELDS u UNIQUE"},
    {"ic", "COUNT"},
    {"ift", "FIELDS body SEARCH ANALYZER simple BM25"},
    {"ih", "FIELDS v HNSW DIMENSION 3 DIST EUCLIDEAN TYPE F64"},
};

std::chrono::milliseconds write_time() {
  const char* s = std::getenv("QLR_BUILD_STRESS_SECONDS");
  const double secs = s ? std::atof(s) : 4.0;
  return std::chrono::milliseconds(static_cast<long long>((secs > 0 ? secs : 4.0) * 1000));
}

bool refused(const std::string& out) { return out.rfind("ERR", 0) == 0; }

// The kinds the builder draws from: all, or the one QLR_BUILD_STRESS_KIND names.
std::vector<const IndexKind*> drawn_kinds() {
  const char* only = std::getenv("QLR_BUILD_STRESS_KIND");
  std::vector<const IndexKind*> out;
  for (const auto& k : kIndexes)
    if (!only || std::string_view(only) == k.name) out.push_back(&k);
  return out;
}

unsigned builder_seed() {
  const char* s = std::getenv("QLR_BUILD_STRESS_SEED");
  return s ? static_cast<unsigned>(std::strtoul(s, nullptr, 10)) : 7u;
}

// One writer's records, t<w>:w<w>_<k> on its own table, with a unique value
// no other record ever holds.
class Writer {
 public:
  Writer(int w, unsigned seed) : w_(w), rng_(seed), exists_(kIdsPerWriter, true) {}

  std::string table() const { return "t" + std::to_string(w_); }
  std::string id(int k) const { return table() + ":w" + std::to_string(w_) + "_" + std::to_string(k); }
  // The fields of a fresh state of record k.
  std::string fields(int k) {
    const int a = pick(5);
    std::string body = kWords[pick(6)];
    for (int i = pick(3); i > 0; --i) body += std::string(" ") + kWords[pick(6)];
    std::uniform_real_distribution<double> d(-10, 10);
    char v[96];
    std::snprintf(v, sizeof v, "[%.6f, %.6f, %.6f]", d(rng_), d(rng_), d(rng_));
    return "a = " + std::to_string(a) + ", u = 'w" + std::to_string(w_) + "_" + std::to_string(k) + "_" +
           std::to_string(++gen_) + "', body = '" + body + "', v = " + v;
  }
  std::string object(int k) {
    std::string f = fields(k);
    // a = 1, u = 'x', ... -> a: 1, u: 'x', ...
    f = qlr::test::replace_all(std::move(f), " = ", ": ");
    return "{ id: " + id(k) + ", " + f + " }";
  }
  // A write of record k that the model says can succeed.
  std::string write(int k) {
    if (exists_[k]) {
      switch (pick(3)) {
        case 0: exists_[k] = true; return "UPDATE " + id(k) + " SET " + fields(k) + " RETURN NONE";
        case 1: exists_[k] = true; return "UPSERT " + id(k) + " SET " + fields(k) + " RETURN NONE";
        default: exists_[k] = false; return "DELETE " + id(k);
      }
    }
    exists_[k] = true;
    switch (pick(4)) {
      case 0: return "CREATE " + id(k) + " SET " + fields(k) + " RETURN NONE";
      case 1: return "INSERT INTO " + table() + " " + object(k) + " RETURN NONE";
      case 2: return "UPSERT " + id(k) + " SET " + fields(k) + " RETURN NONE";
      default: {
        const int from = pick(kIdsPerWriter);
        const int to = pick(kIdsPerWriter);
        return "RELATE " + id(from) + "->" + id(k) + "->" + id(to) + " SET " + fields(k) + " RETURN NONE";
      }
    }
  }
  // A single statement or a block of two to four, on distinct records.
  std::string next() {
    const int n = pick(2) == 0 ? 1 : 2 + pick(3);
    std::set<int> ks;
    while (static_cast<int>(ks.size()) < n) ks.insert(pick(kIdsPerWriter));
    std::string text = n > 1 ? "BEGIN; " : "";
    for (int k : ks) text += write(k) + "; ";
    return n > 1 ? text + "COMMIT;" : text;
  }
  // What the store holds, after a refused write.
  void resync(BuildTest& t) {
    for (int k = 0; k < kIdsPerWriter; ++k) exists_[k] = t.one("SELECT VALUE id FROM ONLY " + id(k)) != "NONE";
  }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

 private:
  int w_;
  std::mt19937 rng_;
  std::vector<bool> exists_;
  uint64_t gen_ = 0;
};

class BuildStress : public BuildTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    exe::install_seams();
    open(GetParam());
  }

  // Keys under an index's prefix that a build on the idle table also holds
  // (a build's markers aside).
  std::map<kvs::Key, kvs::Val> entries(std::string_view tb, std::string_view ix) {
    auto keys = index_keys(tb, ix);
    const kvs::Key marker{'!', 'd', 'f'};
    std::erase_if(keys, [&](const auto& kv) { return kv.first.empty() || kv.first == marker; });
    return keys;
  }

  // The keys one side holds and the other not, printable.
  static std::string differing(const std::map<kvs::Key, kvs::Val>& built, const std::map<kvs::Key, kvs::Val>& fresh) {
    auto show = [](const kvs::Key& k) {
      std::string s;
      for (uint8_t c : k) {
        char b[8];
        std::snprintf(b, sizeof b, c >= 0x20 && c < 0x7f ? "%c" : "\\x%02x", c);
        s += b;
      }
      return s;
    };
    std::string out;
    for (const auto& [k, v] : built)
      if (!fresh.contains(k)) out += "\n  only built: " + show(k);
    for (const auto& [k, v] : fresh)
      if (!built.contains(k)) out += "\n  only fresh: " + show(k);
    return out;
  }

  // How many keys under the index's prefix begin with `tag`.
  size_t keys_tagged(std::string_view tb, std::string_view ix, std::string_view tag) {
    size_t n = 0;
    for (const auto& [k, v] : index_keys(tb, ix))
      n += k.size() >= tag.size() && std::equal(tag.begin(), tag.end(), k.begin());
    return n;
  }
  // The document frequency of every term of a full-text index, in order.
  std::vector<size_t> term_frequencies(std::string_view tb, std::string_view ix) {
    std::vector<size_t> out;
    for (const auto& [k, v] : index_keys(tb, ix))
      if (k.size() > 3 && k[0] == '!' && k[1] == 'b' && k[2] == 'c') out.push_back(ft::decode_id_set(v).value().size());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The documents of a full-text index's term sets that no record of the
  // table holds under that id, each with the record its "!bi" key names
  // (or none) and whether "!bk" keeps its terms: what a count off by a
  // few documents left behind.
  std::string stray_documents(const std::string& tb, const std::string& ix) {
    auto keys = index_keys(tb, ix);
    auto id_of = [](const kvs::Key& k) {
      uint64_t d = 0;
      for (size_t i = k.size() - 8; i < k.size(); ++i) d = (d << 8) | k[i];
      return d;
    };
    auto tagged = [](const kvs::Key& k, const char* tag) {
      return k.size() == 11 && k[0] == tag[0] && k[1] == tag[1] && k[2] == tag[2];
    };
    std::set<uint64_t> docs, terms_kept;
    std::map<uint64_t, kvs::Val> named;
    for (const auto& [k, v] : keys) {
      if (tagged(k, "!bc")) {
        const auto ids = ft::decode_id_set(v).value();
        docs.insert(ids.begin(), ids.end());
      }
      if (tagged(k, "!bi")) named.emplace(id_of(k), v);
      if (tagged(k, "!bk")) terms_kept.insert(id_of(k));
    }
    std::map<std::string, std::vector<uint64_t>> by_record;
    for (const auto& [d, v] : named) {
      auto rid = sql::decode_stored_record<sql::Thing>(v);
      by_record[rid ? rid->to_sql() : "?"].push_back(d);
    }
    std::string out;
    for (uint64_t d : docs) {
      std::string record = "none";
      if (auto it = named.find(d); it != named.end()) {
        auto rid = sql::decode_stored_record<sql::Thing>(it->second);
        record = rid ? rid->to_sql() : "?";
      }
      const bool live = record != "none" && record != "?" &&
                        one("SELECT VALUE id FROM ONLY " + record + " WITH NOINDEX") != "NONE";
      const bool shared = record != "none" && by_record[record].size() > 1;
      if (live && !shared) continue;
      out += "\n  doc " + std::to_string(d) + ": record " + record + (live ? " (live" : " (gone") +
             (shared ? ", named by " + std::to_string(by_record[record].size()) + " docs)" : ")") +
             (terms_kept.contains(d) ? ", terms kept" : "");
    }
    return out;
  }
  // The full-text totals (documents, their length) and each term's
  // document frequency count every record once: as the bodies the table
  // holds count them, and as a twin built on the idle table does.
  void expect_search_state_counted_once(const std::string& tb, const std::string& ix, const std::string& twin) {
    std::map<std::string, size_t> df;
    uint64_t docs = 0, length = 0;
    const std::string bodies = one("SELECT VALUE body FROM " + tb + " WITH NOINDEX");
    for (size_t at = bodies.find('\''); at != std::string::npos; at = bodies.find('\'', at + 1)) {
      const size_t end = bodies.find('\'', at + 1);
      std::set<std::string> words;
      std::string body = bodies.substr(at + 1, end - at - 1);
      for (size_t w = 0; w < body.size();) {
        const size_t space = std::min(body.find(' ', w), body.size());
        words.insert(body.substr(w, space - w));
        ++length;
        w = space + 1;
      }
      for (const auto& w : words) ++df[w];
      ++docs;
      at = end;
    }
    std::vector<size_t> expected;
    for (const auto& [w, n] : df) expected.push_back(n);
    std::sort(expected.begin(), expected.end());
    const ft::FtTotals built = ft_totals(tb, ix);
    const ft::FtTotals fresh = ft_totals(tb, twin);
    EXPECT_EQ(built.doc_count, docs) << stray_documents(tb, ix);
    EXPECT_TRUE(built.total_length == length) << static_cast<uint64_t>(built.total_length) << " against " << length;
    EXPECT_EQ(built.doc_count, fresh.doc_count);
    EXPECT_TRUE(built.total_length == fresh.total_length);
    EXPECT_EQ(term_frequencies(tb, ix), expected);
    EXPECT_EQ(term_frequencies(tb, twin), expected);
  }

  void expect_whole(const std::string& tb, const IndexKind& ix) {
    SCOPED_TRACE(tb + "." + ix.name);
    ASSERT_EQ(await_status(ix.name, tb, {"'ready'", "'error'"}), "'ready'") << info(ix.name, tb);
    const std::string name = ix.name;
    // An index defined in place is ready once its DEFINE has committed,
    // and its queue drains behind it: its keys are read once no queued
    // change is left.
    EXPECT_TRUE(drained(tb, name, std::chrono::seconds(60))) << keys_tagged(tb, name, "!ib") << " queued changes and "
                                   << keys_tagged(tb, name, "!ip") << " pointers left" << info(name, tb);
    const std::string kind = name.substr(0, name.find('_'));
    const std::string twin = "twin_" + name;
    ASSERT_EQ(one("DEFINE INDEX " + twin + " ON " + tb + " " + ix.define), "NONE");
    const std::string from = " FROM " + tb + " WITH ";
    if (kind == "ia" || kind == "iu") {
      // Entry keys name the values and records only: equal to the twin's.
      auto built = entries(tb, name);
      auto fresh = entries(tb, twin);
      EXPECT_TRUE(built == fresh) << built.size() << " keys against " << fresh.size() << differing(built, fresh);
    }
    if (kind == "ia") {
      for (int a = 0; a < 5; ++a) {
        const std::string where = " WHERE a = " + std::to_string(a) + " ORDER BY id";
        EXPECT_EQ(one("SELECT VALUE id" + from + "INDEX " + name + where), one("SELECT VALUE id" + from + "NOINDEX" + where));
      }
    } else if (kind == "iu") {
      EXPECT_EQ(one("SELECT VALUE u" + from + "INDEX " + name + " WHERE u != NONE ORDER BY u"),
                one("SELECT VALUE u" + from + "NOINDEX WHERE u != NONE ORDER BY u"));
    } else if (kind == "ic") {
      EXPECT_EQ(count_total(tb, name), count_total(tb, twin));
      EXPECT_EQ("[{ count: " + std::to_string(count_total(tb, name)) + " }]",
                one("SELECT count()" + from + "NOINDEX GROUP ALL"));
    } else if (kind == "ift") {
      for (const char* w : kWords) {
        EXPECT_EQ(one("SELECT VALUE id" + from + "INDEX " + name + " WHERE body @@ '" + w + "' ORDER BY id"),
                  one("SELECT VALUE id" + from + "NOINDEX WHERE '" + w + "' INSIDE string::split(body, ' ') ORDER BY id"))
            << w;
      }
      // Scores read the index's totals: equal to the twin's.
      const std::string q = " WHERE body @1@ 'alpha bravo' ORDER BY id";
      EXPECT_EQ(one("SELECT id, search::score(1) AS s" + from + "INDEX " + name + q),
                one("SELECT id, search::score(1) AS s" + from + "INDEX " + twin + q));
      expect_search_state_counted_once(tb, name, twin);
    } else if (kind == "ih") {
      // One element (and one record entry) per row with a vector, as the
      // twin holds: a change applied twice would leave an element more.
      const std::string rows = one("SELECT count() FROM " + tb + " WITH NOINDEX WHERE v != NONE GROUP ALL");
      for (const char* tag : {"!he", "!hi"}) {
        EXPECT_EQ("[{ count: " + std::to_string(keys_tagged(tb, name, tag)) + " }]", rows) << tag;
        EXPECT_EQ(keys_tagged(tb, name, tag), keys_tagged(tb, twin, tag)) << tag;
      }
      for (std::string q : {"[0.0, 0.0, 0.0]", "[5.0, -5.0, 2.5]", "[-9.0, 9.0, -9.0]"}) {
        const std::string d = "SELECT VALUE id FROM (SELECT id, vector::distance::euclidean(v, " + q + ") AS d";
        EXPECT_EQ(one(d + from + "INDEX " + name + " WHERE v <|5,400|> " + q + " ORDER BY d)"),
                  one(d + from + "NOINDEX ORDER BY d LIMIT 5)"))
            << q;
      }
    }
    run("REMOVE INDEX " + twin + " ON " + tb);
  }
};

TEST_P(BuildStress, NoWriteIsRefusedBesideBuildsAndEveryIndexEndsWhole) {
  const std::vector<const IndexKind*> kinds = drawn_kinds();
  ASSERT_FALSE(kinds.empty()) << "QLR_BUILD_STRESS_KIND names no index kind";
  run("DEFINE ANALYZER simple TOKENIZERS blank FILTERS lowercase");
  std::vector<Writer> writers;
  for (int w = 0; w < kWriters; ++w) writers.emplace_back(w, 1000u + static_cast<unsigned>(w));
  {
    std::string fill;
    for (auto& wr : writers)
      for (int k = 0; k < kIdsPerWriter; ++k) fill += "CREATE " + wr.id(k) + " SET " + wr.fields(k) + ";";
    for (const auto& out : run(fill)) ASSERT_FALSE(refused(out)) << out;
  }
  const auto until = std::chrono::steady_clock::now() + write_time();
  std::mutex lock;
  std::vector<std::string> refusals;
  std::atomic<int> writes{0};
  std::vector<std::thread> threads;
  for (auto& wr : writers) {
    threads.emplace_back([&, w = &wr] {
      while (std::chrono::steady_clock::now() < until) {
        const std::string text = w->next();
        std::string errors;
        for (const auto& out : run(text))
          if (refused(out)) errors += " | " + out;
        if (!errors.empty()) {
          {
            std::lock_guard g(lock);
            refusals.push_back(text + errors);
          }
          w->resync(*this);
        }
        writes.fetch_add(1);
      }
    });
  }
  // A few generations of every kind begin on every writer's table while
  // the writers run.
  std::vector<std::string> builder_failures;
  std::vector<std::pair<std::string, IndexKind>> built;  // table, index
  std::vector<std::string> names;
  // Four generations of each, one more for each second past four.
  const int generations = std::max(4, static_cast<int>(write_time().count() / 1000));
  names.reserve(kWriters * std::size(kIndexes) * static_cast<size_t>(generations));
  {
    std::mt19937 rng(builder_seed());
    std::map<std::string, int> begun;  // table.kind -> generations begun
    while (std::chrono::steady_clock::now() < until) {
      const IndexKind& kind = *kinds[std::uniform_int_distribution<size_t>(0, kinds.size() - 1)(rng)];
      const std::string tb = writers[std::uniform_int_distribution<size_t>(0, kWriters - 1)(rng)].table();
      int& started = begun[tb + "." + kind.name];
      std::string text;
      const bool redefine = started > 0 && (started == generations || std::uniform_int_distribution<int>(0, 1)(rng) == 0);
      if (!redefine) {
        names.push_back(std::string(kind.name) + "_" + std::to_string(started++));
        built.emplace_back(tb, IndexKind{names.back().c_str(), kind.define});
        text = "DEFINE INDEX " + names.back() + " ON " + tb + " " + kind.define + " CONCURRENTLY";
      } else {
        const std::string on = std::string(kind.name) + "_0 ON " + tb + " ";
        switch (std::uniform_int_distribution<int>(0, 2)(rng)) {
          case 0: text = "REBUILD INDEX " + on; break;
          case 1: text = "DEFINE INDEX OVERWRITE " + on + kind.define + " CONCURRENTLY"; break;
          default: text = "DEFINE INDEX OVERWRITE " + on + kind.define; break;
        }
      }
      for (const auto& out : run(text))
        if (refused(out)) builder_failures.push_back(text + " -> " + out);
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 40)(rng)));
    }
  }
  for (auto& t : threads) t.join();
  EXPECT_GT(writes.load(), 0);
  EXPECT_FALSE(built.empty());
  for (const auto& r : refusals) ADD_FAILURE() << "refused: " << r;
  for (const auto& f : builder_failures) ADD_FAILURE() << f;
  for (const auto& [tb, ix] : built) expect_whole(tb, ix);
}

// Updates of many records right after two background definitions, as a
// client's script runs them: each update queues a change of the same
// records while the builds clean, scan and drain, and none is refused.
TEST_P(BuildStress, UpdatesRightAfterBackgroundDefinitionsAreNotRefused) {
  for (int round = 0; round < 15; ++round) {
    SCOPED_TRACE(round);
    run("REMOVE TABLE IF EXISTS t");
    std::string fill;
    for (int i = 0; i < 120; ++i)
      fill += "CREATE t:" + std::to_string(i) + " SET a = " + std::to_string(i % 4) + ", n = " + std::to_string(i) + ";";
    run(fill);
    // One query, as a script file runs: no pause between its statements.
    std::string script = "DEFINE INDEX ia ON t FIELDS a, n CONCURRENTLY; DEFINE INDEX ib ON t FIELDS n CONCURRENTLY;";
    for (int i = 0; i < 10; ++i) script += "UPDATE t SET n += 1 WHERE a = 0 RETURN NONE;";
    const auto outs = run(script);
    ASSERT_EQ(outs.size(), 12u);
    for (size_t i = 0; i < outs.size(); ++i) EXPECT_EQ(outs[i], i < 2 ? "NONE" : "[]") << i;
    for (const auto& [ix, define] : {std::pair{"ia", "FIELDS a, n"}, std::pair{"ib", "FIELDS n"}}) {
      ASSERT_EQ(await_status(ix, "t", {"'ready'", "'error'"}), "'ready'") << info(ix, "t");
      ASSERT_EQ(one(std::string("DEFINE INDEX twin ON t ") + define), "NONE");
      EXPECT_TRUE(entries("t", ix) == entries("t", "twin")) << ix;
      run("REMOVE INDEX twin ON t");
    }
    for (const char* where : {" WHERE n >= 100 ORDER BY id", " WHERE a = 0 AND n > 50 ORDER BY id"})
      EXPECT_EQ(one(std::string("SELECT VALUE id FROM t") + where),
                one(std::string("SELECT VALUE id FROM t WITH NOINDEX") + where));
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, BuildStress, ::testing::Values("rocksdb://", "veldrinkv://"),
                         [](const auto& info) { return std::string(info.param).substr(0, info.param[0] == 'r' ? 7 : 9); });

}  // namespace
}  // namespace qlr::engine::idx::build::test
