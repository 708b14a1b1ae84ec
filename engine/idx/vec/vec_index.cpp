/*
 * Finds the records whose vectors lie nearest to a query and keeps that data in step with record
 * changes. Index does this in memory: a record gets a document id, each distinct vector becomes
 * one element in an ElementStore, and the vector's entry lists the documents that share it.
 * BoundHnsw and BoundMTree instead pass calls on to a shared stored index, together with one
 * context and transaction. Stored indexes come from a registry under one mutex: shared_index finds
 * or makes them and forget_index drops them. VectorIndex::get and index_vector go through that
 * registry, while VectorIndex::create builds a free-standing Index.
 */
#include "engine/idx/vec/vec_index.h"

#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <unordered_map>

#include "engine/dbs/options.h"
#include "engine/idx/ft/stores.h"
#include "engine/idx/vec/hnsw.h"
#include "engine/idx/vec/hnsw_index.h"
#include "engine/idx/vec/mtree.h"
#include "engine/idx/vec/mtree_index.h"
#include "engine/idx/vec/vector.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/value/number.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::idx::vec {
namespace {

// Where the index keeps its element vectors: the HNSW graph or the M-tree.
struct ElementStore {
  virtual ~ElementStore() = default;
  virtual EngineResult<ElementId> insert(Vector v) = 0;
  virtual EngineResult<void> remove(ElementId e) = 0;
  // A null accept means no filter. Otherwise it is asked about elements, not records, so the
  // caller has to translate between the two.
  virtual EngineResult<std::vector<Neighbour>> search(const Vector& q, size_t k, size_t ef,
                                                      const Hnsw::Accept* accept) = 0;
};

struct HnswStore final : ElementStore {
  std::unique_ptr<Hnsw> g;
  EngineResult<ElementId> insert(Vector v) override { return g->insert(std::move(v)); }
  EngineResult<void> remove(ElementId e) override {
    // The graph's remove returns a value that the interface has no place for, so only its error is
    // passed on.
    auto r = g->remove(e);
    if (!r) return std::unexpected(r.error());
    return {};
  }
  EngineResult<std::vector<Neighbour>> search(const Vector& q, size_t k, size_t ef,
                                              const Hnsw::Accept* accept) override {
    return accept ? g->knn_search_checked(q, k, ef, *accept) : g->knn_search(q, k, ef);
  }
};

struct MTreeStore final : ElementStore {
  std::unique_ptr<MTree> t;
  // The tree is told its element ids, whereas the graph hands out its own, so this store does the
  // counting. Removed ids are not given out again.
  ElementId next = 0;
  EngineResult<ElementId> insert(Vector v) override {
    // The number is taken before the insert, so a failed insert uses it up: if 5 fails, the next
    // vector gets 6.
    ElementId e = next++;
    auto r = t->insert(std::move(v), e);
    if (!r) return std::unexpected(r.error());
    return e;
  }
  EngineResult<void> remove(ElementId e) override { return t->remove(e); }
  EngineResult<std::vector<Neighbour>> search(const Vector& q, size_t k, size_t,
                                              const Hnsw::Accept* accept) override {
    // The search breadth has no use in the tree, which is why that parameter has no name here.
    return t->knn_search(q, k, accept);
  }
};

// One distinct vector. While the entry is in the index its docs list is never empty: map creates
// it with one document and unmap erases it when the last one goes.
struct IndexEntry {
  ElementId element = 0;
  std::vector<DocId> docs;  // in indexing order
};

EngineError dimension_error(size_t current, size_t expected) {
  return EngineError::make(ErrorCode::InvalidVectorDimension, uint64_t(current), uint64_t(expected));
}

// Gives the map key by which equal vectors meet: the kind, the elements' bits and an end byte. An
// I16 vector holding just 1 gives 7 bytes: 4 for the kind, 80 01 for the element with its sign bit
// flipped, and 01. Floats are compared by bits, so 0.0 and -0.0 have different keys. The string is
// built from a range and so keeps zero bytes.
std::string key_of(const Vector& v) {
  std::vector<uint8_t> b;
  vector_key_form(v, b);
  return std::string(b.begin(), b.end());
}

class Index final : public VectorIndex {
 public:
  Index(size_t dim, sql::VectorType type, std::unique_ptr<ElementStore> store)
      : dim_(dim), type_(type), store_(std::move(store)) {}

