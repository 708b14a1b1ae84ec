// The full-text index over real storage: indexing, re-indexing, removal,
// cancelled writes, BM25 and offsets, reopen.
#include "engine/idx/ft/ft_index.h"
#include "engine/idx/ft/search_functions.h"

#include <gtest/gtest.h>

#include "engine/dbs/options.h"
#include "engine/eval/eval.h"
#include "engine/key/db_keys.h"
#include "engine/key/index_keys.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/harness.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_define_analyzer.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::idx::ft {
namespace {

using kvs::test::Harness;
using kvs::test::Store;

sql::Thing rid(int64_t n) { return sql::Thing{"t", sql::Id(n)}; }
std::vector<sql::Value> text(const char* s) { return {sql::Value::strand(s)}; }

class FtIndex : public ::testing::Test {
 protected:
  Harness h{Store::Rocksdb};
  std::shared_ptr<kvs::IndexStoreRegistry> reg = std::make_shared<kvs::IndexStoreRegistry>();
  sql::DefineIndexStatement ix;
  dbs::Options opt;
  eval::Stk stk;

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
    auto tx = begin(true);
    sql::DefineAnalyzerStatement az;
    az.name = "az";
    az.tokenizers = std::vector<sql::Tokenizer>{sql::Tokenizer::Blank, sql::Tokenizer::Class};
    az.filters = std::vector<sql::Filter>{sql::Filter::simple(sql::Filter::Kind::Lowercase)};
    auto key = key::AnalyzerKey("n", "d", "az").encode();
    ASSERT_TRUE(tx->set(*key, *sql::encode_stored_record(az)).has_value());
    ASSERT_TRUE(tx->commit().has_value());
  }

  std::shared_ptr<kvs::KvTransaction> begin(bool write) {
    return std::make_shared<kvs::KvTransaction>(true, write, h.begin(write));
  }
  dbs::FrozenContext context(std::shared_ptr<kvs::KvTransaction> tx) {
    dbs::Context c = dbs::Context::new_root();
    c.replace_transaction(std::move(tx));
    c.set_index_caches(reg);
    return dbs::Context::freeze(std::move(c));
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

}  // namespace
}  // namespace qlr::engine::idx::ft
