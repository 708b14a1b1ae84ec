// The store's error types: StoreError, with log failures carried inside it
// as LogError, and the two detail records CorruptionError and IOError.
// Variant order and display texts are fixed: callers and stored diagnostics
// compare them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/result.h"

namespace qlr::kv {

// Classification of input/output failures. Errors that come from the
// operating system keep the kind their errno maps to.
enum class IoKind : uint8_t {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  InvalidInput,
  InvalidData,
  UnexpectedEof,
  Interrupted,
  WriteZero,
  StorageFull,
  IsADirectory,
  NotADirectory,
  DirectoryNotEmpty,
  Other,
};

const char* io_kind_name(IoKind kind);     // debug rendering: "NotFound"
const char* io_kind_display(IoKind kind);  // display text: "entity not found"
IoKind io_kind_from_errno(int err);

// A system I/O failure: its kind and display text ("No such file or
// directory (os error 2)" for errno failures, a fixed text otherwise).
struct SystemError {
  IoKind kind = IoKind::Other;
  std::string message;

  static SystemError from_errno(int err);
  static SystemError custom(IoKind kind, std::string message);
};

struct IOError {
  IoKind kind = IoKind::Other;
  std::string message;

  std::string display() const;
  std::string debug() const;
};

struct CorruptionError {
  IoKind kind = IoKind::Other;
  std::string message;
  uint64_t segment_id = 0;
  uint64_t offset = 0;

  std::string display() const;
  // `CorruptionError { kind: Other, message: "...", segment_id: 3, offset: 1204 }`
  std::string debug() const;
};

class LogError {
 public:
  enum class Kind : uint8_t {
    Corruption,
    SegmentClosed,
    EmptyBuffer,
    Eof,
    IO,
    Poison,
    RecordTooLarge,
    SegmentNotFound,
    NoAvailableReaders,
  };

  explicit LogError(Kind kind) : kind_(kind) {}
  static LogError corruption(CorruptionError e);
  static LogError io(IoKind kind, std::string message);
  static LogError io(const SystemError& e);
  static LogError poison(std::string text);

  Kind kind() const { return kind_; }
  const CorruptionError& corruption_error() const { return corruption_; }
  const IOError& io_error() const { return io_; }

  std::string display() const;
  std::string debug() const;

 private:
  Kind kind_;
  CorruptionError corruption_;
  IOError io_;
  std::string text_;
};

class StoreError {
 public:
  enum class Kind : uint8_t {
    Abort,
    IoError,
    LogError,
    EmptyKey,
    TransactionClosed,
    NonExpirable,
    CorruptedMetadata,
    TransactionReadOnly,
    IndexError,
    KeyNotFound,
    CorruptedIndex,
    TransactionReadConflict,
    TransactionWriteConflict,
    StoreClosed,
    InvalidAttributeData,
    UnknownAttributeType,
    CorruptedTransactionRecord,
    CorruptedTransactionHeader,
    InvalidTransactionRecordId,
    EmptyValue,
    ManifestNotFound,
    TransactionWriteOnly,
    SendError,
    ReceiveError,
    RevisionError,
    MismatchedSegmentID,
    CompactionAlreadyInProgress,
    MergeManifestMissing,
    CustomError,
    InvalidOperation,
    CompactionSegmentSizeTooSmall,
    SegmentIdExceedsLastUpdated,
    TransactionMustBeReadOnly,
    TransactionWithoutSavepoint,
    MaxKVMetadataLengthExceeded,
    ChecksumMismatch,
    SnapshotVersionIsOld,
  };

  // Unit variants; the payload variants have their own builders.
  StoreError(Kind kind) : kind_(kind) {}  // NOLINT: implicit on purpose
  StoreError(LogError e);                 // NOLINT: the LogError variant
  static StoreError io(SystemError e);
  static StoreError index(std::string index_message);
  static StoreError with_text(Kind kind, std::string text);
  static StoreError with_numbers(Kind kind, uint64_t first, uint64_t second);

  Kind kind() const { return kind_; }
  // The LogError payload; only meaningful when kind() == LogError.
  const LogError& log() const { return *log_; }
  bool is_log(LogError::Kind k) const { return kind_ == Kind::LogError && log_->kind() == k; }
  // The shared system error of an IoError; copies share it.
  const std::shared_ptr<const SystemError>& system_error() const { return io_; }
  const std::string& text() const { return text_; }
  uint64_t first() const { return a_; }
  uint64_t second() const { return b_; }

  std::string display() const;
  std::string debug() const;

 private:
  Kind kind_;
  std::shared_ptr<const LogError> log_;
  std::shared_ptr<const SystemError> io_;
  std::string text_;
  uint64_t a_ = 0;
  uint64_t b_ = 0;
};

template <class T>
using KvResult = Result<T, StoreError>;

}  // namespace qlr::kv
