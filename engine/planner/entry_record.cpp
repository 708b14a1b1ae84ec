#include "engine/planner/entry_record.h"

#include <algorithm>

#include "engine/key/record_keys.h"
#include "engine/key/table_keys.h"
#include "engine/key/value_key.h"
#include "engine/sql/statements/stmt_define.h"

namespace qlr::engine::idx {

EngineResult<EntryRecord> EntryRecord::make(std::string_view ns, std::string_view db,
                                            const sql::DefineIndexStatement& ix) {
  kvs::Key values = QLR_TRY(key::IndexEntryKey::values_start(ns, db, ix.what, ix.name, {}));
  kvs::Key records = QLR_TRY(key::TableRootKey::records_prefix(ns, db, ix.what));
  records.pop_back();  // the range's NUL: a record key goes on with its id
  return EntryRecord(ix.what, std::string(records.begin(), records.end()), values.size() - 1,
                     std::max<size_t>(1, ix.cols.size()));
}

std::optional<EntryRecord::Named> EntryRecord::read(std::string_view entry) const {
  if (entry.size() <= values_base_) return std::nullopt;
  const std::string_view rest = entry.substr(values_base_);
  key::Reader r(rest);
  for (size_t c = 0; c < columns_; ++c) {
    if (!key::skip_value(r)) return std::nullopt;
  }
  // The value array's end, then the mark of an id.
  const std::string_view marks = r.rest();
  if (marks.size() < 2 || marks[0] != 0x01 || marks[1] != 0x01) return std::nullopt;
  const std::string_view id_bytes = marks.substr(2);
  const auto named = [&](sql::Id id) {
    std::optional<Named> out(std::in_place, std::string(), sql::Thing{table_, std::move(id)});
    out->key.reserve(record_prefix_.size() + id_bytes.size());
    out->key.append(record_prefix_).append(id_bytes);
    return out;
  };
  if (id_bytes.size() == 12 && id_bytes.substr(0, 4) == std::string_view("\0\0\0\0", 4)) {
    // A number id: its variant, then eight bytes as Reader::i64 reads them.
    uint64_t u = 0;
    for (size_t i = 4; i < 12; ++i) u = (u << 8) | static_cast<uint8_t>(id_bytes[i]);
    return named(sql::Id(static_cast<int64_t>(u ^ (uint64_t{1} << 63))));
  }
  key::Reader ids(id_bytes);
  auto decoded = key::decode_id(ids);
  if (!decoded || !ids.empty()) return std::nullopt;
  return named(std::move(*decoded));
}

}  // namespace qlr::engine::idx
