/*
 * Supplies the default operations of a storage transaction, built on the virtual get, set, del,
 * keys and scan of a backend. Ranged work runs in pages: a batch method reads a limited number of
 * keys and returns the range still to read, and count, getr and remove_range loop until there is
 * none. Prefix removals become ranged ones, and those become single clr or del calls.
 * Versionstamped writes advance a stored counter first and then build the key from the new stamp.
 * Nothing here commits or rolls back, so a failure midway does not undo the writes before it.
 */
#include "engine/kvs/backend_transaction.h"


#include "engine/cnf/settings.h"
#include "engine/kvs/api_trace.h"
#include "engine/kvs/key_text.h"

namespace qlr::engine::kvs {

namespace {

constexpr uint32_t kDefaultFetchSize = 500;
constexpr uint32_t kDefaultCountBatchSize = 10000;

EngineError finished() { return EngineError(ErrorCode::TxFinished); }
EngineError readonly() { return EngineError(ErrorCode::TxReadonly); }

}  // namespace

// Asks the settings on each call. A setting of 0 gives 500, while 1 is kept and reads one key per
// page.
uint32_t normal_fetch_size() {
  uint32_t n = cnf::normal_fetch_size();
  return n == 0 ? kDefaultFetchSize : n;
}

uint32_t count_batch_size() {
  uint32_t n = cnf::count_batch_size();
  return n == 0 ? kDefaultCountBatchSize : n;
}

// For key 0x61 the result is 0x61 0x00, and no key sorts between the two bytewise. Raising the
// last byte to 0x62 instead would skip keys such as 0x61 0x05.
Key key_successor(const Key& key) {
  Key next = key;
  next.push_back(0x00);
  return next;
}

BackendTransaction::~BackendTransaction() = default;

void BackendTransaction::new_save_point() {}

EngineResult<void> BackendTransaction::rollback_to_save_point() {
  return fail(EngineError::make(ErrorCode::Tx, "This backend has no savepoints"));
}

void BackendTransaction::release_last_save_point() {}

EngineResult<void> BackendTransaction::set_bytes(Key key, std::span<const uint8_t> val) {
  return set(std::move(key), Val(val.begin(), val.end()), std::nullopt);
}

// The span handed to sink points into the local copy v, so it is valid only during the call and a
// sink that needs the bytes later must copy them. A stored empty value still calls sink, with an
// empty span, and returns true.
EngineResult<bool> BackendTransaction::get_view(Key key, Version version, const ValueSink& sink) {
  auto v = QLR_TRY(get(std::move(key), version));
  if (!v) return false;
  sink(std::span<const uint8_t>(v->data(), v->size()));
  return true;
}

EngineResult<std::vector<Key>> BackendTransaction::keysr(KeyRange, uint32_t, Version) {
  return fail(EngineError(ErrorCode::UnsupportedReversedScans));
}

EngineResult<bool> BackendTransaction::scan_page(const KeyRange&, uint32_t, Version, PairPage&) { return false; }

EngineResult<bool> BackendTransaction::scan_lent(const KeyRange&, uint32_t, Version, LentPage&) { return false; }

EngineResult<std::vector<KeyVal>> BackendTransaction::scanr(KeyRange, uint32_t, Version) {
  return fail(EngineError(ErrorCode::UnsupportedReversedScans));
}

EngineResult<void> BackendTransaction::replace(Key key, Val val) {
  // The span is built first because its fields read key and val, which the return statement moves
  // from.
  KVS_SPAN(span, kTraceApi, "replace", {"val", debug_bytes(val)}, {"key", print_key(key)});
  return set(std::move(key), std::move(val), std::nullopt);
}

EngineResult<void> BackendTransaction::clr(Key key) {
  KVS_SPAN(span, kTraceApi, "clr", {"key", print_key(key)});
  return del(std::move(key));
}

EngineResult<std::vector<VersionedEntry>> BackendTransaction::scan_all_versions(KeyRange rng, uint32_t limit) {
  KVS_SPAN(span, kTraceApi, "scan_all_versions", {"limit", limit}, {"rng", print_range(rng.first, rng.second)});
  return fail(EngineError(ErrorCode::UnsupportedVersionedQueries));
}

namespace {

// A full page continues right after its last key; a short or empty one
// ends the range.
template <class T, class KeyOf>
Batch<T> make_page(std::vector<T> items, size_t counted, uint32_t batch, const Key& end, KeyOf key_of) {
  Batch<T> page;
  // With batch 2, keys a and b fill the page and next starts at b 0x00; a alone leaves next unset.
  // A range of exactly 2 keys therefore costs one more read, which comes back empty. The empty
  // test keeps back() valid when batch is 0, and next has to be built before items is moved away.
  if (counted >= batch && !items.empty()) page.next = KeyRange(key_successor(key_of(items.back())), end);
  page.result = std::move(items);
  return page;
}

}  // namespace

EngineResult<Batch<Key>> BackendTransaction::batch_keys(KeyRange rng, uint32_t batch, Version version) {
  KVS_SPAN(span, kTraceApi, "batch_keys", {"batch", batch}, {"version", debug_version(version)},
           {"rng", print_range(rng.first, rng.second)});
  if (closed()) return fail(finished());
  // Copied before rng is moved into the read, because the continuation range keeps the same end.
  Key end = rng.second;
  auto items = QLR_TRY(keys(std::move(rng), batch, version));
  size_t n = items.size();
  return make_page(std::move(items), n, batch, end, [](const Key& k) -> const Key& { return k; });
}

EngineResult<Batch<KeyVal>> BackendTransaction::batch_keys_vals(KeyRange rng, uint32_t batch, Version version) {
  KVS_SPAN(span, kTraceApi, "batch_keys_vals", {"batch", batch}, {"version", debug_version(version)},
           {"rng", print_range(rng.first, rng.second)});
  if (closed()) return fail(finished());
  Key end = rng.second;
  auto items = QLR_TRY(scan(std::move(rng), batch, version));
  size_t n = items.size();
  return make_page(std::move(items), n, batch, end, [](const KeyVal& kv) -> const Key& { return kv.first; });
}

EngineResult<Batch<VersionedEntry>> BackendTransaction::batch_keys_vals_versions(KeyRange rng, uint32_t batch) {
  KVS_SPAN(span, kTraceApi, "batch_keys_vals_versions", {"batch", batch},
           {"rng", print_range(rng.first, rng.second)});
  if (closed()) return fail(finished());
  Key end = rng.second;
  auto items = QLR_TRY(scan_all_versions(std::move(rng), batch));
  // The read's limit counts keys, so the page is full when it holds `batch`
  // distinct keys, however many versions they have.
  size_t distinct = 0;
  // Counts a key where it differs from its predecessor, which relies on the versions of one key
  // being adjacent. With batch 2, the entries a, a, b are three items but two keys, so the page is
  // full; a, a, a is one key and ends the range.
  for (size_t i = 0; i < items.size(); ++i)
    if (i == 0 || items[i].key != items[i - 1].key) ++distinct;
  return make_page(std::move(items), distinct, batch, end, [](const VersionedEntry& e) -> const Key& { return e.key; });
}

// Keeps one page of keys in memory at a time. With a page size of 10000, 25000 keys add up as
// 10000, 10000 and 5000, and the short third page ends the loop.
EngineResult<uint64_t> BackendTransaction::count(KeyRange rng) {
  KVS_SPAN(span, kTraceApi, "count", {"rng", print_range(rng.first, rng.second)});
  if (closed()) return fail(finished());
  uint64_t total = 0;
  std::optional<KeyRange> pending = std::move(rng);
  const uint32_t page_size = count_batch_size();
  while (pending) {
    auto page = QLR_TRY(batch_keys(std::move(*pending), page_size, std::nullopt));
    // A moved-from optional still counts as engaged, so this assignment is what lets the loop end.
    pending = std::move(page.next);
    total += page.result.size();
  }
  return total;
}

EngineResult<std::vector<KeyVal>> BackendTransaction::getr(KeyRange rng, Version version) {
  KVS_SPAN(span, kTraceApi, "getr", {"version", debug_version(version)}, {"rng", print_range(rng.first, rng.second)});
  if (closed()) return fail(finished());
  std::vector<KeyVal> out;
  std::optional<KeyRange> pending = std::move(rng);
  const uint32_t page_size = normal_fetch_size();
  while (pending) {
    auto page = QLR_TRY(batch_keys_vals(std::move(*pending), page_size, version));
    pending = std::move(page.next);
    // The first page is taken over whole, so a range that fits in one page moves no pairs one by
    // one. Later pages are appended, which keeps the order in which scan returned them. The whole
    // range ends up in memory.
    if (out.empty()) {
      out = std::move(page.result);
    } else {
      for (auto& kv : page.result) out.push_back(std::move(kv));
    }
  }
  return out;
}

EngineResult<void> BackendTransaction::remove_range(KeyRange rng, bool clear) {
  if (closed()) return fail(finished());
  if (!writeable()) return fail(readonly());
  std::optional<KeyRange> pending = std::move(rng);
  const uint32_t page_size = normal_fetch_size();
  while (pending) {
    // The continuation range is fixed here, with its own copy of the last key, so moving keys out
    // of the page and removing them below does not disturb the paging.
    auto page = QLR_TRY(batch_keys(std::move(*pending), page_size, std::nullopt));
    for (auto& k : page.result) {
      // Both branches go through virtual calls, so a backend that replaces clr gets its own
      // version for clrr and clrp, while delr and delp stay with del.
      if (clear) {
        QLR_TRY_VOID(clr(std::move(k)));
      } else {
        QLR_TRY_VOID(del(std::move(k)));
      }
    }
    pending = std::move(page.next);
  }
  return {};
}

EngineResult<void> BackendTransaction::delr(KeyRange rng) {
  KVS_SPAN(span, kTraceApi, "delr", {"rng", print_range(rng.first, rng.second)});
  return remove_range(std::move(rng), false);
}

EngineResult<void> BackendTransaction::clrr(KeyRange rng) {
  KVS_SPAN(span, kTraceApi, "clrr", {"rng", print_range(rng.first, rng.second)});
  return remove_range(std::move(rng), true);
}

EngineResult<void> BackendTransaction::delp(Key prefix) {
  KVS_SPAN(span, kTraceApi, "delp", {"key", print_key(prefix)});
  if (closed()) return fail(finished());
  if (!writeable()) return fail(readonly());
  // Copied before prefix is moved into the range. For prefix 0x2F the range runs from 0x2F, the
  // prefix key itself included, up to but not including 0x2F 0xFF.
  Key end = prefix;
  end.push_back(0xFF);
  return delr(KeyRange(std::move(prefix), std::move(end)));
}

EngineResult<void> BackendTransaction::clrp(Key prefix) {
  KVS_SPAN(span, kTraceApi, "clrp", {"key", print_key(prefix)});
  if (closed()) return fail(finished());
  if (!writeable()) return fail(readonly());
  Key end = prefix;
  end.push_back(0xFF);
  return clrr(KeyRange(std::move(prefix), std::move(end)));
}

EngineResult<Versionstamp> BackendTransaction::get_timestamp(Key key) {
  KVS_SPAN(span, kTraceApi, "get_timestamp", {"key", print_key(key)});
  if (closed()) return fail(finished());
  // Passes a copy of key, since the same key is needed again for the write below.
  auto current = QLR_TRY(get(key, std::nullopt));
  Versionstamp stamp = Versionstamp::from_u64(1);
  if (current) {
    auto stored = Versionstamp::try_from_slice(*current);
    // Stored bytes that do not convert to a stamp are an error; starting again at 1 would
    // overwrite the counter and could repeat stamps already handed out.
    if (!stored) return fail(EngineError::make(ErrorCode::CorruptedVersionstampInKey, "Invalid version stamp conversion"));
    auto next = stored->next();
    // Failing beats stopping the process: nothing has been written yet.
    if (!next) return fail(EngineError::make(ErrorCode::Tx, "exhausted all possible timestamps"));
    stamp = *next;
  }
  QLR_TRY_VOID(set(std::move(key), stamp.to_val(), std::nullopt));
  return stamp;
}

EngineResult<void> BackendTransaction::set_versionstamp(Key ts_key, Key prefix, Key suffix, Val val) {
  KVS_SPAN(span, kTraceApi, "set_versionstamp", {"prefix", debug_bytes(prefix)}, {"suffix", debug_bytes(suffix)},
           {"val", debug_bytes(val)}, {"ts_key", print_key(ts_key)});
  if (closed()) return fail(finished());
  if (!writeable()) return fail(readonly());
  // The advanced counter is written before the entry itself, so when the last set fails the
  // counter write has already been made. The entry's key is prefix, then the stamp's bytes, then
  // suffix, and an empty suffix leaves the stamp at the end.
  auto stamp = QLR_TRY(get_timestamp(std::move(ts_key)));
  Key k = std::move(prefix);
  k.insert(k.end(), stamp.bytes().begin(), stamp.bytes().end());
  k.insert(k.end(), suffix.begin(), suffix.end());
  return set(std::move(k), std::move(val), std::nullopt);
}

}  // namespace qlr::engine::kvs
