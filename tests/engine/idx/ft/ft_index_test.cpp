// The full-text index over real storage: indexing, re-indexing, removal,
// cancelled writes, BM25 and offsets, reopen.
#include "engine/idx/ft/ft_index.h"
#include "engine/idx/ft/query_reads.h"
#include "engine/idx/ft/search_functions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "engine/dbs/options.h"
#include "engine/eval/eval.h"
#include "engine/idx/tree/btree.h"
#include "engine/idx/tree/tree_store.h"
#include "engine/key/db_keys.h"
#include "engine/key/index_keys.h"
#include "engine/key/record_keys.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/harness.h"
#include "engine/kvs/roaring32.h"
#include "engine/kvs/transaction.h"
#include "engine/planner/score_ties.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_define_analyzer.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"
#include "platform/uuid.h"

namespace qlr::engine::idx::ft {
namespace {

using kvs::test::Harness;
using kvs::test::Store;

sql::Thing rid(int64_t n) { return sql::Thing{"t", sql::Id(n)}; }
std::vector<sql::Value> text(const char* s) { return {sql::Value::strand(s)}; }

// Document ids and their records as text, or the error.
std::string hits_text(const EngineResult<std::vector<std::pair<DocId, sql::Thing>>>& hits);
// The matches of `docs`, the top three and their scores, as text.
std::string ranked_text(FullTextIndex& f, const QueryDocs& docs);
// An ASCII text in lowercase, as the test analyzer's filter gives it.
std::string lowercase(std::string t) {
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return t;
}
// A score as text: its exact value, or "nan" (of either sign).
std::string score_text(float f) {
  if (std::isnan(f)) return "nan";
  char b[32];
  std::snprintf(b, sizeof b, "%a", static_cast<double>(f));
  return b;
}

// A plain model of what an index of records with blank-separated lowercase
// words ranks: each record's term frequencies and length, its document, and
// whether its record key is gone; BM25 with k1 1.2 and b 0.75, each term's
// part summed in query order; the cut of the k best.
struct RankModel {
  struct Doc {
    std::map<std::string, uint64_t> tfs;
    uint64_t length = 0;
    DocId doc = 0;
    bool gone = false;
  };
  using Hits = std::vector<std::pair<DocId, int64_t>>;  // (document, record), ascending
  std::map<int64_t, Doc> corpus;
  std::function<sql::Thing(int64_t)> id_of;
  // The totals the index's state holds when a test stores others than the
  // corpus gives.
  std::optional<FtTotals> stated;

  // Record `n` now holds `text` (empty: removed).
  void put(int64_t n, const std::string& text) {
    counted = false;
    if (text.empty()) {
      corpus.erase(n);
      return;
    }
    Doc d;
    std::istringstream in(text);
    for (std::string w; in >> w; ++d.length) d.tfs[w] += 1;
    corpus[n] = d;
  }
  // A query's terms in order, a word written twice standing twice.
  static std::vector<std::string> terms_of(const std::string& q) {
    std::vector<std::string> out;
    std::istringstream in(q);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
  }
  [[nodiscard]] float score(const Doc& d, const std::vector<std::string>& terms) const {
    if (!counted) {
      uint64_t total = 0;
      holders.clear();
      for (const auto& [n, x] : corpus) {
        total += x.length;
        for (const auto& [w, f] : x.tfs) holders[w] += 1;
      }
      n_docs = static_cast<float>(stated ? stated->doc_count : corpus.size());
      avgdl = static_cast<float>(stated ? static_cast<uint64_t>(stated->total_length) : total) / n_docs;
      counted = true;
    }
    float sum = 0.0f;
    for (const auto& w : terms)
      if (auto it = d.tfs.find(w); it != d.tfs.end())
        sum += bm25_term(1.2f, 0.75f, n_docs, avgdl, holders[w], it->second, d.length);
    return sum;
  }
  [[nodiscard]] Hits hits(const std::vector<std::string>& terms, bool with_gone) const {
    Hits out;
    for (const auto& [n, d] : corpus)
      if (!terms.empty() && (with_gone || !d.gone) &&
          std::all_of(terms.begin(), terms.end(), [&](const auto& w) { return d.tfs.contains(w); }))
        out.emplace_back(d.doc, n);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Every hit scoring at least the k-th best; with ties cut by id, the
  // tied ones by record id up to k. Every hit when a score is not a number.
  [[nodiscard]] Hits top(const std::vector<std::string>& terms, size_t k, std::optional<bool> ties) const {
    Hits all = hits(terms, false);
    if (all.size() <= k) return all;
    std::vector<float> best;
    for (const auto& h : all) best.push_back(score(corpus.at(h.second), terms));
    if (std::any_of(best.begin(), best.end(), [](float f) { return std::isnan(f); })) return all;
    std::sort(best.begin(), best.end(), std::greater<>());
    const float cut = best[k - 1];
    Hits above, tied;
    for (const auto& h : all) {
      const float sc = score(corpus.at(h.second), terms);
      if (sc > cut) above.push_back(h);
      else if (sc == cut) tied.push_back(h);
    }
    if (ties) {
      std::stable_sort(tied.begin(), tied.end(), [&](const auto& x, const auto& y) {
        const auto o = sql::node_cmp(id_of(x.second), id_of(y.second)).value_or(std::strong_ordering::equal);
        return *ties ? o < 0 : o > 0;
      });
      tied.resize(k - above.size());
    }
    above.insert(above.end(), tied.begin(), tied.end());
    std::sort(above.begin(), above.end());
    return above;
  }
  // What ranked_text() shows for a query of `terms`.
  [[nodiscard]] std::string ranked(const std::vector<std::string>& terms) const {
    const Hits cut = top(terms, 3, true);
    std::string out = " matches " + text(hits(terms, false)) + " top " + text(cut);
    for (const auto& [d, n] : cut) out += " s" + std::to_string(d) + "=" + score_text(score(corpus.at(n), terms));
    return out;
  }
  // Hits as hits_text() shows them.
  [[nodiscard]] std::string text(const Hits& hs) const {
    std::string out;
    for (const auto& [d, n] : hs) out += std::to_string(d) + "=" + id_of(n).to_sql() + " ";
    return out;
  }
  // The record of document `d`, or none.
  [[nodiscard]] std::optional<int64_t> record_of(DocId d) const {
    for (const auto& [n, x] : corpus)
      if (x.doc == d) return n;
    return std::nullopt;
  }

 private:
  // The corpus's totals, counted when a score first needs them after a put().
  mutable bool counted = false;
  mutable std::map<std::string, uint64_t> holders;
  mutable float n_docs = 0, avgdl = 0;
};

class FtIndex : public ::testing::Test {
 protected:
  Harness h{Store::Rocksdb};
  Harness* store = &h;  // where begin() and write() go
  std::shared_ptr<kvs::IndexStoreRegistry> reg = std::make_shared<kvs::IndexStoreRegistry>();
  sql::DefineIndexStatement ix;
  dbs::Options opt;
  eval::Stk stk;
  // The shortcut set every transaction passed to context() runs with.
  dbs::Shortcuts shortcuts = dbs::Shortcuts::all_on();

  void SetUp() override {
    ix.name = "ft";
    ix.what = "t";
    ix.index.kind = sql::Index::Kind::Search;
    ix.index.search.az = "az";
    ix.index.search.hl = true;
    ix.index.search.doc_ids_order = 2;  // small orders: the trees split and merge
    ix.index.search.terms_order = 2;
    ix.index.search.postings_order = 3;
    opt.ns_name = std::make_shared<const std::string>("n");
    opt.db_name = std::make_shared<const std::string>("d");
    define_analyzer(h);
  }

  void define_analyzer(Harness& on) {
    auto tx = std::make_shared<kvs::KvTransaction>(true, true, on.begin(true));
    sql::DefineAnalyzerStatement az;
    az.name = "az";
    az.tokenizers = std::vector<sql::Tokenizer>{sql::Tokenizer::Blank, sql::Tokenizer::Class};
    az.filters = std::vector<sql::Filter>{sql::Filter::simple(sql::Filter::Kind::Lowercase)};
    auto key = key::AnalyzerKey("n", "d", "az").encode();
    ASSERT_TRUE(tx->set(*key, *sql::encode_stored_record(az)).has_value());
    ASSERT_TRUE(tx->commit().has_value());
  }

