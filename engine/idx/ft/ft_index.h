// The full-text index of one SEARCH index definition, opened afresh for one
// use (one record's update, one query, one function call) inside one
// transaction, and the full-text branch of the per-document index update.
//
// Writers (the document pipeline's index step):
//   QLR_TRY_VOID(ft::index_fulltext(stk, ctx, opt, ix, std::move(old_vals), std::move(new_vals), rid));
//
// Readers (the planner's MATCHES, the search functions):
//   auto fti = QLR_TRY(ft::FullTextIndex::open(stk, ctx, opt, ix, ft::OpenMode::Read));
//   auto terms = QLR_TRY(fti->extract_querying_terms(stk, ctx, opt, sql::Value::strand("hello world")));
//   auto docs = QLR_TRY(fti->term_docs(terms));     // per term: its documents
//   auto hits = QLR_TRY(fti->matches(docs));        // documents holding every term, with record ids
//   float s = QLR_TRY(fti->score(docs, hits[0].first));
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/dbs/context.h"
#include "engine/err/engine_error.h"
#include "engine/idx/ft/stores.h"

namespace qlr::engine::sql {
class Value;
struct Thing;
struct DefineIndexStatement;
}  // namespace qlr::engine::sql

namespace qlr::engine::dbs {
struct Options;
}

namespace qlr::engine::eval {
struct Stk;
}

namespace qlr::engine::idx::ft {

// Whether an opened index may change its trees. Only write-kind indexes
// collect changed nodes and are finished.
enum class OpenMode : uint8_t { Read, Write };

// One query term looked up in the dictionary: no id when the index does not
// hold the term.
struct QueryTerm {
  std::string text;
  uint32_t length = 0;  // in characters, for highlights
  std::optional<TermId> id;
};

// A term's documents, ascending, held once by every reader that takes
// them from the readers' shared state.
class DocList {
 public:
  DocList() : list_(std::make_shared<const std::vector<DocId>>()) {}
  explicit DocList(std::shared_ptr<const std::vector<DocId>> list)
      : list_(list ? std::move(list) : std::make_shared<const std::vector<DocId>>()) {}
  [[nodiscard]] const std::vector<DocId>& vec() const { return *list_; }
  [[nodiscard]] const std::shared_ptr<const std::vector<DocId>>& shared() const { return list_; }
  [[nodiscard]] size_t size() const { return list_->size(); }
  [[nodiscard]] bool empty() const { return list_->empty(); }
  [[nodiscard]] auto begin() const { return list_->begin(); }
  [[nodiscard]] auto end() const { return list_->end(); }
  [[nodiscard]] DocId operator[](size_t i) const { return (*list_)[i]; }

 private:
  std::shared_ptr<const std::vector<DocId>> list_;
};

// A known query term's documents.
struct TermDocSet {
  TermId id = 0;
  DocList docs;
  [[nodiscard]] bool contains(DocId d) const { return std::binary_search(docs.begin(), docs.end(), d); }
};
using QueryDocs = std::vector<std::optional<TermDocSet>>;  // one per query term

class FullTextIndex {
 public:
  // Opens the index of `ix` (its analyzer, trees and totals). Fails when the
  // namespace, database or analyzer are missing, or a stored state does not
  // decode. In a write transaction, changes the index update keeps for it
  // in memory are written first, so that the opened index sees them.
  [[nodiscard]] static EngineResult<std::unique_ptr<FullTextIndex>> open(eval::Stk& stk,
                                                                        const dbs::FrozenContext& ctx,
                                                                        const dbs::Options& opt,
                                                                        const sql::DefineIndexStatement& ix,
                                                                        OpenMode mode);
  ~FullTextIndex();
  FullTextIndex(const FullTextIndex&) = delete;
  FullTextIndex& operator=(const FullTextIndex&) = delete;

  // Replaces whatever the index held for `rid` by the analysed `content`,
  // whose texts are moved into the analysis.
  [[nodiscard]] EngineResult<void> index_document(eval::Stk& stk, const dbs::FrozenContext& ctx,
                                                  const dbs::Options& opt, const sql::Thing& rid,
                                                  std::vector<sql::Value> content);
  // Removes `rid` from every structure; an unknown record changes nothing.
  [[nodiscard]] EngineResult<void> remove_document(const sql::Thing& rid);
  // Writes the changed trees and their states (doc ids, lengths, postings,
  // terms). Changes of a write-kind index are kept only when finished.
  [[nodiscard]] EngineResult<void> finish();
  // Closes one document when the index serves several before finish().
  void end_document();
  // Drops the changes not yet finished (their transaction is dropped).
  void discard();

