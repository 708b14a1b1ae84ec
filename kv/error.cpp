/*
 * Builds the store's error values and renders them in two forms. System errors start from an errno
 * or a given kind, log errors carry corruption or IO details, and StoreError wraps either of these
 * or holds a text or two numbers. display() gives a readable sentence, and debug() gives the
 * variant name with its payload, texts in quotes; both descend into wrapped errors. The factories
 * fill just the fields that belong to their kind and the renderers pick fields by that kind, so a
 * new kind needs both sides changed together.
 */
#include "kv/error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qlr::kv {

// The names used by the debug forms, spelled like the enumerators. The switch has no default, so
// compilers can warn when a new kind is not handled; the return after it serves values outside the
// enumeration.
const char* io_kind_name(IoKind kind) {
  switch (kind) {
    case IoKind::NotFound: return "NotFound";
    case IoKind::PermissionDenied: return "PermissionDenied";
    case IoKind::AlreadyExists: return "AlreadyExists";
    case IoKind::InvalidInput: return "InvalidInput";
    case IoKind::InvalidData: return "InvalidData";
    case IoKind::UnexpectedEof: return "UnexpectedEof";
    case IoKind::Interrupted: return "Interrupted";
    case IoKind::WriteZero: return "WriteZero";
    case IoKind::StorageFull: return "StorageFull";
    case IoKind::IsADirectory: return "IsADirectory";
    case IoKind::NotADirectory: return "NotADirectory";
    case IoKind::DirectoryNotEmpty: return "DirectoryNotEmpty";
    case IoKind::Other: return "Other";
  }
  return "Other";
}

// The wording used by the display forms, parallel to io_kind_name: a new kind needs a case in
// both, or it reads as "other error" here and "Other" there.
const char* io_kind_display(IoKind kind) {
  switch (kind) {
    case IoKind::NotFound: return "entity not found";
    case IoKind::PermissionDenied: return "permission denied";
    case IoKind::AlreadyExists: return "entity already exists";
    case IoKind::InvalidInput: return "invalid input parameter";
    case IoKind::InvalidData: return "invalid data";
    case IoKind::UnexpectedEof: return "unexpected end of file";
    case IoKind::Interrupted: return "operation interrupted";
    case IoKind::WriteZero: return "write zero";
    case IoKind::StorageFull: return "no storage space";
    case IoKind::IsADirectory: return "is a directory";
    case IoKind::NotADirectory: return "not a directory";
    case IoKind::DirectoryNotEmpty: return "directory not empty";
    case IoKind::Other: return "other error";
  }
  return "other error";
}

// Several errno values may share a kind, as EACCES and EPERM do, and unlisted ones such as EIO
// become Other. UnexpectedEof, InvalidData and WriteZero have no errno here, so they come only
// from code that names the kind itself.
IoKind io_kind_from_errno(int err) {
  switch (err) {
    case ENOENT: return IoKind::NotFound;
    case EACCES:
    case EPERM: return IoKind::PermissionDenied;
    case EEXIST: return IoKind::AlreadyExists;
    case EINVAL: return IoKind::InvalidInput;
    case EINTR: return IoKind::Interrupted;
    case ENOSPC: return IoKind::StorageFull;
    case EISDIR: return IoKind::IsADirectory;
    case ENOTDIR: return IoKind::NotADirectory;
    case ENOTEMPTY: return IoKind::DirectoryNotEmpty;
    default: return IoKind::Other;
  }
}

