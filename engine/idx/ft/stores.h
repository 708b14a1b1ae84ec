// The stored structures of one full-text index: document ids, the term
// dictionary, postings, document lengths, term documents and offsets, with
// the stored forms of their state records.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/idx/ft/resolved_terms.h"
#include "engine/idx/tree/btree.h"
#include "engine/idx/tree/tree_store.h"

namespace qlr::engine::key {
class IndexKeyPrefix;
}
namespace qlr::engine::kvs {
class KvTransaction;
struct IndexStoreRegistry;
}  // namespace qlr::engine::kvs

namespace qlr::engine::idx::ft {

using DocId = uint64_t;
using TermId = uint64_t;
using IdSet = std::set<uint64_t>;
using Prefix = std::shared_ptr<const key::IndexKeyPrefix>;

// The portable form of a set of 64-bit ids: u64 LE bucket count, then per
// bucket the high 32 bits and a 32-bit Roaring bitmap of the low halves.
[[nodiscard]] std::vector<uint8_t> encode_id_set(const IdSet& ids);
// The same bytes from ascending unique ids, without building a set.
[[nodiscard]] std::vector<uint8_t> encode_id_run(const std::vector<uint64_t>& ids);
// Io ("I/O error: ...") when the bytes are not such a set.
[[nodiscard]] EngineResult<IdSet> decode_id_set(const uint8_t* data, size_t size, size_t& used);
[[nodiscard]] EngineResult<IdSet> decode_id_set(const std::vector<uint8_t>& bytes);
// The same ids, ascending, in a vector: no tree is built on the query path.
[[nodiscard]] EngineResult<std::vector<uint64_t>> decode_id_list(const std::vector<uint8_t>& bytes);
[[nodiscard]] EngineResult<std::vector<uint64_t>> decode_id_list(const uint8_t* data, size_t size);
// On a little-endian host decode_id_list reads bitmaps without run
// containers itself, checking sizes once a container and the ids' order as
// it goes; other bitmaps go through the bitmap reader's walk.

// The state record of the document ids and of the term dictionary.
struct IdsState {
  tree::BState tree_state;
  std::optional<IdSet> free_ids;  // absent rather than empty
  uint64_t next_id = 0;
  friend bool operator==(const IdsState&, const IdsState&) = default;
};
[[nodiscard]] std::vector<uint8_t> encode_ids_state(const IdsState& s);
// The current layout, then State1skip, then State1; the first error when none reads.
[[nodiscard]] EngineResult<IdsState> decode_ids_state(const std::vector<uint8_t>& bytes);

// The full-text totals under "!bs".
struct FtTotals {
  unsigned __int128 total_length = 0;
  uint64_t doc_count = 0;
};
[[nodiscard]] std::vector<uint8_t> encode_ft_state(const FtTotals& s);
[[nodiscard]] EngineResult<FtTotals> decode_ft_state(const std::vector<uint8_t>& bytes);

struct Offset {
  uint32_t index = 0;
  uint32_t start = 0;
  uint32_t gen_start = 0;
  uint32_t end = 0;
  friend bool operator==(const Offset&, const Offset&) = default;
};
using OffsetRecords = std::vector<Offset>;
[[nodiscard]] std::vector<uint8_t> encode_offsets(const OffsetRecords& r);
[[nodiscard]] EngineResult<OffsetRecords> decode_offsets(const std::vector<uint8_t>& bytes);

// Term ids below this bound are held in tables indexed by the id (term ids
// are handed out densely from 0, so a slot is one load, with no hashing);
// ids at or above it go to hash maps.
inline constexpr uint64_t kTermTableBound = uint64_t{1} << 20;

// Values by term id, below `bound` in a table indexed by the id, at or
// above it in a hash map.
template <class V>
class TermTable {
 public:
  explicit TermTable(uint64_t bound = kTermTableBound) : bound_(bound) {}
  [[nodiscard]] V* find(TermId t) {
    if (t < bound_) return t < direct_.size() && direct_[t] ? &*direct_[t] : nullptr;
    auto it = hashed_.find(t);
    return it == hashed_.end() ? nullptr : &it->second;
  }
  // Sets the value of `t`; the reference lasts until the next put().
  V& put(TermId t, V v) {
    if (t >= bound_) return hashed_.insert_or_assign(t, std::move(v)).first->second;
    if (t >= direct_.size()) direct_.resize(std::min<uint64_t>(bound_, std::max<uint64_t>(t + 1, 2 * direct_.size())));
    return direct_[t].emplace(std::move(v));
  }
  // The room of its direct part, and the bound it was made under (see
  // reused_term_table()).
  [[nodiscard]] size_t slots() const { return direct_.capacity(); }
  [[nodiscard]] uint64_t bound() const { return bound_; }
  // The value of `t`, taken out, or none.
  std::optional<V> take(TermId t) {
    std::optional<V> out;
    if (t < bound_) {
      if (t < direct_.size()) out.swap(direct_[t]);
    } else if (auto it = hashed_.find(t); it != hashed_.end()) {
      out.emplace(std::move(it->second));
      hashed_.erase(it);
    }
    return out;
  }

