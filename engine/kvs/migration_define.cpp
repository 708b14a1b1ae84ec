// The DEFINE dispatch: the kinds whose syntax changes go to their writers,
// the others keep their canonical text.
#include "engine/kvs/migration_pass.h"
#include "engine/kvs/migration_text.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_define.h"

namespace qlr::engine::kvs {

// The kind selects the concrete type that s.get<>() is asked for, and the result is dereferenced
// without a null check, so each case must name the statement type that belongs to its kind. Every
// branch returns its writer's FmtResult, so a failed write reaches the caller unchanged.
FmtResult MigrationPass::write_define(const sql::DefineStatement& s) {
  using K = sql::DefineKind;
  using migration_text::canonical;
  switch (s.kind()) {
    case K::Namespace: return write_str(canonical(*s.get<sql::DefineNamespaceStatement>()));
    case K::Database: return write_str(canonical(*s.get<sql::DefineDatabaseStatement>()));
    case K::Function: return write_define_function(*s.get<sql::DefineFunctionStatement>());
    case K::Analyzer: return write_str(canonical(*s.get<sql::DefineAnalyzerStatement>()));
    case K::Param: return write_define_param(*s.get<sql::DefineParamStatement>());
    case K::Table: return write_define_table(*s.get<sql::DefineTableStatement>());
    case K::Event: return write_define_event(*s.get<sql::DefineEventStatement>());
    case K::Field: return write_define_field(*s.get<sql::DefineFieldStatement>());
    case K::Index: return write_define_index(*s.get<sql::DefineIndexStatement>());
    // A user's text carries a hash, so it goes through write_with_secret together with the hash in
    // quoted form, not through plain write_str.
    case K::User: {
      const auto& user = *s.get<sql::DefineUserStatement>();
      return write_with_secret(canonical(user), sql::quote_str(user.hash));
    }
    case K::Model: return write_str(canonical(*s.get<sql::DefineModelStatement>()));
    case K::Access: return write_define_access(*s.get<sql::DefineAccessStatement>());
    case K::Config: return write_define_config(*s.get<sql::DefineConfigStatement>());
    case K::Api: return write_define_api(*s.get<sql::DefineApiStatement>());
  }
  // Reached only by a kind value that has no case above; nothing is written then.
  return {};
}

}  // namespace qlr::engine::kvs
