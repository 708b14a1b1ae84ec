// The version-2 export writer: definitions and records in this engine's
// canonical text, one channel message per line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/kvs/export_config.h"

namespace qlr::engine::sql {
class Value;
class Id;
struct DefineTableStatement;
}  // namespace qlr::engine::sql

namespace qlr::engine::kvs {

class KvTransaction;

// One line (or a blank line) as one message; a closed channel is the
// Channel error "sending into a closed channel".
[[nodiscard]] EngineResult<void> export_send(ExportSender& out, std::string text);

// The OPTION section, then the enabled user, access, param, function and
// analyzer sections of the database, then its APIs and configurations.
[[nodiscard]] EngineResult<void> export_v2_definitions(KvTransaction& tx, const ExportConfig& cfg,
                                                       std::string_view ns, std::string_view db, ExportSender& out);
// A table's definition, fields, indexes and events; the indexes named in
// `held` are left to export_v2_held_indexes.
[[nodiscard]] EngineResult<void> export_v2_table_structure(KvTransaction& tx, std::string_view ns,
                                                           std::string_view db, const sql::DefineTableStatement& tb,
                                                           const std::vector<std::string>& held, ExportSender& out);
// After the table's records: the indexes named in `held`, as CONCURRENTLY
// definitions, then a blank line; nothing at all when `held` is empty.
[[nodiscard]] EngineResult<void> export_v2_held_indexes(KvTransaction& tx, std::string_view ns, std::string_view db,
                                                        const sql::DefineTableStatement& tb,
                                                        const std::vector<std::string>& held, ExportSender& out);
// The records of a table: current ones in batch insertions, or with
// `versions` every stored version and deletion.
[[nodiscard]] EngineResult<void> export_v2_table_data(KvTransaction& tx, const ExportConfig& cfg,
                                                      std::string_view ns, std::string_view db,
                                                      const sql::DefineTableStatement& tb, ExportSender& out);

// The text of one record: an edge (`edge`, as its table and graph keys say)
// goes to `relations`, a current plain record to `plain` (both giving "");
// a version gives its own statement.
[[nodiscard]] std::string export_v2_version_line(std::string_view tb, const sql::Id& id, const sql::Value& value,
                                                 bool edge,
                                                 std::vector<std::string>& relations,
                                                 std::vector<std::string>& plain, std::optional<bool> deleted,
                                                 std::optional<uint64_t> version);

}  // namespace qlr::engine::kvs
