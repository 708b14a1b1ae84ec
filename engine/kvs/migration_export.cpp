/*
 * Forwards each definition, value or record id to the MigrationPass writer for its type, so an
 * export gets the same rewriting as the migration itself. Users and analyzers take another path:
 * they are printed to a string by node_fmt and handed over with write_str. Nothing is kept between
 * calls; the output and the flags live in the pass that the caller supplies.
 */
#include "engine/kvs/migration_export.h"

#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/value/node_ops.h"

namespace qlr::engine::kvs {

namespace {

// The definition is printed into a local string first, so the pass receives the finished text in a
// single write.
template <class T>
FmtResult canonical_into(MigrationPass& pass, const T& def) {
  std::string text;
  sql::SqlWriter w(text, false);
  node_fmt(def, w);
  return pass.write_str(text);
}

}  // namespace

FmtResult export_v3_write_definition(MigrationPass& pass, const sql::DefineFunctionStatement& def) {
  return pass.write_define_function(def);
}
FmtResult export_v3_write_definition(MigrationPass& pass, const sql::DefineAccessStatement& def) {
  return pass.write_define_access(def);
}
FmtResult export_v3_write_definition(MigrationPass& pass, const sql::DefineParamStatement& def) {
  return pass.write_define_param(def);
}
FmtResult export_v3_write_definition(MigrationPass& pass, const sql::DefineTableStatement& def) {
  return pass.write_define_table(def);
}
FmtResult export_v3_write_definition(MigrationPass& pass, const sql::DefineFieldStatement& def) {
  return pass.write_define_field(def);
}
FmtResult export_v3_write_definition(MigrationPass& pass, const sql::DefineIndexStatement& def) {
  return pass.write_define_index(def);
}
FmtResult export_v3_write_definition(MigrationPass& pass, const sql::DefineEventStatement& def) {
  return pass.write_define_event(def);
}
FmtResult export_v3_write_definition(MigrationPass& pass, const sql::DefineApiStatement& def) {
  return pass.write_define_api(def);
}
FmtResult export_v3_write_definition(MigrationPass& pass, const sql::DefineConfigStatement& def) {
  return pass.write_define_config(def);
}
FmtResult export_v3_write_user(MigrationPass& pass, const sql::DefineUserStatement& def) {
  // Readable, as in the version-2 text: its roles as stored, not upper-cased
  // as the display shows them.
  std::string text;
  sql::SqlWriter w(text, false);
  // Has to come before node_fmt, which prints with the writer's settings as they are at that
  // moment. This step is why users do not go through canonical_into.
  w.set_readable();
  node_fmt(def, w);
  return pass.write_str(text);
}
FmtResult export_v3_write_analyzer(MigrationPass& pass, const sql::DefineAnalyzerStatement& def) {
  return canonical_into(pass, def);
}
// No FlagScope is opened here, so the value is written under whatever flags the pass holds when
// the export calls.
FmtResult export_v3_write_value(MigrationPass& pass, const sql::Value& v) { return pass.write_value(v); }
FmtResult export_v3_write_id(MigrationPass& pass, const sql::Id& id) { return pass.write_id(id); }

}  // namespace qlr::engine::kvs
