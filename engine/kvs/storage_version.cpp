/*
 * Finds out which layout a datastore follows, and records one when none is stored yet. Both public
 * calls go through read_or_record(), which works in a single transaction from the opener: a stored
 * record is read and the transaction cancelled, while a missing one is written and committed.
 * Failures are logged on their way out.
 */
#include "engine/kvs/storage_version.h"

#include "engine/key/root_keys.h"
#include "engine/kvs/api_trace.h"
#include "engine/kvs/transaction.h"

namespace qlr::engine::kvs {

namespace {


template <class T>
EngineResult<T> version_logged(EngineResult<T> r) {
  if (!r) {
    QLR_EVENT(platform::trace::Level::error, kTraceDs, "", {"error", r.error().message()});
  }
  return r;
}

// A failed step: the transaction is cancelled and the step's error wins
// over whatever the cancel says.
EngineError abandon(KvTransaction& tx, EngineError error) {
  (void)tx.cancel();
  return error;
}

EngineResult<StorageVersion> read_or_record(const ReadWriteTransactionOpener& begin) {
  std::shared_ptr<KvTransaction> tx = QLR_TRY(begin());
  EngineResult<std::optional<Val>> stored = tx->get(key::VersionKey::encode());
  if (!stored) return fail(abandon(*tx, std::move(stored.error())));
  if (*stored) {
    EngineResult<StorageVersion> version = StorageVersion::from_bytes(**stored);
    // Nothing was written, so the transaction ends by cancel. If that fails, its error is returned
    // in place of the parsed version, even when the record was malformed.
    EngineResult<void> cancelled = tx->cancel();
    if (!cancelled) {
      (void)tx->cancel();
      return fail(std::move(cancelled.error()));
    }
    return version;
  }
  key::KeyRange after = key::VersionKey::range_after();
  EngineResult<std::vector<Key>> others = tx->keys({std::move(after.start), std::move(after.end)}, 1);
  if (!others) return fail(abandon(*tx, std::move(others.error())));
  // One other key is enough to tell. An empty store gets 2, stored as bytes 00 02; a store with
  // data gets 1, which check_storage_version() then refuses.
  StorageVersion version(others->empty() ? StorageVersion::kLatest : StorageVersion::kUnrecorded);
  EngineResult<void> written = tx->replace(key::VersionKey::encode(), version.to_bytes());
  if (!written) return fail(abandon(*tx, std::move(written.error())));
  EngineResult<void> committed = tx->commit();
  if (!committed) return fail(abandon(*tx, std::move(committed.error())));
  return version;
}

}  // namespace

EngineResult<StorageVersion> StorageVersion::from_bytes(const Val& bytes) {
  // Only the length is checked: bytes 01 02 parse as 258, and it is left to is_latest() to turn
  // such a value down.
  if (bytes.size() != 2) return fail(EngineError(ErrorCode::InvalidStorageVersion));
  return StorageVersion(static_cast<uint16_t>((bytes[0] << 8) | bytes[1]));
}

Val StorageVersion::to_bytes() const { return Val{static_cast<uint8_t>(value_ >> 8), static_cast<uint8_t>(value_)}; }

EngineResult<StorageVersion> get_storage_version(const ReadWriteTransactionOpener& begin) {
  KVS_SPAN(span, kTraceDs, "get_version");
  return version_logged(read_or_record(begin));
}

EngineResult<StorageVersion> check_storage_version(const ReadWriteTransactionOpener& begin) {
  KVS_SPAN(span, kTraceDs, "check_version");
  // The lambda catches the early return of QLR_TRY, so that version_logged() sees that error too.
  // A version above the latest is also refused as outdated.
  return version_logged([&]() -> EngineResult<StorageVersion> {
    StorageVersion version = QLR_TRY(get_storage_version(begin));
    if (!version.is_latest()) return fail(EngineError(ErrorCode::OutdatedStorageVersion));
    return version;
  }());
}

}  // namespace qlr::engine::kvs
