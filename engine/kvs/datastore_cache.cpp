/*
 * Caches catalogue definitions and lists for all transactions of a datastore, and keeps a
 * transaction with an old view from refilling what has since been invalidated. Lookup builds the
 * key and Entry the value, a type-erased pointer tagged with its kind. remove and clear raise a
 * cache-wide epoch under the exclusive lock; insert_at compares epochs under the shared one. Pins
 * record which epochs running transactions began at, so that the oldest can be asked for.
 */
#include "engine/kvs/datastore_cache.h"

#include <mutex>

#include "engine/cnf/settings.h"

namespace qlr::engine::kvs::ds {

namespace {

CacheLookupView names(Lookup::Kind kind, std::initializer_list<std::string_view> texts) {
  CacheLookupView v;
  v.variant = static_cast<uint8_t>(kind);
  for (auto t : texts) v.texts[v.ntexts++] = t;
  return v;
}

// The slot holds a pointer to void, so the kind is the only evidence of the element type and must
// be checked before the cast. On a mismatch, such as try_into_fds on an Evs entry, the error is
// returned and the slot is left untouched.
template <class T>
EngineResult<SharedList<T>> take_list(CacheSlot& slot, Entry::Kind kind, std::string_view name) {
  if (slot.variant != static_cast<uint8_t>(kind)) return fail(cache_conversion_error(name));
  return std::static_pointer_cast<const std::vector<T>>(std::move(slot.object));
}

// The factories and the try_into methods below must pair each kind with the same element type,
// since nothing else checks it.
CacheSlot list_slot(Entry::Kind kind, std::shared_ptr<const void> list) {
  return CacheSlot{static_cast<uint8_t>(kind), std::move(list), nullptr, {}};
}

}  // namespace

Lookup Lookup::ns(std::string_view ns) {
  Lookup l;
  l.view_ = names(Kind::Ns, {ns});
  return l;
}

Lookup Lookup::db(std::string_view ns, std::string_view db) {
  Lookup l;
  l.view_ = names(Kind::Db, {ns, db});
  return l;
}

Lookup Lookup::tb(std::string_view ns, std::string_view db, std::string_view tb) {
  Lookup l;
  l.view_ = names(Kind::Tb, {ns, db, tb});
  return l;
}

// The version is part of the key, so lists stored under an earlier version are not found with a
// newer one and need no removal.
Lookup Lookup::list(Kind kind, std::string_view ns, std::string_view db, std::string_view tb,
                    const platform::Uuid& version) {
  Lookup l;
  l.view_ = names(kind, {ns, db, tb});
  l.view_.uuid = version;
  return l;
}

Lookup Lookup::lvv(std::string_view ns, std::string_view db, std::string_view tb) {
  Lookup l;
  l.view_ = names(Kind::Lvv, {ns, db, tb});
  return l;
}

Entry Entry::evs(SharedList<sql::DefineEventStatement> list) { return Entry(list_slot(Kind::Evs, std::move(list))); }
Entry Entry::fds(SharedList<sql::DefineFieldStatement> list) { return Entry(list_slot(Kind::Fds, std::move(list))); }
Entry Entry::fts(SharedList<sql::DefineTableStatement> list) { return Entry(list_slot(Kind::Fts, std::move(list))); }
Entry Entry::ixs(SharedList<sql::DefineIndexStatement> list) { return Entry(list_slot(Kind::Ixs, std::move(list))); }
Entry Entry::lvs(SharedList<sql::LiveStatement> list) { return Entry(list_slot(Kind::Lvs, std::move(list))); }
// Carries no object: the uuid itself is the cached value.
Entry Entry::lvv(const platform::Uuid& version) {
  return Entry(CacheSlot{static_cast<uint8_t>(Kind::Lvv), nullptr, nullptr, version});
}

EngineResult<SharedList<sql::DefineEventStatement>> Entry::try_into_evs() && {
  return take_list<sql::DefineEventStatement>(slot_, Kind::Evs, "Evs");
}
EngineResult<SharedList<sql::DefineFieldStatement>> Entry::try_into_fds() && {
  return take_list<sql::DefineFieldStatement>(slot_, Kind::Fds, "Fds");
}
EngineResult<SharedList<sql::DefineTableStatement>> Entry::try_into_fts() && {
  return take_list<sql::DefineTableStatement>(slot_, Kind::Fts, "Fts");
}
EngineResult<SharedList<sql::DefineIndexStatement>> Entry::try_into_ixs() && {
  return take_list<sql::DefineIndexStatement>(slot_, Kind::Ixs, "Ixs");
}
EngineResult<SharedList<sql::LiveStatement>> Entry::try_into_lvs() && {
  return take_list<sql::LiveStatement>(slot_, Kind::Lvs, "Lvs");
}

}  // namespace qlr::engine::kvs::ds

