#include "engine/kvs/migration_export.h"

namespace qlr::engine::kvs {

FmtResult export_v3_write_definition(MigrationPass& pass, const sql::DefineFunctionStatement& def) {
  return pass.write_define_function(def);
}

}  // namespace qlr::engine::kvs