  std::shared_ptr<kvs::KvTransaction> begin(bool write) {
    return std::make_shared<kvs::KvTransaction>(true, write, store->begin(write));
  }
  dbs::FrozenContext context(std::shared_ptr<kvs::KvTransaction> tx,
                             std::shared_ptr<kvs::IndexStoreRegistry> caches = nullptr) {
    dbs::Context c = dbs::Context::new_root();
    tx->set_shortcuts(shortcuts);
    c.set_shortcuts(shortcuts);
    c.replace_transaction(std::move(tx));
    c.set_index_caches(caches ? caches : reg);
    return dbs::Context::freeze(std::move(c));
  }
  // Each query's hits, then its top k hits and each hit's own score, read
  // with caches that never held the index's nodes.
  std::string tops_and_scores(const std::vector<const char*>& queries, const std::vector<size_t>& ks) {
    std::string out;
    auto tx = begin(false);
    auto ctx = context(tx, std::make_shared<kvs::IndexStoreRegistry>());
    for (const char* q : queries) {
      for (size_t k : ks) {
        auto f = FullTextIndex::open(stk, ctx, opt, ix, OpenMode::Read);
        if (!f) return out + "open error " + f.error().message();
        auto docs = (*f)->term_docs(*(*f)->extract_querying_terms(stk, ctx, opt, sql::Value::strand(q)));
        if (!docs) return out + "docs error " + docs.error().message();
        if (k == ks.front()) out += std::string("\n") + q + " matches " + hits_text((*f)->matches(*docs));
        auto top = (*f)->top_matches(*docs, k, std::nullopt);
        out += std::string("\n") + q + " " + std::to_string(k) + ": " + hits_text(top);
        if (!top) continue;
        for (const auto& hit : *top) {
          auto sc = (*f)->score(*docs, hit.first);
          out += sc ? (*sc ? " " + score_text(**sc) : " none") : " error " + sc.error().message();
        }
      }
    }
    (void)tx->cancel();
    return out;
  }
  // What tops_and_scores() gives over the model's corpus; when every
  // frequency read fails with `fails`, a cut of more hits than k fails
  // with it, and so does each hit's score.
  static std::string model_tops_and_scores(const RankModel& m, const std::vector<const char*>& queries,
                                           const std::vector<size_t>& ks,
                                           const std::optional<std::string>& fails = std::nullopt) {
    std::string out;
    for (const char* q : queries) {
      const auto terms = RankModel::terms_of(q);
      const auto hits = m.hits(terms, false);
      out += std::string("\n") + q + " matches " + m.text(hits);
      for (size_t k : ks) {
        out += std::string("\n") + q + " " + std::to_string(k) + ": ";
        if (fails && hits.size() > k) {
          out += "error " + *fails;
          continue;
        }
        const auto top = m.top(terms, k, std::nullopt);
        out += m.text(top);
        for (const auto& [d, n] : top) out += fails ? " error " + *fails : " " + score_text(m.score(m.corpus.at(n), terms));
      }
    }
    return out;
  }
  // Every stored key and value of a store.
  static std::vector<kvs::KeyVal> dump(Harness& of) {
    auto tx = std::make_shared<kvs::KvTransaction>(true, false, of.begin(false));
    auto all = tx->getr({kvs::Key{0x00}, kvs::Key(8, 0xff)});
    EXPECT_TRUE(all.has_value());
    (void)tx->cancel();
    return all ? *all : std::vector<kvs::KeyVal>{};
  }
  // Runs one write transaction of updates: (record, new text or none).
  void write(std::vector<std::pair<int64_t, const char*>> ups, bool commit = true) {
    auto tx = begin(true);
    auto ctx = context(tx);
    for (auto [n, s] : ups) {
      auto r = index_fulltext(stk, ctx, opt, ix, std::nullopt,
                              s ? std::optional<std::vector<sql::Value>>(text(s)) : std::nullopt, rid(n));
      ASSERT_TRUE(r.has_value()) << r.error().message();
    }
    ASSERT_TRUE(commit ? tx->commit().has_value() : tx->cancel().has_value());
  }
  // Tree orders of the index, and the encoding threads a case runs with.
  struct Orders {
    uint32_t ids, terms, postings;
    unsigned threads;
  };
  // Sets the orders; gives the case's name.
  std::string use_orders(const Orders& o) {
    ix.index.search.doc_ids_order = o.ids;
    ix.index.search.terms_order = o.terms;
    ix.index.search.postings_order = o.postings;
    return "postings order " + std::to_string(o.postings) + ", threads " + std::to_string(o.threads);
  }
  using Updates = std::vector<std::pair<int64_t, std::string>>;
  // One write transaction of updates (record, new text or empty for a
  // removal) on `on`, with the index caches `r`; committed or cancelled.
  void apply(Harness& on, const std::shared_ptr<kvs::IndexStoreRegistry>& r, const Updates& ups, bool commit = true) {
    auto tx = std::make_shared<kvs::KvTransaction>(true, true, on.begin(true));
    auto ctx = context(tx, r);
    for (const auto& [n, t] : ups) {
      auto values = t.empty() ? std::nullopt : std::optional<std::vector<sql::Value>>(text(t.c_str()));
      auto done = index_fulltext(stk, ctx, opt, ix, std::nullopt, std::move(values), rid(n));
      ASSERT_TRUE(done.has_value()) << done.error().message();
    }
    ASSERT_TRUE(commit ? tx->commit().has_value() : tx->cancel().has_value());
  }
  // `count` updates of records below `records`, of up to `words` terms
  // below `terms`, frequent ones more often; after round 0 one in five is a
  // removal.
  static Updates random_updates(std::mt19937_64& rng, int round, int count, uint64_t records, uint64_t words,
                                uint64_t terms) {
    Updates ups;
    for (int i = 0; i < count; ++i) {
      const auto r = static_cast<int64_t>(rng() % records);
      std::string t;
      if (round == 0 || rng() % 5 != 0)
        for (size_t w = 0, len = 1 + rng() % words; w < len; ++w)
          t += (w ? " w" : "w") + std::to_string(std::min(rng() % terms, rng() % terms));
      ups.emplace_back(r, t);
    }
    return ups;
  }
  // The terms of a lowercase ASCII text as the analyzer cuts them: at
  // blanks, and between letters and digits.
  static std::set<std::string> model_terms(const std::string& t) {
    std::set<std::string> out;
    std::string cur;
    for (char c : t + " ") {
      const bool digit = c >= '0' && c <= '9';
      if (!cur.empty() && (c == ' ' || digit != (cur.back() >= '0' && cur.back() <= '9'))) out.insert(std::exchange(cur, ""));
      if (c != ' ') cur += c;
    }
    return out;
  }
  // Each of `words` finds, in `on` as index `of` holds it, the records of
  // `corpus` whose text holds it, and its stored document set is the
  // encoder's bytes of those records' documents (none when no record holds it).
  void expect_terms_as_model(Harness& on, const std::shared_ptr<kvs::IndexStoreRegistry>& r,
                             const sql::DefineIndexStatement& of, const std::map<int64_t, std::string>& corpus,
                             const std::set<std::string>& words) {
    auto tx = std::make_shared<kvs::KvTransaction>(true, false, on.begin(false));
    auto ctx = context(tx, r);
    auto fti = FullTextIndex::open(stk, ctx, opt, of, OpenMode::Read);
    ASSERT_TRUE(fti.has_value()) << fti.error().message();
    Prefix prefix = key::IndexKeyPrefix::make("n", "d", of.what, of.name);
    for (const std::string& w : words) {
      SCOPED_TRACE("term " + w);
      std::vector<int64_t> want;
      for (const auto& [n, t] : corpus)
        if (model_terms(t).contains(w)) want.push_back(n);
      auto terms = (*fti)->extract_querying_terms(stk, ctx, opt, sql::Value::strand(w));
      ASSERT_TRUE(terms.has_value() && terms->size() == 1);
      auto docs = (*fti)->term_docs(*terms);
      ASSERT_TRUE(docs.has_value()) << docs.error().message();
      auto hits = (*fti)->matches(*docs);
      ASSERT_TRUE(hits.has_value()) << hits.error().message();
      std::vector<int64_t> got;
      for (const auto& [d, thing] : *hits) got.push_back(std::stoll(thing.id.to_sql()));
      std::sort(got.begin(), got.end());
      ASSERT_EQ(got, want);
      if (!terms->front().id) {
        ASSERT_TRUE(want.empty());
        continue;
      }
      auto stored = tx->get(*prefix->new_bc_key(*terms->front().id));
      ASSERT_TRUE(stored.has_value());
      if (want.empty()) {
        EXPECT_FALSE(stored->has_value());
        continue;
      }
      IdSet ids;
      for (int64_t n : want) {
        auto d = (*fti)->get_doc_id(rid(n));
        ASSERT_TRUE(d.has_value() && d->has_value()) << n;
        ids.insert(**d);
      }
      ASSERT_TRUE(stored->has_value());
      EXPECT_EQ(**stored, encode_id_set(ids));
    }
    (void)tx->cancel();
  }
  // Each model record's document, as a reader in `ctx` finds it.
  void model_docs(const dbs::FrozenContext& ctx, RankModel& m) {
    auto f = FullTextIndex::open(stk, ctx, opt, ix, OpenMode::Read);
    ASSERT_TRUE(f.has_value()) << f.error().message();
    for (auto& [n, d] : m.corpus) {
      auto got = (*f)->get_doc_id(m.id_of(n));
      ASSERT_TRUE(got.has_value() && got->has_value()) << n;
      d.doc = **got;
    }
  }
  // What reading the record key {0xff, 0x01} gives.
  static constexpr const char* kUndecodableRecord = "Versioned error: Encountered invalid integer encoding.";
  // Whether document `bad` is among `hits`.
  static bool among(const RankModel& m, const RankModel::Hits& hits, std::optional<DocId> bad) {
    return bad && std::any_of(hits.begin(), hits.end(), [&](const auto& h) { return h.first == *bad; });
  }
  // top_matches() of query `q` through a fresh opening in `ctx` gives the
  // model's cut; each hit's score is the model's, bit for bit, and its
  // record finds its document again. `walks` counts the answers the
  // ranked walk gave. Where document `bad`'s record key does not decode, a
  // cut that needs its record (it scores at least the k-th best hit) fails
  // with the decoder's error.
  void expect_model_cut(const dbs::FrozenContext& ctx, const RankModel& m, const std::string& q, size_t k,
                        std::optional<bool> ties, uint64_t* walks = nullptr, std::optional<DocId> bad = std::nullopt) {
    auto f = FullTextIndex::open(stk, ctx, opt, ix, OpenMode::Read);
    ASSERT_TRUE(f.has_value()) << f.error().message();
    auto docs = (*f)->term_docs(*(*f)->extract_querying_terms(stk, ctx, opt, sql::Value::strand(q)));
    ASSERT_TRUE(docs.has_value()) << docs.error().message();
    auto top = (*f)->top_matches(*docs, k, ties);
    const auto terms = RankModel::terms_of(q);
    if (among(m, m.top(terms, k, std::nullopt), bad)) {
      ASSERT_FALSE(top.has_value()) << q << " k " << k << " needs the record of " << *bad;
      EXPECT_EQ(top.error().message(), kUndecodableRecord);
      return;
    }
    ASSERT_TRUE(top.has_value()) << top.error().message();
    if (walks) *walks += (*f)->ranked_walks();
    RankModel::Hits got;
    for (const auto& [d, thing] : *top) {
      const auto n = m.record_of(d);
      ASSERT_TRUE(n.has_value()) << d;
      EXPECT_EQ(thing.to_sql(), m.id_of(*n).to_sql());
      got.emplace_back(d, *n);
      auto s = (*f)->score(*docs, d);
      ASSERT_TRUE(s.has_value() && s->has_value());
      EXPECT_EQ(std::bit_cast<uint32_t>(**s), std::bit_cast<uint32_t>(m.score(m.corpus.at(*n), terms)))
          << "score of " << d;
      auto back = (*f)->get_doc_id(thing);
      EXPECT_TRUE(back && *back == d) << "lost " << d;
    }
    EXPECT_EQ(got, m.top(terms, k, ties)) << q << " k " << k;
  }
  // matches() and count_matches() of query `q` give the model's hits
  // (those of `bad`, whose record key does not decode, fail with the
  // decoder's error).
  void expect_model_matches(const dbs::FrozenContext& ctx, const RankModel& m, const std::string& q,
                            std::optional<DocId> bad = std::nullopt) {
    auto f = FullTextIndex::open(stk, ctx, opt, ix, OpenMode::Read);
    ASSERT_TRUE(f.has_value()) << f.error().message();
    auto docs = (*f)->term_docs(*(*f)->extract_querying_terms(stk, ctx, opt, sql::Value::strand(q)));
    ASSERT_TRUE(docs.has_value()) << docs.error().message();
    const auto want = m.hits(RankModel::terms_of(q), false);
    const bool fails = among(m, want, bad);
    auto all = (*f)->matches(*docs);
    auto counted = (*f)->count_matches(*docs);
    EXPECT_EQ(hits_text(all), fails ? std::string("error ") + kUndecodableRecord : m.text(want)) << q;
    EXPECT_EQ(counted ? std::to_string(*counted) : "error " + counted.error().message(),
              fails ? std::string("error ") + kUndecodableRecord : std::to_string(want.size()))
        << q;
  }
  struct Reader {
    std::shared_ptr<kvs::KvTransaction> tx;
    dbs::FrozenContext ctx;
    std::unique_ptr<FullTextIndex> fti;
  };
  Reader reader() {
    Reader r{begin(false), nullptr, nullptr};
    r.ctx = context(r.tx);
    auto f = FullTextIndex::open(stk, r.ctx, opt, ix, OpenMode::Read);
    EXPECT_TRUE(f.has_value()) << f.error().message();
    r.fti = std::move(*f);
    return r;
  }
  std::vector<int64_t> search(const char* q) {
    Reader r = reader();
    auto terms = *r.fti->extract_querying_terms(stk, r.ctx, opt, sql::Value::strand(q));
    auto hits = *r.fti->matches(*r.fti->term_docs(terms));
    std::vector<int64_t> out;
    for (const auto& [d, thing] : hits) out.push_back(thing.id.to_sql() == "" ? -1 : std::stoll(thing.id.to_sql()));
    return out;
  }
  // The record each of the first 32 documents of `index` names, read back
  // from its stored key.
  std::map<DocId, std::string> stored_records(const std::string& index) {
    std::map<DocId, std::string> out;
    auto tx = begin(false);
    Prefix prefix = key::IndexKeyPrefix::make("n", "d", "t", index);
    for (DocId d = 0; d < 32; ++d) {
      auto v = tx->get(*prefix->new_bi_key(d));
      EXPECT_TRUE(v.has_value());
      if (!v || !*v) continue;
      auto thing = sql::decode_stored_record<sql::Thing>(**v);
      EXPECT_TRUE(thing.has_value());
      if (thing) out[d] = thing->to_sql();
    }
    (void)tx->cancel();
    return out;
  }
  // Each indexed record's document as the doc-id tree of `index` stores it
  // (the first 32 documents), by the record id read back from its key.
  std::map<std::string, DocId> stored_documents(const std::string& index) {
    std::map<std::string, DocId> out;
    for (const auto& [d, thing] : stored_records(index)) out[thing] = d;
    return out;
  }
};

TEST_F(FtIndex, IndexesUpdatesRemovesAndScores) {
  write({{1, "Hello, hello World!"}, {2, "world peace"}, {3, "a b a"}});
  EXPECT_EQ(search("hello"), (std::vector<int64_t>{1}));
  EXPECT_EQ(search("WORLD"), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(search("world hello"), (std::vector<int64_t>{1}));
  EXPECT_EQ(search("world unknown"), (std::vector<int64_t>{}));
  {
    Reader r = reader();
    EXPECT_EQ(r.fti->totals().doc_count, 3u);
    EXPECT_TRUE(r.fti->totals().total_length == 10);  // 5 + 2 + 3 tokens
    auto terms = *r.fti->extract_querying_terms(stk, r.ctx, opt, sql::Value::strand("a world"));
    auto docs = *r.fti->term_docs(terms);
    auto d3 = *r.fti->get_doc_id(rid(3));
    ASSERT_TRUE(d3.has_value());
    float avgdl = 10.0f / 3.0f;
    // a: tf 2 in doc 3 (length 3), one document; world not in doc 3.
    EXPECT_FLOAT_EQ(**r.fti->score(docs, *d3), bm25_term(1.2f, 0.75f, 3.0f, avgdl, 1, 2, 3));
    auto d1 = *r.fti->get_doc_id(rid(1));
    EXPECT_FLOAT_EQ(**r.fti->score(docs, *d1), bm25_term(1.2f, 0.75f, 3.0f, avgdl, 2, 1, 5));
    ASSERT_TRUE(terms[1].id.has_value());
    auto hello = *r.fti->extract_querying_terms(stk, r.ctx, opt, sql::Value::strand("hello"));
    auto off = *r.fti->get_offsets(*d1, *hello[0].id);
    ASSERT_TRUE(off.has_value());
    EXPECT_EQ(*off, (OffsetRecords{{0, 0, 0, 5}, {0, 7, 7, 12}}));
    auto stats = *r.fti->statistics();
    EXPECT_EQ(stats.as_object().get("doc_ids")->as_object().get("keys_count")->to_sql(), "3");
  }
  // Re-indexing replaces the terms; removal drops the document.
  write({{1, "goodbye"}, {2, nullptr}, {4, nullptr}});
  EXPECT_EQ(search("hello"), (std::vector<int64_t>{}));
  EXPECT_EQ(search("peace"), (std::vector<int64_t>{}));
  EXPECT_EQ(search("goodbye"), (std::vector<int64_t>{1}));
  {
    Reader r = reader();
    EXPECT_EQ(r.fti->totals().doc_count, 2u);
    EXPECT_TRUE(r.fti->totals().total_length == 4);
    auto t = *r.fti->extract_querying_terms(stk, r.ctx, opt, sql::Value::strand("hello peace"));
    EXPECT_FALSE(t[0].id.has_value());
    EXPECT_FALSE(t[1].id.has_value());
    EXPECT_EQ(*r.fti->get_doc_id(rid(2)), std::nullopt);
  }
}

TEST_F(FtIndex, CancelledWritesLeaveNoTrace) {
  write({{1, "alpha beta"}, {2, "beta gamma"}});
  write({{3, "zebra beta"}, {1, nullptr}}, false);
  EXPECT_EQ(search("zebra"), (std::vector<int64_t>{}));
  EXPECT_EQ(search("beta"), (std::vector<int64_t>{1, 2}));
  // A committed writer after the cancelled one reaches the same tree
  // generations; readers must see its nodes, not the cancelled ones.
  write({{5, "delta beta"}});
  EXPECT_EQ(search("beta"), (std::vector<int64_t>{1, 2, 5}));
  EXPECT_EQ(search("zebra"), (std::vector<int64_t>{}));
  EXPECT_EQ(search("delta"), (std::vector<int64_t>{5}));
  h.reopen();
  reg = std::make_shared<kvs::IndexStoreRegistry>();
  EXPECT_EQ(search("beta"), (std::vector<int64_t>{1, 2, 5}));
}

// The update keeps one opened index per transaction and finishes it before
// the commit; what that stores (nodes, tree states with their generations,
// totals) must be what opening and finishing the index for every document
// stores.
TEST_F(FtIndex, OneFinishPerTransactionStoresWhatFinishingEachDocumentStores) {
  std::vector<std::vector<std::pair<int64_t, std::string>>> batches(3);
  for (int i = 0; i < 40; ++i)
    batches[0].emplace_back(i, "w" + std::to_string(i % 7) + " x" + std::to_string(i) + " y" + std::to_string(i % 3));
  for (int i = 0; i < 40; i += 3) batches[1].emplace_back(i, "");                      // removals
  for (int i = 1; i < 40; i += 4) batches[1].emplace_back(i, "z w1 w1 q" + std::to_string(i));  // re-indexing
  batches[1].emplace_back(100, "new w2");
  batches[1].emplace_back(100, "");  // indexed and removed in one transaction
  for (int i = 0; i < 40; i += 3) batches[2].emplace_back(i, "back w" + std::to_string(i % 5));
  Harness other{Store::Rocksdb};
  define_analyzer(other);
  auto other_reg = std::make_shared<kvs::IndexStoreRegistry>();
  for (const auto& batch : batches) {
    std::vector<std::pair<int64_t, const char*>> ups;
    for (const auto& [n, t] : batch) ups.emplace_back(n, t.empty() ? nullptr : t.c_str());
    write(ups);
    auto tx = std::make_shared<kvs::KvTransaction>(true, true, other.begin(true));
    auto ctx = context(tx, other_reg);
    for (const auto& [n, t] : batch) {
      auto fti = FullTextIndex::open(stk, ctx, opt, ix, OpenMode::Write);
      ASSERT_TRUE(fti.has_value()) << fti.error().message();
      auto r = t.empty() ? (*fti)->remove_document(rid(n)) : (*fti)->index_document(stk, ctx, opt, rid(n), text(t.c_str()));
      ASSERT_TRUE(r.has_value()) << r.error().message();
      ASSERT_TRUE((*fti)->finish().has_value());
    }
    ASSERT_TRUE(tx->commit().has_value());
    auto mine = dump(h);
    auto theirs = dump(other);
    ASSERT_EQ(mine.size(), theirs.size());
    for (size_t i = 0; i < mine.size(); ++i) {
      ASSERT_EQ(mine[i].first, theirs[i].first) << "key " << i;
      ASSERT_EQ(mine[i].second, theirs[i].second) << "value of key " << i;
    }
  }
}

// A commit's changed nodes are encoded on several threads when there are
// many: every stored byte equals what encoding them one by one stores,
// through growth, re-indexing and removals, for small and large nodes.
TEST_F(FtIndex, NodesEncodedOnSeveralThreadsStoreTheSerialBytes) {
  const Orders cases[] = {{2, 2, 3, 2}, {2, 2, 3, 4}, {8, 8, 50, 3}, {8, 8, 50, 8}, {30, 30, 100, 4}};
  std::mt19937_64 rng(5);
  for (const Orders& c : cases) {
    SCOPED_TRACE(use_orders(c));
    Harness serial{Store::Rocksdb}, parallel{Store::Rocksdb};
    define_analyzer(serial);
    define_analyzer(parallel);
    auto serial_reg = std::make_shared<kvs::IndexStoreRegistry>();
    auto parallel_reg = std::make_shared<kvs::IndexStoreRegistry>();
    tree::index_stores(*serial_reg).writes.encoding_threads = 1;
    tree::index_stores(*parallel_reg).writes.encoding_threads = c.threads;
    for (int round = 0; round < 4; ++round) {
      const Updates ups = random_updates(rng, round, 150, 400, 12, 300);
      apply(serial, serial_reg, ups);
      apply(parallel, parallel_reg, ups);
      ASSERT_EQ(dump(parallel), dump(serial)) << "after round " << round;
    }
  }
}

// Postings inserted through each term's last leaf store what walking down
// from the root stores: documents added in rising order (as a bulk load adds
// them) with re-indexed and removed ones between, in trees that split on
// nearly every insert, in middling ones and in wide ones, each writer taking
// over the hints of the one before, some of them cancelled (their hints must
// not reach the next writer). The walking writer also reads its terms
// through the checked term reader, the hinted one in place.
TEST_F(FtIndex, PostingsInsertedByLeafHintsStoreTheWalkedBytes) {
  struct Restore {
    ~Restore() {
    }
  } restore;
  const Orders cases[] = {{2, 2, 3, 1}, {8, 8, 12, 1}, {30, 30, 100, 1}};
  std::mt19937_64 rng(23);
  for (const Orders& c : cases) {
    SCOPED_TRACE(use_orders(c));
    Harness walked{Store::Rocksdb}, hinted{Store::Rocksdb};
    define_analyzer(walked);
    define_analyzer(hinted);
    auto walked_reg = std::make_shared<kvs::IndexStoreRegistry>();
    auto hinted_reg = std::make_shared<kvs::IndexStoreRegistry>();
    int64_t next = 0;
    for (int round = 0; round < 8; ++round) {
      // New records first, then changes to any of them.
      Updates ups = random_updates(rng, 0, 120, 1, 14, 200);
      for (auto& u : ups) u.first = next++;
      const Updates changes = random_updates(rng, round, round == 0 ? 0 : 40, static_cast<uint64_t>(next), 14, 200);
      ups.insert(ups.end(), changes.begin(), changes.end());
      const bool cancel = round % 3 == 1;
      apply(walked, walked_reg, ups, !cancel);
      apply(hinted, hinted_reg, ups, !cancel);
      if (cancel) next -= 120;
      ASSERT_EQ(dump(hinted), dump(walked)) << "after round " << round;
    }
  }
}

// Term sets flushed in the order of their ids, the terms looked up by
// loaded words, with the term documents kept between transactions and
// without caches: new records, changes, removals that empty sets, cancelled
// transactions; few terms, then many (past 2,048 term ids the ids sort by
// two digits). After every round each touched term finds the records the
// model corpus gives it, and its stored set is the encoder's bytes of them.
TEST_F(FtIndex, TermSetsAfterEachTransactionHoldTheModelsDocuments) {
  std::mt19937_64 rng(41);
  for (bool caches : {true, false}) {
    SCOPED_TRACE(caches ? "caches" : "no caches");
    shortcuts = caches ? dbs::Shortcuts::all_on() : dbs::Shortcuts::all_on().without(dbs::Shortcut::Caches);
    Harness on{Store::Rocksdb};
    define_analyzer(on);
    auto on_reg = std::make_shared<kvs::IndexStoreRegistry>();
    std::map<int64_t, std::string> corpus;
    int64_t next = 0;
    for (int round = 0; round < 8; ++round) {
      const uint64_t terms = round < 2 ? 40 : 60000;
      Updates ups = random_updates(rng, 0, 60, 1, 30, terms);
      for (auto& u : ups) u.first = next++;
      const Updates changes = random_updates(rng, round, round == 0 ? 0 : 30, static_cast<uint64_t>(next), 30, terms);
      ups.insert(ups.end(), changes.begin(), changes.end());
      const bool cancel = round % 3 == 2;
      apply(on, on_reg, ups, !cancel);
      std::set<std::string> touched;
      for (const auto& [n, t] : ups) {
        if (auto it = corpus.find(n); it != corpus.end()) touched.merge(model_terms(it->second));
        touched.merge(model_terms(t));
        if (cancel) continue;
        if (t.empty()) corpus.erase(n);
        else corpus[n] = t;
      }
      if (cancel) next -= 60;
      expect_terms_as_model(on, on_reg, ix, corpus, touched);
      if (HasFatalFailure()) return;
    }
  }
  shortcuts = dbs::Shortcuts::all_on();
}

// Readers opened inside the writing transaction see its documents; the
// update goes on after them.
TEST_F(FtIndex, ReadersInTheWritingTransactionSeeItsDocuments) {
  write({{1, "alpha"}});
  auto tx = begin(true);
  auto ctx = context(tx);
  ASSERT_TRUE(index_fulltext(stk, ctx, opt, ix, std::nullopt, text("alpha beta"), rid(2)).has_value());
  {
    auto fti = FullTextIndex::open(stk, ctx, opt, ix, OpenMode::Read);
    ASSERT_TRUE(fti.has_value()) << fti.error().message();
    auto terms = *(*fti)->extract_querying_terms(stk, ctx, opt, sql::Value::strand("beta"));
    auto hits = *(*fti)->matches(*(*fti)->term_docs(terms));
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].second.id.to_sql(), "2");
    EXPECT_EQ((*fti)->totals().doc_count, 2u);
  }
  ASSERT_TRUE(index_fulltext(stk, ctx, opt, ix, std::nullopt, text("beta"), rid(3)).has_value());
  ASSERT_TRUE(index_fulltext(stk, ctx, opt, ix, std::nullopt, std::nullopt, rid(1)).has_value());
  ASSERT_TRUE(tx->commit().has_value());
  EXPECT_EQ(search("beta"), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(search("alpha"), (std::vector<int64_t>{2}));
}

// Removing the index's keys in the transaction (REMOVE INDEX) writes the
// kept index first, so that nothing of it lands after the removal.
TEST_F(FtIndex, RangeRemovalInTheWritingTransactionLeavesNothing) {
  auto tx = begin(true);
  auto ctx = context(tx);
  ASSERT_TRUE(index_fulltext(stk, ctx, opt, ix, std::nullopt, text("alpha beta"), rid(1)).has_value());
  auto root = *key::IndexRootKey{"n", "d", "t", "ft"}.encode();
  ASSERT_TRUE(tx->delp(key::IndexRootKey{"n", "d", "t", "ft"}).has_value());
  ASSERT_TRUE(tx->commit().has_value());
  for (const auto& [k, v] : dump(h))
    EXPECT_FALSE(k.size() >= root.size() && std::equal(root.begin(), root.end(), k.begin()))
        << std::string(k.begin(), k.end());
}

// `n` ascending ids from 0 with gaps (1, 4, 7, ... missing), enough past
// 4,096 for a bitmap container.
std::vector<DocId> dense_ids(size_t n) {
  std::vector<DocId> ids;
  for (DocId d = 0; ids.size() < n; d += (d % 3 == 0 ? 2 : 1)) ids.push_back(d);
  return ids;
}

// A term's document set grows in place, written or held in memory; its
// bytes stay what the encoder writes for the set, through the change from an
// array to a bitmap container, ids out of order and ids already held, ids
// past the last container (next to it, several keys on, after a bitmap,
// the last key of a bucket) and ids of a new bucket.
TEST_F(FtIndex, TermDocumentSetsGrowInTheEncodersForm) {
  auto tx = begin(true);
  Prefix prefix = key::IndexKeyPrefix::make("n", "d", "t", "ft");
  constexpr DocId k64 = DocId{1} << 16, k32 = DocId{1} << 32;
  std::vector<DocId> dense = dense_ids(4200);
  struct Case {
    const char* name;
    std::vector<DocId> ids;
  };
  std::vector<Case> cases = {
      {"array to bitmap, out of order", dense},
      {"next containers", {0, k64 - 1, k64, k64 + 1, 2 * k64 - 1, 2 * k64, 3 * k64 + 9, 3 * k64 + 10}},
      {"keys skipped", {7, 5 * k64 + 3, 5 * k64 + 2, 40 * k64, 65535 * k64 + 65535, 65535 * k64}},
      {"one id, then another container", {k64 + 5, 1, 9 * k64}},
      {"last key of a bucket, then a new bucket", {k32 - k64, k32 - 1, k32, k32 + 1, k32 + k64, 2 * k32 + 3 * k64}},
      {"a held id past a container", {3, k64 + 3, k64 + 3, 2 * k64, 3, 2 * k64 + 1}},
  };
  Case& bitmap = cases.emplace_back(Case{"bitmap, then new containers", dense});
  for (DocId d : {DocId{3}, DocId{1}, DocId{6001}, DocId{6001}, DocId{70000}, DocId{70003}, DocId{5}})
    cases[0].ids.push_back(d);
  for (DocId d : {k64 + 1, k64 + 2, 3 * k64, 2 * k64 + 7, 3 * k64 + 1}) bitmap.ids.push_back(d);
  TermId t = 0;
  for (const Case& c : cases) {
    for (bool buffered : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (buffered ? ", buffered" : ""));
      TermDocs td{prefix};
      if (buffered) td.buffer = std::make_shared<TermDocs::Buffer>();
      ++t;
      IdSet expect;
      for (size_t i = 0; i < c.ids.size(); ++i) {
        ASSERT_TRUE(td.add_doc(*tx, t, c.ids[i]).has_value());
        expect.insert(c.ids[i]);
        if (c.ids.size() > 100 && i % 700 != 0 && (i < 4090 || i > 4100) && i + 8 < c.ids.size()) continue;
        ASSERT_TRUE(td.flush(*tx).has_value());
        auto stored = tx->get(*prefix->new_bc_key(t));
        ASSERT_TRUE(stored.has_value() && stored->has_value());
        ASSERT_EQ(**stored, encode_id_set(expect)) << "after " << i + 1 << " ids";
        auto read = decode_id_set(**stored);
        ASSERT_TRUE(read.has_value());
        ASSERT_EQ(*read, expect) << "after " << i + 1 << " ids";
      }
    }
  }
  ASSERT_TRUE(tx->cancel().has_value());
}

// A term's document set changes in place anywhere, written or held in
// memory (a document updated or removed); its bytes stay what the encoder
// writes for the changed set: values taken from and put back at the front,
// middle and end of an array, containers emptied and made again (first,
// inner, last), a bitmap that becomes an array and back, absent and held
// ids, a set emptied (and so removed) and made again, one holding a single
// id from the start, several buckets, and sets whose bytes the encoder
// would not write (an array out of order, a bitmap whose count is not its
// bits, a run), which are decoded and written anew (but for an id past their last
// value, which is appended as it lies).
TEST_F(FtIndex, TermDocumentSetsChangeInPlaceInTheEncodersForm) {
  auto tx = begin(true);
  Prefix prefix = key::IndexKeyPrefix::make("n", "d", "t", "ft");
  constexpr DocId k64 = DocId{1} << 16, k32 = DocId{1} << 32;
  const std::vector<DocId> dense = dense_ids(4097);  // an array's worth and one: a bitmap
  struct Op {
    bool add;
    DocId id;
  };
  auto out = [](std::vector<DocId> ids) {
    std::vector<Op> ops;
    for (DocId d : ids) ops.push_back({false, d});
    return ops;
  };
  auto in = [](std::vector<DocId> ids) {
    std::vector<Op> ops;
    for (DocId d : ids) ops.push_back({true, d});
    return ops;
  };
  auto then = [](std::vector<Op> a, const std::vector<Op>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> stored;  // the set before the changes
    std::vector<Op> ops;
  };
  auto set_of = [](std::vector<DocId> ids) { return encode_id_set(IdSet(ids.begin(), ids.end())); };
  std::vector<DocId> with_next = dense;
  with_next.push_back(k64 + 7);
  std::vector<DocId> full_array(dense.begin(), dense.end() - 1);  // 4,096 values
  full_array.push_back(k64 + 7);
  std::vector<uint8_t> unsorted = set_of({2, 5, 9});
  std::swap(unsorted[unsorted.size() - 2], unsorted[unsorted.size() - 4]);  // 2, 9, 5
  // {7} as a run container, which the encoder never writes.
  const std::vector<uint8_t> run_of_one = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3B, 0x30, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 0, 0, 0};
  std::vector<uint8_t> miscounted = set_of(dense);
  miscounted[12 + 8 + 2] ^= 1;  // the bitmap's count, off by one
  std::vector<uint8_t> miscounted_inner = set_of(with_next);
  miscounted_inner[12 + 8 + 2] ^= 1;
  std::vector<Case> cases = {
      {"array: middle, absent, front, end, last, then back", set_of({5, 9, 12, 40}),
       then(out({9, 100, 5, 40, 12, 12}), in({12, 5, 40, 9, 9, 7, 0}))},
      {"containers emptied and made again", set_of({3, k64 + 1, k64 + 2, 2 * k64 + 5, 3 * k64}),
       then(out({k64 + 1, 2 * k64 + 5, 3, 5 * k64, 3 * k64, k64 + 2}),
            in({2 * k64 + 5, 3 * k64, 3, k64 + 1, 5 * k64 + 4, 4 * k64, 0}))},
      {"bitmap to array and back, a container after", set_of(with_next),
       then(out({dense[0], 1, dense[500], dense[4096]}), in({dense[4096], 1, dense[0], dense[0], 65535}))},
      {"full array to bitmap and back, a container after", set_of(full_array), then(in({1, 4, dense.back()}), out({1, 4}))},
      {"one id, its own bucket: taken, taken again, back", set_of({k32 + 3}), then(out({k32 + 3, k32 + 3}), in({k32 + 3}))},
      {"buckets", set_of({1, 2, k32 + 1, 2 * k32}), then(out({2, k32 + 1, k32 + 2, 1, 2 * k32}), in({2, k32 + 1}))},
      {"array out of order", unsorted, then(out({5, 9}), in({9, 7}))},
      {"array out of order, added to", unsorted, in({3, 7, 5})},
      {"one id as a run: taken, then back", run_of_one, then(out({7, 7}), in({7}))},
      {"bitmap count off", miscounted, then(out({dense[7], dense[8]}), in({dense[7]}))},
      {"bitmap count off, a container after, added to", miscounted_inner, in({1, dense[7]})},
  };
  TermId t = 0;
  for (const Case& c : cases) {
    for (bool buffered : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (buffered ? ", buffered" : ""));
      ++t;
      const auto key = *prefix->new_bc_key(t);
      ASSERT_TRUE(tx->set(key, c.stored).has_value());
      auto start = decode_id_set(c.stored);
      ASSERT_TRUE(start.has_value());
      IdSet expect = *start;
      TermDocs td{prefix};
      if (buffered) td.buffer = std::make_shared<TermDocs::Buffer>();
      for (size_t i = 0; i < c.ops.size(); ++i) {
        const Op& op = c.ops[i];
        if (op.add) {
          expect.insert(op.id);
          ASSERT_TRUE(td.add_doc(*tx, t, op.id).has_value());
        } else {
          expect.erase(op.id);
          auto left = td.remove_doc(*tx, t, op.id);
          ASSERT_TRUE(left.has_value()) << left.error().message();
          EXPECT_EQ(*left, expect.size()) << "after " << i + 1 << " changes";
        }
        ASSERT_TRUE(td.flush(*tx).has_value());
        auto stored = tx->get(key);
        ASSERT_TRUE(stored.has_value());
        if (expect.empty()) {
          EXPECT_FALSE(stored->has_value()) << "after " << i + 1 << " changes";
          continue;
        }
        ASSERT_TRUE(stored->has_value()) << "after " << i + 1 << " changes";
        ASSERT_EQ(**stored, encode_id_set(expect)) << "after " << i + 1 << " changes";
      }
    }
  }
  ASSERT_TRUE(tx->cancel().has_value());
}

