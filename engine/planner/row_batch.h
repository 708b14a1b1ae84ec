// A batch of index candidates handed out with their stored fields read in
// place: each record's fields go into storage that the next batch reuses,
// so a record costs no shared value and no object of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/planner/entry_record.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::idx {

struct RowBatch {
  // The records of the batch: keys[0, size) and the slots below.
  size_t size = 0;
  // Each key lies in the iterator's own key list, which outlives the batch,
  // or in key_bytes where the batch holds it (hold_keys).
  std::vector<std::string_view> keys;
  std::string key_bytes;
  // A null id is the one `names` reads from the record's key (id()).
  std::vector<std::shared_ptr<const sql::Thing>> ids;
  const EntryRecord* names = nullptr;
  std::vector<uint8_t> where_passed;
  // 1: parts[i] holds the statement's fields of the record as
  // sql::read_object_fields reads them; 0: values[i] holds the record as
  // next_batch hands it (null: not fetched, read one by one); 2 (only
  // where `plain` is asked): the record's stored bytes are record(i), and
  // field(i, j) the bytes of the j-th field read, as
  // sql::plain_field_bytes finds them.
  std::vector<uint8_t> read;
  std::vector<sql::Object> parts;
  std::vector<std::shared_ptr<const sql::Value>> values;

  // Set by the reader of the batch, kept across batches: records whose
  // fields sql::plain_field_bytes finds are handed out as bytes.
  bool plain = false;
  // The bytes of the records read 2, one after another; per record its
  // start and size, per field its start in `held` and size (0: absent).
  std::string held;
  std::vector<std::pair<uint32_t, uint32_t>> records;
  std::vector<std::pair<uint32_t, uint32_t>> fields;
  size_t field_count = 0;

  [[nodiscard]] std::string_view record(size_t i) const {
    return std::string_view(held).substr(records[i].first, records[i].second);
  }
  [[nodiscard]] std::string_view field(size_t i, size_t j) const {
    const auto& f = fields[i * field_count + j];
    return f.second == 0 ? std::string_view() : std::string_view(held).substr(f.first, f.second);
  }

  // The id of record i, made from its key where the iterator left it to the
  // batch; null only for a key that names no record, which never comes.
  const std::shared_ptr<const sql::Thing>& id(size_t i) {
    if (!ids[i] && names != nullptr) {
      if (auto t = names->id_of(keys[i])) ids[i] = std::make_shared<const sql::Thing>(std::move(*t));
    }
    return ids[i];
  }

  // keys[i] for i < size become copies of list[from + i], held here.
  template <class List>
  void hold_keys(const List& list, size_t from) {
    key_bytes.clear();
    for (size_t i = 0; i < size; ++i) key_bytes.append(list[from + i]);
    size_t at = 0;
    for (size_t i = 0; i < size; ++i) {
      const size_t n = std::string_view(list[from + i]).size();
      keys[i] = std::string_view(key_bytes).substr(at, n);
      at += n;
    }
  }

  void reset(size_t n) {
    size = n;
    keys.resize(n);
    names = nullptr;
    if (ids.size() < n) {
      ids.resize(n);
      where_passed.resize(n);
      read.resize(n);
      parts.resize(n);
      values.resize(n);
    }
    for (size_t i = 0; i < n; ++i) {
      read[i] = 0;
      values[i].reset();
    }
    held.clear();
    if (plain && records.size() < n) records.resize(n);
  }
};

}  // namespace qlr::engine::idx
