// The BM25 full-text index beside SQLite FTS5 (bm25()) and Xapian (BM25Weight
// with the same k1 and b), in one run, on one synthetic corpus: 50,000
// documents of about 100 words drawn from a Zipf law (fixed seed;
// QLR_FT_BENCH_DOCS to change the count), then 1,000 two-term AND queries
// asking for the ten best scores. Stores live under /dev/shm when it exists
// so that the disk is out of the comparison.
//
// Besides the timings, the query benchmarks report how often each system's
// top 10 agrees with a reference ranking computed here from the corpus with
// the engine's BM25 formula (ties at the cut count as agreement):
//   top10_agree  share of queries whose whole top 10 agrees
//   top10_hits   mean share of one top 10 that agrees
//   score_equal  (engine only) share of returned scores equal to the reference
//   matches      mean number of documents that hold both terms of a query
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>
#include <xapian.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/big_stack_main.h"
#include "bench/bench_support.h"
#include "engine/dbs/session.h"
#include "engine/exe/query.h"
#include "engine/idx/ft/stores.h"
#include "engine/idx/tree/btree.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/veldrinkv_transaction.h"
#include "engine/sql/value/value.h"

namespace {

using namespace qlr::engine;

constexpr int kVocabulary = 30000;
constexpr int kQueries = 1000;
constexpr int kTop = 10;
constexpr int kBatch = 500;  // documents per write transaction, for every system
constexpr float kK1 = 1.2f;
constexpr float kB = 0.75f;

int docs_count() { return static_cast<int>(qlr::bench::env_count("QLR_FT_BENCH_DOCS", 50000)); }

// Letters only, so that every tokenizer sees one token per word.
std::string word(int rank) {
  std::string w;
  for (int r = rank + 1; r > 0; r = (r - 1) / 26) w.insert(w.begin(), static_cast<char>('a' + (r - 1) % 26));
  return w;
}

struct Corpus {
  std::vector<std::string> words;
  std::vector<std::string> texts;
  std::vector<uint32_t> lengths;
  // term rank -> (document, term frequency), documents ascending
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> postings;
  std::vector<std::pair<int, int>> queries;
  float avgdl = 0;

  Corpus() {
    const int n = docs_count();
    words.reserve(kVocabulary);
    for (int r = 0; r < kVocabulary; ++r) words.push_back(word(r));
    std::vector<double> weights(kVocabulary);
    for (int r = 0; r < kVocabulary; ++r) weights[r] = 1.0 / (r + 1);
    std::mt19937_64 rng(42);
    std::discrete_distribution<int> zipf(weights.begin(), weights.end());
    std::uniform_int_distribution<int> len(80, 120);
    postings.resize(kVocabulary);
    uint64_t total = 0;
    for (int d = 0; d < n; ++d) {
      const int l = len(rng);
      std::string text;
      std::map<int, uint32_t> tf;
      for (int i = 0; i < l; ++i) {
        const int r = zipf(rng);
        if (i) text += ' ';
        text += words[r];
        ++tf[r];
      }
      for (auto [r, f] : tf) postings[r].emplace_back(d, f);
      texts.push_back(std::move(text));
      lengths.push_back(l);
      total += l;
    }
    avgdl = static_cast<float>(total) / static_cast<float>(n);
    // Mid-frequency terms (a few percent down to a tenth of a percent of the
    // documents at 50,000), so that most AND queries match some documents;
    // a smaller corpus draws from fewer, more frequent terms.
    std::uniform_int_distribution<int> pick(20, std::max(100, static_cast<int>(2000LL * n / 50000)));
    while (queries.size() < kQueries) {
      int a = pick(rng), b = pick(rng);
      if (a != b) queries.emplace_back(a, b);
    }
  }

  std::string query_text(size_t q) const { return words[queries[q].first] + " " + words[queries[q].second]; }

  // The engine's formula, in 32-bit floats.
  float term_score(int rank, uint32_t tf, uint32_t dl) const {
    const float nd = static_cast<float>(texts.size());
    const float n = static_cast<float>(postings[rank].size());
    const float idf = std::log((nd - n + 0.5f) / (n + 0.5f));
    return idf * (kK1 + 1.0f) * (1.0f + std::log(static_cast<float>(tf))) /
           (1.0f + kK1 * (1.0f - kB + kB * static_cast<float>(dl) / avgdl));
  }