// A buffered writer that remembers which held sets it found in the
// encoder's form, and one whose transaction runs without reused verdicts
// (it checks every set at every change), change them in place as the model
// set says: random adds and removals, flushed at random points into
// the kept values and taken from them again, over sets in the encoder's
// form (an array, a bitmap, several containers, several buckets, one bucket
// given ids of another) and sets it would not write (an array out of order,
// a bitmap miscounted, a run, which must not count as checked when an id is
// appended past their end),
// and a term with no set yet. Totals are the model's after every change,
// and the stored ids the model's (the encoder's bytes of them where the set
// started in the encoder's form).
TEST_F(FtIndex, RememberedSetFormsChangeSetsAsTheModelSays) {
  auto tx = begin(true);
  Prefix prefix = key::IndexKeyPrefix::make("n", "d", "t", "ft");
  constexpr DocId k64 = DocId{1} << 16, k32 = DocId{1} << 32;
  auto set_of = [](std::vector<DocId> ids) { return encode_id_set(IdSet(ids.begin(), ids.end())); };
  const std::vector<DocId> dense = dense_ids(4097);
  std::vector<uint8_t> unsorted = set_of({2, 5, 9});
  std::swap(unsorted[unsorted.size() - 2], unsorted[unsorted.size() - 4]);  // 2, 9, 5
  const std::vector<uint8_t> run_of_one = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3B, 0x30, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 0, 0, 0};
  std::vector<uint8_t> miscounted = set_of(dense);
  miscounted[12 + 8 + 2] ^= 1;
  struct Case {
    const char* name;
    std::optional<std::vector<uint8_t>> stored;
    std::vector<DocId> pool;  // the ids changed
    bool encoders = true;     // `stored` is in the encoder's form
  };
  const std::vector<Case> cases = {
      {"array", set_of({5, 9, 12, 40}), {0, 5, 7, 9, 12, 40, 41, 100}},
      {"bitmap", set_of(dense), {dense[0], dense[1], dense[900], dense[4096], 1, 4, 6000, k64 + 2}},
      {"containers", set_of({3, k64 + 1, k64 + 2, 2 * k64 + 5, 3 * k64}), {3, 4, k64 + 1, k64 + 2, 2 * k64 + 5, 3 * k64, 5 * k64}},
      {"buckets", set_of({1, 2, k32 + 1, 2 * k32}), {1, 2, 3, k32 + 1, k32 + 2, 2 * k32}},
      {"one bucket, ids of another", set_of({1, 2, 5}), {1, 2, 5, k32 + 1, k32 + 5}},
      {"array out of order", unsorted, {2, 3, 5, 7, 9, 11, 12}, false},
      {"bitmap miscounted", miscounted, {dense[7], dense[8], 1, 70000, 65535}, false},
      {"run", run_of_one, {6, 7, 8, 9}, false},
      {"none yet", std::nullopt, {4, 5, 6, k64}},
  };
  TermId t = 0;
  for (const Case& c : cases) {
    for (uint32_t seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
      std::mt19937 rng(seed);
      struct Side {
        dbs::Shortcuts shortcuts;
        TermId t;
        TermDocs td;
      };
      std::vector<Side> sides;
      for (auto sc : {dbs::Shortcuts::all_on(), dbs::Shortcuts::all_on().without(dbs::Shortcut::ReusedReads)}) {
        Side& s = sides.emplace_back(Side{sc, ++t, TermDocs{prefix}});
        s.td.buffer = std::make_shared<TermDocs::Buffer>();
        s.td.memo = std::make_shared<TermDocs::Memo>();
        if (c.stored) ASSERT_TRUE(tx->set(*prefix->new_bc_key(s.t), *c.stored).has_value());
      }
      auto start = c.stored ? decode_id_set(*c.stored) : EngineResult<IdSet>(IdSet{});
      ASSERT_TRUE(start.has_value());
      IdSet expect = *start;
      for (int i = 0; i < 40; ++i) {
        const bool add = rng() % 2 == 0;
        const DocId d = c.pool[rng() % c.pool.size()];
        const bool flush = rng() % 4 == 0 || i == 39;
        if (add) expect.insert(d);
        else expect.erase(d);
        std::vector<std::optional<std::vector<uint8_t>>> stored;
        for (Side& s : sides) {
          tx->set_shortcuts(s.shortcuts);
          if (add) {
            ASSERT_TRUE(s.td.add_doc(*tx, s.t, d).has_value());
          } else {
            auto left = s.td.remove_doc(*tx, s.t, d);
            ASSERT_TRUE(left.has_value()) << left.error().message();
            EXPECT_EQ(*left, expect.size()) << "change " << i;
          }
          if (!flush) continue;
          ASSERT_TRUE(s.td.flush(*tx).has_value());
          auto got = tx->get(*prefix->new_bc_key(s.t));
          ASSERT_TRUE(got.has_value());
          stored.push_back(std::move(*got));
        }
        if (!flush) continue;
        for (size_t k = 0; k < stored.size(); ++k) {
          SCOPED_TRACE(k == 0 ? "remembered" : "checked every time");
          ASSERT_EQ(stored[k].has_value(), !expect.empty()) << "change " << i;
          if (!stored[k]) continue;
          EXPECT_EQ(*decode_id_set(*stored[k]), expect) << "change " << i;
          if (c.encoders) EXPECT_EQ(*stored[k], encode_id_set(expect)) << "change " << i;
        }
      }
    }
  }
  ASSERT_TRUE(tx->cancel().has_value());
}

// The postings' hints a memo keeps for the next writer take room from its
// budget: with them the memo is full and keeps no value, without them it
// keeps one, and handing them on gives their room back.
TEST_F(FtIndex, MemoCountsHeldPostingHintsInItsBudget) {
  auto tx = begin(true);
  Prefix prefix = key::IndexKeyPrefix::make("n", "d", "t", "ft");
  TermDocs td{prefix};
  td.buffer = std::make_shared<TermDocs::Buffer>();
  td.memo = std::make_shared<TermDocs::Memo>();
  TermDocs::Memo& memo = *td.memo;
  memo.bytes = TermDocs::Memo::kBudget - 64;
  BStateTree::LeafHints hints;
  hints.leaves.assign(8, tree::LeafHint{3, 7});
  const size_t hint_bytes = hints.leaves.capacity() * sizeof(tree::LeafHint);
  memo.hold_hints(std::move(hints));
  EXPECT_EQ(memo.bytes, TermDocs::Memo::kBudget - 64 + hint_bytes);
  ASSERT_TRUE(td.add_doc(*tx, 1, 5).has_value());
  ASSERT_TRUE(td.flush(*tx).has_value());
  EXPECT_EQ(memo.values.find(1), nullptr);
  auto handed = memo.take_hints();
  EXPECT_EQ(handed.leaves.size(), 8u);
  EXPECT_EQ(memo.bytes, TermDocs::Memo::kBudget - 64);
  EXPECT_TRUE(memo.take_hints().leaves.empty());
  EXPECT_EQ(memo.bytes, TermDocs::Memo::kBudget - 64);
  ASSERT_TRUE(td.add_doc(*tx, 1, 6).has_value());
  ASSERT_TRUE(td.flush(*tx).has_value());
  EXPECT_NE(memo.values.find(1), nullptr);
  auto got = tx->get(*prefix->new_bc_key(1));
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ(*decode_id_set(**got), (IdSet{5, 6}));
  ASSERT_TRUE(tx->cancel().has_value());
}

// Term sets read as the ids they were made of, as a set and as a list, and
// every truncation of them fails in both readers with the same text: sets
// of every container kind and several buckets, and a set the encoder would
// not write.
TEST(TermSetFields, SetsReadAsTheirIdsAndTruncationsFail) {
  constexpr DocId k64 = DocId{1} << 16, k32 = DocId{1} << 32;
  const std::vector<std::vector<DocId>> sets = {
      {0},
      {5, 9, 12, 40, 65535},
      dense_ids(4097),
      {3, k64 + 1, 2 * k64 + 5, 3 * k64, k32 + 1, 2 * k32 + k64, 70000 * k32 + 3},
  };
  std::vector<std::pair<std::vector<uint8_t>, std::vector<DocId>>> inputs;
  for (const auto& ids : sets) inputs.emplace_back(encode_id_set(IdSet(ids.begin(), ids.end())), ids);
  inputs.emplace_back(encode_id_run({7, 8, 9, 400}), std::vector<DocId>{7, 8, 9, 400});
  std::vector<uint8_t> unsorted = encode_id_set({2, 5, 9});
  std::swap(unsorted[unsorted.size() - 2], unsorted[unsorted.size() - 4]);
  inputs.emplace_back(unsorted, std::vector<DocId>{2, 5, 9});
  for (size_t c = 0; c < inputs.size(); ++c) {
    const auto& [bytes, ids] = inputs[c];
    SCOPED_TRACE("input " + std::to_string(c));
    auto as_set = decode_id_set(bytes);
    ASSERT_TRUE(as_set.has_value()) << as_set.error().message();
    EXPECT_EQ(*as_set, IdSet(ids.begin(), ids.end()));
    auto as_list = decode_id_list(bytes);
    ASSERT_TRUE(as_list.has_value()) << as_list.error().message();
    EXPECT_EQ(*as_list, ids);
    for (size_t len = 0; len < bytes.size(); ++len) {
      const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(len));
      auto s = decode_id_set(cut);
      auto l = decode_id_list(cut);
      ASSERT_FALSE(s.has_value()) << len << " bytes";
      ASSERT_FALSE(l.has_value()) << len << " bytes";
      EXPECT_EQ(l.error().message(), s.error().message()) << len << " bytes";
      EXPECT_EQ(s.error().message().rfind("I/O error: ", 0), 0u) << s.error().message();
    }
  }
}

// Term document lists decode as a reader that takes every bitmap through
// the bitmap reader's walk and then sorts, to the same ids in the same
// order or the same error text:
// every container kind, run containers beside plain ones, ids out of order
// or twice within a container, across containers and across buckets, an
// empty bitmap container, random sets; each cut at every length and with
// bytes near either end overwritten.
TEST(TermSetFields, ListsReadAsTheWalkedBitmaps) {
  using B = std::vector<uint8_t>;
  const auto u16 = [](B& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  const auto u32 = [&](B& b, uint32_t v) {
    u16(b, v & 0xFFFF);
    u16(b, v >> 16);
  };
  // A bucket of one bitmap of array containers (key, values), unchecked.
  const auto arrays = [&](uint32_t high, const std::vector<std::pair<uint32_t, std::vector<uint32_t>>>& cs) {
    B b;
    u32(b, high);
    u32(b, 12346);
    u32(b, static_cast<uint32_t>(cs.size()));
    for (const auto& [key, vs] : cs) {
      u16(b, key);
      u16(b, static_cast<uint32_t>(vs.size() - 1));
    }
    for (size_t i = 0; i < cs.size(); ++i) u32(b, 0);  // offsets, not read
    for (const auto& c : cs)
      for (uint32_t v : c.second) u16(b, v);
    return b;
  };
  // A bucket of one bitmap with one run container of (start, length) runs.
  const auto runs = [&](uint32_t high, uint32_t key, uint32_t card, const std::vector<std::pair<uint32_t, uint32_t>>& rs) {
    B b;
    u32(b, high);
    u32(b, 12347);  // one container
    b.push_back(1);
    u16(b, key);
    u16(b, card - 1);
    u16(b, static_cast<uint32_t>(rs.size()));
    for (auto [start, len] : rs) {
      u16(b, start);
      u16(b, len);
    }
    return b;
  };
  const auto list = [](std::vector<B> buckets) {
    B b(8, 0);
    b[0] = static_cast<uint8_t>(buckets.size());
    for (const B& x : buckets) b.insert(b.end(), x.begin(), x.end());
    return b;
  };
  auto set_of = [](std::vector<DocId> ids) { return encode_id_set(IdSet(ids.begin(), ids.end())); };
  B empty_bitmap = set_of(dense_ids(4097));
  std::fill(empty_bitmap.begin() + 28, empty_bitmap.end(), 0);
  const B bitmap = set_of(dense_ids(4097));  // past the list's 8 bytes, one bucket
  const B bitmap_then_low = list({B(bitmap.begin() + 8, bitmap.end()), arrays(0, {{0, {5}}})});
  std::vector<B> inputs = {
      {},
      set_of({}),
      set_of({0}),
      set_of({5, 9, 12, 40, 65535}),
      set_of(dense_ids(4097)),
      set_of({3, (DocId{1} << 16) + 1, DocId{1} << 32, (DocId{7} << 32) + 65536 * 3}),
      list({arrays(0, {{0, {1, 5, 5, 9}}})}),
      list({arrays(0, {{0, {9, 5}}})}),
      list({arrays(0, {{2, {1, 2}}, {1, {7}}})}),
      list({arrays(0, {{1, {7}}, {1, {7, 8}}})}),
      list({arrays(1, {{0, {4}}}), arrays(0, {{0, {4}}})}),
      list({arrays(0, {{0, {4}}}), arrays(0, {{0, {4}}})}),
      list({runs(0, 0, 5, {{3, 4}})}),
      list({arrays(0, {{0, {1, 2}}}), runs(0, 0, 3, {{10, 2}}), arrays(0, {{0, {20}}})}),
      list({runs(0, 0, 3, {{10, 2}}), arrays(0, {{0, {5}}})}),
      empty_bitmap,
      bitmap_then_low,
  };
  std::mt19937 rng(41);
  for (int r = 0; r < 6; ++r) {
    IdSet ids;
    const uint64_t span = r % 2 == 0 ? 70000 : (uint64_t{3} << 32);
    for (int i = 0; i < (r < 4 ? 300 : 6000); ++i) ids.insert(rng() % span);
    inputs.push_back(encode_id_set(ids));
  }
  const auto read = [](const B& bytes) {
    std::ostringstream out;
    if (auto l = decode_id_list(bytes)) {
      for (DocId d : *l) out << d << ",";
    } else {
      out << l.error().message();
    }
    return out.str();
  };
  // The reference: each bucket's bitmap walked, the ids then sorted and
  // made unique as the set reader would have them.
  const auto walked = [](const B& bytes) -> std::string {
    const auto fail = [](const std::string& e) { return "I/O error: " + e; };
    if (bytes.size() < 8) return fail("failed to fill whole buffer");
    uint64_t n = 0;
    for (int i = 0; i < 8; ++i) n |= uint64_t{bytes[i]} << (8 * i);
    size_t at = 8;
    std::vector<uint64_t> ids;
    for (uint64_t b = 0; b < n; ++b) {
      if (bytes.size() - at < 4) return fail("failed to fill whole buffer");
      uint64_t high = 0;
      for (int i = 0; i < 4; ++i) high |= uint64_t{bytes[at + i]} << (8 * i);
      at += 4;
      size_t took = 0;
      auto r = kvs::roaring32_decode_append(bytes.data() + at, bytes.size() - at, took, high << 32, ids);
      if (!r) return fail(r.error());
      at += took;
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::ostringstream out;
    for (uint64_t d : ids) out << d << ",";
    return out.str();
  };
  const auto same = [&](const B& bytes) {
    const std::string got = read(bytes);
    EXPECT_EQ(got, walked(bytes));
    return got;
  };
  for (size_t c = 0; c < inputs.size(); ++c) {
    SCOPED_TRACE("input " + std::to_string(c));
    const B& in = inputs[c];
    if (c > 0) EXPECT_EQ(same(in).find("bitmap"), std::string::npos) << "a whole input reads";
    for (size_t len = 0; len < in.size(); ++len) {
      SCOPED_TRACE(std::to_string(len) + " bytes");
      (void)same(B(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(len)));
    }
    for (size_t at = 0; at < in.size(); ++at) {
      if (at >= 48 && at + 16 < in.size()) continue;
      for (uint8_t v : {uint8_t{0}, uint8_t{1}, uint8_t{0x10}, uint8_t{0xff}, static_cast<uint8_t>(in[at] ^ 0x80)}) {
        SCOPED_TRACE("byte " + std::to_string(at) + " set to " + std::to_string(v));
        B changed = in;
        changed[at] = v;
        (void)same(changed);
      }
    }
  }
}

// The term key made from the start encoded once equals the encoded key,
// for ids of every width.
// Ids sorted by digits in the order comparisons give: below and past the
// comparison sort's cut-over, within one digit, two and all of 64 bits,
// with repeats.
TEST(SortIds, SortAsComparisonsSort) {
  std::mt19937_64 rng(5);
  for (size_t n : {0, 1, 2, 63, 64, 65, 1000, 5000}) {
    for (unsigned bits : {1u, 11u, 12u, 22u, 23u, 40u, 64u}) {
      std::vector<uint64_t> ids(n);
      for (auto& id : ids) id = bits == 64 ? rng() : rng() & ((uint64_t{1} << bits) - 1);
      if (n > 2) ids[1] = ids[0];
      std::vector<uint64_t> want = ids;
      std::sort(want.begin(), want.end());
      sort_ids(ids);
      ASSERT_EQ(ids, want) << n << " ids of " << bits << " bits";
    }
  }
}

TEST(TermDocsKeys, EqualTheEncodedKey) {
  for (const char* ns : {"n", "a longer namespace \xc3\xa9"}) {
    Prefix prefix = key::IndexKeyPrefix::make(ns, "d", "t", "ft");
    TermDocs td{prefix};
    for (TermId t : {TermId{0}, TermId{1}, TermId{255}, TermId{256}, TermId{1} << 32, ~TermId{0}, TermId{0}})
      EXPECT_EQ(*td.key(t), *prefix->new_bc_key(t)) << t;
  }
}

TEST_F(FtIndex, ManyDocumentsThroughSplitsAndMerges) {
  std::vector<std::string> texts;
  for (int i = 0; i < 60; ++i) texts.push_back("w" + std::to_string(i % 7) + " x" + std::to_string(i));
  std::vector<std::pair<int64_t, const char*>> ups;
  for (int i = 0; i < 60; ++i) ups.emplace_back(i, texts[i].c_str());
  write(ups);
  EXPECT_EQ(search("w3").size(), 9u);
  std::vector<std::pair<int64_t, const char*>> dels;
  for (int i = 0; i < 60; i += 2) dels.emplace_back(i, nullptr);
  write(dels);
  auto w3 = search("w3");
  EXPECT_EQ(w3, (std::vector<int64_t>{3, 17, 31, 45, 59}));
  Reader r = reader();
  EXPECT_EQ(r.fti->totals().doc_count, 30u);
}

TEST_F(FtIndex, SearchFunctionBodies) {
  auto tx = begin(false);
  auto ctx = context(tx);
  auto args = [](std::vector<sql::Value> v) { return v; };
  auto r = search_analyze(args({sql::Value::strand("az"), sql::Value::strand("Hello, World!")}), stk, ctx, opt, nullptr);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->to_sql(), "['hello', ',', 'world', '!']");
  EXPECT_TRUE(search_analyze(args({sql::Value(1), sql::Value::strand("x")}), stk, ctx, opt, nullptr)->is_none());
  auto missing = search_analyze(args({sql::Value::strand("nope"), sql::Value::strand("x")}), stk, ctx, opt, nullptr);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "The analyzer 'nope' does not exist");
  // Outside a MATCHES query there is nothing to score, highlight or locate.
  eval::CursorDoc doc(std::make_shared<const sql::Thing>(rid(1)), sql::Value::none());
  EXPECT_TRUE(search_score(args({sql::Value(0)}), stk, ctx, opt, &doc)->is_none());
  EXPECT_TRUE(search_offsets(args({sql::Value(0)}), stk, ctx, opt, &doc)->is_none());
  auto hl = search_highlight(args({sql::Value::strand("<"), sql::Value::strand(">"), sql::Value(0),
                                   sql::Value::strand("not a bool")}),
                             stk, ctx, opt, &doc);
  ASSERT_TRUE(hl.has_value());  // the partial flag is only converted inside a query
  EXPECT_TRUE(hl->is_none());
  auto count = search_highlight(args({sql::Value(0)}), stk, ctx, opt, &doc);
  ASSERT_FALSE(count.has_value());
  EXPECT_EQ(count.error().message(), "Incorrect arguments for function search::highlight(). Expected 3 or 4 arguments.");
}