  EngineResult<void> update(const sql::Thing& rid, const std::optional<std::vector<sql::Value>>& old_values,
                            const std::optional<std::vector<sql::Value>>& new_values) override {
    // Held for the whole change, so a search sees a record either before its update or after it,
    // not between the two halves.
    std::unique_lock lock(mu_);
    if (old_values) {
      // Old values count only for a record that is indexed. For an unknown one the whole list is
      // passed over without being converted or checked.
      if (auto doc = remove_doc(rid)) {
        for (const auto& v : *old_values) {
          if (v.is_nullish()) continue;
          auto vec = vector_from_value(v, type_);
          if (!vec) return std::unexpected(vec.error());
          if (vector_len(*vec) != dim_) return std::unexpected(dimension_error(vector_len(*vec), dim_));
          auto r = unmap(*vec, *doc);
          if (!r) return r;
        }
      }
    }
    if (new_values) {
      // Old vectors are out by now, so the record may get another id: if it had 3 while 1 was
      // free, it now gets 1. It also moves to the end of the docs list of a vector it keeps. The
      // id is taken before the values are looked at, so a record with only NONE values has a
      // document id but no vector.
      DocId doc = resolve(rid);
      for (const auto& v : *new_values) {
        if (v.is_nullish()) continue;
        auto vec = vector_from_value(v, type_);
        if (!vec) return std::unexpected(vec.error());
        if (vector_len(*vec) != dim_) return std::unexpected(dimension_error(vector_len(*vec), dim_));
        auto r = map(std::move(*vec), doc);
        if (!r) return r;
      }
    }
    return {};
  }

  // Takes no lock, since it reads only dim_ and type_, which stay as the constructor set them.
  EngineResult<void> validate(const std::vector<sql::Value>& values) override {
    for (const auto& v : values) {
      if (v.is_nullish()) continue;
      auto vec = vector_from_value(v, type_);
      if (!vec) return std::unexpected(vec.error());
      if (vector_len(*vec) != dim_) return std::unexpected(dimension_error(vector_len(*vec), dim_));
    }
    return {};
  }

  // Searches elements first and then spreads each one into its records. The query is converted and
  // measured before the test for k, so a wrong length fails even when k is 0.
  EngineResult<std::deque<KnnHit>> knn_search(std::span<const sql::Number> query, size_t k, size_t ef,
                                              const VectorConditionChecker& checker) override {
    auto q = vector_from_numbers(query, type_);
    if (!q) return std::unexpected(q.error());
    if (vector_len(*q) != dim_) return std::unexpected(dimension_error(vector_len(*q), dim_));
    // Held while the checker runs. A checker must not update this same index, as that needs the
    // mutex exclusively while this thread still shares it.
    std::shared_lock lock(mu_);
    std::deque<KnnHit> out;
    if (k == 0) return out;
    // The accept callback and the result loop both ask about the same documents. This map keeps
    // the checker to one answered call per document; an error is not kept, but ends the search.
    std::unordered_map<DocId, bool> verdicts;
    auto accepts_doc = [&](DocId d) -> EngineResult<bool> {
      if (auto it = verdicts.find(d); it != verdicts.end()) return it->second;
      auto t = things_.find(d);
      bool ok = false;
      // An id with no record behind it is refused without asking the checker.
      if (t != things_.end()) {
        auto r = checker(t->second);
        if (!r) return std::unexpected(r.error());
        ok = *r;
      }
      verdicts.emplace(d, ok);
      return ok;
    };
    // An element qualifies when one of its records does.
    Hnsw::Accept accept = [&](ElementId e) -> EngineResult<bool> {
      const IndexEntry* en = entry_of(e);
      if (!en) return false;
      // Stops at the first document that is accepted or fails. Documents after it may still be
      // unjudged, so the result loop asks about each one again.
      for (DocId d : en->docs) {
        auto r = accepts_doc(d);
        if (!r || *r) return r;
      }
      return false;
    };
    auto found = store_->search(*q, k, ef, checker ? &accept : nullptr);
    if (!found) return std::unexpected(found.error());
    // The store's order is kept, and the documents of one element share its distance. With k = 3
    // and elements holding documents {4, 7} and {2, 9}, the hits are 4, 7 and 2. Both loops test
    // the size because one element can fill the result on its own.
    for (const auto& [d, e] : *found) {
      if (out.size() >= k) break;
      const IndexEntry* en = entry_of(e);
      if (!en) continue;  // an element without documents is skipped
      for (DocId doc : en->docs) {
        if (out.size() >= k) break;
        // An element gets here when just one of its documents qualifies, so the others must be
        // filtered out one by one.
        if (checker) {
          auto r = accepts_doc(doc);
          if (!r) return std::unexpected(r.error());
          if (!*r) continue;
        }
        auto t = things_.find(doc);
        if (t != things_.end()) out.push_back({t->second, d});
      }
    }
    return out;
  }

