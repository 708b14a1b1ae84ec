/*
 * Turns names and ids into key views for the transaction's cache map, wraps payloads in tagged
 * slots, and guards the link to a datastore-wide cache. A Lookup finds a slot, and the Entry
 * around it gives its type-erased payload back only when the tag matches. Once the catalog flag is
 * set, shared() returns null for the rest of the transaction, since nothing clears that flag.
 */
#include "engine/kvs/transaction_cache.h"

#include <array>

#include "engine/cnf/settings.h"

namespace qlr::engine::kvs::tx {

Lookup Lookup::of(Kind kind, std::initializer_list<std::string_view> names) {
  Lookup l;
  l.view_.variant = static_cast<uint8_t>(kind);
  for (auto n : names) {
    if (l.view_.ntexts == l.view_.texts.size()) break;
    l.view_.texts[l.view_.ntexts++] = n;
  }
  return l;
}

Lookup Lookup::node(const platform::Uuid& id) {
  Lookup l;
  l.view_.variant = static_cast<uint8_t>(Kind::Nd);
  l.view_.uuid = id;
  return l;
}

Lookup Lookup::record(std::string_view ns, std::string_view db, std::string_view tb, const sql::Id& id) {
  Lookup l = of(Kind::Record, {ns, db, tb});
  // Stores the caller's address, so `id` must outlive the Lookup.
  l.view_.id = &id;
  return l;
}

Entry Entry::val(std::shared_ptr<const sql::Value> value) {
  return Entry(CacheSlot{static_cast<uint8_t>(Kind::Val), std::move(value), nullptr, {}});
}

EngineResult<std::shared_ptr<const sql::Value>> Entry::try_into_val() && {
  // The tag must be checked first, because the static cast below cannot detect a wrong type.
  if (slot_.variant != static_cast<uint8_t>(Kind::Val)) return fail(cache_conversion_error("Val"));
  return std::static_pointer_cast<const sql::Value>(std::move(slot_.object));
}

std::string_view Entry::name(Kind kind) {
  // Indexed by variant: two fixed names plus 24 lists make 26, so Nss sits at 6.
  static constexpr std::array<std::string_view, 26> kNames = {
      "Any", "Val",
#define QLR_X(V, v, T) #V,
      QLR_TX_CACHE_LISTS(QLR_X)
#undef QLR_X
  };
  return kNames[static_cast<size_t>(kind)];
}

}  // namespace qlr::engine::kvs::tx

namespace qlr::engine::kvs {

TransactionCache::TransactionCache() : map_(cnf::transaction_cache_size()) {}

std::optional<tx::Entry> TransactionCache::get(const tx::Lookup& lookup) const {
  auto slot = map_.get(lookup.view());
  if (!slot) return std::nullopt;
  return tx::Entry(std::move(*slot));
}

void TransactionCache::insert(const tx::Lookup& lookup, tx::Entry entry) {
  map_.insert(lookup.view(), std::move(entry).slot());
}

void TransactionCache::remove(const tx::Lookup& lookup) { map_.remove(lookup.view()); }

void TransactionCache::clear() { map_.clear(); }

void TransactionCache::link_shared(std::shared_ptr<DatastoreCache> cache, uint64_t epoch,
                                   std::shared_ptr<const void> pin) {
  shared_ = std::move(cache);
  shared_epoch_ = epoch;
  pin_ = std::move(pin);
}

DatastoreCache* TransactionCache::shared() const {
  if (catalog_changed_.load(std::memory_order_acquire)) return nullptr;
  return shared_.get();
}

// The exchange returns the old flag, so among concurrent callers exactly one gets true.
bool TransactionCache::mark_catalog_changed() { return !catalog_changed_.exchange(true, std::memory_order_acq_rel); }

}  // namespace qlr::engine::kvs