// Random corpora written through random transactions (creations, updates,
// removals, some transactions cancelled) store exactly what writing only the
// committed documents, one transaction each, stores; and every score, on the
// path a MATCHES query takes (its hits) and off it, is the BM25 of the final
// corpus, as an index built from empty gives it.
TEST_F(FtIndex, RandomTransactionsStoreAndScoreWhatTheFinalCorpusGives) {
  const std::vector<std::string> words = {"ash", "birch", "cedar", "elm", "fir", "hazel", "larch", "oak", "pine",
                                          "rowan", "willow", "yew"};
  // Caches of one node: what readers meet between rounds comes from the
  // nodes kept behind the caches, which each change must drop.
  for (auto [seed, cache] : {std::pair{1u, 100u}, {2u, 100u}, {3u, 100u}, {4u, 1u}, {5u, 1u}}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    for (uint32_t* c : {&ix.index.search.doc_ids_cache, &ix.index.search.doc_lengths_cache,
                        &ix.index.search.postings_cache, &ix.index.search.terms_cache})
      *c = cache;
    Harness mine{Store::Rocksdb}, each{Store::Rocksdb}, fresh{Store::Rocksdb};
    for (Harness* on : {&mine, &each, &fresh}) define_analyzer(*on);
    auto mine_reg = std::make_shared<kvs::IndexStoreRegistry>();
    auto each_reg = std::make_shared<kvs::IndexStoreRegistry>();
    auto fresh_reg = std::make_shared<kvs::IndexStoreRegistry>();
    // One update: the record and its new text, or none for a removal.
    using Update = std::pair<int64_t, std::optional<std::string>>;
    auto apply = [&](Harness& on, const std::shared_ptr<kvs::IndexStoreRegistry>& r, const std::vector<Update>& ups,
                     bool commit) {
      auto tx = std::make_shared<kvs::KvTransaction>(true, true, on.begin(true));
      auto ctx = context(tx, r);
      for (const auto& [n, t] : ups) {
        auto values = t ? std::optional<std::vector<sql::Value>>(text(t->c_str())) : std::nullopt;
        auto done = index_fulltext(stk, ctx, opt, ix, std::nullopt, std::move(values), rid(n));
        ASSERT_TRUE(done.has_value()) << done.error().message();
      }
      ASSERT_TRUE(commit ? tx->commit().has_value() : tx->cancel().has_value());
    };
    std::map<int64_t, std::string> corpus;
    for (int round = 0; round < 14; ++round) {
      std::vector<Update> ups;
      for (size_t i = 0, n = 1 + rng() % 7; i < n; ++i) {
        int64_t r = static_cast<int64_t>(rng() % 16);
        if (rng() % 4 == 0) {
          ups.emplace_back(r, std::nullopt);
          continue;
        }
        std::string t;
        // Skewed towards the first words, so that frequencies above one are common.
        for (size_t w = 0, len = 1 + rng() % 9; w < len; ++w)
          t += (w ? " " : "") + words[std::min(rng() % words.size(), rng() % words.size())];
        ups.emplace_back(r, t);
      }
      const bool commit = rng() % 4 != 0;
      apply(mine, mine_reg, ups, commit);
      if (!commit) continue;
      for (const auto& u : ups) {
        apply(each, each_reg, {u}, true);
        if (u.second) corpus[u.first] = *u.second;
        else corpus.erase(u.first);
      }
      ASSERT_EQ(dump(mine), dump(each)) << "after round " << round;
      // A reader after each commit finds the documents the corpus holds.
      auto rtx = std::make_shared<kvs::KvTransaction>(true, false, mine.begin(false));
      auto rctx = context(rtx, mine_reg);
      for (const char* q : {"ash", "birch cedar", "oak"}) {
        auto fti = FullTextIndex::open(stk, rctx, opt, ix, OpenMode::Read);
        ASSERT_TRUE(fti.has_value()) << fti.error().message();
        auto docs = (*fti)->term_docs(*(*fti)->extract_querying_terms(stk, rctx, opt, sql::Value::strand(q)));
        ASSERT_TRUE(docs.has_value());
        auto matched = (*fti)->matches(*docs);
        ASSERT_TRUE(matched.has_value()) << matched.error().message();
        std::vector<int64_t> got, want;
        for (const auto& [d, thing] : *matched) got.push_back(std::stoll(thing.id.to_sql()));
        std::sort(got.begin(), got.end());
        for (const auto& [n, t] : corpus) {
          std::istringstream in(t);
          std::set<std::string> ws;
          for (std::string w; in >> w;) ws.insert(w);
          std::istringstream qs(q);
          bool all = true;
          for (std::string w; qs >> w;) all = all && ws.contains(w);
          if (all) want.push_back(n);
        }
        EXPECT_EQ(got, want) << q << " after round " << round;
      }
      (void)rtx->cancel();
    }
    std::vector<Update> all;
    for (const auto& [n, t] : corpus) all.emplace_back(n, t);
    apply(fresh, fresh_reg, all, true);

    // The reference: BM25 over the final corpus.
    std::map<int64_t, std::map<std::string, uint64_t>> tfs;
    std::map<std::string, uint64_t> holders;
    uint64_t total = 0;
    for (const auto& [n, t] : corpus) {
      std::istringstream in(t);
      for (std::string w; in >> w; ++total) tfs[n][w] += 1;
      for (const auto& [w, f] : tfs[n]) holders[w] += 1;
    }
    const float docs_n = static_cast<float>(corpus.size());
    const float avgdl = static_cast<float>(total) / docs_n;
    auto reference = [&](int64_t n, const std::vector<std::string>& q) {
      float sum = 0.0f;
      uint64_t dl = 0;
      for (const auto& [w, f] : tfs[n]) dl += f;
      for (const auto& w : q)
        if (auto it = tfs[n].find(w); it != tfs[n].end())
          sum += bm25_term(1.2f, 0.75f, docs_n, avgdl, holders[w], it->second, dl);
      return sum;
    };
    for (auto [on, r] : {std::pair{&mine, mine_reg}, std::pair{&fresh, fresh_reg}}) {
      auto tx = std::make_shared<kvs::KvTransaction>(true, false, on->begin(false));
      auto ctx = context(tx, r);
      for (const auto& q : std::vector<std::vector<std::string>>{{"ash"}, {"birch", "cedar"}, {"ash", "elm", "fir"}, {"oak", "yew"}}) {
        auto fti = FullTextIndex::open(stk, ctx, opt, ix, OpenMode::Read);
        ASSERT_TRUE(fti.has_value()) << fti.error().message();
        std::string qt;
        for (const auto& w : q) qt += (qt.empty() ? "" : " ") + w;
        auto docs = *(*fti)->term_docs(*(*fti)->extract_querying_terms(stk, ctx, opt, sql::Value::strand(qt)));
        std::vector<int64_t> hits, want;
        auto matched = (*fti)->matches(docs);
        ASSERT_TRUE(matched.has_value()) << matched.error().message();
        for (const auto& [d, thing] : *matched) hits.push_back(std::stoll(thing.id.to_sql()));
        for (const auto& [n, f] : tfs) {
          bool all_terms = true;
          for (const auto& w : q) all_terms = all_terms && f.contains(w);
          if (all_terms) want.push_back(n);
        }
        std::sort(hits.begin(), hits.end());  // hits come in document id order
        EXPECT_EQ(hits, want) << qt;
        for (const auto& [n, t] : corpus) {
          auto d = (*fti)->get_doc_id(rid(n));
          ASSERT_TRUE(d.has_value() && d->has_value()) << n;
          auto score = (*fti)->score(docs, **d);
          ASSERT_TRUE(score.has_value() && score->has_value());
          EXPECT_EQ(**score, reference(n, q)) << qt << " record " << n;
        }
        // The best-k hits: all those scoring at least the k-th best, and
        // every score read afterwards still the reference's.
        for (size_t k : {size_t{1}, size_t{2}, size_t{5}}) {
          std::vector<float> best;
          for (int64_t n : want) best.push_back(reference(n, q));
          std::sort(best.begin(), best.end(), std::greater<>());
          std::vector<int64_t> top_want;
          for (int64_t n : want)
            if (best.size() <= k || reference(n, q) >= best[k - 1]) top_want.push_back(n);
          auto top = (*fti)->top_matches(docs, k);
          ASSERT_TRUE(top.has_value()) << top.error().message();
          std::vector<int64_t> got;
          for (const auto& [d, thing] : *top) got.push_back(std::stoll(thing.id.to_sql()));
          std::sort(got.begin(), got.end());
          EXPECT_EQ(got, top_want) << qt << " k " << k;
          for (const auto& [n, t] : corpus) {
            auto d = (*fti)->get_doc_id(rid(n));
            ASSERT_TRUE(d.has_value() && d->has_value()) << n;
            auto score = (*fti)->score(docs, **d);
            ASSERT_TRUE(score.has_value() && score->has_value());
            EXPECT_EQ(**score, reference(n, q)) << qt << " k " << k << " record " << n;
          }
        }
      }
      (void)tx->cancel();
    }
  }
}

// Buffered writers hand each term's documents on from one transaction to
// the next with the postings' generation, and their resolved terms with the
// dictionary's (back to the generation they came from when they added and
// removed no term). Random histories (creations,
// updates, removals; commits and cancels; savepoints rolled back or
// released; readers inside the writing transaction, which write out what is
// buffered; a second writer beside the first) store, round after round,
// exactly what a side without caches stores (it reads the term documents
// and resolves the terms afresh in every transaction; it also copies kept
// index bytes and takes out every tree node a removal passes), their
// readers find the same hits, the records the model gives the writer's
// view, and every word finds the records the model corpus of what was
// committed gives it.
TEST_F(FtIndex, TermDocumentsKeptBetweenTransactionsStoreWhatReadingThemStores) {
  const std::vector<std::string> words = {"ash", "birch", "cedar", "elm", "fir", "hazel", "larch", "oak"};
  enum class Op { Index, Save, Rollback, Release, Read, Rival, Commit, Cancel };
  struct Step {
    Op op;
    int64_t record = 0;
    std::optional<std::string> text;
  };
  struct Restore {
    ~Restore() {
    }
  } restore;
  struct Case {
    Store store;
    uint32_t seed;
  };
  for (auto [store, seed] : {Case{Store::Veldrinkv, 1u}, Case{Store::Veldrinkv, 2u}, Case{Store::Rocksdb, 3u},
                             Case{Store::VeldrinkvVersioned, 4u}, Case{Store::Rocksdb, 5u}, Case{Store::Veldrinkv, 6u}}) {
    SCOPED_TRACE(kvs::test::store_name(store) + " seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    Harness kept{store}, plain{store};
    for (Harness* on : {&kept, &plain}) define_analyzer(*on);
    auto kept_reg = std::make_shared<kvs::IndexStoreRegistry>();
    auto plain_reg = std::make_shared<kvs::IndexStoreRegistry>();
    std::map<int64_t, std::string> committed;
    auto some_text = [&]() -> std::optional<std::string> {
      if (rng() % 5 == 0) return std::nullopt;  // a removal
      std::string t;
      for (size_t w = 0, len = 1 + rng() % 6; w < len; ++w)
        t += (w ? " " : "") + words[std::min(rng() % words.size(), rng() % words.size())];
      return t;
    };
    // Runs one round on a store; what its readers and commits answered
    // goes to `log`.
    auto run = [&](Harness& on, const std::shared_ptr<kvs::IndexStoreRegistry>& r, const std::vector<Step>& steps,
                   std::vector<std::string>& log) {
      auto tx = std::make_shared<kvs::KvTransaction>(true, true, on.begin(true));
      auto ctx = context(tx, r);
      std::shared_ptr<kvs::KvTransaction> rival;
      dbs::FrozenContext rival_ctx;
      auto index = [&](const dbs::FrozenContext& c, const Step& s) {
        auto values = s.text ? std::optional<std::vector<sql::Value>>(text(s.text->c_str())) : std::nullopt;
        auto done = index_fulltext(stk, c, opt, ix, std::nullopt, std::move(values), rid(s.record));
        ASSERT_TRUE(done.has_value()) << done.error().message();
      };
      for (const Step& s : steps) {
        switch (s.op) {
          case Op::Index:
            index(ctx, s);
            break;
          case Op::Save:
            ASSERT_TRUE(tx->new_save_point().has_value());
            break;
          case Op::Rollback:
            ASSERT_TRUE(tx->rollback_to_save_point().has_value());
            break;
          case Op::Release:
            tx->release_last_save_point();
            break;
          case Op::Read: {
            auto fti = FullTextIndex::open(stk, ctx, opt, ix, OpenMode::Read);
            ASSERT_TRUE(fti.has_value()) << fti.error().message();
            for (const auto& w : {words[0], words[1], words[5]}) {
              auto docs = (*fti)->term_docs(*(*fti)->extract_querying_terms(stk, ctx, opt, sql::Value::strand(w)));
              ASSERT_TRUE(docs.has_value());
              auto hits = (*fti)->matches(*docs);
              ASSERT_TRUE(hits.has_value()) << hits.error().message();
              std::string line = w + ":";
              for (const auto& [d, thing] : *hits) line += " " + thing.id.to_sql();
              log.push_back(line);
            }
            break;
          }
          case Op::Rival:
            if (!rival) {
              rival = std::make_shared<kvs::KvTransaction>(true, true, on.begin(true));
              rival_ctx = context(rival, r);
            }
            index(rival_ctx, s);
            break;
          case Op::Commit:
          case Op::Cancel: {
            if (s.op == Op::Commit) {
              log.push_back(tx->commit().has_value() ? "committed" : "refused");
            } else {
              ASSERT_TRUE(tx->cancel().has_value());
            }
            if (rival) log.push_back(rival->commit().has_value() ? "rival committed" : "rival refused");
            return;
          }
        }
      }
    };
    for (int round = 0; round < 24; ++round) {
      std::vector<Step> steps;
      int open_points = 0;
      bool rival = false;
      for (size_t i = 0, n = 1 + rng() % 8; i < n; ++i) {
        const uint64_t pick = rng() % 16;
        if (pick < 9) {
          steps.push_back({Op::Index, static_cast<int64_t>(rng() % 24), some_text()});
        } else if (pick < 11) {
          steps.push_back({Op::Save});
          ++open_points;
        } else if (pick < 13 && open_points > 0) {
          steps.push_back({rng() % 2 ? Op::Rollback : Op::Release});
          --open_points;
        } else if (pick < 15) {
          steps.push_back({Op::Read});
        } else if (!rival && rng() % 3 == 0) {
          // A second writer indexes beside this one and commits after it.
          rival = true;
          steps.push_back({Op::Rival, static_cast<int64_t>(rng() % 24), some_text()});
        }
      }
      steps.push_back({rng() % 4 == 0 ? Op::Cancel : Op::Commit});
      std::vector<std::string> kept_log, plain_log;
      shortcuts = dbs::Shortcuts::all_on();
      run(kept, kept_reg, steps, kept_log);
      shortcuts = dbs::Shortcuts::all_on().without(dbs::Shortcut::Caches);
      run(plain, plain_reg, steps, plain_log);
      shortcuts = dbs::Shortcuts::all_on();
      if (HasFatalFailure()) return;
      EXPECT_EQ(kept_log, plain_log) << "round " << round;
      // The model: the writer's changes as its savepoints leave them, kept
      // when it committed; the rival's after them when it committed too.
      // The writer's readers find the records the model holds at their step
      // (in document order, so compared as sets).
      std::map<int64_t, std::string> mine = committed;
      std::vector<std::map<int64_t, std::string>> points;
      std::map<int64_t, std::optional<std::string>> rival_changes;
      std::vector<std::string> read_lines, want_lines;
      const auto as_set = [](const std::string& line) {
        std::istringstream in(line.substr(line.find(':') + 1));
        std::set<int64_t> ids;
        for (int64_t id; in >> id;) ids.insert(id);
        std::string out = line.substr(0, line.find(':') + 1);
        for (int64_t id : ids) out += " " + std::to_string(id);
        return out;
      };
      for (const std::string& line : kept_log)
        if (line.find(':') != std::string::npos) read_lines.push_back(as_set(line));
      for (const Step& st : steps) {
        if (st.op == Op::Read) {
          for (const auto& w : {words[0], words[1], words[5]}) {
            std::string line = w + ":";
            for (const auto& [n, t] : mine)
              if (model_terms(t).contains(w)) line += " " + std::to_string(n);
            want_lines.push_back(line);
          }
        } else if (st.op == Op::Index) {
          if (st.text) mine[st.record] = *st.text;
          else mine.erase(st.record);
        } else if (st.op == Op::Save) {
          points.push_back(mine);
        } else if (st.op == Op::Rollback) {
          mine = points.back();
          points.pop_back();
        } else if (st.op == Op::Release) {
          points.pop_back();
        } else if (st.op == Op::Rival) {
          rival_changes[st.record] = st.text;
        }
      }
      EXPECT_EQ(read_lines, want_lines) << "round " << round << ", the writer's readers";
      const auto logged = [&](const char* what) { return std::find(kept_log.begin(), kept_log.end(), what) != kept_log.end(); };
      if (logged("committed")) committed = mine;
      if (logged("rival committed"))
        for (const auto& [n, t] : rival_changes) {
          if (t) committed[n] = *t;
          else committed.erase(n);
        }
      for (Harness* on : {&kept, &plain})
        expect_terms_as_model(*on, on == &kept ? kept_reg : plain_reg, ix, committed,
                              std::set<std::string>(words.begin(), words.end()));
      if (HasFatalFailure()) return;
      auto a = dump(kept), b = dump(plain);
      ASSERT_EQ(a.size(), b.size()) << "round " << round;
      for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].first, b[i].first) << "round " << round << " key " << i;
        ASSERT_EQ(a[i].second, b[i].second) << "round " << round << " value of key " << i;
      }
    }
  }
}