  std::optional<DocId> doc_id(const sql::Thing& rid) override {
    std::shared_lock lock(mu_);
    auto it = docs_.find(rid.to_sql());
    if (it == docs_.end()) return std::nullopt;
    return it->second;
  }

  size_t vector_count() override {
    std::shared_lock lock(mu_);
    // Counts distinct vectors, not records: two records with the same vector count as 1.
    return entries_.size();
  }

 private:
  // Goes from element to key and from key to entry. The pointer leads into entries_, so it may be
  // used only while the caller holds mu_.
  const IndexEntry* entry_of(ElementId e) const {
    auto it = by_element_.find(e);
    if (it == by_element_.end()) return nullptr;
    auto en = entries_.find(it->second);
    return en == entries_.end() ? nullptr : &en->second;
  }

  // The smallest freed document id is taken again before a new one.
  DocId resolve(const sql::Thing& rid) {
    // The 0 is a placeholder that holds the slot, so one lookup serves both cases. The real id is
    // written below, once it is known. With 1 and 4 free, new records get 1, then 4, then
    // next_doc_.
    auto [it, fresh] = docs_.try_emplace(rid.to_sql(), 0);
    if (!fresh) return it->second;
    DocId d;
    if (!available_.empty()) {
      d = *available_.begin();
      available_.erase(available_.begin());
    } else {
      d = next_doc_++;
    }
    it->second = d;
    things_.emplace(d, rid);
    return d;
  }

  // Frees the record's id but leaves the vector entries alone. They still list the document, so
  // the caller needs the returned id to unmap its vectors.
  std::optional<DocId> remove_doc(const sql::Thing& rid) {
    auto it = docs_.find(rid.to_sql());
    if (it == docs_.end()) return std::nullopt;
    DocId d = it->second;
    docs_.erase(it);
    things_.erase(d);
    available_.insert(d);
    return d;
  }

  EngineResult<void> map(Vector v, DocId doc) {
    // Built before the vector is moved into the store, since the key is needed again for both
    // maps.
    std::string key = key_of(v);
    if (auto it = entries_.find(key); it != entries_.end()) {
      auto& docs = it->second.docs;
      // A record may list the same vector twice. It is entered once, so a search does not return
      // the record twice for that element.
      if (std::find(docs.begin(), docs.end(), doc) == docs.end()) docs.push_back(doc);
      return {};
    }
    auto e = store_->insert(std::move(v));
    if (!e) return std::unexpected(e.error());
    // Both maps are written only after the store has accepted the vector, so a failed insert
    // leaves no entry without an element.
    entries_.emplace(key, IndexEntry{*e, {doc}});
    by_element_.emplace(*e, key);
    return {};
  }

  EngineResult<void> unmap(const Vector& v, DocId doc) {
    auto it = entries_.find(key_of(v));
    // A vector that is not there is no error. This also covers a record that listed a vector
    // twice, where the first unmap has already erased the entry.
    if (it == entries_.end()) return {};
    std::erase(it->second.docs, doc);
    if (!it->second.docs.empty()) return {};
    // Copied out first, because erasing the entry below invalidates the iterator. The element
    // leaves the store only when no document uses the vector any more.
    ElementId e = it->second.element;
    by_element_.erase(e);
    entries_.erase(it);
    return store_->remove(e);
  }

