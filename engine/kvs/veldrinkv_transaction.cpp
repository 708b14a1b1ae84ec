/*
 * Runs one store transaction for the engine, handing keys and values to the store as views and
 * giving its answers back as owned bytes, a reused page or lent views. begin() fixes the mode, the
 * sync choice and whether versions are allowed; reads and writes then pass their checks before
 * touching inner_, and range reads run as jobs through run_range_read. cancel(), or commit() on a
 * writeable transaction, sets closed_, after which the checked operations refuse with TxFinished.
 * A commit the store refuses puts inner_ back, so changed_since_begin() can still ask it.
 */
#include "engine/kvs/veldrinkv_transaction.h"

#include <algorithm>
#include <atomic>
#include <string_view>

#include "engine/cnf/settings.h"
#include "engine/kvs/api_trace.h"
#include "engine/kvs/key_text.h"
#include "engine/kvs/pair_page.h"
#include "engine/kvs/worker_pools.h"
#include "kv/store.h"

namespace qlr::engine::kvs {

using platform::trace::Level;

namespace {

// Borrows the bytes without copying, so the view is good only while the buffer lives. The length
// comes from the span, so NUL bytes inside a key are kept.
std::string_view sv(std::span<const uint8_t> b) {
  return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

// The owning counterpart of sv(): copies, so the result outlives the iterator or transaction that
// the view came from.
std::vector<uint8_t> bytes(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  return std::vector<uint8_t>(p, p + s.size());
}

// The most slots scan_lent reserves ahead, in pairs; a page may still grow past it.
constexpr uint32_t kFilledPageRoom = 1024;

// A lent page as the store's scan fills it.
struct LentPageSink final : kv::PairSink {
  explicit LentPageSink(LentPage& p) : page(p) {}
  void lend(std::string_view key, std::string_view value) override { page.lend(key, value); }
  // Its own loop, so that page.lend is inlined rather than each pair's
  // lend() dispatched through the table.
  void lend_run(std::span<const kv::LentPair> run) override {
    for (const kv::LentPair& p : run) page.lend(p.key, p.value);
  }
  void copy(std::string_view key, std::string_view value) override { page.copy(key, value); }
  LentPage& page;
};

EngineError vkv_err(ErrorCode c) { return EngineError(c); }
EngineError inner_gone() { return EngineError::make(ErrorCode::Tx, "Transaction inner is None"); }

// The forward range read both result forms share: `emit` takes each pair
// where the store holds it; a value that cannot be resolved fails the whole
// read and leaves `out` empty.
template <class Out, class Emit>
EngineResult<void> read_pairs(kv::StoreTransaction& inner, const KeyRange& rng, uint32_t limit, Version version,
                              Out& out, Emit emit) {
  // The job returns nothing, so a store error leaves it through this variable. QLR_TRY_VOID around
  // run_range_read reports only a job that panicked; both have to be looked at.
  EngineResult<void> read_result;
  QLR_TRY_VOID(run_range_read([&] {
    auto it = version ? inner.scan_at_ts(sv(rng.first), sv(rng.second), *version, limit)
                      : inner.scan(sv(rng.first), sv(rng.second), limit);
    if (!it) {
      read_result = fail(from_store_error(it.error()));
      return;
    }
    while (auto item = it->next_ref()) {
      if (!item->value) {
        // Pairs emitted before the failure go too: if the third value of three fails, the caller
        // gets the error and no first two.
        out.clear();
        read_result = fail(from_store_error(item->value.error()));
        return;
      }
      emit(item->key, *item->value);
    }
  }));
  return read_result;
}

}  // namespace


EngineError from_store_error(const kv::StoreError& e) {
  using K = kv::StoreError::Kind;
  // Conflicts lose the store's message on purpose of the code alone: callers tell a retryable
  // failure by TxRetryable.
  if (e.kind() == K::TransactionReadConflict || e.kind() == K::TransactionWriteConflict)
    return EngineError(ErrorCode::TxRetryable);
  return EngineError::make(ErrorCode::Tx, e.display());
}

// A statement expression, so the macro yields the value while its return leaves the enclosing
// function. Inside a job lambda that return would leave only the lambda, which is why the range
// reads carry their errors out by hand.
#define KVS_STORE_TRY(expr)                                     \
  ({                                                            \
    auto&& r_ = (expr);                                         \
    if (!r_.has_value()) return fail(from_store_error(r_.error())); \
    std::move(r_).value();                                      \
  })

#define KVS_STORE_TRY_VOID(expr)                                \
  do {                                                          \
    auto&& r_ = (expr);                                         \
    if (!r_.has_value()) return fail(from_store_error(r_.error())); \
  } while (0)

EngineResult<std::unique_ptr<VeldrinkvTransaction>> VeldrinkvTransaction::begin(kv::Store& store, bool write,
                                                                                  std::optional<bool> sync) {
  // The store is told the mode here, and writeable_ below keeps the same choice, so write_checks
  // can refuse before the store is called.
  auto txn = KVS_STORE_TRY(store.begin(write ? kv::TransactionMode::ReadWrite : kv::TransactionMode::ReadOnly));
  // An explicit false counts as a choice: value_or falls back to the setting only when sync is
  // empty.
  txn.set_sync_on_commit(sync.value_or(cnf::veldrinkv_sync_data()));
  // The constructor is private, which std::make_unique could not reach.
  std::unique_ptr<VeldrinkvTransaction> out(new VeldrinkvTransaction());
  out->inner_ = std::make_unique<kv::StoreTransaction>(std::move(txn));
  out->writeable_ = write;
  out->versioned_ = store.options().keep_versions;
  return out;
}

// Names a snapshot only for an open read-only transaction that has one. A writeable transaction
// also sees its own uncommitted writes, so its timestamp would not identify what it read.
std::optional<uint64_t> VeldrinkvTransaction::read_state() const {
  if (writeable_ || closed_ || !inner_ || !inner_->has_snapshot() || !named_read_state_)
    return std::nullopt;
  return inner_->read_ts();
}

// The body runs before the members are destroyed, so the report is made while inner_ still exists.
// A transaction finished by cancel() or commit() arrives with closed_ set.
VeldrinkvTransaction::~VeldrinkvTransaction() {
  report_drop(drop_check_, closed_, writeable_, kTraceVeldrinkvModule);
}

EngineResult<void> VeldrinkvTransaction::read_checks() const {
  if (closed_) return fail(vkv_err(ErrorCode::TxFinished));
  if (!inner_) return fail(inner_gone());
  return {};
}

// Callers run this before the closed check, so a versioned read on a store without versions gives
// UnsupportedVersionedQueries even when the transaction is already finished.
EngineResult<void> VeldrinkvTransaction::version_check(Version version) const {
  if (version && !versioned_) return fail(vkv_err(ErrorCode::UnsupportedVersionedQueries));
  return {};
}

// The order decides which error wins: a finished read-only transaction reports TxFinished, an open
// one TxReadonly.
EngineResult<void> VeldrinkvTransaction::write_checks() const {
  if (closed_) return fail(vkv_err(ErrorCode::TxFinished));
  if (!writeable_) return fail(vkv_err(ErrorCode::TxReadonly));
  if (!inner_) return fail(inner_gone());
  return {};
}

EngineResult<void> VeldrinkvTransaction::cancel() {
  KVS_SPAN(span, kTraceApi, "cancel");
  if (closed_) return fail(vkv_err(ErrorCode::TxFinished));
  // Set before the rollback, so a second cancel() gets TxFinished. inner_ is kept, but the checked
  // operations no longer reach it.
  closed_ = true;
  if (inner_) inner_->rollback();
  return {};
}

EngineResult<void> VeldrinkvTransaction::commit() {
  KVS_SPAN(span, kTraceApi, "commit");
  if (closed_) return fail(vkv_err(ErrorCode::TxFinished));
  // Refused before closed_ is set: a read-only transaction stays open after this error and still
  // has to be ended with cancel().
  if (!writeable_) return fail(vkv_err(ErrorCode::TxReadonly));
  // Closed whatever the outcome: a commit that fails cannot be tried again on this object.
  closed_ = true;
  std::unique_ptr<kv::StoreTransaction> txn = std::move(inner_);
  if (!txn) return fail(inner_gone());
  // Stays empty until the job stores a result, which keeps "no result" apart from a commit that
  // failed.
  std::optional<kv::KvResult<void>> outcome;
  // The store's commit pipeline is serial: overlapping commits queue. A
  // refused transaction comes back: it can still tell what changed since
  // its snapshot.
  std::unique_ptr<kv::StoreTransaction> refused;
  // Capturing the locals by reference relies on run_commit waiting for the job. The transaction
  // itself is moved into the job, which is mutable so that it can move it out again.
  QLR_TRY_VOID(run_commit([&outcome, &refused, t = std::move(txn)]() mutable {
    outcome.emplace(t->commit());
    if (!*outcome) refused = std::move(t);
  }));
  if (!outcome) return fail(EngineError::make(ErrorCode::Unreachable, "the commit job gave no result"));
  // Must come before the outcome is checked, since that check returns on failure. After a
  // successful commit refused is null, and so is inner_.
  inner_ = std::move(refused);
  KVS_STORE_TRY_VOID(*outcome);
  return {};
}

// Looks at inner_ and not at closed_, because its use after a refused commit comes when closed_ is
// already set. With no store transaction left to ask, it answers true, the cautious reply. The
// views borrow from `keys` for the length of the call.
EngineResult<bool> VeldrinkvTransaction::changed_since_begin(const std::vector<Key>& keys) {
  if (!inner_) return true;
  std::vector<std::string_view> views;
  views.reserve(keys.size());
  for (const auto& k : keys) views.push_back(sv(k));
  return KVS_STORE_TRY(inner_->changed_since_read(views));
}

// The unchecked read behind get, exists, putc and delc; callers must have passed read_checks or
// write_checks, as inner_ is dereferenced at once. An absent key is an empty optional, distinct
// from a present value of zero bytes.
EngineResult<std::optional<Val>> VeldrinkvTransaction::read(const Key& key, Version version) {
  auto r = version ? inner_->get_at_ts(sv(key), *version) : inner_->get(sv(key));
  auto v = KVS_STORE_TRY(std::move(r));
  if (!v) return std::optional<Val>();
  return std::optional<Val>(bytes(*v));
}

EngineResult<bool> VeldrinkvTransaction::exists(Key key, Version version) {
  KVS_SPAN(span, kTraceApi, "exists", {"version", debug_version(version)}, {"key", print_key(key)});
  QLR_TRY_VOID(version_check(version));
  QLR_TRY_VOID(read_checks());
  auto v = QLR_TRY(read(key, version));
  return v.has_value();
}

EngineResult<std::optional<Val>> VeldrinkvTransaction::get(Key key, Version version) {
  KVS_SPAN(span, kTraceApi, "get", {"version", debug_version(version)}, {"key", print_key(key)});
  QLR_TRY_VOID(version_check(version));
  QLR_TRY_VOID(read_checks());
  return read(key, version);
}

EngineResult<bool> VeldrinkvTransaction::get_view(Key key, Version version, const ValueSink& sink) {
  // A versioned read takes the base class's path, so the direct store view below serves the latest
  // state only. No span is opened before the hand-over.
  if (version) {
    QLR_TRY_VOID(version_check(version));
    return BackendTransaction::get_view(std::move(key), version, sink);
  }
  KVS_SPAN(span, kTraceApi, "get", {"version", debug_version(version)}, {"key", print_key(key)});
  QLR_TRY_VOID(read_checks());
  // The sink is given the store's bytes without a copy through a Val. The view is passed for the
  // duration of the callback, so a sink that needs the bytes later must copy them.
  return KVS_STORE_TRY(inner_->get_view(sv(key), [&](std::string_view v) {
    sink(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(v.data()), v.size()));
  }));
}

EngineResult<void> VeldrinkvTransaction::set(Key key, Val val, Version version) {
  KVS_SPAN(span, kTraceApi, "set", {"val", debug_bytes(val)}, {"version", debug_version(version)},
           {"key", print_key(key)});
  QLR_TRY_VOID(version_check(version));
  QLR_TRY_VOID(write_checks());
  if (version) {
    KVS_STORE_TRY_VOID(inner_->set_at_ts(sv(key), sv(val), *version));
  } else {
    KVS_STORE_TRY_VOID(inner_->set(sv(key), sv(val)));
  }
  return {};
}

// Traced as "set" with no version, like an unversioned set(), but spares the caller building a
// Val.
EngineResult<void> VeldrinkvTransaction::set_bytes(Key key, std::span<const uint8_t> val) {
  KVS_SPAN(span, kTraceApi, "set", {"val", debug_bytes(val.data(), val.size())},
           {"version", debug_version(std::nullopt)}, {"key", print_key(key)});
  QLR_TRY_VOID(write_checks());
  KVS_STORE_TRY_VOID(inner_->set(sv(key), sv(val)));
  return {};
}

EngineResult<void> VeldrinkvTransaction::put(Key key, Val val, Version version) {
  KVS_SPAN(span, kTraceApi, "put", {"val", debug_bytes(val)}, {"version", debug_version(version)},
           {"key", print_key(key)});
  QLR_TRY_VOID(version_check(version));
  QLR_TRY_VOID(write_checks());
  // The test for an existing key applies to the unversioned path; a versioned put writes at its
  // timestamp directly.
  if (version) {
    KVS_STORE_TRY_VOID(inner_->set_at_ts(sv(key), sv(val), *version));
    return {};
  }
  // This read sees the transaction's own writes, so putting the same key twice in one transaction
  // fails the second time with TxKeyAlreadyExists.
  auto current = KVS_STORE_TRY(inner_->get(sv(key)));
  if (current) return fail(vkv_err(ErrorCode::TxKeyAlreadyExists));
  KVS_STORE_TRY_VOID(inner_->set(sv(key), sv(val)));
  return {};
}

EngineResult<void> VeldrinkvTransaction::replace(Key key, Val val) {
  KVS_SPAN(span, kTraceApi, "replace", {"val", debug_bytes(val)}, {"key", print_key(key)});
  QLR_TRY_VOID(write_checks());
  KVS_STORE_TRY_VOID(inner_->replace(sv(key), sv(val)));
  return {};
}

EngineResult<void> VeldrinkvTransaction::putc(Key key, Val val, std::optional<Val> chk) {
  KVS_SPAN(span, kTraceApi, "putc", {"val", debug_bytes(val)}, {"chk", debug_check(chk)}, {"key", print_key(key)});
  QLR_TRY_VOID(write_checks());
  auto current = QLR_TRY(read(key, std::nullopt));
  // Compares optionals, so an empty chk means the key must be absent. With "a" stored, chk "a"
  // lets the write through, while chk "b" or none gives TxConditionNotMet and writes nothing.
  if (current != chk) return fail(vkv_err(ErrorCode::TxConditionNotMet));
  KVS_STORE_TRY_VOID(inner_->set(sv(key), sv(val)));
  return {};
}

EngineResult<void> VeldrinkvTransaction::del(Key key) {
  KVS_SPAN(span, kTraceApi, "del", {"key", print_key(key)});
  QLR_TRY_VOID(write_checks());
  KVS_STORE_TRY_VOID(inner_->del(sv(key)));
  return {};
}

EngineResult<void> VeldrinkvTransaction::delc(Key key, std::optional<Val> chk) {
  KVS_SPAN(span, kTraceApi, "delc", {"chk", debug_check(chk)}, {"key", print_key(key)});
  QLR_TRY_VOID(write_checks());
  auto current = QLR_TRY(read(key, std::nullopt));
  // As in putc, an empty chk matches only an absent key; the delete is then still sent to the
  // store.
  if (current != chk) return fail(vkv_err(ErrorCode::TxConditionNotMet));
  KVS_STORE_TRY_VOID(inner_->del(sv(key)));
  return {};
}

EngineResult<void> VeldrinkvTransaction::clr(Key key) {
  KVS_SPAN(span, kTraceApi, "clr", {"key", print_key(key)});
  QLR_TRY_VOID(write_checks());
  KVS_STORE_TRY_VOID(inner_->clear(sv(key)));
  return {};
}

EngineResult<std::vector<Key>> VeldrinkvTransaction::keys(KeyRange rng, uint32_t limit, Version version) {
  KVS_SPAN(span, kTraceApi, "keys", {"limit", limit}, {"version", debug_version(version)},
           {"rng", print_range(rng.first, rng.second)});
  QLR_TRY_VOID(version_check(version));
  QLR_TRY_VOID(read_checks());
  std::vector<Key> out;
  // A zero limit or a range whose start is not below its end, such as "b" to "a", is answered here
  // without opening an iterator.
  if (limit == 0 || rng.first >= rng.second) return out;
  EngineResult<void> read_result;
  QLR_TRY_VOID(run_range_read([&] {
    auto it = version ? inner_->keys_at_ts(sv(rng.first), sv(rng.second), *version, limit)
                      : inner_->keys(sv(rng.first), sv(rng.second), limit);
    // Only opening the iterator is tested for an error; next_ref() here gives plain keys, with no
    // value to resolve as in scan.
    if (!it) {
      read_result = fail(from_store_error(it.error()));
      return;
    }
    while (auto k = it->next_ref()) out.push_back(bytes(*k));
  }));
  QLR_TRY_VOID(std::move(read_result));
  return out;
}

EngineResult<std::vector<KeyVal>> VeldrinkvTransaction::scan(KeyRange rng, uint32_t limit, Version version) {
  KVS_SPAN(span, kTraceApi, "scan", {"limit", limit}, {"version", debug_version(version)},
           {"rng", print_range(rng.first, rng.second)});
  QLR_TRY_VOID(version_check(version));
  QLR_TRY_VOID(read_checks());
  std::vector<KeyVal> out;
  if (limit == 0 || rng.first >= rng.second) return out;
  // Keys and values are copied as they are emitted, so the result does not depend on the iterator.
  QLR_TRY_VOID(read_pairs(*inner_, rng, limit, version, out, [&](const auto& k, const auto& v) {
    out.emplace_back(bytes(k), bytes(v));
  }));
  return out;
}

EngineResult<bool> VeldrinkvTransaction::scan_page(const KeyRange& rng, uint32_t limit, Version version,
                                                   PairPage& out) {
  KVS_SPAN(span, kTraceApi, "scan", {"limit", limit}, {"version", debug_version(version)},
           {"rng", print_range(rng.first, rng.second)});
  QLR_TRY_VOID(version_check(version));
  QLR_TRY_VOID(read_checks());
  // The page is the caller's and may hold an earlier read's pairs; it is cleared before the
  // empty-range return, so that case also leaves it empty.
  out.clear();
  if (limit == 0 || rng.first >= rng.second) return true;
  QLR_TRY_VOID(read_pairs(*inner_, rng, limit, version, out, [&](const auto& k, const auto& v) { out.push(k, v); }));
  return true;
}

EngineResult<bool> VeldrinkvTransaction::scan_lent(const KeyRange& rng, uint32_t limit, Version version,
                                                   LentPage& out) {
  KVS_SPAN(span, kTraceApi, "scan", {"limit", limit}, {"version", debug_version(version)},
           {"rng", print_range(rng.first, rng.second)});
  QLR_TRY_VOID(version_check(version));
  QLR_TRY_VOID(read_checks());
  // Cleared only after the checks pass: a refused call leaves the caller's page as it was.
  out.clear();
  if (limit == 0 || rng.first >= rng.second) return true;
  EngineResult<void> read_result;
  QLR_TRY_VOID(run_range_read([&] {
    auto it = version ? inner_->scan_at_ts(sv(rng.first), sv(rng.second), *version, limit)
                      : inner_->scan(sv(rng.first), sv(rng.second), limit);
    if (!it) {
      read_result = fail(from_store_error(it.error()));
      return;
    }
    // Room for the page at once (a fresh page grew slot by slot), up to
    // a size a short read of a long range would not miss.
    out.slots.reserve(std::min<uint32_t>(limit, kFilledPageRoom));
    LentPageSink sink(out);
    // Slots may already be filled when the store fails, so the page is emptied before the error is
    // passed on.
    if (auto filled = it->lend_rest(sink); !filled) {
      out.clear();
      read_result = fail(from_store_error(filled.error()));
      return;
    }
    if (out.size() == 0) return;
    // The slots point at bytes that are not the page's own, and the iterator ends with this job.
    // The hold it fills moves into the page so that it stays with the slots; an empty page needs
    // none.
    auto hold = std::make_shared<kv::ScanHold>();
    it->hold(*hold);
    out.hold = std::move(hold);
  }));
  QLR_TRY_VOID(std::move(read_result));
  return true;
}

EngineResult<std::vector<VersionedEntry>> VeldrinkvTransaction::scan_all_versions(KeyRange rng, uint32_t limit) {
  KVS_SPAN(span, kTraceApi, "scan_all_versions", {"limit", limit}, {"rng", print_range(rng.first, rng.second)});
  QLR_TRY_VOID(read_checks());
  std::vector<VersionedEntry> out;
  if (limit == 0 || rng.first >= rng.second) return out;
  EngineResult<void> read_result;
  QLR_TRY_VOID(run_range_read([&] {
    // The store's limit counts keys: a key's versions are never split.
    auto it = inner_->scan_all_versions(sv(rng.first), sv(rng.second), limit);
    if (!it) {
      read_result = fail(from_store_error(it.error()));
      return;
    }
    while (auto item = it->next()) {
      // item is an optional around a result: an empty optional ends the loop, while a result
      // holding an error fails the whole read and drops the entries gathered so far.
      if (!*item) {
        out.clear();
        read_result = fail(from_store_error(item->error()));
        return;
      }
      auto& v = **item;
      // Deletions are listed as entries with their flag set, not skipped.
      out.push_back(VersionedEntry{bytes(v.key), bytes(v.value), v.ts, v.deleted});
    }
  }));
  QLR_TRY_VOID(std::move(read_result));
  return out;
}

void VeldrinkvTransaction::new_savepoint() {
  // closed_ is tested as well as inner_, since cancel() and a refused commit leave inner_ in
  // place.
  if (inner_ && !closed_) (void)inner_->set_savepoint();
}

EngineResult<void> VeldrinkvTransaction::rollback_to_savepoint() {
  // A finished transaction answers success without doing anything; errors come only from the
  // store's own rollback.
  if (!inner_ || closed_) return {};
  KVS_STORE_TRY_VOID(inner_->rollback_to_savepoint());
  return {};
}

void VeldrinkvTransaction::release_last_save_point() {
  // Refused only when no savepoint is open or the transaction cannot
  // write: then there is nothing to release.
  if (inner_ && !closed_) (void)inner_->release_savepoint();
}

}  // namespace qlr::engine::kvs

#undef KVS_STORE_TRY_VOID
#undef KVS_STORE_TRY