// Term tables an opening leaves emptied serve the next opening on the same
// thread: two indexes written in turn, one document a transaction and
// several, a new term in each document (ids grow past the kept slots),
// cancelled transactions and a reopen; after every round each index holds
// what the model corpus gives each word it met.
TEST_F(FtIndex, ReusedTermTablesStoreWhatTheModelGives) {
  sql::DefineIndexStatement ix2 = ix;
  ix2.name = "ft2";
  for (Store store : {Store::Rocksdb, Store::Veldrinkv}) {
    SCOPED_TRACE(kvs::test::store_name(store));
    Harness on{store};
    define_analyzer(on);
    auto on_reg = std::make_shared<kvs::IndexStoreRegistry>();
    std::map<int64_t, std::string> corpus[2];
    std::set<std::string> met[2];
    std::mt19937_64 rng(11);
    int next_term = 0;
    for (int round = 0; round < 40; ++round) {
      // (index, record, text or empty for a removal)
      std::vector<std::tuple<int, int64_t, std::string>> ups;
      for (size_t i = 0, n = round % 3 == 0 ? 1 + rng() % 6 : 1; i < n; ++i) {
        std::string t;
        const std::string w = "w" + std::to_string(rng() % 5);
        const std::string fresh_term = "n" + std::to_string(next_term++);
        if (rng() % 6 != 0) t = rng() % 2 ? "vanne " + fresh_term + " " + w : w + " " + fresh_term + " vanne " + w;
        ups.emplace_back(static_cast<int>(rng() % 2), static_cast<int64_t>(rng() % 30), t);
      }
      const bool commit = rng() % 4 != 0;
      if (round == 35) {
        on.reopen();
        on_reg = std::make_shared<kvs::IndexStoreRegistry>();
      }
      auto tx = std::make_shared<kvs::KvTransaction>(true, true, on.begin(true));
      auto ctx = context(tx, on_reg);
      for (const auto& [which, n, t] : ups) {
        auto values = t.empty() ? std::nullopt : std::optional<std::vector<sql::Value>>(text(t.c_str()));
        auto done = index_fulltext(stk, ctx, opt, which ? ix2 : ix, std::nullopt, std::move(values), rid(n));
        ASSERT_TRUE(done.has_value()) << done.error().message();
        met[which].merge(model_terms(t));
        if (!commit) continue;
        if (t.empty()) corpus[which].erase(n);
        else corpus[which][n] = t;
      }
      ASSERT_TRUE(commit ? tx->commit().has_value() : tx->cancel().has_value());
      for (int which : {0, 1}) expect_terms_as_model(on, on_reg, which ? ix2 : ix, corpus[which], met[which]);
      if (HasFatalFailure()) return;
    }
  }
}

// Values by term id below a table's bound and above it, put, replaced,
// found and taken out, answer as an ordered map of them.
TEST(TermTables, AnswerAsAMapAcrossTheirBound) {
  std::mt19937_64 rng(3);
  for (uint64_t bound : {uint64_t{0}, uint64_t{1}, uint64_t{3}, uint64_t{64}, kTermTableBound}) {
    SCOPED_TRACE("bound " + std::to_string(bound));
    TermTable<uint64_t> table(bound);
    std::map<TermId, uint64_t> model;
    for (int i = 0; i < 4000; ++i) {
      const TermId t = rng() % 3 == 0 ? rng() % 200 : rng() % 8;
      switch (rng() % 3) {
        case 0: {
          const uint64_t v = rng();
          EXPECT_EQ(table.put(t, v), v);
          model[t] = v;
          break;
        }
        case 1: {
          auto got = table.take(t);
          auto it = model.find(t);
          ASSERT_EQ(got, it == model.end() ? std::nullopt : std::optional<uint64_t>(it->second)) << t;
          if (it != model.end()) model.erase(it);
          break;
        }
        default: {
          const uint64_t* got = table.find(t);
          auto it = model.find(t);
          ASSERT_EQ(got != nullptr, it != model.end()) << t;
          if (got) EXPECT_EQ(*got, it->second) << t;
        }
      }
    }
  }
}

// The best-k hits cut by record id, and the count of the hits, equal their
// plain forms (every hit scored and the cut made on the resolved records;
// every hit resolved and counted), over corpora of few words and short
// texts, so that many documents tie, with ids of two kinds and documents
// whose record key is gone.
TEST_F(FtIndex, TopHitsCutByIdAndCountsEqualThePlainForms) {
  const std::vector<std::string> words = {"ash", "birch", "cedar", "elm"};
  auto id_of = [](int n) { return n % 3 == 0 ? sql::Thing{"t", sql::Id::string("k" + std::to_string(97 - n))} : rid(n); };
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    {
      auto tx = begin(true);
      auto ctx = context(tx);
      for (int n = 0; n < 90; ++n) {
        std::string t;
        for (size_t w = 0, len = 1 + rng() % 3; w < len; ++w) t += (w ? " " : "") + words[rng() % words.size()];
        auto r = index_fulltext(stk, ctx, opt, ix, std::nullopt, text(t.c_str()), id_of(n));
        ASSERT_TRUE(r.has_value()) << r.error().message();
      }
      ASSERT_TRUE(tx->commit().has_value());
    }
    Reader r = reader();
    for (const char* q : {"ash", "birch cedar", "elm ash", "cedar cedar", "absent", "ash absent"}) {
      auto docs = *r.fti->term_docs(*r.fti->extract_querying_terms(stk, r.ctx, opt, sql::Value::strand(q)));
      auto all = r.fti->matches(docs);
      ASSERT_TRUE(all.has_value()) << all.error().message();
      auto counted = r.fti->count_matches(docs);
      ASSERT_TRUE(counted.has_value()) << counted.error().message();
      EXPECT_EQ(*counted, all->size()) << q;
      // Each hit's score, read alone by an index that kept nothing.
      std::vector<std::pair<float, std::string>> alone;
      {
        Reader fresh = reader();
        for (const auto& [d, thing] : *all) {
          auto one = fresh.fti->score(docs, d);
          ASSERT_TRUE(one.has_value() && one->has_value());
          alone.emplace_back(**one, std::to_string(d) + " " + thing.to_sql());
        }
      }
      for (size_t k : {size_t{1}, size_t{2}, size_t{5}, size_t{13}, size_t{200}}) {
        for (bool ascending : {true, false}) {
          auto plain = r.fti->top_matches(docs, k);
          ASSERT_TRUE(plain.has_value()) << plain.error().message();
          ASSERT_TRUE(cut_ties_by_id(*r.fti, docs, k, ascending, *plain).has_value());
          auto cut = r.fti->top_matches(docs, k, ascending);
          ASSERT_TRUE(cut.has_value()) << cut.error().message();
          auto ids = [](const std::vector<std::pair<DocId, sql::Thing>>& hits) {
            std::vector<std::string> out;
            for (const auto& [d, thing] : hits) out.push_back(std::to_string(d) + " " + thing.to_sql());
            return out;
          };
          // Uncut: every hit scoring at least the k-th best of those scores.
          std::vector<float> best;
          for (const auto& [sc, name] : alone) best.push_back(sc);
          std::sort(best.begin(), best.end(), std::greater<>());
          std::vector<std::string> reach;
          for (const auto& [sc, name] : alone)
            if (best.size() <= k || sc >= best[k - 1]) reach.push_back(name);
          auto uncut = r.fti->top_matches(docs, k);
          ASSERT_TRUE(uncut.has_value()) << uncut.error().message();
          EXPECT_EQ(ids(*uncut), reach) << q << " k " << k;
          EXPECT_EQ(ids(*cut), ids(*plain)) << q << " k " << k << (ascending ? " asc" : " desc");
          // Scores read afterwards are those of the index.
          for (const auto& [d, thing] : *cut) {
            auto kept = r.fti->score(docs, d);
            auto fresh = reader();
            auto again = fresh.fti->score(docs, d);
            ASSERT_TRUE(kept.has_value() && again.has_value());
            EXPECT_EQ(*kept, *again) << q << " document " << d;
          }
        }
      }
    }
    // Documents whose record key is gone are no hits, counted or cut.
    {
      auto tx = begin(true);
      Prefix prefix = key::IndexKeyPrefix::make("n", "d", "t", "ft");
      for (DocId d : {DocId{0}, DocId{4}, DocId{5}, DocId{6}, DocId{40}}) ASSERT_TRUE(tx->del(*prefix->new_bi_key(d)).has_value());
      ASSERT_TRUE(tx->commit().has_value());
    }
  }
}

// A damaged index whose two documents name one record counts that record
// once, as the statement pipeline does with the records it is handed.
TEST_F(FtIndex, CountedMatchesTakeEachRecordOnce) {
  {
    auto tx = begin(true);
    auto ctx = context(tx);
    for (int n = 0; n < 3; ++n)
      ASSERT_TRUE(index_fulltext(stk, ctx, opt, ix, std::nullopt, text("ash elm"), rid(n)).has_value());
    ASSERT_TRUE(tx->commit().has_value());
  }
  {
    auto tx = begin(true);
    Prefix prefix = key::IndexKeyPrefix::make("n", "d", "t", "ft");
    auto first = tx->get(*prefix->new_bi_key(DocId{0}));
    ASSERT_TRUE(first.has_value() && first->has_value());
    ASSERT_TRUE(tx->set(*prefix->new_bi_key(DocId{2}), **first).has_value());
    ASSERT_TRUE(tx->commit().has_value());
  }
  Reader r = reader();
  auto docs = *r.fti->term_docs(*r.fti->extract_querying_terms(stk, r.ctx, opt, sql::Value::strand("ash")));
  auto all = r.fti->matches(docs);
  ASSERT_TRUE(all.has_value()) << all.error().message();
  std::set<std::string> records;
  for (const auto& [d, thing] : *all) records.insert(thing.to_sql());
  ASSERT_EQ(records.size(), 2u);
  auto counted = r.fti->count_matches(docs);
  ASSERT_TRUE(counted.has_value()) << counted.error().message();
  EXPECT_EQ(*counted, records.size());
}

// The meeting of two document lists is the plain ordered intersection, for
// lists of like, a few times unlike and very unlike sizes, empty ones, ids
// at the ends, and one list wholly before or after the other; with the
// doubling search on and off.
TEST(FtIntersection, EqualsThePlainIntersection) {
  std::mt19937_64 rng(11);
  auto list = [&](size_t n, uint64_t span) {
    std::set<uint64_t> s;
    while (s.size() < n) s.insert(rng() % span);
    return std::vector<uint64_t>(s.begin(), s.end());
  };
  const std::vector<uint64_t> edges = {0, 1, UINT64_MAX - 1, UINT64_MAX};
  std::vector<std::pair<std::vector<uint64_t>, std::vector<uint64_t>>> cases = {
      {{}, {}}, {{}, {1, 2}}, {edges, edges}, {{0, UINT64_MAX}, list(100, 1000)}};
  // Lists four to sixteen times longer than the other, wholly after it,
  // wholly before it, and interleaved.
  std::vector<uint64_t> low(6), high(40), every(64);
  for (size_t i = 0; i < low.size(); ++i) low[i] = i;
  for (size_t i = 0; i < high.size(); ++i) high[i] = 1000 + i;
  for (size_t i = 0; i < every.size(); ++i) every[i] = 2 * i;
  cases.push_back({low, high});
  cases.push_back({high, std::vector<uint64_t>(every.begin(), every.begin() + 8)});
  cases.push_back({{0, 62, 63, 126}, every});
  cases.push_back({{1, 3, 5, 7, 9}, every});
  for (size_t small : {1, 3, 5, 20, 100, 200})
    for (size_t large : {1, 20, 50, 400, 800, 2000})
      for (uint64_t span : {uint64_t{100}, uint64_t{5000}, uint64_t{1} << 40}) {
        if (small > span || large > span) continue;
        cases.emplace_back(list(small, span), list(large, span));
      }
  for (const auto& [a, b] : cases) {
    std::vector<uint64_t> want;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(want));
    EXPECT_EQ(intersect_ascending(a, b), want) << a.size() << " with " << b.size();
    EXPECT_EQ(intersect_ascending(b, a), want) << b.size() << " with " << a.size();
  }
}

// Record keys of many documents at once, dense (one range read) or sparse
// (one read each), equal those read one by one: ids without a record, ids
// past the last, and records written but not committed; and the query
// side's own reading of them gives the same.
TEST_F(FtIndex, RecordKeysOfManyDocumentsAreThoseReadOneByOne) {
  auto tx = begin(true);
  Prefix prefix = key::IndexKeyPrefix::make("n", "d", "t", "ft");
  auto ids = DocIds::open(OpenCtx{tx.get(), nullptr, true}, prefix, 3, 0);
  ASSERT_TRUE(ids.has_value()) << ids.error().message();
  // Documents 0..39, then 40..59 written in a second transaction, with
  // every seventh one removed.
  auto add = [&](std::shared_ptr<kvs::KvTransaction> on, DocIds& d, int from, int to) {
    for (int n = from; n < to; ++n) ASSERT_TRUE(d.resolve_doc_id(*on, *sql::encode_stored_record(rid(n))).has_value());
    for (int n = from; n < to; n += 7) ASSERT_TRUE(d.remove_doc_id(*on, *sql::encode_stored_record(rid(n))).has_value());
  };
  add(tx, **ids, 0, 40);
  ASSERT_TRUE((*ids)->finish(OpenCtx{tx.get(), nullptr, true}).has_value());
  ASSERT_TRUE(tx->commit().has_value());
  tx = begin(true);
  ids = DocIds::open(OpenCtx{tx.get(), nullptr, true}, prefix, 3, 0);
  ASSERT_TRUE(ids.has_value()) << ids.error().message();
  add(tx, **ids, 40, 60);
  std::vector<std::vector<DocId>> cases = {{}, {5}, {1, 2, 3}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 30, 59}};
  std::vector<DocId> all, even, tail;
  // Ids whose keys differ in more than their last byte, and one past 2^32.
  cases.push_back({0, 255, 256, 257, 511, 512, 513, 514, uint64_t{1} << 32});
  for (DocId d = 0; d < 70; ++d) all.push_back(d);
  for (DocId d = 0; d < 64; d += 2) even.push_back(d);
  for (DocId d = 35; d < 66; ++d) tail.push_back(d);
  cases.insert(cases.end(), {all, even, tail});
  for (const auto& c : cases) {
    auto got = (*ids)->get_record_keys(*tx, c);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    ASSERT_EQ(got->size(), c.size());
    // The query side's reading, keys built from the first, reads the same.
    auto built = read_record_keys(*tx, *prefix, **ids, c);
    ASSERT_TRUE(built.has_value()) << built.error().message();
    EXPECT_EQ(*built, *got) << c.size() << " documents";
    for (size_t i = 0; i < c.size(); ++i) {
      auto one = (*ids)->get_record_key(*tx, c[i]);
      ASSERT_TRUE(one.has_value()) << one.error().message();
      EXPECT_EQ((*got)[i], *one) << "document " << c[i] << " of " << c.size();
    }
  }
  (void)tx->cancel();
}

// Record ids read in one pass are those the full reader reads: ids of
// every plain kind at their varint edges, kinds the pass leaves to the full
// reader, and every damage of one byte or a cut anywhere, where the pass
// must answer nothing or what the full reader answers.
TEST(PlainRecordIds, ReadAsTheFullReaderReads) {
  using sql::Id;
  using sql::Thing;
  const std::string long_text(300, 'x');
  std::vector<Thing> things;
  for (int64_t n : {int64_t{0}, int64_t{1}, int64_t{-1}, int64_t{125}, int64_t{126}, int64_t{-126}, int64_t{40000},
                    int64_t{1} << 40, std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()})
    things.push_back(Thing{"t", Id(n)});
  for (std::string s : {std::string(), std::string("a"), std::string("k49"), std::string(250, 'y'), long_text,
                        std::string("\xc3\xa9t\xc3\xa9 \xe6\xbc\xa2 \xf0\x9f\x99\x82")})
    things.push_back(Thing{"t", Id::string(s)});
  things.push_back(Thing{"qn_text", Id::string("01J0Z7Q4XW9V8M6N5K3H2G1F0E")});
  things.push_back(Thing{"", Id(int64_t{7})});
  things.push_back(Thing{long_text, Id(int64_t{7})});
  platform::Uuid::Bytes raw{};
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 37 + 1);
  things.push_back(Thing{"t", Id(platform::Uuid(raw))});
  things.push_back(Thing{"t", Id(sql::Array{sql::Value(int64_t{1}), sql::Value::strand("a")})});
  things.push_back(Thing{"t", Id(sql::Gen::Ulid)});
  std::vector<std::vector<uint8_t>> forms;
  for (const Thing& t : things) forms.push_back(*sql::encode_stored_record(t));
  // Hand-made forms the writer no longer makes: a revision 1 id (no uuid
  // variant: its 2 is an array), integers written longer than they need.
  forms.push_back({1, 1, 't', 1, 0, 14});
  forms.push_back({1, 1, 't', 1, 1, 2, 'a', 'b'});
  forms.push_back({1, 1, 't', 1, 2, 0});
  forms.push_back({251, 1, 0, 1, 't', 252, 2, 0, 0, 0, 253, 1, 0, 0, 0, 0, 0, 0, 0, 251, 2, 0, 'a', 'b'});
  forms.push_back({1, 1, 't', 2, 0, 253, 2, 0, 0, 0, 0, 0, 0, 0});
  size_t answered = 0, declined = 0;
  auto check = [&](const std::vector<uint8_t>& form, const std::string& what) {
    auto plain = read_plain_record_id(form.data(), form.size());
    auto full = sql::decode_stored_record<Thing>(form);
    if (!plain) {
      ++declined;
      return;
    }
    ++answered;
    ASSERT_TRUE(full.has_value()) << what << ": the full reader fails with " << sql::to_engine(full.error()).message();
    EXPECT_EQ(plain->tb, full->tb) << what;
    EXPECT_EQ(*sql::encode_stored_record(*plain), *sql::encode_stored_record(*full)) << what;
  };
  for (size_t f = 0; f < forms.size(); ++f) {
    const std::vector<uint8_t>& form = forms[f];
    const std::string name = "form " + std::to_string(f);
    check(form, name);
    for (size_t cut = 0; cut < form.size(); ++cut)
      check(std::vector<uint8_t>(form.begin(), form.begin() + static_cast<std::ptrdiff_t>(cut)),
            name + " cut to " + std::to_string(cut));
    for (size_t at = 0; at < form.size(); ++at)
      for (uint8_t b : {0, 1, 2, 3, 0x7f, 0x80, 0xc3, 0xed, 250, 251, 252, 253, 254, 255}) {
        std::vector<uint8_t> bad = form;
        bad[at] = b;
        check(bad, name + " byte " + std::to_string(at) + " set to " + std::to_string(b));
      }
  }
  // The plain kinds are read in one pass, the others left to the full reader.
  for (size_t f = 0; f < things.size(); ++f) {
    const bool plain_kind = things[f].id.kind() == Id::Kind::Number || things[f].id.kind() == Id::Kind::String ||
                            things[f].id.kind() == Id::Kind::Uuid;
    EXPECT_EQ(read_plain_record_id(forms[f].data(), forms[f].size()).has_value(), plain_kind) << "form " << f;
  }
  EXPECT_GT(answered, 0u);
  EXPECT_GT(declined, 0u);
}

// A posting key is built from its encoded start and the two ids; it must be
// the key the key encoding gives for the pair.
TEST_F(FtIndex, PostingKeysAreTheEncodedKeys) {
  auto tx = begin(false);
  Prefix prefix = key::IndexKeyPrefix::make("n", "d", "t", "ft");
  auto postings = BStateTree::open(OpenCtx{tx.get(), nullptr, false}, BStateTree::Kind::Postings, prefix, 3, 0);
  ASSERT_TRUE(postings.has_value()) << postings.error().message();
  const std::pair<TermId, DocId> cases[] = {{0, 0}, {1, 2}, {255, 256}, {uint64_t{1} << 40, 7}, {UINT64_MAX, UINT64_MAX}};
  for (auto [t, d] : cases) {
    auto want = *prefix->new_bf_key(t, d);
    EXPECT_EQ(*(*postings)->posting_key(t, d), std::string(want.begin(), want.end())) << t << " " << d;
  }
  (void)tx->cancel();
}

