// The record an index entry names, read from the entry's key: an entry of
// a non-unique index ends with the record's id, in the same bytes as the
// id part of the record's own key. Reading it there spares decoding the
// entry's value and encoding the record key again.
//
//   auto names = QLR_TRY(EntryRecord::make(ns, db, ix));    // once an index
//   if (auto own = names.read(kv.first)) use(own->key, own->id);
//   else ...;                                               // read the value
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/err/engine_error.h"
#include "engine/kvs/types.h"
#include "engine/sql/value/thing.h"

namespace qlr::engine::sql {
struct DefineIndexStatement;
}

namespace qlr::engine::idx {

class EntryRecord {
 public:
  struct Named {
    std::string key;  // the record's key
    sql::Thing id;
  };

  [[nodiscard]] static EngineResult<EntryRecord> make(std::string_view ns, std::string_view db,
                                                      const sql::DefineIndexStatement& ix);
  // make for a caller that has the length of the index's entry key bytes
  // before the values.
  [[nodiscard]] static EngineResult<EntryRecord> make(std::string_view ns, std::string_view db,
                                                      const sql::DefineIndexStatement& ix, size_t values_base);
  // Nullopt when the key holds no id (entries of a unique index keep it in
  // their value only) or does not read as an entry of this index.
  [[nodiscard]] std::optional<Named> read(const kvs::Key& entry) const {
    return read(std::string_view(reinterpret_cast<const char*>(entry.data()), entry.size()));
  }
  [[nodiscard]] std::optional<Named> read(std::string_view entry) const;
  // read's key alone, appended to `to` as it stands: false, nothing
  // appended, where read gives nullopt. The id is then id_of(the key), as
  // read gives it.
  [[nodiscard]] bool append_key(std::string_view entry, std::string& to) const;
  // The id of a record key append_key gave (nullopt for any other key).
  [[nodiscard]] std::optional<sql::Thing> id_of(std::string_view key) const;

 private:
  // The id part of an entry that names its record.
  [[nodiscard]] std::optional<std::string_view> id_bytes(std::string_view entry) const;
  // id_bytes of an entry append_key reads.
  [[nodiscard]] std::optional<std::string_view> key_id_bytes(std::string_view entry) const;
  // key_id_bytes of the most usual entry, a number and a number id in a
  // one-column index, read at their fixed places; nullopt for any other
  // entry (key_id_bytes then decides).
  [[nodiscard]] std::optional<std::string_view> number_entry_id(std::string_view entry) const;

  EntryRecord(std::string table, std::string record_prefix, size_t values_base, size_t columns)
      : table_(std::move(table)),
        record_prefix_(std::move(record_prefix)),
        values_base_(values_base),
        columns_(columns) {}

  std::string table_;
  std::string record_prefix_;
  size_t values_base_;
  size_t columns_;
};

}  // namespace qlr::engine::idx
