// The change-feed records: one change of a table (`TableMutation`), the
// changes of one table in one transaction (`TableMutations`, the value of
// one change-feed entry), a database's changes as read back
// (`DatabaseChanges`) and one row of change-feed output (`ChangeRecord`),
// with their stored forms and the value forms that change-feed reads show.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/kvs/versionstamp.h"
#include "engine/sql/value/patch_operation.h"
#include "engine/sql/stored/stored_codec.h"
#include "engine/sql/value/thing.h"

namespace qlr::engine::sql {
struct DefineTableStatement;
}

namespace qlr::engine::kvs {

struct TableMutation {
  // The order is the stored variant index.
  enum class Kind : uint8_t { Write, Remove, DefineTable, WriteWithPatch, RemoveWithPrevious };

  Kind kind = Kind::Write;
  sql::Thing id;  // all but DefineTable
  // Write, WriteWithPatch: the record after the change; RemoveWithPrevious:
  // the record before the removal.
  sql::Value value;
  // WriteWithPatch: the operations that turn `value` back into the previous
  // version of the record.
  std::vector<sql::Operation> patches;
  // DefineTable: the definition as it stood when recorded. Shared read-only,
  // so sharing stands for a copy.
  std::shared_ptr<const sql::DefineTableStatement> definition;

  [[nodiscard]] static TableMutation write(sql::Thing id, sql::Value value);
  [[nodiscard]] static TableMutation remove(sql::Thing id);
  [[nodiscard]] static TableMutation define_table(const sql::DefineTableStatement& definition);
  [[nodiscard]] static TableMutation write_with_patch(sql::Thing id, sql::Value value,
                                                      std::vector<sql::Operation> patches);
  [[nodiscard]] static TableMutation remove_with_previous(sql::Thing id, sql::Value previous);

  // {"update": v} ({"create": v} while VELDRINDB_CHANGE_FEED_LIVE_QUERIES,
  // trimmed, is "true", read at every call), {"delete": {"id": id}},
  // {"define_table": {"id"?, "name"}}, {"current": v, "update": [ops]}.
  [[nodiscard]] sql::Value to_value() const;

  // Revision 2, the kind as one byte, the fields. Revision 1 records are
  // read too, with the first three kinds only.
  [[nodiscard]] sql::RevisionResult<void> write_revisioned(sql::Sink& out) const;
  [[nodiscard]] static sql::RevisionResult<TableMutation> read_revisioned(sql::Source& in);
};

struct TableMutations {
  std::string tb;
  std::vector<TableMutation> mutations;  // in the order recorded

  // Revision 1, the table name, the count, each mutation.
  [[nodiscard]] sql::RevisionResult<void> write_revisioned(sql::Sink& out) const;
  [[nodiscard]] static sql::RevisionResult<TableMutations> read_revisioned(sql::Source& in);
};

struct DatabaseChanges {
  std::vector<TableMutations> tables;

  // One flat array of the mutations' value forms, table by table; table
  // names are not shown.
  [[nodiscard]] sql::Value to_value() const;
};

struct ChangeRecord {
  Versionstamp versionstamp;
  DatabaseChanges changes;

  // {"changes": [...], "versionstamp": n}, n being the stamp's last eight
  // bytes read as a big-endian signed integer (counter c shows as c << 16).
  [[nodiscard]] sql::Value to_value() const;
};

}  // namespace qlr::engine::kvs
