// The steps through which the version-3 export writes definitions with the
// migration pass.
#pragma once

#include "engine/kvs/migration_pass.h"

namespace qlr::engine::kvs {

// A function definition in the 3.0 syntax.
[[nodiscard]] FmtResult export_v3_write_definition(MigrationPass& pass, const sql::DefineFunctionStatement& def);

}  // namespace qlr::engine::kvs