  size_t dim_;
  sql::VectorType type_;
  // Knows vectors and element ids only; which records carry them is kept in the maps below.
  std::unique_ptr<ElementStore> store_;
  // Guards the store and all the maps. update takes it exclusively; searches, document ids and
  // counts share it.
  std::shared_mutex mu_;
  std::unordered_map<std::string, DocId> docs_;  // record text -> doc
  // The reverse of docs_. resolve and remove_doc change the two together.
  std::unordered_map<DocId, sql::Thing> things_;
  // Ordered, so that its first member is the smallest freed id.
  std::set<DocId> available_;
  // The next id that has never been given out; it moves on only when available_ is empty.
  DocId next_doc_ = 0;
  std::unordered_map<std::string, IndexEntry> entries_;  // vector key form -> element and docs
  // Element to vector key, the way back into entries_. An element is in here exactly while an
  // entry names it.
  std::unordered_map<ElementId, std::string> by_element_;
};

// The stored HNSW index seen through one transaction (none: the cache only).
class BoundHnsw final : public VectorIndex {
 public:
  BoundHnsw(std::shared_ptr<StoredHnsw> core, dbs::FrozenContext ctx, std::shared_ptr<kvs::KvTransaction> tx)
      : core_(std::move(core)), ctx_(std::move(ctx)), tx_(std::move(tx)) {}

  EngineResult<void> update(const sql::Thing& rid, const std::optional<std::vector<sql::Value>>& old_values,
                            const std::optional<std::vector<sql::Value>>& new_values) override {
    if (!tx_) return std::unexpected(no_transaction());
    return core_->update(ctx_, tx_, rid, old_values, new_values);
  }
  EngineResult<void> validate(const std::vector<sql::Value>& values) override { return core_->validate(values); }
  EngineResult<std::deque<KnnHit>> knn_search(std::span<const sql::Number> query, size_t k, size_t ef,
                                              const VectorConditionChecker& checker) override {
    if (!tx_) return std::unexpected(no_transaction());
    return core_->knn_search(ctx_, tx_, query, k, ef, checker);
  }
  EngineResult<std::deque<KnnHit>> knn_search_shared(std::span<const sql::Number> query, size_t k, size_t ef,
                                                     const VectorConditionChecker& checker,
                                                     const SharedVerdicts& shared) override {
    if (!tx_) return std::unexpected(no_transaction());
    // Hands the verdicts on to the stored index, where the base class would drop them and run a
    // plain search.
    return core_->knn_search(ctx_, tx_, query, k, ef, checker, &shared);
  }
  // The return type has no room for an error, so a failed read and a missing transaction look the
  // same as a record that is not indexed.
  std::optional<DocId> doc_id(const sql::Thing& rid) override {
    if (!tx_) return std::nullopt;
    auto d = core_->doc_id(tx_, rid);
    return d ? *d : std::nullopt;
  }
  size_t vector_count() override {
    // Without a transaction only the cached graph can be counted. The same figure stands in when
    // the stored count cannot be read.
    if (!tx_) return core_->cached_vector_count();
    auto n = core_->vector_count(ctx_, tx_);
    return n ? *n : core_->cached_vector_count();
  }

 private:
  static EngineError no_transaction() {
    return EngineError::make(ErrorCode::Unreachable, "a stored vector index is used outside a transaction");
  }
  std::shared_ptr<StoredHnsw> core_;
  dbs::FrozenContext ctx_;
  std::shared_ptr<kvs::KvTransaction> tx_;
};

// The stored M-tree index seen through one transaction.
class BoundMTree final : public VectorIndex {
 public:
  BoundMTree(std::shared_ptr<StoredMTree> core, dbs::FrozenContext ctx, std::shared_ptr<kvs::KvTransaction> tx)
      : core_(std::move(core)), ctx_(std::move(ctx)), tx_(std::move(tx)) {}

  EngineResult<void> update(const sql::Thing& rid, const std::optional<std::vector<sql::Value>>& old_values,
                            const std::optional<std::vector<sql::Value>>& new_values) override {
    if (!tx_) return std::unexpected(no_transaction());
    // The update may give out or free document ids, so the opened map is dropped first and the
    // next doc_id call starts with none.
    doc_ids_.reset();
    return core_->update(ctx_, tx_, rid, old_values, new_values);
  }
  EngineResult<void> validate(const std::vector<sql::Value>& values) override { return core_->validate(values); }
  EngineResult<std::deque<KnnHit>> knn_search(std::span<const sql::Number> query, size_t k, size_t,
                                              const VectorConditionChecker& checker) override {
    if (!tx_) return std::unexpected(no_transaction());
    return core_->knn_search(ctx_, tx_, query, k, checker);
  }
  std::optional<DocId> doc_id(const sql::Thing& rid) override {
    if (!tx_) return std::nullopt;
    // The planner asks once per record of the table: one opened map serves.
    auto d = core_->doc_id(ctx_, tx_, rid, &doc_ids_);
    return d ? *d : std::nullopt;
  }
  size_t vector_count() override {
    if (!tx_) return 0;
    auto n = core_->vector_count(tx_);
    return n ? *n : 0;
  }