 private:
  uint64_t bound_;
  std::vector<std::optional<V>> direct_;
  std::unordered_map<TermId, V> hashed_;
};

// Emptied term tables, one of each kind kept by each thread: an opening
// that serves one document takes the slots the last one left, instead of
// allocating, zeroing and freeing a slot per term id below the highest it
// meets. A table is kept only with its every value taken out, under the
// default bound and with at most kKeptTableSlots slots.
inline constexpr size_t kKeptTableSlots = size_t{1} << 17;
template <class V>
[[nodiscard]] TermTable<V> reused_term_table();
template <class V>
void keep_term_table(TermTable<V>&& emptied);

// The state records (key, value or none) one opening read, for openings of
// the same stored state: served from `served` when set (a key it lacks is
// read), else each read is added to `read`.
struct StateRecords {
  using List = std::vector<std::pair<std::vector<uint8_t>, std::optional<std::vector<uint8_t>>>>;
  const List* served = nullptr;
  List read;
};

// The state keys of one index's structures, encoded once from its prefix
// and taken by openings of the same index instead of encoding them again.
struct OpenedKeys {
  std::vector<uint8_t> doc_ids, terms, postings, doc_lengths;
  std::string posting_start;  // of every posting key, before its two ids
  // Each tree's node 0 key, which names its node cache, by family kind.
  std::vector<uint8_t> doc_id_root, doc_length_root, posting_root, term_root;
  [[nodiscard]] static EngineResult<OpenedKeys> of(const key::IndexKeyPrefix& prefix);
  [[nodiscard]] const std::vector<uint8_t>* root_of(tree::TreeKeyFamily::Kind kind) const;
};

// What every tree-backed structure opens with.
struct OpenCtx {
  kvs::KvTransaction* tx = nullptr;
  kvs::IndexStoreRegistry* registry = nullptr;  // may be null
  bool write = false;
  StateRecords* states = nullptr;  // may be null: every record is read
  const OpenedKeys* keys = nullptr;  // may be null: each key is encoded
};


// The state record under `key`, through `oc.states` when set.
[[nodiscard]] EngineResult<std::optional<std::vector<uint8_t>>> read_state_record(const OpenCtx& oc,
                                                                                const std::vector<uint8_t>& key);

// One B-tree of the index with its tree store.
class IndexTree {
 public:
  static EngineResult<std::unique_ptr<IndexTree>> open(const OpenCtx& oc, tree::TreeKeyFamily family,
                                                       tree::BState state, uint32_t cache_size);
  tree::BTree tree;
  tree::TreeStore store;
  tree::TreeKeyFamily family;
  // The node cache the store was opened on (a read transaction's is the
  // datastore's shared one): readers tell the tree's state by it.
  tree::SharedTreeCache cache;

