// The version-3 export writer: the database re-printed in the 3.0 syntax
// through the migration pass, sent in chunks of exactly kExportChunk bytes
// (the last one shorter). A closed channel is not an error here: the run
// stops at the next table or page and ends with success.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/kvs/export_config.h"

namespace qlr::engine::sql {
class Value;
struct DefineTableStatement;
}  // namespace qlr::engine::sql

namespace qlr::engine::kvs {

class KvTransaction;
struct MigrationIssue;

inline constexpr size_t kExportChunk = 16384;

class ExportBuffer {
 public:
  explicit ExportBuffer(ExportSender out);

  // Appends `text`, sending every chunk that fills up. The split falls by
  // byte count, possibly inside a UTF-8 character. A failed send drops the
  // chunk and the rest of the text, silently.
  void flush_if_full(std::string_view text);
  // Sends what is left as the last chunk, ignoring a failure.
  void finish() &&;
  [[nodiscard]] bool is_closed() const { return out_.is_closed(); }
  [[nodiscard]] size_t buffered() const { return buffer_.size(); }

 private:
  ExportBytes buffer_;
  ExportSender out_;
};

// What one run shares between its definitions and its records.
struct ExportV3Run {
  ExportBuffer& buffer;
  std::string& scratch;
  std::vector<MigrationIssue>& issues;
  const std::vector<sql::Value>& origin;
  const RecordFutures& futures;
};

// `held`: the indexes each table writes after its records (none when empty).
// `futures` computes the futures a record holds; a record that holds one
// fails the export when it is empty, as its text would read another value.
[[nodiscard]] EngineResult<void> export_v3(KvTransaction& tx, const ExportConfig& cfg, std::string_view ns,
                                           std::string_view db, ExportSender& out,
                                           std::vector<MigrationIssue>& issues, const HeldIndexes& held = {},
                                           const RecordFutures& futures = {});
[[nodiscard]] EngineResult<void> export_v3_table_data(KvTransaction& tx, bool versions, std::string_view ns,
                                                      std::string_view db, ExportV3Run& run,
                                                      const sql::DefineTableStatement& tb);

}  // namespace qlr::engine::kvs
