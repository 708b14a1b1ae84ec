// The stored HNSW index of one definition: the graph, its element vectors
// and its document maps are written through the statement's transaction,
// and the in-memory graph is a cache of what that transaction sees. Before
// every use the stored state is read and the cache brought in step with it;
// a cache holding another transaction's uncommitted changes is rebuilt from
// the store, so a cancelled transaction leaves nothing behind.
// Internal to engine/idx/vec: callers go through vec_index.h.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/idx/vec/hnsw.h"
#include "engine/idx/vec/stored_state.h"
#include "engine/idx/vec/vec_index.h"

namespace qlr::engine::key {
class IndexKeyPrefix;
}
namespace qlr::engine::kvs {
class KvTransaction;
struct IndexStoreRegistry;
}

namespace qlr::engine::idx::vec {

// A document set as stored with a vector: up to eight ids inline in
// insertion order, a bitmap (ascending) beyond.
struct ElementDocs {
  ElementId element = 0;
  std::vector<DocId> docs;
};
[[nodiscard]] std::vector<uint8_t> encode_element_docs(const ElementDocs& d);
[[nodiscard]] EngineResult<ElementDocs> decode_element_docs(const std::vector<uint8_t>& bytes);

// The document-id allocation state under "!hd".
struct DocsState {
  std::set<DocId> available;
  DocId next_doc_id = 0;
  friend bool operator==(const DocsState&, const DocsState&) = default;
};
[[nodiscard]] std::vector<uint8_t> encode_docs_state(const DocsState& s);
[[nodiscard]] EngineResult<DocsState> decode_docs_state(const std::vector<uint8_t>& bytes);

// An element's vector under "!he": revision 1, element type, count, elements.
[[nodiscard]] std::vector<uint8_t> encode_element_vector(const Vector& v);
[[nodiscard]] EngineResult<Vector> decode_element_vector(const std::vector<uint8_t>& bytes);
// The document-map key of `v`, new_hv_key's bytes, put together from the
// vector directly (searches build one per element they first meet).
[[nodiscard]] EngineResult<std::vector<uint8_t>> element_docs_key(const key::IndexKeyPrefix& prefix, const Vector& v);

// Pointers to entries another container owns, by id, read with no lock.
// They are set under the lock that guards the owner and dropped only while
// no reader runs, and the owner keeps an entry where it is until then. The
// table answers for the ids of the chunks it holds (found: covered); it
// holds at most kMaxChunks, and a chunk it did not take at its first entry
// stays out until clear, so the owner alone answers for its ids.
template <class T>
class DirectSlots {
 public:
  static constexpr uint64_t kChunk = 2048;
  static constexpr uint64_t kSpan = kChunk * 2048;
  static constexpr uint64_t kMaxChunks = 128;
  struct Found {
    bool covered = false;
    const T* entry = nullptr;
  };

  DirectSlots() = default;
  DirectSlots(const DirectSlots&) = delete;
  DirectSlots& operator=(const DirectSlots&) = delete;
  ~DirectSlots() { clear(); }

  [[nodiscard]] Found find(uint64_t id) const {
    if (id >= kSpan) return {};
    const Chunk* c = dir_[id / kChunk].load(std::memory_order_acquire);
    if (!c) return {};
    return {true, (*c)[id % kChunk].load(std::memory_order_acquire)};
  }
  [[nodiscard]] const T* get(uint64_t id) const { return find(id).entry; }
  // Under the owner's lock: one writer at a time.
  void set(uint64_t id, const T* p) {
    if (id >= kSpan) return;
    std::atomic<Chunk*>& at = dir_[id / kChunk];
    Chunk* c = at.load(std::memory_order_relaxed);
    if (!c) {
      if (chunks_ >= kMaxChunks) return;
      c = new Chunk();
      at.store(c, std::memory_order_release);
      ++chunks_;
      if (id / kChunk >= used_) used_ = id / kChunk + 1;
    }
    (*c)[id % kChunk].store(p, std::memory_order_release);
  }
  // While no reader runs.
  void erase(uint64_t id) {
    if (id >= kSpan) return;
    if (Chunk* c = dir_[id / kChunk].load(std::memory_order_relaxed)) (*c)[id % kChunk].store(nullptr);
  }
  void clear() {
    for (uint64_t i = 0; i < used_; ++i) delete dir_[i].exchange(nullptr, std::memory_order_relaxed);
    used_ = 0;
    chunks_ = 0;
  }

