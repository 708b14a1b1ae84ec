// The steps through which the version-3 export writes definitions, record
// values and record ids with the migration pass: one overload per kind.
#pragma once

#include "engine/kvs/migration_pass.h"

namespace qlr::engine::sql {
struct DefineUserStatement;
struct DefineAnalyzerStatement;
}  // namespace qlr::engine::sql

namespace qlr::engine::kvs {

// Definitions in the 3.0 syntax.
[[nodiscard]] FmtResult export_v3_write_definition(MigrationPass& pass, const sql::DefineFunctionStatement& def);
[[nodiscard]] FmtResult export_v3_write_definition(MigrationPass& pass, const sql::DefineAccessStatement& def);
[[nodiscard]] FmtResult export_v3_write_definition(MigrationPass& pass, const sql::DefineParamStatement& def);
[[nodiscard]] FmtResult export_v3_write_definition(MigrationPass& pass, const sql::DefineTableStatement& def);
[[nodiscard]] FmtResult export_v3_write_definition(MigrationPass& pass, const sql::DefineFieldStatement& def);
[[nodiscard]] FmtResult export_v3_write_definition(MigrationPass& pass, const sql::DefineIndexStatement& def);
[[nodiscard]] FmtResult export_v3_write_definition(MigrationPass& pass, const sql::DefineEventStatement& def);
[[nodiscard]] FmtResult export_v3_write_definition(MigrationPass& pass, const sql::DefineApiStatement& def);
[[nodiscard]] FmtResult export_v3_write_definition(MigrationPass& pass, const sql::DefineConfigStatement& def);
// Users and analyzers keep their canonical text: 3.0 reads it unchanged.
[[nodiscard]] FmtResult export_v3_write_user(MigrationPass& pass, const sql::DefineUserStatement& def);
[[nodiscard]] FmtResult export_v3_write_analyzer(MigrationPass& pass, const sql::DefineAnalyzerStatement& def);
[[nodiscard]] FmtResult export_v3_write_value(MigrationPass& pass, const sql::Value& v);
[[nodiscard]] FmtResult export_v3_write_id(MigrationPass& pass, const sql::Id& id);

}  // namespace qlr::engine::kvs