// The number survives only inside the message, since the kind alone cannot give it back. ENOENT on
// Linux yields kind NotFound and "No such file or directory (os error 2)".
SystemError SystemError::from_errno(int err) {
  return {io_kind_from_errno(err),
          std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"};
}

// For failures found by the program's own checks: the message is kept as given, with no errno
// suffix.
SystemError SystemError::custom(IoKind kind, std::string message) {
  return {kind, std::move(message)};
}

namespace {

// Puts a text in double quotes and escapes quotes, backslashes and control characters, so a debug
// string stays on one line and the end of the payload is clear. A text of a, a quote and a line
// feed becomes "a\"\n" with both escapes written out.
std::string quoted(const std::string& s) {
  std::string out = "\"";
  // Unsigned, so that bytes from 0x80 up do not turn negative and pass the c < 0x20 test; the
  // bytes of UTF-8 text are copied unchanged.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

}  // namespace

// The message goes in raw here, while debug() quotes it; a message with line feeds therefore spans
// lines in this form.
std::string IOError::display() const {
  return std::string("kind=") + io_kind_display(kind) + ", message=" + message;
}

std::string IOError::debug() const {
  return std::string("IOError { kind: ") + io_kind_name(kind) + ", message: " + quoted(message) + " }";
}

// Adds the segment and offset of the damage to the IOError layout, so a log line is enough to find
// the place.
std::string CorruptionError::display() const {
  return std::string("kind=") + io_kind_display(kind) + ", message=" + message +
         ", segment_id=" + std::to_string(segment_id) + ", offset=" + std::to_string(offset);
}

std::string CorruptionError::debug() const {
  return std::string("CorruptionError { kind: ") + io_kind_name(kind) + ", message: " + quoted(message) +
         ", segment_id: " + std::to_string(segment_id) + ", offset: " + std::to_string(offset) + " }";
}

// Sets corruption_ and leaves io_ and text_ at their defaults; display() and debug() read
// corruption_ for this kind alone.
LogError LogError::corruption(CorruptionError e) {
  LogError l(Kind::Corruption);
  l.corruption_ = std::move(e);
  return l;
}

LogError LogError::io(IoKind kind, std::string message) {
  LogError l(Kind::IO);
  l.io_ = {kind, std::move(message)};
  return l;
}

// Keeps kind and message, so an "(os error N)" suffix made by from_errno still shows in the log
// error's text.
LogError LogError::io(const SystemError& e) { return io(e.kind, e.message); }

LogError LogError::poison(std::string text) {
  LogError l(Kind::Poison);
  l.text_ = std::move(text);
  return l;
}

// Corruption, IO and Poison append their payload and the other kinds are fixed sentences. The
// empty string after the switch is reached only by a value outside the enumeration.
std::string LogError::display() const {
  switch (kind_) {
    case Kind::Corruption: return "Corruption error: " + corruption_.display();
    case Kind::SegmentClosed: return "Segment is closed";
    case Kind::EmptyBuffer: return "Buffer is empty";
    case Kind::Eof: return "EOF";
    case Kind::IO: return "IO error: " + io_.display();
    case Kind::Poison: return "Lock Poison: " + text_;
    case Kind::RecordTooLarge:
      return "Record is too large to fit in a segment. Increase max segment size";
    case Kind::SegmentNotFound: return "Segment not found";
    case Kind::NoAvailableReaders: return "No available readers";
  }
  return {};
}

// Kinds with a payload follow the pattern Name(payload) and the others are the bare name. Poison
// text is quoted here, as it has no debug form of its own to do so.
std::string LogError::debug() const {
  switch (kind_) {
    case Kind::Corruption: return "Corruption(" + corruption_.debug() + ")";
    case Kind::SegmentClosed: return "SegmentClosed";
    case Kind::EmptyBuffer: return "EmptyBuffer";
    case Kind::Eof: return "Eof";
    case Kind::IO: return "IO(" + io_.debug() + ")";
    case Kind::Poison: return "Poison(" + quoted(text_) + ")";
    case Kind::RecordTooLarge: return "RecordTooLarge";
    case Kind::SegmentNotFound: return "SegmentNotFound";
    case Kind::NoAvailableReaders: return "NoAvailableReaders";
  }
  return {};
}

// The wrapped error sits behind a shared pointer to const: copies of a StoreError share it, and
// none can change it for the others.
StoreError::StoreError(LogError e)
    : kind_(Kind::LogError), log_(std::make_shared<const LogError>(std::move(e))) {}

// Shared in the same way as a log error. The kind and the message stay separate, because debug()
// shows both while display() shows the message alone.
StoreError StoreError::io(SystemError e) {
  StoreError s(Kind::IoError);
  s.io_ = std::make_shared<const SystemError>(std::move(e));
  return s;
}

StoreError StoreError::index(std::string index_message) {
  return with_text(Kind::IndexError, std::move(index_message));
}

// The text is shown only for IndexError and the kinds listed in has_text_payload; with any other
// kind it is stored but appears in neither form.
StoreError StoreError::with_text(Kind kind, std::string text) {
  StoreError s(kind);
  s.text_ = std::move(text);
  return s;
}

// The order of the numbers matters: expected then found for the mismatch kinds, read timestamp
// then index version for SnapshotVersionIsOld. IndexSnapshot::take with counter 4 and index
// version 6 gives "Snapshot version is old: read_ts=4, index=6".
StoreError StoreError::with_numbers(Kind kind, uint64_t first, uint64_t second) {
  StoreError s(kind);
  s.a_ = first;
  s.b_ = second;
  return s;
}

namespace {

// One row of the table below. Where a payload follows, text ends in a colon and a space so that it
// can be appended directly.
struct UnitText {
  StoreError::Kind kind;
  const char* name;
  const char* text;
};

// Names and texts of every variant, in declaration order.
constexpr UnitText kVariants[] = {
    {StoreError::Kind::Abort, "Abort", "Operation aborted"},
    {StoreError::Kind::IoError, "IoError", "IO error: "},
    {StoreError::Kind::LogError, "LogError", "Log error: "},
    {StoreError::Kind::EmptyKey, "EmptyKey", "Empty key"},
    {StoreError::Kind::TransactionClosed, "TransactionClosed", "This transaction has been closed"},
    {StoreError::Kind::NonExpirable, "NonExpirable", "This entry cannot be expired"},
    {StoreError::Kind::CorruptedMetadata, "CorruptedMetadata", "Corrupted metadata"},
    {StoreError::Kind::TransactionReadOnly, "TransactionReadOnly", "This transaction is read-only"},
    {StoreError::Kind::IndexError, "IndexError", "Index error: "},
    {StoreError::Kind::KeyNotFound, "KeyNotFound", "Key not found"},
    {StoreError::Kind::CorruptedIndex, "CorruptedIndex", "Corrupted index"},
    {StoreError::Kind::TransactionReadConflict, "TransactionReadConflict", "Transaction read conflict"},
    {StoreError::Kind::TransactionWriteConflict, "TransactionWriteConflict", "Transaction write conflict"},
    {StoreError::Kind::StoreClosed, "StoreClosed", "Store closed"},
    {StoreError::Kind::InvalidAttributeData, "InvalidAttributeData", "Invalid attribute data"},
    {StoreError::Kind::UnknownAttributeType, "UnknownAttributeType", "Unknown attribute type"},
    {StoreError::Kind::CorruptedTransactionRecord, "CorruptedTransactionRecord", "Corrupted transaction record: "},
    {StoreError::Kind::CorruptedTransactionHeader, "CorruptedTransactionHeader", "Corrupted transaction header: "},
    {StoreError::Kind::InvalidTransactionRecordId, "InvalidTransactionRecordId", "Invalid transaction record ID"},
    {StoreError::Kind::EmptyValue, "EmptyValue", "Empty value in the record"},
    {StoreError::Kind::ManifestNotFound, "ManifestNotFound", "Manifest not found"},
    {StoreError::Kind::TransactionWriteOnly, "TransactionWriteOnly", "Transaction is write-only"},
    {StoreError::Kind::SendError, "SendError", "Send error: "},
    {StoreError::Kind::ReceiveError, "ReceiveError", "Receive error: "},
    {StoreError::Kind::RevisionError, "RevisionError", "Revision error: "},
    {StoreError::Kind::MismatchedSegmentID, "MismatchedSegmentID", "Mismatched segment ID: "},
    {StoreError::Kind::CompactionAlreadyInProgress, "CompactionAlreadyInProgress", "Compaction is in progress"},
    {StoreError::Kind::MergeManifestMissing, "MergeManifestMissing", "Merge manifest is missing"},
    {StoreError::Kind::CustomError, "CustomError", "Error: "},
    {StoreError::Kind::InvalidOperation, "InvalidOperation", "Invalid operation"},
    {StoreError::Kind::CompactionSegmentSizeTooSmall, "CompactionSegmentSizeTooSmall",
     "Segment size is too small for compaction, must be >= max_segment_size"},
    {StoreError::Kind::SegmentIdExceedsLastUpdated, "SegmentIdExceedsLastUpdated",
     "Segment ID exceeds the last updated segment"},
    {StoreError::Kind::TransactionMustBeReadOnly, "TransactionMustBeReadOnly", "Transaction must be read-only"},
    {StoreError::Kind::TransactionWithoutSavepoint, "TransactionWithoutSavepoint",
     "Transaction does not have a savepoint set"},
    {StoreError::Kind::MaxKVMetadataLengthExceeded, "MaxKVMetadataLengthExceeded",
     "Maximum KV metadata length exceeded"},
    {StoreError::Kind::ChecksumMismatch, "ChecksumMismatch", "Checksum mismatch: "},
    {StoreError::Kind::SnapshotVersionIsOld, "SnapshotVersionIsOld", "Snapshot version is old: "},
};
// The table is indexed by the numeric value of the kind, so its rows must follow the enum's order.
// This checks the number of rows, with SnapshotVersionIsOld as the last kind; it does not notice
// two rows that changed places, which would swap their names and texts.
static_assert(std::size(kVariants) == static_cast<size_t>(StoreError::Kind::SnapshotVersionIsOld) + 1);

// Lists the kinds whose payload is text_ and whose rendering is generic. IndexError also uses
// text_ but has its own case in both renderers, so it is not needed here.
bool has_text_payload(StoreError::Kind k) {
  using K = StoreError::Kind;
  return k == K::CorruptedTransactionRecord || k == K::CorruptedTransactionHeader || k == K::SendError ||
         k == K::ReceiveError || k == K::RevisionError || k == K::CustomError;
}

}  // namespace

std::string StoreError::display() const {
  const auto& v = kVariants[static_cast<size_t>(kind_)];
  switch (kind_) {
    // A StoreError made from the kind alone has no io_, and then just the prefix is returned.
    case Kind::IoError: return std::string(v.text) + (io_ ? io_->message : std::string());
    case Kind::LogError: return std::string(v.text) + log_->display();
    case Kind::IndexError: return std::string(v.text) + text_;
    // The kinds with two numbers label each of them, so they write out the whole sentence and do
    // not use the text in their table row.
    case Kind::MismatchedSegmentID:
      return "Mismatched segment ID: expected=" + std::to_string(a_) + ", found=" + std::to_string(b_);
    case Kind::ChecksumMismatch:
      return "Checksum mismatch: expected=" + std::to_string(a_) + ", found=" + std::to_string(b_);
    case Kind::SnapshotVersionIsOld:
      return "Snapshot version is old: read_ts=" + std::to_string(a_) + ", index=" + std::to_string(b_);
    default:
      // For example, CustomError with text "disk gone" gives "Error: disk gone", while EmptyKey
      // returns its table text unchanged.
      if (has_text_payload(kind_)) return std::string(v.text) + text_;
      return v.text;
  }
}

std::string StoreError::debug() const {
  const auto& v = kVariants[static_cast<size_t>(kind_)];
  switch (kind_) {
    case Kind::IoError:
      // The system error is shown through IOError's debug form, which nests the two names:
      // IoError(IOError { kind: NotFound, message: "..." }).
      return std::string(v.name) + "(" +
             (io_ ? IOError{io_->kind, io_->message}.debug() : std::string()) + ")";
    case Kind::LogError: return std::string(v.name) + "(" + log_->debug() + ")";
    case Kind::IndexError: return std::string(v.name) + "(" + quoted(text_) + ")";
    case Kind::MismatchedSegmentID:
    case Kind::ChecksumMismatch:
    case Kind::SnapshotVersionIsOld:
      // The numbers stand without labels, in the order given to with_numbers, as in
      // ChecksumMismatch(10, 12).
      return std::string(v.name) + "(" + std::to_string(a_) + ", " + std::to_string(b_) + ")";
    default:
      if (has_text_payload(kind_)) return std::string(v.name) + "(" + quoted(text_) + ")";
      return v.name;
  }
}

}  // namespace qlr::kv