 private:
  using Chunk = std::array<std::atomic<const T*>, kChunk>;
  std::array<std::atomic<Chunk*>, kSpan / kChunk> dir_{};
  // Under the owner's lock: chunks taken, and the directory's end of them.
  uint64_t chunks_ = 0;
  uint64_t used_ = 0;
};

class StoredHnsw : public std::enable_shared_from_this<StoredHnsw> {
 public:
  using Tx = std::shared_ptr<kvs::KvTransaction>;

  // `stores`: the datastore's index stores, whose clearings of the index
  // tell its lives apart (none outside a datastore).
  [[nodiscard]] static EngineResult<std::shared_ptr<StoredHnsw>> make(
      std::string ns, std::string db, const sql::DefineIndexStatement& ix, std::optional<uint64_t> seed = {},
      const std::shared_ptr<kvs::IndexStoreRegistry>& stores = {});

  [[nodiscard]] EngineResult<void> update(const dbs::FrozenContext& ctx, const Tx& tx, const sql::Thing& rid,
                                          const std::optional<std::vector<sql::Value>>& old_values,
                                          const std::optional<std::vector<sql::Value>>& new_values);
  [[nodiscard]] EngineResult<void> validate(const std::vector<sql::Value>& values) const;
  [[nodiscard]] EngineResult<std::deque<KnnHit>> knn_search(const dbs::FrozenContext& ctx, const Tx& tx,
                                                            std::span<const sql::Number> query, size_t k, size_t ef,
                                                            const VectorConditionChecker& checker,
                                                            const SharedVerdicts* sharing = nullptr);
  [[nodiscard]] EngineResult<std::optional<DocId>> doc_id(const Tx& tx, const sql::Thing& rid);
  [[nodiscard]] EngineResult<size_t> vector_count(const dbs::FrozenContext& ctx, const Tx& tx);
  // Without a transaction: what the cache holds.
  [[nodiscard]] size_t cached_vector_count();

 private:
  StoredHnsw() = default;
  struct Docs;