  [[nodiscard]] EngineResult<std::optional<uint64_t>> get(kvs::KvTransaction& tx, std::string_view key);
  // get() of ascending unique keys in one walk.
  [[nodiscard]] EngineResult<void> get_sorted(kvs::KvTransaction& tx, const std::vector<std::string>& keys,
                                              std::vector<std::optional<uint64_t>>& out);
  // get_sorted() for keys spread thinly over leaves read once (see
  // BTree::search_sorted_sparse): uncached leaves are not kept.
  [[nodiscard]] EngineResult<void> get_sorted_sparse(kvs::KvTransaction& tx, const std::vector<std::string>& keys,
                                                     std::vector<std::optional<uint64_t>>& out);
  // Finishes the store; when nodes changed, advances the generation (once
  // per document that changed nodes), lets `write_state` store it, then
  // installs the successor cache.
  [[nodiscard]] EngineResult<bool> finish(const OpenCtx& oc,
                                          const std::function<EngineResult<void>(const tree::BState&)>& write_state);
  // Closes one document's changes when the store serves several documents
  // before it is finished: each document that changed nodes counts for one
  // generation, as if it had been finished on its own.
  void end_document();
  // Drops the unwritten changes.
  void discard() {
    tree.forget_hints();
    store.discard();
  }

  IndexTree(tree::BTree t, tree::TreeStore&& s, tree::TreeKeyFamily f);

  // The successor cache the last finish() installed, if it changed nodes.
  [[nodiscard]] const tree::SharedTreeCache& published() const { return published_; }

 private:
  tree::SharedTreeCache published_;
  uint64_t counted_changes_ = 0;  // the store's changes up to the last closed document
  uint64_t generations_ = 0;      // closed documents that changed nodes
};

// Record key (stored record id) <-> document id.
class DocIds {
 public:
  static EngineResult<std::unique_ptr<DocIds>> open(const OpenCtx& oc, Prefix prefix, uint32_t order, uint32_t cache);
  struct Resolution {
    DocId id;
    bool is_new;
  };
  [[nodiscard]] EngineResult<std::optional<DocId>> get_doc_id(kvs::KvTransaction& tx, const std::vector<uint8_t>& k);
  [[nodiscard]] EngineResult<Resolution> resolve_doc_id(kvs::KvTransaction& tx, const std::vector<uint8_t>& k);
  [[nodiscard]] EngineResult<std::optional<DocId>> remove_doc_id(kvs::KvTransaction& tx, const std::vector<uint8_t>& k);
  [[nodiscard]] EngineResult<std::optional<std::vector<uint8_t>>> get_record_key(kvs::KvTransaction& tx, DocId d);
  // get_record_key() of ascending unique ids, aligned with them; ids lying
  // close together are read with one range read.
  [[nodiscard]] EngineResult<std::vector<std::optional<std::vector<uint8_t>>>> get_record_keys(
      kvs::KvTransaction& tx, const std::vector<DocId>& ids);
  [[nodiscard]] EngineResult<tree::TreeStatistics> statistics(kvs::KvTransaction& tx);
  [[nodiscard]] EngineResult<void> finish(const OpenCtx& oc);
  [[nodiscard]] const IdsState& state() const { return state_; }
  [[nodiscard]] IndexTree& index_tree() { return *tree_; }

 private:
  DocIds() = default;
  uint64_t take_next_id();
  Prefix prefix_;
  std::vector<uint8_t> state_key_;
  std::unique_ptr<IndexTree> tree_;
  IdsState state_;
};

// Term text <-> term id.
class Terms {
 public:
  static EngineResult<std::unique_ptr<Terms>> open(const OpenCtx& oc, Prefix prefix, uint32_t order, uint32_t cache);
  [[nodiscard]] EngineResult<std::optional<TermId>> get_term_id(kvs::KvTransaction& tx, std::string_view term);
  [[nodiscard]] EngineResult<TermId> resolve_term_id(kvs::KvTransaction& tx, std::string_view term);
  [[nodiscard]] EngineResult<void> remove_term_id(kvs::KvTransaction& tx, TermId id);
  [[nodiscard]] EngineResult<tree::TreeStatistics> statistics(kvs::KvTransaction& tx);
  [[nodiscard]] EngineResult<void> finish(const OpenCtx& oc);
  [[nodiscard]] IndexTree& index_tree() { return *tree_; }