 private:
  static EngineError no_transaction() {
    return EngineError::make(ErrorCode::Unreachable, "a stored vector index is used outside a transaction");
  }
  std::shared_ptr<StoredMTree> core_;
  dbs::FrozenContext ctx_;
  std::shared_ptr<kvs::KvTransaction> tx_;
  // Empty until doc_id passes its address to the stored index, then used again by later calls
  // until an update drops it.
  std::unique_ptr<ft::DocIds> doc_ids_;
};

// Names one shared index. The defaulted comparison goes member by member and gives std::map its
// order, so every member counts towards identity, the definition text included.
struct RegistryKey {
  const void* datastore;
  std::string ns, db, tb, ix, definition;
  auto operator<=>(const RegistryKey&) const = default;
};

// What the registry holds for one key. shared_index sets exactly one of stored and mtree, by the
// index kind. Copies share the index, so one already handed out lives on after its registry entry
// is erased.
struct Shared {
  // Weak, so that this field does not keep the datastore's caches alive; it only tells whether
  // they are gone.
  std::weak_ptr<void> owner;
  std::shared_ptr<StoredHnsw> stored;   // HNSW
  std::shared_ptr<StoredMTree> mtree;   // M-tree
};

struct Registry {
  std::mutex mu;
  std::map<RegistryKey, Shared> map;
};

Registry& registry() {
  static Registry r;
  return r;
}

// Finds the shared index for this definition or makes it. The mutex is held while the index is
// made, so two first users get the same object. A failure returns before anything is entered, so
// the next call tries again.
EngineResult<Shared> shared_index(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                  const sql::DefineIndexStatement& ix) {
  auto ns = opt.ns();
  if (!ns) return std::unexpected(ns.error());
  auto db = opt.db();
  if (!db) return std::unexpected(db.error());
  const auto& owner = ctx->index_caches();
  // The definition's text is part of the key: a redefined index starts anew.
  RegistryKey key{owner.get(), std::string(*ns), std::string(*db), ix.what, ix.name, ix.index.to_string()};
  auto& r = registry();
  std::lock_guard lock(r.mu);
  // Sweeps out entries whose datastore is gone. This has to come before the lookup: the key holds
  // only an address, and a new datastore at a reused address could otherwise match an old entry.
  // Entries with a null datastore are kept, since a weak pointer made from null always counts as
  // expired.
  for (auto it = r.map.begin(); it != r.map.end();)
    it = it->first.datastore && it->second.owner.expired() ? r.map.erase(it) : std::next(it);
  if (auto it = r.map.find(key); it != r.map.end()) return it->second;
  Shared s{owner, nullptr, nullptr};
  if (ix.index.kind == sql::Index::Kind::Hnsw) {
    auto created = StoredHnsw::make(std::string(*ns), std::string(*db), ix, std::nullopt, owner);
    if (!created) return std::unexpected(created.error());
    s.stored = std::move(*created);
  } else if (ix.index.kind == sql::Index::Kind::MTree) {
    auto created = StoredMTree::make(std::string(*ns), std::string(*db), ix);
    if (!created) return std::unexpected(created.error());
    s.mtree = std::move(*created);
  } else {
    return std::unexpected(EngineError::make(ErrorCode::Unreachable, "not a vector index: " + ix.name));
  }
  r.map.emplace(key, s);
  return s;
}

}  // namespace

VectorIndex::~VectorIndex() = default;

EngineResult<std::deque<KnnHit>> VectorIndex::knn_search_shared(std::span<const sql::Number> query, size_t k,
                                                                size_t ef, const VectorConditionChecker& checker,
                                                                const SharedVerdicts&) {
  return knn_search(query, k, ef, checker);
}

