// The datastore's storage version: one record under the key "!v" saying
// which storage layout the data follows. Every opening of a datastore
// checks it before any other work.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/err/engine_error.h"
#include "engine/kvs/types.h"

namespace qlr::engine::kvs {

class KvTransaction;

class StorageVersion {
 public:
  static constexpr uint16_t kLatest = 2;
  // Recorded for a store that holds data but no version record.
  static constexpr uint16_t kUnrecorded = 1;

  constexpr explicit StorageVersion(uint16_t value) : value_(value) {}
  // Exactly two bytes, big-endian; anything else is InvalidStorageVersion.
  [[nodiscard]] static EngineResult<StorageVersion> from_bytes(const Val& bytes);
  [[nodiscard]] Val to_bytes() const;

  [[nodiscard]] uint16_t value() const { return value_; }
  [[nodiscard]] bool is_latest() const { return value_ == kLatest; }
  friend bool operator==(StorageVersion, StorageVersion) = default;

 private:
  uint16_t value_;
};

// Begins a read-write, pessimistic transaction on the datastore.
using ReadWriteTransactionOpener = std::function<EngineResult<std::shared_ptr<KvTransaction>>()>;

// Reads the version record; when it is missing, records 2 for a store with
// no other keys and 1 otherwise, and commits. Every failure cancels the
// transaction once, ignoring that cancel's outcome.
[[nodiscard]] EngineResult<StorageVersion> get_storage_version(const ReadWriteTransactionOpener& begin);
// As get_storage_version, refusing anything but the latest version with
// OutdatedStorageVersion (a version 1 written on the way stays committed).
[[nodiscard]] EngineResult<StorageVersion> check_storage_version(const ReadWriteTransactionOpener& begin);

}  // namespace qlr::engine::kvs