 private:
  Terms() = default;
  Prefix prefix_;
  std::vector<uint8_t> state_key_;
  std::unique_ptr<IndexTree> tree_;
  IdsState state_;
  // A write index's terms resolved so far, with their ids: a term met again
  // (most words of most documents) skips the dictionary's descent. Kept in
  // step with the tree: an added term enters it, a removed one leaves it.
  // Looked up by view: a term met again allocates nothing.
  ResolvedTerms flat_;
  // Whether finish() hands flat_ on (a writer whose transaction keeps caches).
  bool hand_on_ = false;
  static constexpr size_t kHandedBudget = size_t{32} << 20;  // a bigger table is not kept
  std::vector<uint8_t> term_key_start_;  // the "!bu" key before its id, made on first use
  [[nodiscard]] EngineResult<std::vector<uint8_t>> term_key(TermId t);
};

// A B-tree whose state record is a BState alone: postings and lengths.
class BStateTree {
 public:
  enum class Kind : uint8_t { Postings, DocLengths };
  static EngineResult<std::unique_ptr<BStateTree>> open(const OpenCtx& oc, Kind kind, Prefix prefix, uint32_t order,
                                                        uint32_t cache);
  [[nodiscard]] EngineResult<std::optional<uint64_t>> get(kvs::KvTransaction& tx, std::string_view key);
  [[nodiscard]] EngineResult<void> get_sorted(kvs::KvTransaction& tx, const std::vector<std::string>& keys,
                                              std::vector<std::optional<uint64_t>>& out) {
    return tree_->get_sorted(tx, keys, out);
  }
  [[nodiscard]] EngineResult<void> get_sorted_sparse(kvs::KvTransaction& tx, const std::vector<std::string>& keys,
                                                     std::vector<std::optional<uint64_t>>& out) {
    return tree_->get_sorted_sparse(tx, keys, out);
  }
  [[nodiscard]] EngineResult<void> set(kvs::KvTransaction& tx, std::string key, uint64_t v);
  // set() of posting_key(t, d), the key laid out in a buffer the tree keeps.
  [[nodiscard]] EngineResult<void> set_posting(kvs::KvTransaction& tx, TermId t, DocId d, uint64_t v);
  // Each term's last posting leaf and what the tree knows of them, for the
  // next writer of the postings as this one leaves them.
  struct LeafHints {
    std::vector<tree::LeafHint> leaves;
    tree::BTree::HintState tree;
  };
  [[nodiscard]] LeafHints hand_on_hints();
  // Hints handed on by the writer that left the postings as they are.
  void take_on_hints(LeafHints hints);
  [[nodiscard]] EngineResult<std::optional<uint64_t>> remove(kvs::KvTransaction& tx, std::string key);
  [[nodiscard]] EngineResult<tree::TreeStatistics> statistics(kvs::KvTransaction& tx);
  [[nodiscard]] EngineResult<void> finish(const OpenCtx& oc);

  // Keys: postings the "!bf" key of (term, doc); lengths the doc id as 8 bytes BE.
  [[nodiscard]] EngineResult<std::string> posting_key(TermId t, DocId d) const;
  [[nodiscard]] static std::string length_key(DocId d);
  [[nodiscard]] IndexTree& index_tree() { return *tree_; }

 private:
  BStateTree() = default;
  Prefix prefix_;
  std::string posting_start_;  // a posting key before its term and document ids
  std::string posting_buf_;    // set_posting()'s key
  // Per term id, the leaf its last posting went into: a term's next
  // document mostly goes right after it (ids below kHintedTerms only).
  static constexpr TermId kHintedTerms = TermId{1} << 18;
  std::vector<tree::LeafHint> leaf_hints_;
  std::vector<uint8_t> state_key_;
  std::unique_ptr<IndexTree> tree_;
};

// A writer of the term dictionary hands its resolved terms on with the
// dictionary's generation (as the term documents go with the postings'),
// and the next writer at that generation starts from them; a transaction
// without caches resolves its terms from the tree again.

// "!bc": the documents of a term.
struct TermDocs {
  Prefix prefix;
  // A term's set as a writer holds it (none: to delete), and whether its
  // bytes were found in the encoder's form throughout: changes made in place
  // keep that form, so they need not check every container again. Any other
  // change replaces the whole value, and with it the mark.
  struct Held {
    std::optional<std::vector<uint8_t>> bytes;
    bool in_form = false;
  };
  // Values held in memory instead of written at each change, for an index
  // that serves several documents of one transaction: each term's value is
  // read once and written (or deleted) by flush(). Absent: direct writes.
  // The buffer holds every term the transaction touched, and flush() sorts
  // them once.
  struct Buffer {
    TermTable<Held> values;
    std::vector<TermId> ids;  // the held terms
  };
  std::shared_ptr<Buffer> buffer;
  // Values a buffered index keeps from one transaction to the next (the
  // writers hand it on with the postings tree's generation, whose state it
  // describes): a term missing from the buffer is taken from here rather
  // than read, and flush() puts back what it writes. Every value is the
  // stored one of that state; a term absent here is read.
  struct Memo {
    TermTable<Held> values;  // never none
    size_t bytes = 0;
    static constexpr size_t kBudget = size_t{128} << 20;  // values beyond it are read again
    // The postings' hints of the same generation, counted in `bytes`.
    void hold_hints(BStateTree::LeafHints hints) {
      bytes -= hint_bytes();
      posting_hints = std::move(hints);
      bytes += hint_bytes();
    }
    [[nodiscard]] BStateTree::LeafHints take_hints() {
      bytes -= hint_bytes();
      return std::exchange(posting_hints, {});
    }