// Builds an Index that is not entered in the registry, so each call gives a separate one. The seed
// matters for HNSW only.
EngineResult<std::shared_ptr<VectorIndex>> VectorIndex::create(const sql::DefineIndexStatement& ix,
                                                               std::optional<uint64_t> seed) {
  using K = sql::Index::Kind;
  if (ix.index.kind == K::Hnsw) {
    const auto& p = ix.index.hnsw;
    auto g = Hnsw::create(p, seed);
    if (!g) return std::unexpected(g.error());
    auto s = std::make_unique<HnswStore>();
    s->g = std::move(*g);
    return std::make_shared<Index>(p.dimension, p.vector_type, std::move(s));
  }
  if (ix.index.kind == K::MTree) {
    const auto& p = ix.index.mtree;
    auto t = MTree::create(p);
    if (!t) return std::unexpected(t.error());
    auto s = std::make_unique<MTreeStore>();
    s->t = std::move(*t);
    return std::make_shared<Index>(p.dimension, p.vector_type, std::move(s));
  }
  return std::unexpected(EngineError::make(ErrorCode::Unreachable, "not a vector index: " + ix.name));
}

EngineResult<std::shared_ptr<VectorIndex>> VectorIndex::get(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                            const sql::DefineIndexStatement& ix) {
  auto s = shared_index(ctx, opt, ix);
  if (!s) return std::unexpected(s.error());
  // A missing transaction is not an error yet. The bound index then gets a null one: validate
  // still works, while updates and searches fail when called.
  auto tx = ctx->transaction_handle();
  if (s->mtree) return std::make_shared<BoundMTree>(s->mtree, ctx, tx ? *tx : nullptr);
  return std::make_shared<BoundHnsw>(s->stored, ctx, tx ? *tx : nullptr);
}

EngineResult<void> index_vector(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                const sql::DefineIndexStatement& ix, std::optional<std::vector<sql::Value>> old_values,
                                std::optional<std::vector<sql::Value>> new_values, const sql::Thing& rid) {
  auto s = shared_index(ctx, opt, ix);
  if (!s) return std::unexpected(s.error());
  auto tx = ctx->transaction_handle();
  // Unlike get, this fails at once without a transaction, because a write has nowhere else to go.
  if (!tx) return std::unexpected(tx.error());
  // HNSW: written through the transaction, committed or cancelled with it.
  if (s->stored) return s->stored->update(ctx, *tx, rid, old_values, new_values);
  return s->mtree->update(ctx, *tx, rid, old_values, new_values);
}

EngineResult<sql::Value> analyze_index(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                       const sql::DefineIndexStatement& ix) {
  // Tested before the registry is asked, so a refused kind creates no shared index. It also means
  // that mtree is set when it is used below.
  if (ix.index.kind != sql::Index::Kind::MTree)
    return std::unexpected(
        EngineError::make(ErrorCode::FeatureNotYetImplemented, "Statistics on unique and non-unique indexes."));
  auto s = shared_index(ctx, opt, ix);
  if (!s) return std::unexpected(s.error());
  auto tx = ctx->transaction_handle();
  if (!tx) return std::unexpected(tx.error());
  return s->mtree->statistics(ctx, *tx);
}

void forget_index(const dbs::FrozenContext& ctx, std::string_view ns, std::string_view db, std::string_view tb,
                  std::string_view ix) {
  forget_index(ctx->index_caches().get(), ns, db, tb, ix);
}

// Erases the entries of one datastore that match all the non-empty names. With ns "a", db "b" and
// the rest empty, the indexes of all tables in a/b go. The definition text is not compared, so
// earlier definitions under the same name go too. The owner pointer is only compared, not read
// through.
void forget_index(const kvs::IndexStoreRegistry* owner, std::string_view ns, std::string_view db,
                  std::string_view tb, std::string_view ix) {
  auto& r = registry();
  std::lock_guard lock(r.mu);
  for (auto it = r.map.begin(); it != r.map.end();) {
    const auto& k = it->first;
    bool match = k.datastore == owner && (ns.empty() || k.ns == ns) && (db.empty() || k.db == db) &&
                 (tb.empty() || k.tb == tb) && (ix.empty() || k.ix == ix);
    // erase returns the iterator after the erased entry, so the loop can go on while it removes.
    it = match ? r.map.erase(it) : std::next(it);
  }
}

}  // namespace qlr::engine::idx::vec
