// What the readers of one full-text index read from its stored structures
// (term ids, term document lists, frequencies, lengths, record keys), kept
// in the datastore and shared by read transactions that see the index in
// one and the same state, unless the datastore's full-text read options
// turn the memo off (each reader then reads everything itself).
//
// The state is told by the shared node caches of the index's four trees
// (a tree's cache is replaced whenever a committed write changes its nodes,
// and dropped when the index is removed or rebuilt), their tree states and
// the totals. Every structure kept here changes only together with one of
// those trees: record keys with the document-id tree, term documents with
// the postings, totals with the lengths.
//
//   auto reads = QueryReads::of(*registry, index_key, stamp);   // none: not shared
//   if (auto id = reads->term_id("word")) ...                    // known: no read
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/idx/ft/stores.h"
#include "engine/sql/value/thing.h"

namespace qlr::engine::idx::ft {

// The state one reader sees the index in.
struct ReadStamp {
  std::array<std::shared_ptr<const void>, 4> trees;  // the shared node caches
  std::array<tree::BState, 4> states;
  uint64_t doc_ids_next = 0;
  uint64_t terms_next = 0;
  FtTotals totals;
};

class QueryReads {
 public:
  struct Record {
    std::vector<uint8_t> key;
    sql::Thing thing;
  };
  using SharedRecord = std::shared_ptr<const Record>;

  // The reads shared under `key` when they were taken in the state of
  // `stamp`, else fresh ones that replace them.
  [[nodiscard]] static std::shared_ptr<QueryReads> of(kvs::IndexStoreRegistry& registry, const std::string& key,
                                                      const ReadStamp& stamp);

  explicit QueryReads(const ReadStamp& stamp);

  // Term ids by text (none: the dictionary lacks it); outer none: not known.
  [[nodiscard]] std::optional<std::optional<TermId>> term_id(std::string_view text);
  void put_term_id(std::string_view text, std::optional<TermId> id);

  // A term's documents, ascending, shared with the readers that take them
  // (null: no list stored); outer none: not known.
  using SharedDocs = std::shared_ptr<const std::vector<DocId>>;
  [[nodiscard]] std::optional<SharedDocs> docs(TermId t);
  void put_docs(TermId t, const SharedDocs& docs);

  // Frequencies of `t` in ascending `hits` (all among its listed documents)
  // into `out`, aligned; the positions not known go to `missing`.
  void tfs(TermId t, const std::vector<DocId>& hits, std::vector<std::optional<uint64_t>>& out,
           std::vector<size_t>& missing);
  void put_tfs(TermId t, const std::vector<DocId>& docs, const std::vector<std::optional<uint64_t>>& tfs);
  // Whether put_tfs() keeps frequencies of `t` (its documents are kept).
  [[nodiscard]] bool keeps_tfs(TermId t);

  // Document lengths, as tfs().
  void lengths(const std::vector<DocId>& docs, std::vector<std::optional<uint64_t>>& out, std::vector<size_t>& missing);
  void put_lengths(const std::vector<DocId>& docs, const std::vector<std::optional<uint64_t>>& lengths);

  // Record keys: per document, known with a record, known without one, or
  // not known (positions into `missing`).
  struct Found {
    bool known = false;
    SharedRecord record;  // known: none when the document has no record key
  };
  void records(const std::vector<DocId>& docs, std::vector<Found>& out, std::vector<size_t>& missing);
  // Keeps each of `docs`'s record (null: none), under one lock.
  void put_records(const std::vector<DocId>& docs, std::vector<SharedRecord> records);
  // Each of `docs`'s record key as the datastore keys the record, viewed
  // into `out` (aligned) where this keeps it while it lives: false, `out`
  // then of no use, as soon as one is not kept.
  [[nodiscard]] bool row_keys(const std::vector<DocId>& docs, std::vector<std::string_view>& out);
  void put_row_keys(const std::vector<DocId>& docs, const std::vector<std::string>& keys);
  // The number of `docs` known with a record key, when every one is known
  // and no two kept documents name one record.
  [[nodiscard]] std::optional<uint64_t> count_records(const std::vector<DocId>& docs);
  // Whether two kept documents name one record (a damaged index).
  [[nodiscard]] bool shared_record_key();
  // Whether each (document, record) is kept as that document's record
  // while no two kept documents name one record: then no two of them name
  // one record either.
  [[nodiscard]] bool kept_apart(const std::vector<std::pair<DocId, const Record*>>& hits);