   private:
    [[nodiscard]] size_t hint_bytes() const {
      return posting_hints.leaves.capacity() * sizeof(tree::LeafHint) +
             posting_hints.tree.full_inner.capacity() * sizeof(tree::TreeNodeId);
    }
    BStateTree::LeafHints posting_hints;
  };
  std::shared_ptr<Memo> memo;
  // The key of every term before its 8-byte id, made on first use: the
  // prefix is encoded once, not at every read and write.
  mutable std::vector<uint8_t> key_start;

  // The documents of a term, ascending.
  [[nodiscard]] EngineResult<std::optional<std::vector<DocId>>> get_doc_list(kvs::KvTransaction& tx, TermId t) const;
  [[nodiscard]] EngineResult<void> add_doc(kvs::KvTransaction& tx, TermId t, DocId d) const;
  // The number of documents left for the term.
  [[nodiscard]] EngineResult<uint64_t> remove_doc(kvs::KvTransaction& tx, TermId t, DocId d) const;
  // Writes the buffered values, in term order, and empties the buffer.
  [[nodiscard]] EngineResult<void> flush(kvs::KvTransaction& tx) const;
  // The "!bc" key of the term.
  [[nodiscard]] EngineResult<std::vector<uint8_t>> key(TermId t) const;

 private:
  [[nodiscard]] EngineResult<std::optional<std::vector<uint8_t>>> read(kvs::KvTransaction& tx, TermId t) const;
  // The stored value of a term the buffer does not hold: the memo's, or read.
  [[nodiscard]] EngineResult<Held> fetch(kvs::KvTransaction& tx, TermId t) const;
  // The buffer's value of a term, fetched into it when it holds none.
  [[nodiscard]] EngineResult<Held*> held(kvs::KvTransaction& tx, TermId t) const;
  // flush() of one held value (moved on into the memo, or out to the store).
  [[nodiscard]] EngineResult<void> flush_one(kvs::KvTransaction& tx, TermId t, Held& held_value) const;
};

// Sorts ids ascending as std::sort does, by 11-bit digits from the lowest
// (two passes for ids below 2^22) instead of by comparisons: a
// transaction's held terms are thousands of small ids.
void sort_ids(std::vector<uint64_t>& ids);

// Buffered indexes keep their term documents between transactions (the
// Memo); a transaction without caches reads them again.

// A term set changes in place, in the bytes the encoder writes for the
// changed set, wherever the id lands; a writer that found a held set in the
// encoder's form throughout remembers it (from one transaction to the next
// with the kept values) and later changes in place skip checking it again,
// unless its transaction runs without reused verdicts.

// "!bo": the occurrences of a term in a document.
struct Offsets {
  Prefix prefix;
  [[nodiscard]] EngineResult<void> set_offsets(kvs::KvTransaction& tx, DocId d, TermId t, const OffsetRecords& r) const;
  [[nodiscard]] EngineResult<std::optional<OffsetRecords>> get_offsets(kvs::KvTransaction& tx, DocId d,
                                                                       TermId t) const;
  [[nodiscard]] EngineResult<void> remove_offsets(kvs::KvTransaction& tx, DocId d, TermId t) const;
};

}  // namespace qlr::engine::idx::ft