  // Every document holding both terms, with its reference score, best first.
  std::vector<std::pair<float, uint32_t>> reference(size_t q) const {
    auto [a, b] = queries[q];
    const auto& pa = postings[a];
    const auto& pb = postings[b];
    std::vector<std::pair<float, uint32_t>> out;
    for (size_t i = 0, j = 0; i < pa.size() && j < pb.size();) {
      if (pa[i].first < pb[j].first) {
        ++i;
      } else if (pb[j].first < pa[i].first) {
        ++j;
      } else {
        const uint32_t d = pa[i].first;
        out.emplace_back(term_score(a, pa[i].second, lengths[d]) + term_score(b, pb[j].second, lengths[d]), d);
        ++i, ++j;
      }
    }
    std::sort(out.begin(), out.end(), [](auto& x, auto& y) { return x.first > y.first; });
    return out;
  }
};

const Corpus& corpus() {
  static Corpus c;
  return c;
}

// ---- the three systems ----

struct Engine {
  std::filesystem::path dir = qlr::bench::scratch("ft", "engine");
  kvs::KvDatastore ds = open(dir);
  dbs::Session session = dbs::Session::owner().with_ns("test").with_db("test");

  static kvs::KvDatastore open(const std::filesystem::path& dir) {
    return qlr::bench::open_engine("veldrinkv://" + (dir / "db").string());
  }
  ~Engine() {
    (void)ds.shutdown();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  std::vector<exe::Response> run(const std::string& text, exe::Variables vars = std::nullopt) {
    auto r = exe::execute(ds, text, session, std::move(vars));
    if (!r) throw std::runtime_error(r.error().message());
    for (auto& x : *r)
      if (!x.result) throw std::runtime_error(x.result.error().message());
    return std::move(*r);
  }

  void index(const Corpus& c) {
    run("DEFINE ANALYZER az TOKENIZERS blank,class FILTERS lowercase;"
        "DEFINE INDEX doc_body ON doc FIELDS body SEARCH ANALYZER az BM25;");
    for (size_t from = 0; from < c.texts.size(); from += kBatch) {
      std::string text = "INSERT INTO doc [";
      for (size_t i = from; i < std::min(c.texts.size(), from + kBatch); ++i) {
        if (i != from) text += ",";
        text += "{id:" + std::to_string(i) + ",n:" + std::to_string(i) + ",body:'" + c.texts[i] + "'}";
      }
      text += "] RETURN NONE;";
      run(text);
    }
  }

  // Gives the first `count` documents the texts of others, 500 updates a
  // transaction: each takes the document's old terms out.
  void reindex(const Corpus& c, size_t count) {
    const size_t n = c.texts.size();
    for (size_t from = 0; from < count; from += kBatch) {
      std::string text = "BEGIN;";
      for (size_t i = from; i < std::min(count, from + kBatch); ++i)
        text += "UPDATE doc:" + std::to_string(i) + " SET body = '" + c.texts[(i + n / 2) % n] + "' RETURN NONE;";
      text += "COMMIT;";
      run(text);
    }
  }

  std::vector<std::pair<float, uint32_t>> top(const std::string& q) {
    std::map<std::string, sql::Value> vars{{"q", sql::Value::strand(q)}};
    auto r = run("SELECT n, search::score(1) AS s FROM doc WHERE body @1@ $q ORDER BY s DESC LIMIT 10;",
                 std::move(vars));
    std::vector<std::pair<float, uint32_t>> out;
    for (const auto& row : r.back().result->as_array()) {
      const auto& o = row.as_object();
      out.emplace_back(static_cast<float>(o.get("s")->as_number().to_f64()),
                       static_cast<uint32_t>(o.get("n")->as_number().as_int()));
    }
    return out;
  }
};

struct Fts5 {
  std::filesystem::path dir = qlr::bench::scratch("ft", "fts5");
  sqlite3* db = nullptr;
  sqlite3_stmt* search = nullptr;

