// The statement inside a parenthesised subquery; the caller writes the
// parentheses.
#include "engine/kvs/migration_pass.h"
#include "engine/kvs/migration_text.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/syntax/subquery.h"

namespace qlr::engine::kvs {

// Writes the value directly or picks a writer by q.kind. The kind must match the type of statement
// held, because the result of each get is dereferenced at once. A failure in the chosen writer is
// returned as it is.
FmtResult MigrationPass::write_subquery(const sql::Subquery& q) {
  using K = sql::Subquery::Kind;
  if (q.kind == K::Value) return write_value(q.value);
  // Value subqueries have already returned, so only the statement kinds need this pointer; without
  // one, nothing is written and the call succeeds.
  if (!q.statement) return {};
  const sql::Statement& s = *q.statement;
  switch (q.kind) {
    case K::Ifelse: return write_ifelse(*s.get<sql::IfelseStatement>());
    // A RETURN statement: the statement writer, not the RETURN clause of
    // data statements, which holds a projection.
    case K::Output: return write_return(*s.get<sql::OutputStatement>());
    case K::Select: return write_select(*s.get<sql::SelectStatement>());
    case K::Create: return write_create(*s.get<sql::CreateStatement>());
    case K::Update: return write_update(*s.get<sql::UpdateStatement>());
    case K::Delete: return write_delete(*s.get<sql::DeleteStatement>());
    case K::Relate: return write_relate(*s.get<sql::RelateStatement>());
    case K::Insert: return write_insert(*s.get<sql::InsertStatement>());
    case K::Define: return write_define(*s.get<sql::DefineStatement>());
    case K::Remove:
    // These go out as canonical text built in a separate string, so none of the pass's own writers
    // run on their parts and no issue is raised for them.
    case K::Rebuild: return write_str(migration_text::canonical(s));
    case K::Upsert: return write_upsert(*s.get<sql::UpsertStatement>());
    case K::Alter: return write_alter_table(s.get<sql::AlterStatement>()->table);
    case K::Value: break;
  }
  return {};
}

}  // namespace qlr::engine::kvs