  // Query side. Terms come from the analyzer at the querying stage.
  [[nodiscard]] EngineResult<std::vector<QueryTerm>> extract_querying_terms(eval::Stk& stk,
                                                                            const dbs::FrozenContext& ctx,
                                                                            const dbs::Options& opt,
                                                                            const sql::Value& query);
  [[nodiscard]] EngineResult<QueryDocs> term_docs(const std::vector<QueryTerm>& terms);
  // Whether `value`, analysed as a document would be, holds every one of
  // `terms`: the match of a record that is not in this index (one reached
  // through a record link). No terms, or one the index lacks: false.
  [[nodiscard]] EngineResult<bool> value_holds_terms(eval::Stk& stk, const dbs::FrozenContext& ctx,
                                                     const dbs::Options& opt, const sql::Value& value,
                                                     const std::vector<QueryTerm>& terms);
  // Documents holding every term, ascending, with their record ids; any
  // unknown term (or none at all) gives no hits.
  [[nodiscard]] EngineResult<std::vector<std::pair<DocId, sql::Thing>>> matches(const QueryDocs& docs);
  // The hits of matches() that can be among the `k` best scores: every hit
  // scoring at least the k-th best hit's score, ascending. All of matches()
  // when there is nothing to cut (k of 0, an index without BM25, a score
  // that is not a number, a write index).
  // With `ties_by_id` (true: ascending), hits tied at the k-th best score
  // are cut to exactly `k` by record id, as a statement ordering by score
  // then id orders them (left whole when a score is not a number).
  [[nodiscard]] EngineResult<std::vector<std::pair<DocId, sql::Thing>>> top_matches(
      const QueryDocs& docs, size_t k, std::optional<bool> ties_by_id = std::nullopt);
  // The record key, as the datastore keys the record in namespace `ns` and
  // database `db`, of each hit of top_matches(), viewed into `out`
  // (aligned) where the readers of this index state keep them by document,
  // or in `made`. False where a key cannot be made (the caller then makes
  // them and meets the error itself).
  [[nodiscard]] bool hit_row_keys(const std::vector<std::pair<DocId, sql::Thing>>& hits, std::string_view ns,
                                  std::string_view db, std::vector<std::string_view>& out,
                                  std::vector<std::string>& made);
  // Ties cut by id are cut through record-id ranks the readers of one index
  // state share when enough hits reach the k-th best score (the datastore's
  // kvs::FullTextReadOptions::ranked_tie_floor). With ties cut by id,
  // top_matches() first tries to walk the hits in id order and stop early
  // (same hits, same order) unless the transaction runs without ranking
  // shortcuts; ranked_walks(): how many answers of this opening the walk gave.
  [[nodiscard]] uint64_t ranked_walks() const;
  // The score top_matches() ranks each document holding every term by,
  // ascending by document; none for an index without BM25 or a write index.
  [[nodiscard]] EngineResult<std::vector<float>> ranking_scores(const QueryDocs& docs);
  // The number of hits matches() gives, without resolving them to records.
  [[nodiscard]] EngineResult<uint64_t> count_matches(const QueryDocs& docs);
  [[nodiscard]] EngineResult<std::optional<DocId>> get_doc_id(const sql::Thing& rid);
  // get_doc_id() answers a record it just found among the hits, and the hits
  // the last read handed out in their order, without encoding a key; and
  // score() of a hit the last ranked read kept, over the very term lists it
  // ranked with, is the score it ranked by. A transaction without reused
  // reads (the first two) or ranking shortcuts (the last) looks each up by
  // its key and sums every score again.
  // BM25 of one document over the query's terms with the index's k1 and b;
  // none for an index without BM25 scoring.
  [[nodiscard]] EngineResult<std::optional<float>> score(const QueryDocs& docs, DocId doc);
  // Stored occurrences of a term in a document (highlighting indexes only).
  [[nodiscard]] EngineResult<std::optional<OffsetRecords>> get_offsets(DocId doc, TermId term);
  // ANALYZE: {doc_ids, terms, doc_lengths, postings} tree statistics.
  [[nodiscard]] EngineResult<sql::Value> statistics();

  [[nodiscard]] const FtTotals& totals() const;
  [[nodiscard]] bool highlighting() const;
  [[nodiscard]] std::optional<std::pair<float, float>> bm25() const;  // (k1, b)