namespace qlr::engine::kvs {

DatastoreCache::DatastoreCache() : map_(cnf::datastore_cache_size()) {}

std::optional<ds::Entry> DatastoreCache::get(const ds::Lookup& lookup) const {
  auto slot = map_.get(lookup.view());
  if (!slot) return std::nullopt;
  return ds::Entry(std::move(*slot));
}

// The shared lock keeps remove and clear out between the two reads, so entry and epoch belong
// together. The epoch is set on a miss too, ready to be passed to insert_at.
std::optional<ds::Entry> DatastoreCache::get_with_epoch(const ds::Lookup& lookup, uint64_t& epoch) const {
  std::shared_lock<std::shared_mutex> g(fill_mutex_);
  epoch = epoch_.load(std::memory_order_acquire);
  return get(lookup);
}

// One counter for the whole process, starting at 1. Relaxed order is enough, as the numbers need
// only be distinct.
uint64_t DatastoreCache::next_serial() {
  static std::atomic<uint64_t> serial{0};
  return serial.fetch_add(1, std::memory_order_relaxed) + 1;
}

void DatastoreCache::insert(const ds::Lookup& lookup, ds::Entry entry) {
  map_.insert(lookup.view(), std::move(entry).slot());
}

// Check and insert share one lock, so no invalidation can slip between them. With a fill begun at
// epoch 7 and a remove that raised it to 8, the fill is refused and false returned.
bool DatastoreCache::insert_at(const ds::Lookup& lookup, ds::Entry entry, uint64_t epoch) {
  std::shared_lock<std::shared_mutex> g(fill_mutex_);
  if (epoch_.load(std::memory_order_acquire) != epoch) return false;
  map_.insert(lookup.view(), std::move(entry).slot());
  return true;
}

// The epoch belongs to the whole cache, so removing one table also refuses older fills for every
// other table. Only the table's own definition leaves the map; entries of other kinds stay.
void DatastoreCache::remove(std::string_view ns, std::string_view db, std::string_view tb) {
  std::unique_lock<std::shared_mutex> g(fill_mutex_);
  epoch_.fetch_add(1, std::memory_order_acq_rel);
  renew_pin();
  map_.remove(ds::Lookup::tb(ns, db, tb).view());
}

void DatastoreCache::clear() {
  std::unique_lock<std::shared_mutex> g(fill_mutex_);
  epoch_.fetch_add(1, std::memory_order_acq_rel);
  renew_pin();
  map_.clear();
}

namespace {

// The epoch of the oldest pin still held (the current one is held by the
// cache, so the last one never expires); expired ones are dropped.
uint64_t oldest_held(std::vector<std::weak_ptr<const DatastoreCache::EpochPin>>& pins, uint64_t current) {
  // The list must not be empty, as front() is read below. The loop spares the last pin and stops
  // at the first held one: with 3 expired, 4 held, 5 expired and 6 current, 3 is dropped and 4
  // returned, while 5 waits its turn.
  size_t gone = 0;
  while (gone + 1 < pins.size() && pins[gone].expired()) ++gone;
  pins.erase(pins.begin(), pins.begin() + static_cast<std::ptrdiff_t>(gone));
  auto oldest = pins.front().lock();
  return oldest ? oldest->epoch : current;
}

}  // namespace

// Called with fill_mutex_ held exclusively, just after the epoch was raised.
void DatastoreCache::renew_pin() {
  // Stored after the epoch: a pin never names an epoch later than the one
  // its holder reads next.
  const uint64_t now = epoch_.load(std::memory_order_acquire);
  auto next = std::make_shared<const EpochPin>(EpochPin{now, nullptr});
  // The writer pin holds the common pin inside it, so a writer counts in both lists and a reader
  // only in the first.
  auto writer = std::make_shared<const EpochPin>(EpochPin{now, next});
  std::lock_guard g(pins_lock_);
  pins_.push_back(next);
  pin_ = std::move(next);
  // Only builds ask for the oldest writer: the list is pruned here too.
  (void)oldest_held(writer_pins_, now);
  writer_pins_.push_back(writer);
  writer_pin_ = std::move(writer);
}

std::shared_ptr<const DatastoreCache::EpochPin> DatastoreCache::pin(bool writer) {
  std::lock_guard g(pins_lock_);
  return writer ? writer_pin_ : pin_;
}

// With epoch 5 current and one reader left from epoch 3, this gives 3 while oldest_writer_epoch
// gives 5.
uint64_t DatastoreCache::oldest_pinned_epoch() {
  std::lock_guard g(pins_lock_);
  return oldest_held(pins_, epoch());
}

uint64_t DatastoreCache::oldest_writer_epoch() {
  std::lock_guard g(pins_lock_);
  return oldest_held(writer_pins_, epoch());
}

// The first call makes a version and stores it; later calls return the same one until the entry is
// gone, after clear for example. It goes in without an epoch check because it is generated here,
// not read through a transaction's snapshot.
EngineResult<platform::Uuid> DatastoreCache::live_queries_version(std::string_view ns, std::string_view db,
                                                                  std::string_view tb) {
  auto lookup = ds::Lookup::lvv(ns, db, tb);
  if (auto slot = map_.get(lookup.view())) {
    if (slot->variant != static_cast<uint8_t>(ds::Entry::Kind::Lvv)) return fail(cache_conversion_error("Lvv"));
    return slot->uuid;
  }
  auto version = platform::Uuid::v7();
  insert(lookup, ds::Entry::lvv(version));
  return version;
}

}  // namespace qlr::engine::kvs