  EngineResult<HnswState> read_state(kvs::KvTransaction& tx) const;
  // The graph state and the document-id state's bytes as a search at one
  // stored state read them, for the next search at that state.
  struct SeenHeads {
    std::optional<uint64_t> at;
    std::optional<HnswState> state;
    std::optional<std::optional<std::vector<uint8_t>>> ids;
  };
  // read_state for a search at stored state `at` (none: read it).
  EngineResult<HnswState> search_state(kvs::KvTransaction& tx, std::optional<uint64_t> at);
  // Whether the document-id state `tx` sees is the kept one (docs_tag_),
  // read at most once for each stored state `at`. Called under mu_.
  EngineResult<bool> search_same_ids(kvs::KvTransaction& tx, std::optional<uint64_t> at);
  // Nothing to load: the cache reflects what `tx` sees.
  [[nodiscard]] bool in_step(const kvs::KvTransaction& tx, const Tx& handle, const HnswState& st) const;
  // Whether the cache may hold another life of the index than `tx` sees:
  // its keys were cleared (rebuilt or removed) between the snapshot the
  // cache was loaded from and tx's. A life starts again from the empty
  // state, so equal states and layer versions of two lives tell nothing.
  [[nodiscard]] bool other_life(const kvs::KvTransaction& tx) const;
  EngineResult<void> check_state(const dbs::FrozenContext& ctx, kvs::KvTransaction& tx, const Tx& handle);
  EngineResult<bool> load_layer(const dbs::FrozenContext& ctx, kvs::KvTransaction& tx, size_t level,
                                LayerState& ls);
  EngineResult<void> load_elements(kvs::KvTransaction& tx, bool all);
  // Puts the vectors of layer-0 elements that have none from one scan of
  // the element range, when most have none; a failed read or decode just
  // leaves the element to load_elements' read by key. `zero`: the ids on
  // layer 0.
  void scan_missing_elements(kvs::KvTransaction& tx, std::span<const ElementId> zero);
  EngineResult<void> flush(kvs::KvTransaction& tx);
  // The node writes of one transaction by key (none: deleted), put into it
  // once, right before it commits: a set changed by many insertions is
  // written once, with its last bytes.
  struct PendingNodes;
  std::shared_ptr<PendingNodes> pending_of(kvs::KvTransaction& tx);
  // Puts tx's pending node writes into it now (before reading its nodes).
  EngineResult<void> write_pending(kvs::KvTransaction& tx);
  void wrote_in(const Tx& handle);
  [[nodiscard]] bool same_tx(const std::weak_ptr<kvs::KvTransaction>& w, const Tx& t) const;
  EngineResult<Vector> to_vector(const sql::Value& v) const;
  // `fresh`: `doc` was just taken from the never-used ids.
  EngineResult<void> map_vector(kvs::KvTransaction& tx, Vector v, DocId doc, bool fresh);
  EngineResult<void> unmap_vector(kvs::KvTransaction& tx, const Vector& v, DocId doc);
  EngineResult<std::optional<ElementDocs>> docs_of(kvs::KvTransaction& tx, const Vector& v);
  // The documents of a graph element for a search in step with the graph:
  // from docs_cache_ when the element is sure, read through `tx` otherwise.
  // The pointer stays valid while the search holds mu_.
  // `same_ids`: the search sees the document-id state docs_tag_ holds.
  // `kept`: the search takes and keeps documents across searches.
  EngineResult<const std::optional<ElementDocs>*> search_docs(kvs::KvTransaction& tx, ElementId e, bool same_ids,
                                                              bool kept,
                                                              std::unordered_map<ElementId, std::optional<ElementDocs>>& own);
  // After a change of element e's documents: a change the graph state does
  // not show (`shown` false) makes e unsure for good.
  void docs_changed(ElementId e, bool shown);
  // Keeps the documents of every sure element the document maps hold for
  // its vector as `tx` sees them (a search in step with the graph that sees
  // docs_tag_); a failed read or decode leaves them to search_docs.
  void scan_element_docs(kvs::KvTransaction& tx);
  // The same for things_cache_: the record of every sure document id.
  void scan_doc_records(kvs::KvTransaction& tx);
  // Drops the kept documents when a savepoint of `handle` is rolled back.
  void join_docs(const Tx& handle);
  EngineResult<std::optional<sql::Thing>> thing_of(kvs::KvTransaction& tx, DocId doc);