  // Each document's place in record-id order among the documents that have
  // a record (kNoRank: none), by document id; made once for this state from
  // every document's record. Outer none: not made yet; inner null: it
  // cannot be made (the readers then cut ties by comparing records).
  static constexpr uint32_t kNoRank = ~uint32_t{0};
  using IdRanks = std::shared_ptr<const std::vector<uint32_t>>;
  [[nodiscard]] std::optional<IdRanks> id_ranks();
  void put_id_ranks(IdRanks ranks);
  // The documents in record-id order (the inverse of the ranks), made once
  // from them; null while the ranks are not made or cannot be.
  using RankOrder = std::shared_ptr<const std::vector<DocId>>;
  [[nodiscard]] RankOrder rank_order();

  // What values a term's frequencies and its documents' lengths take, each
  // value once, ascending: known only once every frequency of the term and
  // every length of its documents is kept, and while the lengths take at
  // most kMaxSpread values. Absent frequencies and lengths are not values:
  // they are told apart.
  static constexpr size_t kMaxSpread = 1024;
  struct Spread {
    std::vector<uint64_t> tfs;
    bool tf_absent = false;
    std::vector<uint64_t> lengths;
    bool length_absent = false;
  };
  using SharedSpread = std::shared_ptr<const Spread>;
  [[nodiscard]] SharedSpread spread(TermId t);
  // The kept frequency of each of `terms` in `d` (none: absent) and the
  // kept length of `d`; false when one of them is not kept.
  [[nodiscard]] bool kept_values(const TermId* terms, size_t n, DocId d, std::optional<uint64_t>* tfs,
                                 std::optional<uint64_t>& length);

  // The most a QueryReads keeps, in bytes, roughly: past it nothing more
  // is kept and readers read what is not.
  static constexpr size_t kBudget = size_t{64} << 20;
  // Documents above this id are not kept by id.
  static constexpr DocId kMaxDoc = DocId{1} << 24;

  [[nodiscard]] bool same_state(const ReadStamp& stamp) const;

 private:
  struct TermEntry {
    bool listed = false;
    SharedDocs docs = std::make_shared<const std::vector<DocId>>();
    std::vector<uint64_t> tfs;  // aligned with docs
    size_t unread = 0;          // frequencies not kept yet
    size_t lengths_kept = 0;    // the documents up to here have their lengths kept
    SharedSpread spread;        // made once everything it needs is kept
    bool unspread = false;      // too many lengths: never made
  };
  static constexpr uint64_t kUnread = ~uint64_t{0};
  static constexpr uint64_t kAbsent = ~uint64_t{0} - 1;
  [[nodiscard]] bool room(size_t bytes);
  void put_record_locked(DocId d, SharedRecord record);

  std::array<std::weak_ptr<const void>, 4> trees_;
  std::array<tree::BState, 4> states_;
  uint64_t doc_ids_next_;
  uint64_t terms_next_;
  FtTotals totals_;

  std::mutex mu_;
  size_t bytes_ = 0;
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, std::optional<TermId>, TextHash, std::equal_to<>> term_ids_;
  std::unordered_map<TermId, TermEntry> terms_;
  std::vector<uint64_t> lengths_;  // by document id
  std::vector<uint8_t> record_state_;  // by document id: 0 not known, 1 none, 2 kept
  std::vector<SharedRecord> records_;  // by document id
  std::unordered_set<std::string_view> record_keys_;
  std::unordered_map<DocId, std::string> row_keys_;
  bool shared_record_key_ = false;
  std::optional<IdRanks> id_ranks_;
  RankOrder rank_order_;
};

}  // namespace qlr::engine::idx::ft
