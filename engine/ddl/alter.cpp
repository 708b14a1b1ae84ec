// ALTER TABLE: changes the stored table definition in place.
#include <string>

#include "engine/ddl/ddl.h"
#include "engine/ddl/ddl_support.h"
#include "engine/key/db_keys.h"
#include "engine/kvs/transactor.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_define_table.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::ddl {

using namespace detail;
using sql::Value;

namespace {

// Reads the stored definition, lays over a copy only the clauses the statement carries, and writes
// the whole copy back under the same key; a clause left out keeps its stored value.
EngineResult<Value> alter_table(const sql::AlterTableStatement& s, const dbs::FrozenContext& ctx,
                                const dbs::Options& opt) {
  Frame f = QLR_TRY(enter(ctx, opt, sql::ResourceKind::Tag::Table, At::Db));
  auto current = f.tx->get_tb(f.ns, f.db, s.name);
  if (!current) {
    // IF EXISTS turns only TbNotFound into NONE; another read failure still ends the statement.
    if (s.if_exists && current.error().is(ErrorCode::TbNotFound)) return Value();
    return fail(std::move(current.error()));
  }
  sql::DefineTableStatement copy = **current;
  if (s.drop) copy.drop = *s.drop;
  if (s.full) copy.full = *s.full;
  if (s.permissions) copy.permissions = *s.permissions;
  // Two nested optionals: an empty outer one means the statement says nothing of the changefeed,
  // an empty inner one removes it, and both set replaces it.
  if (s.changefeed) {
    if (*s.changefeed) copy.changefeed = **s.changefeed;
    else copy.changefeed.reset();
  }
  if (s.comment) copy.comment = *s.comment;
  if (s.kind) {
    copy.kind = *s.kind;
    // Must come before the write below: for a relation it puts a new cache_fields_ts into copy,
    // and that stamp is persisted only when copy is stored.
    QLR_TRY_VOID(define_relation_fields(*f.tx, f.ns, f.db, copy));
  }
  QLR_TRY_VOID(store(*f.tx, key::TableKey(f.ns, f.db, s.name), copy));
  // A statement that drops the changefeed leaves copy.changefeed empty, so it records nothing.
  if (s.changefeed && copy.changefeed) {
    auto tr = f.tx->lock();
    tr->record_table_definition(f.ns, f.db, s.name, copy);
  }
  // The datastore-wide entry goes too: otherwise later transactions keep
  // serving the definition as it was before the change.
  clear_table_caches(ctx, *f.tx, f.ns, f.db, s.name);
  return Value();
}

}  // namespace

EngineResult<Value> compute_alter(const sql::AlterStatement& stm, eval::Stk&, const dbs::FrozenContext& ctx,
                                  const dbs::Options& opt, const eval::CursorDoc*) {
  return alter_table(stm.table, ctx, opt);
}

}  // namespace qlr::engine::ddl