TEST_F(FtIndex, OpeningErrors) {
  auto tx = begin(false);
  auto ctx = context(tx);
  dbs::Options no_ns;
  auto e = FullTextIndex::open(stk, ctx, no_ns, ix, OpenMode::Read);
  ASSERT_FALSE(e.has_value());
  EXPECT_EQ(e.error().message(), "Specify a namespace to use");
  ix.index.search.az = "missing";
  auto m = FullTextIndex::open(stk, ctx, opt, ix, OpenMode::Read);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message(), "The analyzer 'missing' does not exist");
}

std::string hits_text(const EngineResult<std::vector<std::pair<DocId, sql::Thing>>>& hits) {
  if (!hits) return "error " + hits.error().message();
  std::string out;
  for (const auto& [d, thing] : *hits) out += std::to_string(d) + "=" + thing.to_sql() + " ";
  return out;
}

std::string ranked_text(FullTextIndex& f, const QueryDocs& docs) {
  std::string out = " matches " + hits_text(f.matches(docs));
  auto top = f.top_matches(docs, 3, true);
  out += " top " + hits_text(top);
  if (top)
    for (const auto& [d, thing] : *top) {
      auto sc = f.score(docs, d);
      out += " s" + std::to_string(d) + "=" + (sc && *sc ? score_text(**sc) : "?");
    }
  return out;
}

// Readers that take what earlier readers of the same index state read
// answer as readers that read everything themselves, and match, count, cut
// and score as the model corpus says: through creates, updates, removals,
// cancelled transactions, readers on older snapshots, documents without a
// record key and a record key that does not decode (the reads that need
// its record fail with the decoder's error).
TEST_F(FtIndex, SharedReadsAnswerAsOwnReads) {
  const std::vector<std::string> words = {"ash", "birch", "cedar", "elm", "fir", "oak"};
  const std::vector<const char*> queries = {"ash", "birch cedar", "elm ash", "oak oak", "fir absent", "cedar elm fir"};
  // Text ids too: ties are cut by id, and text ids do not order as their keys.
  auto id_of = [](int64_t n) { return n % 3 == 0 ? sql::Thing{"t", sql::Id::string("k" + std::to_string(50 - n))} : rid(n); };
  // Everything the query side answers for each query, as text. Readers
  // that read everything themselves take a registry of their own, with the
  // read memo off.
  auto answer = [&](const std::shared_ptr<kvs::KvTransaction>& tx, bool shared) {
    auto own = std::make_shared<kvs::IndexStoreRegistry>();
    own->fulltext.read_memo = false;
    auto ctx = context(tx, shared ? nullptr : own);
    std::string out;
    for (const char* q : queries) {
      auto fti = FullTextIndex::open(stk, ctx, opt, ix, OpenMode::Read);
      EXPECT_TRUE(fti.has_value()) << fti.error().message();
      if (!fti) break;
      FullTextIndex& f = **fti;
      out += std::string("\n") + q + ":";
      auto terms = f.extract_querying_terms(stk, ctx, opt, sql::Value::strand(q));
      EXPECT_TRUE(terms.has_value());
      for (const auto& t : *terms) out += " " + t.text + "#" + (t.id ? std::to_string(*t.id) : "-");
      auto docs = f.term_docs(*terms);
      EXPECT_TRUE(docs.has_value());
      for (const auto& d : *docs) {
        out += " [";
        if (d)
          for (DocId x : d->docs) out += std::to_string(x) + ",";
        out += "]";
      }
      auto all = f.matches(*docs);
      out += "\n matches " + hits_text(all);
      auto counted = f.count_matches(*docs);
      out += "\n count " + (counted ? std::to_string(*counted) : "error " + counted.error().message());
      if (all)
        for (const auto& [d, thing] : *all) {
          auto sc = f.score(*docs, d);
          out += " s" + std::to_string(d) + "=" + (sc && *sc ? std::to_string(**sc) : "?");
        }
      for (size_t k : {size_t{1}, size_t{3}, size_t{8}}) {
        for (std::optional<bool> ties : {std::optional<bool>(), std::optional<bool>(true), std::optional<bool>(false)}) {
          // Each cut from an index that has kept nothing of the others.
          auto one = FullTextIndex::open(stk, ctx, opt, ix, OpenMode::Read);
          EXPECT_TRUE(one.has_value());
          auto top = (*one)->top_matches(*docs, k, ties);
          out += "\n top " + std::to_string(k) + (ties ? (*ties ? "a " : "d ") : " ") + hits_text(top);
          if (top)
            for (const auto& [d, thing] : *top) {
              auto sc = (*one)->score(*docs, d);
              out += " s" + std::to_string(d) + "=" + (sc && *sc ? std::to_string(**sc) : "?");
              auto back = (*one)->get_doc_id(thing);
              out += (back && *back == d) ? "" : " lost";
            }
        }
      }
    }
    return out;
  };
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    ix.name = "ft" + std::to_string(seed);  // an index of its own
    std::mt19937_64 rng(seed);
    int64_t next_new = 40;
    std::shared_ptr<kvs::KvTransaction> older;
    RankModel committed;
    committed.id_of = id_of;
    for (int round = 0; round < 16; ++round) {
      RankModel next = committed;
      auto tx = begin(true);
      auto ctx = context(tx);
      for (size_t i = 0, n = 1 + rng() % 8; i < n; ++i) {
        const int64_t r = static_cast<int64_t>(rng() % 24);
        std::optional<std::vector<sql::Value>> values;
        std::string t;
        if (rng() % 4 != 0) {
          for (size_t w = 0, len = 1 + rng() % 6; w < len; ++w)
            t += (w ? " " : "") + words[std::min(rng() % words.size(), rng() % words.size())];
          values = text(t.c_str());
        }
        auto done = index_fulltext(stk, ctx, opt, ix, std::nullopt, std::move(values), id_of(r));
        ASSERT_TRUE(done.has_value()) << done.error().message();
        next.put(r, t);
      }
      if (round % 5 == 4) {
        // A new record changes the trees; beside it one document loses its
        // record key, or (once) gets one that does not decode.
        ASSERT_TRUE(index_fulltext(stk, ctx, opt, ix, std::nullopt, text("ash birch cedar elm fir oak"),
                                   id_of(next_new)).has_value());
        next.put(next_new++, "ash birch cedar elm fir oak");
        Prefix prefix = key::IndexKeyPrefix::make("n", "d", "t", ix.name);
        const DocId d = rng() % 24;
        if (round == 14) ASSERT_TRUE(tx->set(*prefix->new_bi_key(d), std::vector<uint8_t>{0xff, 0x01}).has_value());
        else ASSERT_TRUE(tx->del(*prefix->new_bi_key(d)).has_value());
      }
      const bool commit = rng() % 5 != 0;
      ASSERT_TRUE(commit ? tx->commit().has_value() : tx->cancel().has_value());
      if (commit) committed = next;
      // A reader begun before this round, one after it, and the first again.
      auto now = begin(false);
      const std::string plain_now = answer(now, false);
      EXPECT_EQ(answer(now, true), plain_now) << "round " << round;
      EXPECT_EQ(answer(begin(false), true), plain_now) << "round " << round << ", again";
      // The model's hits, cuts and scores, through shared reads and own
      // reads, while every record key left decodes to its record or (one)
      // does not decode.
      {
        auto own = std::make_shared<kvs::IndexStoreRegistry>();
        own->fulltext.read_memo = false;
        model_docs(context(now, own), committed);
        if (HasFatalFailure()) return;
        Prefix prefix = key::IndexKeyPrefix::make("n", "d", "t", ix.name);
        bool whole = true;
        std::optional<DocId> bad;
        for (auto& [n, d] : committed.corpus) {
          auto v = now->get(*prefix->new_bi_key(d.doc));
          ASSERT_TRUE(v.has_value());
          d.gone = !v->has_value();
          if (d.gone) continue;
          auto thing = sql::decode_stored_record<sql::Thing>(**v);
          if (!thing) {
            whole = whole && !bad;
            bad = d.doc;
            continue;
          }
          whole = whole && thing->to_sql() == id_of(n).to_sql();
        }
        for (const auto& r : {std::shared_ptr<kvs::IndexStoreRegistry>(), own}) {
          if (!whole) break;
          auto rctx = context(now, r);
          for (const char* q : queries) {
            SCOPED_TRACE("round " + std::to_string(round) + (r ? ", own reads" : ", shared reads"));
            expect_model_matches(rctx, committed, q, bad);
            for (size_t k : {size_t{1}, size_t{3}, size_t{8}})
              for (std::optional<bool> ties : {std::optional<bool>(), std::optional<bool>(true), std::optional<bool>(false)})
                expect_model_cut(rctx, committed, q, k, ties, nullptr, bad);
          }
        }
      }
      if (older) {
        const std::string plain_older = answer(older, false);
        EXPECT_EQ(answer(older, true), plain_older) << "round " << round << ", older snapshot";
        EXPECT_EQ(answer(begin(false), true), plain_now) << "round " << round << ", after the older snapshot";
        (void)older->cancel();
      }
      older = now;
    }
    if (older) (void)older->cancel();
  }
}


// Readers of a stored state an earlier reader opened take that opening's
// state records and analyzer: they answer as readers that read their own,
// and both as the model of the committed records says (totals, which query
// terms the index knows, hits, the top three and their scores), through
// writes, cancelled writes, removed state records and a redefined analyzer
// between rounds, older snapshots read after newer ones, and, at one
// snapshot, the same index named with another analyzer; on every backend;
// with reads shared between openings and not. The own openings are those of
// transactions without reused reads.
TEST_F(FtIndex, KeptOpeningsAnswerAsOwnOpenings) {
  const std::vector<const char*> queries = {"Ash", "birch cedar", "elm ASH fir", "absent"};
  // What answer() gives over the model's records, each indexed lowercase,
  // with "az" lowercasing queries until `recased`; term ids stand as "#+".
  const auto model_answer = [&](const RankModel& m, bool recased) {
    uint64_t length = 0;
    for (const auto& [n, d] : m.corpus) length += d.length;
    std::string out;
    for (const std::string az : {"az", "cased", "az"}) {
      out += "\n" + az + ":";
      for (const char* q : queries) {
        const auto terms = RankModel::terms_of(az == "az" && !recased ? lowercase(q) : q);
        out += std::string("\n ") + q + " docs " + std::to_string(m.corpus.size()) + " length " + std::to_string(length);
        for (const auto& t : terms) {
          const bool known = std::any_of(m.corpus.begin(), m.corpus.end(), [&](const auto& e) { return e.second.tfs.contains(t); });
          out += " " + t + (known ? "#+" : "#-");
        }
        out += m.ranked(terms);
      }
    }
    return out;
  };
  const auto known_ids = [](const std::string& answered) { return std::regex_replace(answered, std::regex("#[0-9]+"), "#+"); };
  for (Store backend : {Store::Rocksdb, Store::Veldrinkv, Store::VeldrinkvVersioned}) {
    SCOPED_TRACE(kvs::test::store_name(backend));
    Harness on{backend};
    store = &on;
    reg = std::make_shared<kvs::IndexStoreRegistry>();  // one per datastore, as the engine keeps them
    define_analyzer(on);
    // An analyzer that keeps case, under `name`.
    auto define_cased = [&](const char* name) {
      auto tx = begin(true);
      sql::DefineAnalyzerStatement az;
      az.name = name;
      az.tokenizers = std::vector<sql::Tokenizer>{sql::Tokenizer::Blank};
      ASSERT_TRUE(tx->set(*key::AnalyzerKey("n", "d", name).encode(), *sql::encode_stored_record(az)).has_value());
      ASSERT_TRUE(tx->commit().has_value());
    };
    define_cased("cased");
    // Everything a reader answers through several openings of one snapshot,
    // under each analyzer name, as text.
    auto answer = [&](const std::shared_ptr<kvs::KvTransaction>& tx, bool kept) {
      shortcuts = kept ? dbs::Shortcuts::all_on() : dbs::Shortcuts::all_on().without(dbs::Shortcut::ReusedReads);
      auto ctx = context(tx);
      std::string out;
      for (const char* az : {"az", "cased", "az"}) {
        ix.index.search.az = az;
        out += std::string("\n") + az + ":";
        for (const char* q : queries) {
          auto fti = FullTextIndex::open(stk, ctx, opt, ix, OpenMode::Read);
          if (!fti) {
            out += " open: " + fti.error().message();
            break;
          }
          FullTextIndex& f = **fti;
          const FtTotals& t = f.totals();
          out += std::string("\n ") + q + " docs " + std::to_string(t.doc_count) + " length " +
                 std::to_string(static_cast<uint64_t>(t.total_length));
          auto terms = f.extract_querying_terms(stk, ctx, opt, sql::Value::strand(q));
          if (!terms) {
            out += " terms: " + terms.error().message();
            continue;
          }
          for (const auto& term : *terms) out += " " + term.text + "#" + (term.id ? std::to_string(*term.id) : "-");
          auto docs = f.term_docs(*terms);
          if (!docs) {
            out += " docs: " + docs.error().message();
            continue;
          }
          out += ranked_text(f, *docs);
        }
      }
      ix.index.search.az = "az";
      shortcuts = dbs::Shortcuts::all_on();
      return out;
    };
    Prefix prefix = key::IndexKeyPrefix::make("n", "d", "t", ix.name);
    const std::vector<std::vector<uint8_t>> state_keys = {*prefix->new_bs_key(), *prefix->new_bd_key(std::nullopt),
                                                          *prefix->new_bl_key(std::nullopt),
                                                          *prefix->new_bp_key(std::nullopt),
                                                          *prefix->new_bt_key(std::nullopt)};
    struct Round {
      const char* what;
      std::vector<std::pair<int64_t, const char*>> ups;  // none: removed
      bool commit = true;
      bool drop_states = false;  // the state records deleted after the writes
      bool recase = false;       // "az" redefined to keep case
    };
    const std::vector<Round> rounds = {
        {"empty index", {}},
        {"first documents", {{1, "Ash birch"}, {2, "cedar elm"}, {3, "ash ash fir"}, {4, "ELM ash"}}},
        {"one document", {{5, "birch"}}},
        {"update and removal", {{2, "ash cedar birch fir"}, {3, nullptr}}},
        {"cancelled write", {{6, "ash ash ash"}, {1, nullptr}}, false},
        {"every document removed", {{1, nullptr}, {2, nullptr}, {4, nullptr}, {5, nullptr}}},
        {"documents again", {{7, "ash"}, {8, "Ash ash birch cedar elm fir"}, {9, "fir"}}},
        {"state records removed", {}, true, true},
        {"analyzer redefined", {{10, "Ash ELM"}}, true, false, true},
    };
    std::shared_ptr<kvs::KvTransaction> older;
    std::string older_want;
    RankModel model;
    model.id_of = rid;
    bool recased = false;
    for (const Round& r : rounds) {
      SCOPED_TRACE(r.what);
      write(r.ups, r.commit);
      if (r.commit)
        for (auto [n, t] : r.ups) model.put(n, t ? lowercase(t) : "");
      if (r.drop_states) {
        auto tx = begin(true);
        for (const auto& k : state_keys) ASSERT_TRUE(tx->del(k).has_value());
        ASSERT_TRUE(tx->commit().has_value());
        model.corpus.clear();  // a fresh index over what is left
      }
      if (r.recase) define_cased("az");
      recased = recased || r.recase;
      auto now = begin(false);
      model_docs(context(now, std::make_shared<kvs::IndexStoreRegistry>()), model);
      if (HasFatalFailure()) return;
      const std::string want = model_answer(model, recased);
      const std::string own = answer(now, false);
      EXPECT_EQ(known_ids(own), want) << "the model's answer";
      EXPECT_EQ(answer(now, true), own);
      EXPECT_EQ(answer(begin(false), true), own) << "another reader of the state";
      // Also with reads not shared between openings, so each one reads
      // postings through its own keys.
      for (bool shared : {true, false}) {
        reg->fulltext.read_memo = shared;
        EXPECT_EQ(answer(begin(false), true), own) << "shared reads: " << shared;
      }
      reg->fulltext.read_memo = true;
      if (older) {
        const std::string own_older = answer(older, false);
        EXPECT_EQ(known_ids(own_older), older_want) << "older snapshot, the model's answer";
        EXPECT_EQ(answer(older, true), own_older) << "older snapshot";
        EXPECT_EQ(answer(now, true), own) << "after the older snapshot";
        (void)older->cancel();
      }
      older = now;
      older_want = want;
    }
    if (older) (void)older->cancel();
    store = &h;
  }
}

// Read openings find their trees' node caches by the root keys the kept
// opening holds (or by one key encoded once): every opening answers as the
// model of the committed records says (as the first one does), on each
// backend, through writes between rounds, from several threads at once, and
// inside a writing transaction, which sees its own uncommitted documents.
TEST_F(FtIndex, TreeCachesFoundByGivenKeysAnswerAsByEncodedKeys) {
  const std::vector<const char*> queries = {"ash", "birch cedar", "elm ash fir", "absent"};
  // What answer() gives over the model's records, lowercase.
  const auto model_answer = [&](const RankModel& m) {
    std::string out;
    for (const char* q : queries) out += std::string("\n") + q + " docs " + std::to_string(m.corpus.size()) + m.ranked(RankModel::terms_of(q));
    return out;
  };
  for (Store backend : {Store::Rocksdb, Store::Veldrinkv}) {
    SCOPED_TRACE(kvs::test::store_name(backend));
    Harness on{backend};
    store = &on;
    reg = std::make_shared<kvs::IndexStoreRegistry>();
    define_analyzer(on);
    // Each query through an opening of its own, as text.
    auto answer = [&](const std::shared_ptr<kvs::KvTransaction>& tx) {
      auto ctx = context(tx);
      std::string out;
      for (const char* q : queries) {
        auto fti = FullTextIndex::open(stk, ctx, opt, ix, OpenMode::Read);
        if (!fti) return out + " open: " + fti.error().message();
        FullTextIndex& f = **fti;
        out += std::string("\n") + q + " docs " + std::to_string(f.totals().doc_count);
        auto terms = f.extract_querying_terms(stk, ctx, opt, sql::Value::strand(q));
        if (!terms) return out + " terms: " + terms.error().message();
        auto docs = f.term_docs(*terms);
        if (!docs) return out + " docs: " + docs.error().message();
        out += ranked_text(f, *docs);
      }
      return out;
    };
    const std::vector<std::vector<std::pair<int64_t, const char*>>> rounds = {
        {{1, "Ash birch"}, {2, "cedar elm"}, {3, "ash ash fir"}, {4, "ELM ash"}},
        {{5, "birch ash"}, {6, "fir fir elm"}, {7, "cedar ash birch"}},
        {{2, "ash cedar birch fir"}, {3, nullptr}, {8, "elm"}},
        {{9, "ash birch cedar elm fir"}, {1, nullptr}, {10, "birch birch ash"}},
    };
    RankModel model;
    model.id_of = rid;
    for (size_t round = 0; round < rounds.size(); ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      write(rounds[round]);
      for (auto [n, t] : rounds[round]) model.put(n, t ? lowercase(t) : "");
      model_docs(context(begin(false), std::make_shared<kvs::IndexStoreRegistry>()), model);
      if (HasFatalFailure()) return;
      const std::string encoded = answer(begin(false));
      EXPECT_EQ(encoded, model_answer(model)) << "the model's answer";
      EXPECT_EQ(answer(begin(false)), encoded) << "the state's first opening";
      EXPECT_EQ(answer(begin(false)), encoded) << "an opening that took the kept keys";
      // No opening kept, so no root keys: each is encoded once.
      shortcuts = dbs::Shortcuts::all_on().without(dbs::Shortcut::ReusedReads);
      EXPECT_EQ(answer(begin(false)), encoded) << "keys encoded once";
      shortcuts = dbs::Shortcuts::all_on();
      std::vector<std::string> got(4);
      std::vector<std::thread> readers;
      for (auto& g : got)
        readers.emplace_back([&] {
          for (int i = 0; i < 3; ++i) g += answer(begin(false));
        });
      for (auto& t : readers) t.join();
      for (const auto& g : got) EXPECT_EQ(g, encoded + encoded + encoded) << "from several threads";
      // A writing transaction reads its own documents, with either switch.
      std::string in_write[2];
      RankModel written = model;
      const int64_t own = 100 + static_cast<int64_t>(round);
      written.put(own, "ash ash elm");
      for (bool given : {false, true}) {
        auto tx = begin(true);
        auto ctx = context(tx);
        auto r = index_fulltext(stk, ctx, opt, ix, std::nullopt, text("ash ash elm"), rid(own));
        ASSERT_TRUE(r.has_value()) << r.error().message();
        model_docs(ctx, written);
        if (HasFatalFailure()) return;
        in_write[given] = answer(tx);
        ASSERT_TRUE(tx->cancel().has_value());
      }
      EXPECT_EQ(in_write[0], model_answer(written)) << "inside a writing transaction, the model's answer";
      EXPECT_EQ(in_write[1], in_write[0]) << "inside a writing transaction";
      EXPECT_EQ(answer(begin(false)), encoded) << "after the cancelled write";
    }
    store = &h;
  }
}

