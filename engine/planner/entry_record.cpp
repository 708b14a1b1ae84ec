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

std::optional<EntryRecord::Named> EntryRecord::read(const kvs::Key& entry) const {
  if (entry.size() <= values_base_) return std::nullopt;
  const std::string_view rest(reinterpret_cast<const char*>(entry.data()) + values_base_, entry.size() - values_base_);
  key::Reader r(rest);
  for (size_t c = 0; c < columns_; ++c) {
    if (!key::decode_value(r)) return std::nullopt;
  }
  // The value array's end, then the mark of an id.
  auto end_of_values = r.u8();
  auto has_id = r.u8();
  if (!end_of_values || *end_of_values != 0x01 || !has_id || *has_id != 0x01) return std::nullopt;
  const std::string_view id_bytes = r.rest();
  auto id = key::decode_id(r);
  if (!id || !r.empty()) return std::nullopt;
  Named out{std::string(), sql::Thing{table_, std::move(*id)}};
  out.key.reserve(record_prefix_.size() + id_bytes.size());
  out.key.append(record_prefix_).append(id_bytes);
  return out;
}

}  // namespace qlr::engine::idx