  struct Impl;

 private:
  explicit FullTextIndex(std::unique_ptr<Impl> impl);
  [[nodiscard]] static EngineResult<std::unique_ptr<FullTextIndex>> open_here(const dbs::FrozenContext& ctx,
                                                                             const dbs::Options& opt,
                                                                             const sql::DefineIndexStatement& ix,
                                                                             OpenMode mode);
  // Whether this index opened for the update still matches the definition
  // and analyzer the transaction now holds.
  [[nodiscard]] EngineResult<bool> serves(std::string_view ns, std::string_view db,
                                          const sql::DefineIndexStatement& ix);
  friend EngineResult<void> index_fulltext(eval::Stk&, const dbs::FrozenContext&, const dbs::Options&,
                                           const sql::DefineIndexStatement&, std::optional<std::vector<sql::Value>>,
                                           std::optional<std::vector<sql::Value>>, const sql::Thing&);
  std::unique_ptr<Impl> impl_;
};

// DocIds::get_record_keys() of ascending unique ids, the same values, with
// every key built from the first one's bytes rather than encoded afresh.
[[nodiscard]] EngineResult<std::vector<std::optional<std::vector<uint8_t>>>> read_record_keys(
    kvs::KvTransaction& tx, const key::IndexKeyPrefix& prefix, DocIds& doc_ids, const std::vector<DocId>& ids);

// The record id stored as `data`, read in one pass when it has a plain
// form (its table and a number, text or uuid id); none otherwise, and
// wherever sql::decode_stored_record<sql::Thing> would fail. When given, it
// equals what that reader gives.
[[nodiscard]] std::optional<sql::Thing> read_plain_record_id(const uint8_t* data, size_t size);

// The ids in both ascending unique lists, ascending: a list a few times
// longer than the other is searched by doubling steps.
[[nodiscard]] std::vector<uint64_t> intersect_ascending(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b);

// BM25 of one term in a document, all in 32-bit floats:
// idf = ln((N - n + 0.5) / (n + 0.5)),
// idf * (k1 + 1) * (1 + ln tf) / (1 + k1 * (1 - b + b * dl / avgdl)).
[[nodiscard]] float bm25_term(float k1, float b, float doc_count, float avgdl, uint64_t n, uint64_t tf, uint64_t dl);

// bm25_term() of one term over many documents, the same floats: what does
// not depend on the document is worked out once.
class Bm25Term {
 public:
  Bm25Term(float k1, float b, float doc_count, float avgdl, uint64_t n);
  [[nodiscard]] float operator()(uint64_t tf, uint64_t dl) const;
  // operator()'s two halves, each rounded as it rounds them: its value is
  // numerator(tf) / denominator(dl) when the idf is a number.
  [[nodiscard]] bool nan() const { return nan_; }
  [[nodiscard]] float idf() const { return idf_; }
  [[nodiscard]] float numerator(uint64_t tf) const;
  [[nodiscard]] float denominator(uint64_t dl) const;

 private:
  static constexpr uint64_t kLogged = 16;  // frequencies whose logarithm is kept
  float k1_, b_, avgdl_, idf_, weight_, one_minus_b_;
  bool nan_;
  float log_tf_[kLogged];
};

// The full-text branch of the per-document index update: indexes the new
// values, or removes the record when there are none. The opened index stays
// with the transaction for its next documents and is finished before the
// transaction commits (its failure fails the commit) or opens a savepoint;
// a cancelled transaction, or a savepoint rolled back, drops what it holds
// unwritten. The stored result is the same as finishing after every
// document.
[[nodiscard]] EngineResult<void> index_fulltext(eval::Stk& stk, const dbs::FrozenContext& ctx,
                                                const dbs::Options& opt, const sql::DefineIndexStatement& ix,
                                                std::optional<std::vector<sql::Value>> old_values,
                                                std::optional<std::vector<sql::Value>> new_values,
                                                const sql::Thing& rid);

// Loads (or reloads) a mapper file into the datastore's registry, checking
// the file allow-list; DEFINE ANALYZER calls it for each mapper filter.
[[nodiscard]] EngineResult<void> load_mapper(kvs::IndexStoreRegistry& registry, const std::string& path);
// REMOVE ANALYZER: forgets the mapper paths these analyzers name.
void drop_mapper_paths(kvs::IndexStoreRegistry& registry, const std::vector<std::string>& paths);

}  // namespace qlr::engine::idx::ft