  Fts5() {
    if (sqlite3_open((dir / "fts.db").c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
    exec("CREATE VIRTUAL TABLE doc USING fts5(body)");
  }
  ~Fts5() {
    sqlite3_finalize(search);
    sqlite3_close(db);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void exec(const char* sql) { qlr::bench::sqlite_exec(db, sql); }
  void index(const Corpus& c) {
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO doc (rowid, body) VALUES (?, ?)", -1, &ins, nullptr);
    for (size_t from = 0; from < c.texts.size(); from += kBatch) {
      exec("BEGIN");
      for (size_t i = from; i < std::min(c.texts.size(), from + kBatch); ++i) {
        sqlite3_bind_int64(ins, 1, static_cast<int64_t>(i));
        sqlite3_bind_text(ins, 2, c.texts[i].data(), static_cast<int>(c.texts[i].size()), SQLITE_STATIC);
        if (sqlite3_step(ins) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
        sqlite3_reset(ins);
      }
      exec("COMMIT");
    }
    sqlite3_finalize(ins);
  }
  std::vector<std::pair<float, uint32_t>> top(const std::string& q) {
    if (!search)
      sqlite3_prepare_v2(db, "SELECT rowid, bm25(doc) FROM doc WHERE doc MATCH ? ORDER BY bm25(doc) LIMIT 10", -1,
                         &search, nullptr);
    sqlite3_bind_text(search, 1, q.data(), static_cast<int>(q.size()), SQLITE_STATIC);
    std::vector<std::pair<float, uint32_t>> out;
    while (sqlite3_step(search) == SQLITE_ROW)
      out.emplace_back(static_cast<float>(-sqlite3_column_double(search, 1)),
                       static_cast<uint32_t>(sqlite3_column_int64(search, 0)));
    sqlite3_reset(search);
    return out;
  }
};

struct XapianIndex {
  std::filesystem::path dir = qlr::bench::scratch("ft", "xapian");
  std::unique_ptr<Xapian::WritableDatabase> db =
      std::make_unique<Xapian::WritableDatabase>((dir / "x").string(), Xapian::DB_CREATE_OR_OVERWRITE);

  ~XapianIndex() {
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  void index(const Corpus& c) {
    Xapian::TermGenerator gen;
    for (size_t i = 0; i < c.texts.size(); ++i) {
      Xapian::Document doc;
      gen.set_document(doc);
      gen.index_text(c.texts[i]);
      db->replace_document(static_cast<Xapian::docid>(i + 1), doc);
      if ((i + 1) % kBatch == 0) db->commit();
    }
    db->commit();
  }
  std::vector<std::pair<float, uint32_t>> top(const Corpus& c, size_t q) {
    Xapian::Enquire enquire(*db);
    enquire.set_weighting_scheme(Xapian::BM25Weight(kK1, 0, 1, kB, 0.5));
    enquire.set_query(
        Xapian::Query(Xapian::Query::OP_AND, Xapian::Query(c.words[c.queries[q].first]),
                      Xapian::Query(c.words[c.queries[q].second])));
    std::vector<std::pair<float, uint32_t>> out;
    Xapian::MSet m = enquire.get_mset(0, kTop);
    for (auto it = m.begin(); it != m.end(); ++it)
      out.emplace_back(static_cast<float>(it.get_weight()), *it - 1);
    return out;
  }
};

// Built once, on first use, and kept for every query repetition.
template <class S>
S& indexed() {
  static std::unique_ptr<S> s;
  if (!s) {
    s = std::make_unique<S>();
    s->index(corpus());
  }
  return *s;
}

// ---- agreement with the reference ranking ----

struct Agreement {
  double whole = 0, hits = 0, scores = 0, matches = 0;
};

Agreement agreement(const std::vector<std::vector<std::pair<float, uint32_t>>>& tops, bool compare_scores) {
  const Corpus& c = corpus();
  Agreement a;
  size_t returned = 0;
  for (size_t q = 0; q < tops.size(); ++q) {
    auto ref = c.reference(q);
    a.matches += static_cast<double>(ref.size());
    const size_t k = std::min<size_t>(kTop, ref.size());
    std::unordered_map<uint32_t, float> score;
    for (auto [s, d] : ref) score[d] = s;
    const float cut = k ? ref[k - 1].first : 0;
    const float eps = 1e-5f * std::max(1.0f, std::fabs(cut));
    size_t good = 0;
    for (auto [s, d] : tops[q]) {
      auto it = score.find(d);
      if (it != score.end() && it->second >= cut - eps) ++good;
      if (compare_scores && it != score.end() && std::fabs(it->second - s) <= eps) a.scores += 1;
    }
    returned += tops[q].size();
    if (tops[q].size() == k && good == k) a.whole += 1;
    a.hits += k ? static_cast<double>(good) / static_cast<double>(k) : 1.0;
  }
  a.whole /= static_cast<double>(tops.size());
  a.hits /= static_cast<double>(tops.size());
  a.matches /= static_cast<double>(tops.size());
  a.scores = returned ? a.scores / static_cast<double>(returned) : 1.0;
  return a;
}

template <class F>
void run_queries(benchmark::State& st, F top, bool compare_scores) {
  std::vector<std::vector<std::pair<float, uint32_t>>> tops(kQueries);
  for (auto _ : st)
    for (size_t q = 0; q < kQueries; ++q) tops[q] = top(q);
  const Agreement a = agreement(tops, compare_scores);
  st.counters["top10_agree"] = a.whole;
  st.counters["top10_hits"] = a.hits;
  st.counters["matches"] = a.matches;
  if (compare_scores) st.counters["score_equal"] = a.scores;
  st.counters["queries"] = benchmark::Counter(kQueries * static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
}

// ---- indexing: a fresh store per iteration ----

template <class S>
void index_bench(benchmark::State& st) {
  const Corpus& c = corpus();
  for (auto _ : st) {
    st.PauseTiming();
    auto s = std::make_unique<S>();
    st.ResumeTiming();
    s->index(c);
    st.PauseTiming();
    s.reset();
    st.ResumeTiming();
  }
  st.counters["docs"] = benchmark::Counter(static_cast<double>(c.texts.size()) * static_cast<double>(st.iterations()),
                                           benchmark::Counter::kIsRate);
}

void BM_IndexEngine(benchmark::State& st) { index_bench<Engine>(st); }

// Updates of indexed documents (QLR_FT_BENCH_UPDATES of them, 5,000 unless
// set).
void BM_ReindexEngine(benchmark::State& st) {
  const Corpus& c = corpus();
  const auto count = std::min<size_t>(c.texts.size(), qlr::bench::env_count("QLR_FT_BENCH_UPDATES", 5000));
  for (auto _ : st) {
    st.PauseTiming();
    auto s = std::make_unique<Engine>();
    s->index(c);
    st.ResumeTiming();
    s->reindex(c, count);
    st.PauseTiming();
    s.reset();
    st.ResumeTiming();
  }
  st.counters["docs"] =
      benchmark::Counter(static_cast<double>(count) * static_cast<double>(st.iterations()), benchmark::Counter::kIsRate);
}
void BM_IndexFts5(benchmark::State& st) { index_bench<Fts5>(st); }
void BM_IndexXapian(benchmark::State& st) { index_bench<XapianIndex>(st); }

void BM_QueryEngine(benchmark::State& st) {
  auto& s = indexed<Engine>();
  run_queries(st, [&](size_t q) { return s.top(corpus().query_text(q)); }, true);
}
void BM_QueryFts5(benchmark::State& st) {
  auto& s = indexed<Fts5>();
  run_queries(st, [&](size_t q) { return s.top(corpus().query_text(q)); }, false);
}
void BM_QueryXapian(benchmark::State& st) {
  auto& s = indexed<XapianIndex>();
  run_queries(st, [&](size_t q) { return s.top(corpus(), q); }, false);
}

// One iteration of each is a whole corpus or all 1,000 queries; three
// repetitions give the medians (QLR_FT_BENCH_REPS to change).
int repetitions() { return static_cast<int>(qlr::bench::env_count("QLR_FT_BENCH_REPS", 3)); }
BENCHMARK(BM_IndexEngine)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(repetitions())->UseRealTime();
BENCHMARK(BM_IndexFts5)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(repetitions())->UseRealTime();
BENCHMARK(BM_IndexXapian)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(repetitions())->UseRealTime();
BENCHMARK(BM_ReindexEngine)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(repetitions())->UseRealTime();
BENCHMARK(BM_QueryEngine)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(repetitions())->UseRealTime();
BENCHMARK(BM_QueryFts5)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(repetitions())->UseRealTime();
BENCHMARK(BM_QueryXapian)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(repetitions())->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return qlr::bench::big_stack_main(argc, argv); }