  // Searches of a graph in step share it; changes and reloads take it alone.
  std::shared_mutex mu_;
  std::mutex seen_mu_;
  SeenHeads seen_;
  std::shared_ptr<const key::IndexKeyPrefix> prefix_;
  std::string tb_;
  size_t dim_ = 0;
  sql::VectorType type_ = sql::VectorType::F64;
  std::unique_ptr<Hnsw> g_;
  HnswState state_;  // the stored state the cached graph reflects
  std::weak_ptr<kvs::IndexStoreRegistry> stores_;
  // The tree life of the transaction the cache was last loaded through
  // (KvTransaction::tree_life).
  uint64_t life_ = UINT64_MAX;
  // The transaction whose uncommitted writes the cache holds, if any, and
  // the transactions that wrote this index and have not committed.
  bool has_owner_ = false;
  std::weak_ptr<kvs::KvTransaction> owner_;
  std::vector<std::weak_ptr<kvs::KvTransaction>> writers_;
  bool invalid_ = false;  // a failed change left the cache unlike the store
  // The documents of each element as the transactions in step with the
  // graph that see the document-id state docs_tag_ (its stored bytes) see
  // them; filled by searches, emptied whenever the graph is loaded. A change
  // of documents alone leaves the graph state as it was, and takes a new id
  // or frees one, which the id state shows. Only ids taken again can bring
  // it back to what an older snapshot sees: the elements such an id left
  // (freed_from_) and the one it joins are unsure from then on, always read
  // through the searching transaction.
  std::optional<std::vector<uint8_t>> docs_tag_;
  bool docs_tag_known_ = false;  // false: no search takes kept documents
  // The transactions whose rolled-back savepoints drop the kept documents.
  std::vector<std::weak_ptr<kvs::KvTransaction>> docs_joined_;
  std::unordered_map<DocId, std::vector<ElementId>> freed_from_;
  std::mutex docs_mu_;
  std::unordered_map<ElementId, std::optional<ElementDocs>> docs_cache_;
  // docs_cache_'s entries by element (set beside it; none of them unsure).
  DirectSlots<std::optional<ElementDocs>> docs_direct_;
  // Kept documents read one by one since the last load, and whether the
  // document maps were scanned since (both under docs_mu_).
  static constexpr size_t kDocsBeforeScan = 256;
  static constexpr uint32_t kDocsPage = 128;
  size_t docs_read_one_by_one_ = 0;
  bool docs_scanned_ = false;
  size_t things_read_one_by_one_ = 0;
  bool things_scanned_ = false;
  size_t things_scan_at_ = 0;  // 0: not worked out since the last load
  std::unordered_set<ElementId> docs_unsure_;
  // The document keys of unsure elements (each holds the whole vector), made
  // once; at most kMaxUnsureKeys of them.
  static constexpr size_t kMaxUnsureKeys = 4096;
  std::unordered_map<ElementId, std::vector<uint8_t>> unsure_keys_;
  // The record of each document id, kept and served as docs_cache_ is; an
  // id taken again after it was freed is unsure for good.
  std::unordered_map<DocId, std::optional<sql::Thing>> things_cache_;
  DirectSlots<std::optional<sql::Thing>> things_direct_;
  std::unordered_set<DocId> things_unsure_;
  // The verdicts of shared conditions (SharedVerdicts) on the one stored
  // state verdicts_state_ names, by condition and document id. A search
  // reading a newer state starts them again; one reading an older state
  // neither takes nor keeps any. At most kMaxSharedVerdicts in all.
  struct KeptVerdict {
    bool ok = false;
    std::shared_ptr<const sql::Value> projection;
  };
  struct VerdictMap {
    std::mutex mu;
    std::unordered_map<DocId, KeptVerdict> by_doc;
    // by_doc's entries by document, set as they are kept (never dropped).
    DirectSlots<KeptVerdict> direct;
  };
  static constexpr size_t kMaxSharedVerdicts = size_t{1} << 18;
  // Projections are kept with verdicts up to about this many bytes in all.
  static constexpr size_t kMaxProjectionBytes = size_t{16} << 20;
  static constexpr size_t kMaxSharedConditions = 64;
  // The map of `condition` at `state`; null when that state is not kept.
  std::shared_ptr<VerdictMap> verdicts_at(uint64_t state, const std::string& condition);
  std::mutex verdicts_mu_;
  std::optional<uint64_t> verdicts_state_;
  std::unordered_map<std::string, std::shared_ptr<VerdictMap>> verdicts_;
  std::atomic<size_t> verdict_count_{0};
  std::atomic<size_t> projection_bytes_{0};
  // Alive while their transaction holds their before-commit work.
  std::vector<std::weak_ptr<PendingNodes>> pending_;
};

}  // namespace qlr::engine::idx::vec
