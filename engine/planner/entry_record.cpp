#include "engine/planner/entry_record.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/key/record_keys.h"
#include "engine/key/table_keys.h"
#include "engine/key/value_key.h"
#include "engine/sql/statements/stmt_define.h"

namespace qlr::engine::idx {

EngineResult<EntryRecord> EntryRecord::make(std::string_view ns, std::string_view db,
                                            const sql::DefineIndexStatement& ix) {
  kvs::Key values = QLR_TRY(key::IndexEntryKey::values_start(ns, db, ix.what, ix.name, {}));
  return make(ns, db, ix, values.size() - 1);
}

EngineResult<EntryRecord> EntryRecord::make(std::string_view ns, std::string_view db,
                                            const sql::DefineIndexStatement& ix, size_t values_base) {
  kvs::Key records = QLR_TRY(key::TableRootKey::records_prefix(ns, db, ix.what));
  records.pop_back();  // the range's NUL: a record key goes on with its id
  return EntryRecord(ix.what, std::string(records.begin(), records.end()), values_base,
                     std::max<size_t>(1, ix.cols.size()));
}

namespace {

bool number_id(std::string_view id_bytes) {
  return id_bytes.size() == 12 && id_bytes.substr(0, 4) == std::string_view("\0\0\0\0", 4);
}

// A record's id from its bytes in a key: a number id's variant and eight
// bytes as Reader::i64 reads them, else the id as keys decode it.
std::optional<sql::Id> id_from(std::string_view id_bytes) {
  if (number_id(id_bytes)) {
    uint64_t u = 0;
    for (size_t i = 4; i < 12; ++i) u = (u << 8) | static_cast<uint8_t>(id_bytes[i]);
    return sql::Id(static_cast<int64_t>(u ^ (uint64_t{1} << 63)));
  }
  key::Reader ids(id_bytes);
  auto decoded = key::decode_id(ids);
  if (!decoded || !ids.empty()) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace

std::optional<std::string_view> EntryRecord::id_bytes(std::string_view entry) const {
  if (entry.size() <= values_base_) return std::nullopt;
  const std::string_view rest = entry.substr(values_base_);
  key::Reader r(rest);
  for (size_t c = 0; c < columns_; ++c) {
    if (!key::skip_value(r)) return std::nullopt;
  }
  // The value array's end, then the mark of an id.
  const std::string_view marks = r.rest();
  if (marks.size() < 2 || marks[0] != 0x01 || marks[1] != 0x01) return std::nullopt;
  return marks.substr(2);
}

std::optional<EntryRecord::Named> EntryRecord::read(std::string_view entry) const {
  const auto bytes = id_bytes(entry);
  if (!bytes) return std::nullopt;
  auto id = id_from(*bytes);
  if (!id) return std::nullopt;
  std::optional<Named> out(std::in_place, std::string(), sql::Thing{table_, std::move(*id)});
  out->key.reserve(record_prefix_.size() + bytes->size());
  out->key.append(record_prefix_).append(*bytes);
  return out;
}

std::optional<std::string_view> EntryRecord::key_id_bytes(std::string_view entry) const {
  const auto bytes = id_bytes(entry);
  // A number id always decodes; any other is decoded to be checked.
  if (!bytes || (!number_id(*bytes) && !id_from(*bytes))) return std::nullopt;
  return bytes;
}

namespace {

// The head of an Int's or a Float's value key (the Number kind's bytes,
// the number's kind last) and the two marks and a number id's variant,
// each read as one word.
bool number_entry_words(const char* b) {
  constexpr auto number = static_cast<unsigned char>(sql::ValueKind::Number);
  constexpr unsigned char kInt[8] = {0, 0, 0, number, 0, 0, 0, static_cast<unsigned char>(sql::Number::Kind::Int)};
  constexpr unsigned char kFloat[8] = {0, 0, 0, number, 0, 0, 0, static_cast<unsigned char>(sql::Number::Kind::Float)};
  constexpr unsigned char kMarks[6] = {0x01, 0x01, 0, 0, 0, 0};
  uint64_t head = 0, want_int = 0, want_float = 0;
  std::memcpy(&head, b, 8);
  std::memcpy(&want_int, kInt, 8);
  std::memcpy(&want_float, kFloat, 8);
  uint64_t marks = 0, marks_want = 0;
  std::memcpy(&marks, b + 16, 6);
  std::memcpy(&marks_want, kMarks, 6);
  return (head == want_int || head == want_float) && marks == marks_want;
}

}  // namespace

std::optional<std::string_view> EntryRecord::number_entry_id(std::string_view entry) const {
  // Value and Number variants, eight bytes; the marks; a number id.
  constexpr size_t kNumber = 16;
  constexpr size_t kMarks = 2;
  constexpr size_t kNumberId = 12;
  if (columns_ != 1 || entry.size() != values_base_ + kNumber + kMarks + kNumberId) return std::nullopt;
  const char* b = entry.data() + values_base_;
  if (!number_entry_words(b)) return std::nullopt;
  return entry.substr(values_base_ + kNumber + kMarks);
}

bool EntryRecord::append_key(std::string_view entry, std::string& to) const {
  auto bytes = number_entry_id(entry);
  if (!bytes) bytes = key_id_bytes(entry);
  if (!bytes) return false;
  // One growth of `to` for both parts, written once, with no zeros first.
  const size_t at = to.size();
  const size_t size = at + record_prefix_.size() + bytes->size();
  to.resize_and_overwrite(size, [&](char* p, size_t) {
    std::memcpy(p + at, record_prefix_.data(), record_prefix_.size());
    std::memcpy(p + at + record_prefix_.size(), bytes->data(), bytes->size());
    return size;
  });
  return true;
}

std::optional<sql::Thing> EntryRecord::id_of(std::string_view key) const {
  if (key.size() < record_prefix_.size() || key.substr(0, record_prefix_.size()) != record_prefix_) return std::nullopt;
  auto id = id_from(key.substr(record_prefix_.size()));
  if (!id) return std::nullopt;
  return sql::Thing{table_, std::move(*id)};
}

}  // namespace qlr::engine::idx
