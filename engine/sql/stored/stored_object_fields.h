// A reader of a stored record value that builds only the top-level fields a
// statement reads and steps over the others without building them, and a
// view of one field's stored bytes for readers that want no value built.
//
//   if (auto o = sql::read_object_fields(bytes, {"a", "c", "id"})) use(*o);
//   else full = Stored<Value>::read(...);  // the full reader decides
//   if (auto f = sql::plain_object_field(bytes, "record", 40); f && f->found) use(f->bytes);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

// The stored value in `bytes` as an object holding only the fields named in
// `names` (duplicates keep the value read last, as the full reader does).
// Nullopt whenever the result could differ from the full read with the
// other fields removed: the value is not an object, a kept field holds
// anything but plain data (a stored expression or future reads the rest of
// the record when computed), or any byte is one the full reader would
// refuse. The caller then reads the value in full, which gives the answer
// (or the error) the stored bytes always gave.
[[nodiscard]] std::optional<Object> read_object_fields(std::string_view bytes, std::span<const std::string> names);

// The same into `out` (emptied first; its storage is reused from record to
// record): false where read_object_fields gives nullopt, `out` then
// holding nothing of use.
[[nodiscard]] bool read_object_fields_into(std::string_view bytes, std::span<const std::string> names, Object& out);

// read_object_fields_into for one list of names over record after record,
// as a scan reads a table: the names are matched by a set made once, and
// the key met at each place of the last record is remembered with whether
// it is wanted, so a record repeating it is not checked again there. The
// same answers as read_object_fields_into, record for record.
class FieldsReader {
 public:
  explicit FieldsReader(std::span<const std::string> names);
  [[nodiscard]] bool read_into(std::string_view bytes, Object& out);
  // plain_field_bytes(bytes, names, at) for this reader's names, record
  // after record: a key met at the same place of the last record is not
  // checked or looked up again there. The same answers, record for record.
  [[nodiscard]] bool plain_bytes(std::string_view bytes, std::span<std::string_view> at);

  static constexpr uint8_t kNoSlot = 0xFF;
  // A key as stored (its length byte, then its bytes) at one place, and
  // where it fits the head of the value it had (the bytes that tell a
  // float, an integer or a short text).
  struct KnownKey {
    uint64_t bytes[2] = {0, 0};
    uint64_t mask[2] = {0, 0};
    uint8_t size = 0;  // the key's stored bytes; 0: none known
    uint8_t span = 0;  // the bytes compared: the key's and the value head's
    uint8_t value = 0;  // what the head tells; 0: nothing
    bool wanted = false;  // read_into's; plain_bytes ignores it and reads `slot`
    uint8_t slot = kNoSlot;  // plain_bytes: the place of a wanted key in the names
  };
  static constexpr size_t kKnownKeys = 24;

 private:
  std::vector<std::string> names_;
  uint64_t first_[4] = {0, 0, 0, 0};
  std::array<KnownKey, kKnownKeys> known_{};
  std::array<KnownKey, kKnownKeys> plain_known_{};  // plain_bytes's own
  uint8_t plain_shape_ = 0;  // the places of the last record plain_bytes found whole in plain_known_
  uint8_t shape_ = 0;  // the places of the last record read_into found whole in known_
};

// Whether `s` is well-formed UTF-8, as check_utf8 decides, without
// finding where a fault lies: runs of ASCII are passed a word at a time
// even between the characters above it.
[[nodiscard]] bool well_formed_utf8(std::string_view s);

// One field of a stored record value: whether the record has it and, if
// so, the stored bytes of its value (of the name's last entry, the one the
// full reader keeps), a view into the record's bytes.
struct StoredField {
  bool found = false;
  std::string_view bytes;
};

// The field `name` of the stored record value in `bytes`, found by
// stepping over the other fields with the full reader's checks and without
// building anything, when that reader would read the whole value without
// fault as an object of plain data, which SELECT * hands out as stored: no
// stored syntax (future, expression, ...) anywhere, record ids only of
// number, text or uuid ids, no edge marker `__` among the top fields, and
// no entry nested more than `levels` below the top (a top field is one
// below). None otherwise: only the full read can tell. Bytes after the
// value are ignored, as the full reader ignores them.
[[nodiscard]] std::optional<StoredField> plain_object_field(std::string_view bytes, std::string_view name,
                                                            uint32_t levels);
// plain_object_field for several names in one walk: `out[j]` (as many as
// `names`) as it gives names[j]; false where it gives none.
[[nodiscard]] bool plain_object_fields(std::string_view bytes, std::span<const std::string_view> names,
                                       std::span<StoredField> out, uint32_t levels);

// A stored record value as a statement reads it: only the fields in
// `names` where read_object_fields can (`*whole` set false), otherwise the
// whole value through the full reader, with its answer or its error
// (`*whole` set true). Null `names` reads the whole value.
[[nodiscard]] EngineResult<Value> read_record_fields(std::string_view bytes, const std::vector<std::string>* names,
                                                     bool* whole = nullptr);

}  // namespace qlr::engine::sql