// Readers on cold caches, whose frequencies come from postings leaves read
// in place and not kept, answer as the model of the records and as readers
// that decode every node from a copy: the same hits, bit-identical scores
// and tie order in every cut, on
// both backends, through creates, updates and removals between rounds;
// and a second reader of the same state, which finds what the first kept,
// answers the same again.
TEST_F(FtIndex, LeavesReadInPlaceAnswerAsDecodedNodes) {
  const std::vector<std::string> words = {"ash", "birch", "cedar", "elm", "fir", "oak", "pine", "yew"};
  const std::vector<const char*> queries = {"ash birch", "cedar", "elm fir oak", "yew pine", "ash absent", "oak ash"};
  for (Store backend : {Store::Rocksdb, Store::Veldrinkv}) {
    SCOPED_TRACE(kvs::test::store_name(backend));
    Harness on{backend};
    define_analyzer(on);
    auto open_tx = [&](bool write) { return std::make_shared<kvs::KvTransaction>(true, write, on.begin(write)); };
    auto answer = [&](const std::shared_ptr<kvs::IndexStoreRegistry>& caches) {
      auto tx = open_tx(false);
      auto ctx = context(tx, caches);
      std::string out;
      for (const char* q : queries) {
        for (size_t k : {size_t{3}, size_t{200}}) {
          auto f = FullTextIndex::open(stk, ctx, opt, ix, OpenMode::Read);
          EXPECT_TRUE(f.has_value()) << f.error().message();
          if (!f) return out;
          auto docs = (*f)->term_docs(*(*f)->extract_querying_terms(stk, ctx, opt, sql::Value::strand(q)));
          auto top = (*f)->top_matches(*docs, k, std::nullopt);
          out += std::string("\n") + q + " " + std::to_string(k) + " " + hits_text(top);
          if (!top) continue;
          for (const auto& [d, thing] : *top) {
            auto sc = (*f)->score(*docs, d);
            out += " s" + std::to_string(d) + "=" + (sc && *sc ? score_text(**sc) : "?");
          }
        }
      }
      (void)tx->cancel();
      return out;
    };
    // What answer() gives over the model's records.
    const auto model_answer = [&](const RankModel& m) {
      std::string out;
      for (const char* q : queries) {
        const auto terms = RankModel::terms_of(q);
        for (size_t k : {size_t{3}, size_t{200}}) {
          const auto top = m.top(terms, k, std::nullopt);
          out += std::string("\n") + q + " " + std::to_string(k) + " " + m.text(top);
          for (const auto& [d, n] : top) out += " s" + std::to_string(d) + "=" + score_text(m.score(m.corpus.at(n), terms));
        }
      }
      return out;
    };
    RankModel model;
    model.id_of = rid;
    std::mt19937_64 rng(11);
    for (int round = 0; round < 6; ++round) {
      auto tx = open_tx(true);
      auto ctx = context(tx, std::make_shared<kvs::IndexStoreRegistry>());
      for (int i = 0; i < 40; ++i) {
        const int64_t r = static_cast<int64_t>(rng() % 120);
        std::optional<std::vector<sql::Value>> values;
        std::string t;
        if (rng() % 6 != 0) {
          for (size_t w = 0, len = 1 + rng() % 9; w < len; ++w)
            t += (w ? " " : "") + words[std::min(rng() % words.size(), rng() % words.size())];
          values = text(t.c_str());
        }
        auto done = index_fulltext(stk, ctx, opt, ix, std::nullopt, std::move(values), rid(r));
        ASSERT_TRUE(done.has_value()) << done.error().message();
        model.put(r, t);
      }
      model_docs(ctx, model);
      if (HasFatalFailure()) return;
      ASSERT_TRUE(tx->commit().has_value());
      const std::string decoded = answer(std::make_shared<kvs::IndexStoreRegistry>());
      EXPECT_EQ(decoded, model_answer(model)) << "round " << round << ", the model's answer";
      auto caches = std::make_shared<kvs::IndexStoreRegistry>();
      EXPECT_EQ(answer(caches), decoded) << "round " << round;
      EXPECT_EQ(answer(caches), decoded) << "round " << round << ", again";
    }
  }
}

// Many hits tied at the k-th best score, cut by id through the ranks the
// readers share and by comparing records, give the model's hits, scores and
// kept ids: number, text and uuid ids (text ids do not order as their
// keys), documents whose record key is gone, ids whose order is not total;
// over an undecodable key, the reads that need its record fail with the
// decoder's error and the others give the model's answer.
TEST_F(FtIndex, TiesCutThroughIdRanksGiveTheModelsCut) {
  const std::vector<std::string> words = {"ash", "birch", "cedar"};
  const std::vector<const char*> queries = {"ash", "birch", "ash cedar", "cedar birch ash", "absent"};
  // Every cut of every query, each from an index that kept nothing of the others.
  auto cuts = [&](const std::shared_ptr<kvs::KvTransaction>& tx, size_t floor) {
    reg->fulltext.ranked_tie_floor = floor;
    auto ctx = context(tx);
    std::string out;
    for (const char* q : queries) {
      for (size_t k : {size_t{1}, size_t{7}, size_t{30}, size_t{250}}) {
        for (bool ascending : {true, false}) {
          auto f = FullTextIndex::open(stk, ctx, opt, ix, OpenMode::Read);
          EXPECT_TRUE(f.has_value()) << f.error().message();
          if (!f) return out;
          auto docs = (*f)->term_docs(*(*f)->extract_querying_terms(stk, ctx, opt, sql::Value::strand(q)));
          auto top = (*f)->top_matches(*docs, k, ascending);
          out += std::string("\n") + q + " " + std::to_string(k) + (ascending ? "a " : "d ") + hits_text(top);
          if (!top) continue;
          for (const auto& [d, thing] : *top) {
            auto sc = (*f)->score(*docs, d);
            out += " s" + std::to_string(d) + "=" + (sc && *sc ? std::to_string(**sc) : "?");
            auto back = (*f)->get_doc_id(thing);
            out += (back && *back == d) ? "" : " lost";
          }
        }
      }
    }
    reg->fulltext.ranked_tie_floor = kvs::FullTextReadOptions{}.ranked_tie_floor;
    return out;
  };
  enum class Ids { Mixed, Uuids, WithArray };
  struct Case {
    uint32_t seed;
    Ids ids;
    bool gone;      // some documents lose their record key
    bool damaged;   // one key does not decode
  };
  const std::vector<Case> cases = {{1, Ids::Mixed, false, false}, {2, Ids::Mixed, true, false},
                                   {3, Ids::Uuids, true, false},  {4, Ids::WithArray, false, false},
                                   {5, Ids::Mixed, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    ix.name = "ties" + std::to_string(c.seed);
    std::mt19937_64 rng(c.seed);
    auto id_of = [&](int64_t n) {
      if (c.ids == Ids::WithArray && n == 17) return sql::Thing{"t", sql::Id(sql::Array{sql::Value(int64_t{n})})};
      if (c.ids == Ids::Uuids) {
        std::array<uint8_t, 16> b{};
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>((n * 37 + 11 * i) % 251);
        // One record per n: the model keys its records by n.
        b[14] = static_cast<uint8_t>(n / 256);
        b[15] = static_cast<uint8_t>(n % 256);
        return sql::Thing{"t", sql::Id(sql::Uuid(b))};
      }
      return n % 3 == 0 ? sql::Thing{"t", sql::Id::string("k" + std::to_string(900 - n))} : rid(1000 - n);
    };
    RankModel model;
    model.id_of = id_of;
    std::optional<DocId> bad;  // the document whose record key does not decode
    // Two rounds: the second re-indexes and removes some, leaving gaps.
    for (int round = 0; round < 2; ++round) {
      auto tx = begin(true);
      auto ctx = context(tx);
      for (int64_t n = 0; n < 600; ++n) {
        if (round == 1 && rng() % 4 != 0) continue;
        std::optional<std::vector<sql::Value>> values;
        std::string t;
        if (round == 0 || rng() % 3 != 0) {
          for (size_t w = 0, len = 1 + rng() % 2; w < len; ++w) t += (w ? " " : "") + words[rng() % words.size()];
          values = text(t.c_str());
        }
        auto done = index_fulltext(stk, ctx, opt, ix, std::nullopt, std::move(values), id_of(n));
        ASSERT_TRUE(done.has_value()) << done.error().message();
        model.put(n, t);
      }
      model_docs(ctx, model);
      if (HasFatalFailure()) return;
      if (round == 1 && (c.gone || c.damaged)) {
        Prefix prefix = key::IndexKeyPrefix::make("n", "d", "t", ix.name);
        for (DocId d : {DocId{2}, DocId{3}, DocId{5}, DocId{8}, DocId{13}, DocId{21}, DocId{34}}) {
          if (c.damaged) {
            // A hit of "ash", which the cuts of some k need and others not.
            const auto n = model.record_of(d);
            if (!n || !model.corpus[*n].tfs.contains("ash")) continue;
            ASSERT_TRUE(tx->set(*prefix->new_bi_key(d), std::vector<uint8_t>{0xff, 0x01}).has_value());
            bad = d;
            break;
          }
          ASSERT_TRUE(tx->del(*prefix->new_bi_key(d)).has_value());
          if (auto n = model.record_of(d)) model.corpus[*n].gone = true;
        }
      }
      ASSERT_TRUE(tx->commit().has_value());
      if (round == 1 && c.damaged) ASSERT_TRUE(bad.has_value());
      auto now = begin(false);
      const std::string plain = cuts(now, SIZE_MAX);
      EXPECT_EQ(cuts(now, 1), plain) << "round " << round;
      // Once made, the ranks serve other readers of the same state.
      EXPECT_EQ(cuts(begin(false), 1), plain) << "round " << round << ", again";
      for (size_t floor : {SIZE_MAX, size_t{1}, size_t{1}}) {
        reg->fulltext.ranked_tie_floor = floor;
        auto rctx = context(now);
        for (const char* q : queries) {
          SCOPED_TRACE("round " + std::to_string(round) + " floor " + std::to_string(floor));
          expect_model_matches(rctx, model, q, bad);
          for (size_t k : {size_t{1}, size_t{7}, size_t{30}, size_t{250}})
            for (bool ascending : {true, false}) expect_model_cut(rctx, model, q, k, ascending, nullptr, bad);
        }
      }
      reg->fulltext.ranked_tie_floor = kvs::FullTextReadOptions{}.ranked_tie_floor;
      (void)now->cancel();
    }
  }
}

// The one-term weight worked out once per term gives bm25_term's floats,
// bit for bit, over frequencies below and past the kept logarithms, empty
// documents, terms in every document or in more (a NaN idf), and averages
// of zero.
TEST(Bm25Term, GivesTheFormulasFloats) {
  auto bits = [](float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return u;
  };
  struct Case {
    float k1, b, n_docs, avgdl;
    uint64_t n;
  };
  std::vector<Case> cases = {{1.2f, 0.75f, 10000, 100.3f, 44},  {1.2f, 0.75f, 10, 3.5f, 10},
                             {1.2f, 0.75f, 10, 3.5f, 11},       {0.0f, 0.0f, 1, 1, 0},
                             {2.0f, 1.0f, 3, 0.0f, 1},          {1.2f, 0.75f, 1e9f, 12345.678f, 999}};
  std::mt19937_64 rng(5);
  for (int i = 0; i < 40; ++i) {
    const float n_docs = static_cast<float>(1 + rng() % 100000);
    cases.push_back({static_cast<float>(rng() % 300) / 100.0f, static_cast<float>(rng() % 101) / 100.0f, n_docs,
                     static_cast<float>(rng() % 100000) / 97.0f, rng() % (static_cast<uint64_t>(n_docs) + 2)});
  }
  for (const Case& c : cases) {
    const Bm25Term weight(c.k1, c.b, c.n_docs, c.avgdl, c.n);
    for (uint64_t tf : std::vector<uint64_t>{0, 1, 2, 3, 7, 15, 16, 17, 100, 65536}) {
      for (uint64_t dl : std::vector<uint64_t>{0, 1, 5, 100, 4097, uint64_t{1} << 30}) {
        const float want = bm25_term(c.k1, c.b, c.n_docs, c.avgdl, c.n, tf, dl);
        EXPECT_EQ(bits(weight(tf, dl)), bits(want)) << c.k1 << " " << c.b << " " << c.n_docs << " " << c.avgdl
                                                    << " n " << c.n << " tf " << tf << " dl " << dl;
      }
    }
  }
}

// The ranking gives, bit for bit, the scores of a plain BM25 scorer over
// the model corpus (each hit's terms summed in query order), and cuts the
// hits as the model cuts them: corpora with many ties (most hits tied at
// the best score, so that ranks alone cut them) and with spread scores
// (frequencies past the kept logarithms, lengths past the tabled ones),
// number, text and uuid ids, updates, removals and lost record keys between
// queries, k from 1 to past the hit count, ties kept, cut ascending and
// descending, ties cut through shared ranks and by comparing records; and
// the same without ranking shortcuts.
TEST_F(FtIndex, RankingGivesThePlainScorersScoresAndCuts) {
  auto bits = [](float f) { return std::to_string(std::bit_cast<uint32_t>(f)); };
  enum class Ids { Numbers, Mixed, Uuids };
  enum class Texts { Short, Pairs, Spread };  // Pairs: two words each, most hits tie
  struct Case {
    uint32_t seed;
    Ids ids;
    Texts texts;
    bool gone;  // some documents lose their record key
  };
  const std::vector<Case> cases = {{1, Ids::Numbers, Texts::Short, false}, {2, Ids::Mixed, Texts::Short, true},
                                   {3, Ids::Uuids, Texts::Spread, false},  {4, Ids::Mixed, Texts::Spread, true},
                                   {5, Ids::Numbers, Texts::Pairs, false}, {6, Ids::Mixed, Texts::Pairs, true},
                                   {7, Ids::Uuids, Texts::Pairs, false}};
  const std::vector<std::string> words = {"ash", "ash", "ash", "birch", "birch", "cedar", "elm", "fir"};
  const std::vector<const char*> queries = {"ash", "birch", "ash birch", "cedar ash elm", "fir fir", "absent ash"};
  const char* others[] = {"", "elm", "elm fir", "fir elm ash"};
  for (const Case& c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    ix.name = "tight" + std::to_string(c.seed);
    std::mt19937_64 rng(c.seed);
    RankModel model;
    model.id_of = [&c](int64_t n) {
      if (c.ids == Ids::Uuids) {
        std::array<uint8_t, 16> b{};
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>((n * 53 + 7 * i) % 251);
        // One record per n: the model keys its records by n.
        b[14] = static_cast<uint8_t>(n / 256);
        b[15] = static_cast<uint8_t>(n % 256);
        return sql::Thing{"t", sql::Id(sql::Uuid(b))};
      }
      if (c.ids == Ids::Mixed && n % 3 == 0) return sql::Thing{"t", sql::Id::string("k" + std::to_string(700 - n))};
      return rid(1000 - n);
    };
    auto text_of = [&] {
      std::string t;
      const size_t len = c.texts == Texts::Spread ? 1 + rng() % 40 : c.texts == Texts::Pairs ? 2 : 1 + rng() % 3;
      for (size_t w = 0; w < len; ++w) t += (w ? " " : "") + words[rng() % words.size()];
      // Frequencies past the kept logarithms.
      if (c.texts == Texts::Spread && rng() % 10 == 0)
        for (int r = 0; r < 17; ++r) t += " ash";
      // Lengths past those whose denominators are tabled.
      if (c.texts == Texts::Spread && rng() % 20 == 0)
        for (int r = 0; r < 120; ++r) t += " " + words[rng() % words.size()];
      return t;
    };
    for (int round = 0; round < 3; ++round) {
      auto tx = begin(true);
      auto ctx = context(tx);
      for (int64_t n = 0; n < 400; ++n) {
        if (round > 0 && rng() % 4 != 0) continue;
        std::string t;
        if (round == 0 || rng() % 3 != 0) t = text_of();
        auto values = t.empty() ? std::nullopt : std::optional<std::vector<sql::Value>>(text(t.c_str()));
        auto done = index_fulltext(stk, ctx, opt, ix, std::nullopt, std::move(values), model.id_of(n));
        ASSERT_TRUE(done.has_value()) << done.error().message();
        model.put(n, t);
      }
      model_docs(ctx, model);
      if (HasFatalFailure()) return;
      if (round == 2 && c.gone) {
        Prefix prefix = key::IndexKeyPrefix::make("n", "d", "t", ix.name);
        for (DocId lost : {DocId{1}, DocId{4}, DocId{9}, DocId{16}, DocId{25}, DocId{36}}) {
          ASSERT_TRUE(tx->del(*prefix->new_bi_key(lost)).has_value());
          if (auto n = model.record_of(lost)) model.corpus[*n].gone = true;
        }
      }
      ASSERT_TRUE(tx->commit().has_value());
      for (const auto sc : {dbs::Shortcuts::all_on(), dbs::Shortcuts::all_on().without(dbs::Shortcut::Ranking)}) {
        shortcuts = sc;
        auto now = begin(false);
        auto rctx = context(now);
        for (const char* q : queries) {
          SCOPED_TRACE(std::string("round ") + std::to_string(round) + " query " + q +
                       (sc.on(dbs::Shortcut::Ranking) ? "" : ", no ranking shortcuts"));
          const auto terms = RankModel::terms_of(q);
          const auto with_gone = model.hits(terms, true);
          {
            auto f = FullTextIndex::open(stk, rctx, opt, ix, OpenMode::Read);
            ASSERT_TRUE(f.has_value()) << f.error().message();
            auto docs = (*f)->term_docs(*(*f)->extract_querying_terms(stk, rctx, opt, sql::Value::strand(q)));
            auto scores = (*f)->ranking_scores(*docs);
            ASSERT_TRUE(scores.has_value()) << scores.error().message();
            std::string got, want;
            for (float s : *scores) got += " " + bits(s);
            for (const auto& [doc, n] : with_gone) want += " " + bits(model.score(model.corpus[n], terms));
            EXPECT_EQ(got, want) << "scores";
            // Other lists of as many terms score the hits afresh.
            const char* other_q = others[terms.size()];
            auto other = (*f)->term_docs(*(*f)->extract_querying_terms(stk, rctx, opt, sql::Value::strand(other_q)));
            for (const auto& [doc, n] : with_gone) {
              auto s = (*f)->score(*other, doc);
              ASSERT_TRUE(s.has_value() && s->has_value());
              EXPECT_EQ(bits(**s), bits(model.score(model.corpus[n], RankModel::terms_of(other_q)))) << doc;
            }
          }
          const size_t n_hits = with_gone.size();
          for (size_t floor : {size_t{1}, kvs::FullTextReadOptions{}.ranked_tie_floor}) {
            reg->fulltext.ranked_tie_floor = floor;
            for (size_t k : {size_t{1}, size_t{2}, size_t{9}, size_t{40}, n_hits - 1, n_hits, n_hits + 3}) {
              if (k == 0 || k > n_hits + 3) continue;
              for (std::optional<bool> ties : {std::optional<bool>(), std::optional<bool>(true), std::optional<bool>(false)}) {
                SCOPED_TRACE("floor " + std::to_string(floor) + (ties ? (*ties ? " ascending" : " descending") : ""));
                expect_model_cut(rctx, model, q, k, ties);
              }
            }
          }
          reg->fulltext.ranked_tie_floor = kvs::FullTextReadOptions{}.ranked_tie_floor;
        }
        (void)now->cancel();
      }
      shortcuts = dbs::Shortcuts::all_on();
    }
  }
}

// Frequencies that fail to read fail the scores of the hits a ranked read
// gives exactly as they fail when each score reads them, and fail nothing
// that asks no score: here every other posting node does not decode, and
// every frequency read meets one. With ranking shortcuts and without.
TEST_F(FtIndex, ScoresOverDamagedPostingsFailAsEachScoreFails) {
  ix.name = "damaged";
  RankModel model;
  model.id_of = rid;
  {
    auto tx = begin(true);
    auto ctx = context(tx);
    for (int64_t n = 0; n < 40; ++n) {
      const char* t = n % 3 == 0 ? "ash birch" : (n % 3 == 1 ? "ash cedar ash" : "birch");
      auto done = index_fulltext(stk, ctx, opt, ix, std::nullopt, text(t), rid(n));
      ASSERT_TRUE(done.has_value()) << done.error().message();
      model.put(n, t);
    }
    model_docs(ctx, model);
    ASSERT_TRUE(tx->commit().has_value());
  }
  {
    auto tx = begin(true);
    Prefix prefix = key::IndexKeyPrefix::make("n", "d", "t", ix.name);
    size_t damaged = 0;
    for (uint64_t id = 1; id < 400; id += 2) {
      auto key = *prefix->new_bp_key(id);
      auto got = tx->get(key);
      ASSERT_TRUE(got.has_value());
      if (!*got) continue;
      ASSERT_TRUE(tx->set(key, std::vector<uint8_t>{0xff, 0x01}).has_value());
      ++damaged;
    }
    ASSERT_GT(damaged, 0u);
    ASSERT_TRUE(tx->commit().has_value());
  }
  const std::vector<const char*> queries = {"ash", "birch", "ash birch", "cedar ash"};
  const std::vector<size_t> ks = {1, 5, 14, 40};
  const std::string want =
      model_tops_and_scores(model, queries, ks, "Binary codec error: io error: unexpected end of file");
  EXPECT_EQ(tops_and_scores(queries, ks), want);
  shortcuts = dbs::Shortcuts::all_on().without(dbs::Shortcut::Ranking);
  EXPECT_EQ(tops_and_scores(queries, ks), want) << "without ranking shortcuts";
  shortcuts = dbs::Shortcuts::all_on();
}

// A read of few hits scores them all at once; where a term's weight is not
// a number (totals that count fewer documents than the term lists hold),
// each hit's score is what summing it alone gives, k past the hit count:
// as the plain scorer gives over the stored totals, with ranking shortcuts
// and without.
TEST_F(FtIndex, FewHitsOverTooSmallTotalsScoreAsEachScoreSums) {
  ix.name = "short_totals";
  RankModel model;
  model.id_of = rid;
  {
    auto tx = begin(true);
    auto ctx = context(tx);
    for (int64_t n = 0; n < 12; ++n) {
      const char* t = n < 3 ? "ash birch" : (n < 8 ? "birch birch" : "cedar");
      auto done = index_fulltext(stk, ctx, opt, ix, std::nullopt, text(t), rid(n));
      ASSERT_TRUE(done.has_value()) << done.error().message();
      model.put(n, t);
    }
    model_docs(ctx, model);
    ASSERT_TRUE(tx->commit().has_value());
  }
  {
    // Five documents: "ash" (3) keeps a weight, "birch" (8) has none.
    model.stated = FtTotals{30, 5};
    auto tx = begin(true);
    Prefix prefix = key::IndexKeyPrefix::make("n", "d", "t", ix.name);
    ASSERT_TRUE(tx->set(*prefix->new_bs_key(), encode_ft_state(*model.stated)).has_value());
    ASSERT_TRUE(tx->commit().has_value());
  }
  const std::vector<const char*> queries = {"ash", "birch", "ash birch", "cedar"};
  const std::vector<size_t> ks = {3, 10};
  const std::string want = model_tops_and_scores(model, queries, ks);
  EXPECT_NE(want.find("nan"), std::string::npos) << want;
  EXPECT_EQ(tops_and_scores(queries, ks), want);
  shortcuts = dbs::Shortcuts::all_on().without(dbs::Shortcut::Ranking);
  EXPECT_EQ(tops_and_scores(queries, ks), want) << "without ranking shortcuts";
  shortcuts = dbs::Shortcuts::all_on();
}

// The walk in record-id order that stops once a bound proves the cut, and
// scoring every hit without ranking shortcuts, give the model's cut, scores
// and id round trip. Corpora where every hit ties (the bound holds after k
// hits), two lengths, and spread frequencies and lengths (the bound is
// loose, the walk runs out of steps or walks all), number, text and uuid
// ids, updates, removals and lost record keys between rounds, k from 1 past
// the hit count, ties cut both ways; each answered cold (nothing kept yet),
// without ranking shortcuts, then warm, when the walk must answer.
TEST_F(FtIndex, RankedWalkCutsAsTheModel) {
  enum class Ids { Numbers, Mixed, Uuids };
  enum class Texts { Same, TwoLengths, Spread };
  struct Case {
    uint32_t seed;
    Ids ids;
    Texts texts;
    bool gone;  // some documents lose their record key
    bool walks;  // the warm answers must take the walk
  };
  const std::vector<Case> cases = {{11, Ids::Numbers, Texts::Same, false, true},
                                   {12, Ids::Mixed, Texts::Same, true, true},
                                   {13, Ids::Uuids, Texts::TwoLengths, false, true},
                                   {14, Ids::Mixed, Texts::TwoLengths, true, true},
                                   {15, Ids::Numbers, Texts::Spread, false, false},
                                   {16, Ids::Uuids, Texts::Spread, true, false}};
  const std::vector<std::string> words = {"ash", "ash", "birch", "cedar", "elm"};
  const std::vector<const char*> queries = {"ash", "birch", "ash birch", "elm elm"};
  const int64_t n_docs = 600;
  uint64_t walks = 0;  // answers the walk gave
  // Every cut against the model; without ranking shortcuts every hit is
  // scored, and every score summed again.
  auto expect_cuts = [&](const std::shared_ptr<kvs::KvTransaction>& tx, const RankModel& model, bool walk) {
    shortcuts = walk ? dbs::Shortcuts::all_on() : dbs::Shortcuts::all_on().without(dbs::Shortcut::Ranking);
    // Ranks are made for ties of any size.
    reg->fulltext.ranked_tie_floor = 1;
    auto ctx = context(tx);
    for (const char* q : queries)
      for (size_t k : {size_t{1}, size_t{2}, size_t{9}, size_t{30}, size_t{100}, size_t{599}, size_t{600}, size_t{603}})
        for (bool ascending : {true, false}) {
          SCOPED_TRACE(std::string(q) + (walk ? "" : ", no ranking shortcuts") + (ascending ? " ascending" : " descending"));
          expect_model_cut(ctx, model, q, k, ascending, &walks);
        }
    reg->fulltext.ranked_tie_floor = kvs::FullTextReadOptions{}.ranked_tie_floor;
    shortcuts = dbs::Shortcuts::all_on();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("seed " + std::to_string(c.seed));
    ix.name = "walk" + std::to_string(c.seed);
    std::mt19937_64 rng(c.seed);
    RankModel model;
    model.id_of = [&c](int64_t n) {
      if (c.ids == Ids::Uuids) {
        std::array<uint8_t, 16> b{};
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>((n * 53 + 7 * i) % 251);
        b[15] = static_cast<uint8_t>(n % 256);
        b[14] = static_cast<uint8_t>(n / 256);
        return sql::Thing{"t", sql::Id(sql::Uuid(b))};
      }
      if (c.ids == Ids::Mixed && n % 3 == 0) return sql::Thing{"t", sql::Id::string("k" + std::to_string(900 - n))};
      return rid(2000 - n);
    };
    auto text_of = [&]() -> std::string {
      if (c.texts == Texts::Same) return "ash birch elm";
      if (c.texts == Texts::TwoLengths) return rng() % 2 ? "ash birch" : "ash birch elm cedar";
      std::string t;
      const size_t len = 1 + rng() % 30;
      for (size_t w = 0; w < len; ++w) t += (w ? " " : "") + words[rng() % words.size()];
      if (rng() % 10 == 0)
        for (int r = 0; r < 17; ++r) t += " ash";
      return t;
    };
    for (int round = 0; round < 3; ++round) {
      auto tx = begin(true);
      auto ctx = context(tx);
      for (int64_t n = 0; n < n_docs; ++n) {
        if (round > 0 && rng() % 4 != 0) continue;
        std::string t;
        if (round == 0 || rng() % 3 != 0) t = text_of();
        auto values = t.empty() ? std::nullopt : std::optional<std::vector<sql::Value>>(text(t.c_str()));
        auto done = index_fulltext(stk, ctx, opt, ix, std::nullopt, std::move(values), model.id_of(n));
        ASSERT_TRUE(done.has_value()) << done.error().message();
        model.put(n, t);
      }
      model_docs(ctx, model);
      if (HasFatalFailure()) return;
      if (round == 2 && c.gone) {
        Prefix prefix = key::IndexKeyPrefix::make("n", "d", "t", ix.name);
        for (DocId lost : {DocId{0}, DocId{3}, DocId{8}, DocId{15}, DocId{24}, DocId{35}}) {
          ASSERT_TRUE(tx->del(*prefix->new_bi_key(lost)).has_value());
          if (auto n = model.record_of(lost)) model.corpus[*n].gone = true;
        }
      }
      ASSERT_TRUE(tx->commit().has_value());
      SCOPED_TRACE("round " + std::to_string(round));
      // Cold (nothing kept yet), every hit scored, then warm.
      auto now = begin(false);
      expect_cuts(now, model, true);
      expect_cuts(now, model, false);
      const uint64_t walked = walks;
      expect_cuts(now, model, true);
      if (c.walks) EXPECT_GT(walks, walked);
      (void)now->cancel();
      if (HasFatalFailure()) return;
    }
  }
}

// A record found among the hits is found again, without its key encoded,
// only as the same record: ids of each kind, the same id in another table
// or of another kind, records that are no hits or not indexed, each asked
// after every other, with reused reads on and off: as the doc-id tree's
// stored records say.
TEST_F(FtIndex, FoundRecordsAnswerAsTheirKeys) {
  std::array<uint8_t, 16> u{};
  u[3] = 7;
  std::array<uint8_t, 16> v = u;
  v[9] = 1;
  const std::vector<sql::Thing> things = {rid(1),
                                          sql::Thing{"t", sql::Id::string("1")},
                                          sql::Thing{"u", sql::Id(int64_t{1})},
                                          sql::Thing{"t", sql::Id(sql::Uuid(u))},
                                          sql::Thing{"t", sql::Id(sql::Array{sql::Value(int64_t{1})})},
                                          sql::Thing{"t", sql::Id::string("k")},
                                          sql::Thing{"t", sql::Id(sql::Uuid(v))},
                                          sql::Thing{"t", sql::Id(sql::Array{sql::Value(int64_t{2})})},
                                          rid(2),
                                          rid(3),
                                          rid(99)};
  const std::vector<const char*> texts = {"ash",       "ash", "ash", "ash", "ash", "ash birch",
                                          "ash birch", "ash", "birch", "ash"};
  {
    auto tx = begin(true);
    auto ctx = context(tx);
    for (size_t i = 0; i + 1 < things.size(); ++i) {
      if (things[i].tb != "t") continue;
      ASSERT_TRUE(index_fulltext(stk, ctx, opt, ix, std::nullopt, text(texts[i]), things[i]).has_value());
    }
    ASSERT_TRUE(tx->commit().has_value());
  }
  auto answers = [&](bool memo) {
    shortcuts = memo ? dbs::Shortcuts::all_on() : dbs::Shortcuts::all_on().without(dbs::Shortcut::ReusedReads);
    std::string out;
    for (const char* q : {"ash", "birch"}) {
      Reader r = reader();
      auto docs = r.fti->term_docs(*r.fti->extract_querying_terms(stk, r.ctx, opt, sql::Value::strand(q)));
      out += std::string("\n") + q + " " + hits_text(r.fti->matches(*docs));
      for (const sql::Thing& a : things) {
        for (const sql::Thing& b : things) {
          for (const sql::Thing* x : {&a, &b, &a}) {
            auto d = r.fti->get_doc_id(*x);
            out += " " + (d ? (*d ? std::to_string(**d) : "-") : "error " + d.error().message());
          }
        }
      }
    }
    shortcuts = dbs::Shortcuts::all_on();
    return out;
  };
  // The answers the doc-id tree's stored records give: each indexed
  // record's document, by the record id read back from its key.
  const std::map<std::string, DocId> stored = stored_documents(ix.name);
  std::string want;
  for (const std::string q : {"ash", "birch"}) {
    std::vector<std::pair<DocId, std::string>> hits;
    for (size_t i = 0; i + 1 < things.size(); ++i)
      if (things[i].tb == "t" && model_terms(texts[i]).contains(q))
        hits.emplace_back(stored.at(things[i].to_sql()), things[i].to_sql());
    std::sort(hits.begin(), hits.end());
    want += "\n" + q + " ";
    for (const auto& [d, t] : hits) want += std::to_string(d) + "=" + t + " ";
    for (const sql::Thing& a : things)
      for (const sql::Thing& b : things)
        for (const sql::Thing* x : {&a, &b, &a}) {
          auto it = stored.find(x->to_sql());
          want += " " + (it == stored.end() ? std::string("-") : std::to_string(it->second));
        }
  }
  EXPECT_EQ(answers(true), want);
  EXPECT_EQ(answers(false), want);
}

}  // namespace
}  // namespace qlr::engine::idx::ft

namespace qlr::engine::idx::ft {
namespace {

// Records handed out by a read are found again, without their keys
// encoded, in the order they were handed out, and answer as their keys in
// any other order: every read that hands hits out (all matches, cuts
// without and with ties by id, through ranks and through the ranked walk),
// ids of each kind (arrays are never taken from the memo), records asked
// twice, skipped, reversed, never handed out or not indexed, with shared
// reads on and off, with reused reads on and off: each as the doc-id
// tree's stored records say, and again over a damaged index whose
// documents name one record twice: each hit is the record its document's
// stored key names, and a record handed out twice answers the last of its
// documents handed out.
TEST_F(FtIndex, HandedHitsAnswerAsTheirKeys) {
  std::array<uint8_t, 16> u{};
  u[5] = 3;
  std::vector<sql::Thing> things;
  for (int64_t n = 1; n <= 6; ++n) things.push_back(rid(n));
  things.push_back(sql::Thing{"t", sql::Id::string("k")});
  things.push_back(sql::Thing{"t", sql::Id::string("6")});
  things.push_back(sql::Thing{"t", sql::Id(sql::Uuid(u))});
  things.push_back(sql::Thing{"t", sql::Id(sql::Array{sql::Value(int64_t{1})})});
  things.push_back(sql::Thing{"t", sql::Id(sql::Array{sql::Value(int64_t{2})})});
  const std::vector<const char*> texts = {"ash birch", "ash",       "ash birch birch", "ash", "ash birch",
                                          "ash ash",   "ash birch", "ash",             "ash birch",
                                          "ash",       "ash birch birch"};
  // Ids of every kind but arrays first (their ranks can be made), then all.
  const auto index_up_to = [&](size_t end) {
    auto tx = begin(true);
    auto ctx = context(tx);
    for (size_t i = 0; i < end; ++i)
      ASSERT_TRUE(index_fulltext(stk, ctx, opt, ix, std::nullopt, text(texts[i]), things[i]).has_value());
    ASSERT_TRUE(tx->commit().has_value());
  };
  const std::vector<sql::Thing> strangers = {rid(99), sql::Thing{"u", sql::Id(int64_t{1})},
                                             sql::Thing{"u", sql::Id::string("k")}};
  // The records asked for after a read that handed out `hits`.
  const auto orders = [&](const std::vector<sql::Thing>& hits) {
    std::vector<std::vector<sql::Thing>> out;
    out.push_back(hits);
    out.emplace_back(hits.rbegin(), hits.rend());
    std::vector<sql::Thing> twice, skipping, mixed;
    for (size_t i = 0; i < hits.size(); ++i) {
      twice.insert(twice.end(), {hits[i], hits[i]});
      if (i % 2 == 0) skipping.push_back(hits[i]);
      mixed.push_back(hits[i]);
      mixed.push_back(strangers[i % strangers.size()]);
      mixed.push_back(things[(i * 5) % things.size()]);
    }
    out.insert(out.end(), {twice, skipping, mixed, things});
    return out;
  };
  struct Read {
    const char* query;
    size_t k;  // 0: matches()
    std::optional<bool> ties;
    size_t tie_floor;
    bool walk = true;
  };
  const std::vector<Read> reads = {
      {"ash", 0, std::nullopt, kvs::FullTextReadOptions{}.ranked_tie_floor},
      {"birch", 0, std::nullopt, kvs::FullTextReadOptions{}.ranked_tie_floor},
      {"ash birch", 2, std::nullopt, kvs::FullTextReadOptions{}.ranked_tie_floor},
      {"ash", 3, true, SIZE_MAX},
      {"ash", 4, false, SIZE_MAX},
      {"ash", 3, true, 1},
      {"ash", 3, true, 1, false},
      {"ash", 2, false, 1, false},
      {"ash birch", 2, false, 1},
      {"birch", 1, true, kvs::FullTextReadOptions{}.ranked_tie_floor},
      {"ash", 20, true, kvs::FullTextReadOptions{}.ranked_tie_floor},
  };
  uint64_t walks = 0;  // answers the walk gave
  // Each indexed record's document by its key, and the record each
  // document names, as the stored keys say: a record asked for after a
  // read is the last of its documents the read handed out, and otherwise
  // the one its key finds.
  std::map<std::string, DocId> by_key;
  std::map<DocId, std::string> named;
  const auto read_stored = [&] {
    named = stored_records(ix.name);
    for (const auto& [d, thing] : named) by_key.emplace(thing, d);
  };
  const auto answers = [&](bool memos) {
    std::string out;
    for (const bool shared : {true, false})
    for (const Read& rd : reads) {
      // Without shared reads, records are decoded from their keys.
      reg->fulltext.read_memo = shared;
      reg->fulltext.ranked_tie_floor = rd.tie_floor;
      shortcuts = dbs::Shortcuts::all_on();
      if (!memos) shortcuts = shortcuts.without(dbs::Shortcut::ReusedReads);
      if (!rd.walk) shortcuts = shortcuts.without(dbs::Shortcut::Ranking);
      for (size_t o = 0;; ++o) {
        Reader r = reader();
        auto docs = r.fti->term_docs(*r.fti->extract_querying_terms(stk, r.ctx, opt, sql::Value::strand(rd.query)));
        auto hits = rd.k == 0 ? r.fti->matches(*docs) : r.fti->top_matches(*docs, rd.k, rd.ties);
        walks += r.fti->ranked_walks();
        out += std::string("\n") + rd.query + " " + std::to_string(rd.k) + " " + hits_text(hits) + ":";
        EXPECT_TRUE(hits.has_value()) << hits.error().message();
        if (!hits) break;
        std::vector<sql::Thing> handed;
        std::map<std::string, DocId> last_handed;
        for (const auto& [d, thing] : *hits) {
          handed.push_back(thing);
          last_handed[thing.to_sql()] = d;
          const auto it = named.find(d);
          EXPECT_EQ(thing.to_sql(), it == named.end() ? "none" : it->second) << "the record document " << d << " names";
        }
        const auto asked = orders(handed);
        if (o == asked.size()) break;
        for (const sql::Thing& x : asked[o]) {
          auto d = r.fti->get_doc_id(x);
          out += " " + (d ? (*d ? std::to_string(**d) : "-") : "error " + d.error().message());
          std::optional<DocId> want;
          if (const auto h = last_handed.find(x.to_sql()); h != last_handed.end()) want = h->second;
          else if (const auto k = by_key.find(x.to_sql()); k != by_key.end()) want = k->second;
          EXPECT_TRUE(d.has_value());
          if (d) EXPECT_EQ(*d, want)
              << x.to_sql() << " after " << rd.query << " " << rd.k << (memos ? "" : ", no reused reads");
        }
      }
    }
    reg->fulltext = kvs::FullTextReadOptions{};
    shortcuts = dbs::Shortcuts::all_on();
    return out;
  };
  // The memos on and off.
  const auto all_answers = [&] { EXPECT_EQ(answers(false), answers(true)); };
  index_up_to(things.size() - 2);
  read_stored();
  const uint64_t walked = walks;
  all_answers();
  EXPECT_GT(walks, walked);
  index_up_to(things.size());
  read_stored();
  all_answers();
  // A damaged index whose documents name one record twice: the hits of one
  // record answer the last of its documents handed out; the keys still
  // find their own documents.
  {
    auto tx = begin(true);
    Prefix prefix = key::IndexKeyPrefix::make("n", "d", "t", ix.name);
    for (const auto& [from, to] : {std::pair<DocId, DocId>{1, 3}, {4, 0}}) {
      auto record = tx->get(*prefix->new_bi_key(from));
      ASSERT_TRUE(record.has_value() && record->has_value());
      ASSERT_TRUE(tx->set(*prefix->new_bi_key(to), **record).has_value());
    }
    // One more document, so that readers meet the index in a new state.
    auto ctx = context(tx);
    ASSERT_TRUE(index_fulltext(stk, ctx, opt, ix, std::nullopt, text("ash"), rid(50)).has_value());
    ASSERT_TRUE(tx->commit().has_value());
  }
  read_stored();
  ASSERT_EQ(named.at(3), named.at(1));
  ASSERT_EQ(by_key.at(named.at(1)), DocId{1});
  all_answers();
}

}  // namespace
}  // namespace qlr::engine::idx::ft
