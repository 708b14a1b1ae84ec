// Steps shared by the definition statements of this layer: the frame every
// DEFINE, REMOVE and ALTER follows (permission, names, transaction), the
// existence test, stored writes, stamps and cache invalidation.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/dbs/context.h"
#include "engine/dbs/options.h"
#include "engine/err/engine_error.h"
#include "engine/kvs/transaction.h"
#include "engine/kvs/transaction_catalog.h"
#include "engine/sql/value/node_ops.h"
#include "engine/sql/syntax/api_definition.h"
#include "engine/sql/syntax/resource.h"
#include "engine/sql/statements/stmt_define.h"

namespace qlr::engine::sql {
struct Path;
}  // namespace qlr::engine::sql

namespace qlr::engine::ddl::detail {

// The names and transaction a statement works with.
struct Frame {
  std::shared_ptr<kvs::KvTransaction> tx;
  std::string ns;
  std::string db;
};

enum class At : uint8_t { Root, Ns, Db };

// Edit permission on `kind` at the level, then the names the level needs
// (NsEmpty, DbEmpty) and the context's transaction.
[[nodiscard]] EngineResult<Frame> enter(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                        sql::ResourceKind::Tag kind, At at);
// The same at a user's or access method's own base.
[[nodiscard]] EngineResult<Frame> enter_base(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                             sql::ResourceKind::Tag kind, const sql::Base& base);

// View permission (INFO) on `kind` at `base`, then its names and the
// transaction.
[[nodiscard]] EngineResult<Frame> enter_view(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                             const sql::Base& base,
                                             sql::ResourceKind::Tag kind = sql::ResourceKind::Tag::Any);

// Whether an existence read found the definition. Only the kind's own
// not-found error means absent; any other failure (an I/O or decoding
// error) ends the statement, so that IF NOT EXISTS never rewrites a
// definition it could not read.
template <class T>
[[nodiscard]] EngineResult<bool> found(const EngineResult<T>& r, ErrorCode absent) {
  if (r) return true;
  if (r.error().is(absent)) return false;
  return fail(r.error());
}

// The canonical text of a node: identifiers, idioms, kinds.
template <class T>
[[nodiscard]] std::string text_of(const T& node) {
  std::string out;
  sql::SqlWriter w(out, false);
  node_fmt(node, w);
  return out;
}
// An identifier as written in messages: in backticks when needed.
[[nodiscard]] std::string ident_text(std::string_view name);

// Encodes `definition` in its stored form and writes it under `key`.
template <class T>
[[nodiscard]] EngineResult<void> store(kvs::KvTransaction& tx, kvs::KeyArg key, const T& definition) {
  auto bytes = QLR_TRY(kvs::catalog::encode(definition));
  return tx.set(std::move(key), std::move(bytes));
}

// The authority the session passes to what it defines: its level and the
// highest of its roles.
[[nodiscard]] sql::AuthLimit auth_limit_of(const dbs::Options& opt);

// Which list of a table changed; its stamp gets a fresh time-ordered UUID.
enum class Stamp : uint8_t { Fields, Events, Tables, Indexes };
// Reads the table, renews one stamp and writes it back.
[[nodiscard]] EngineResult<void> renew_stamp(kvs::KvTransaction& tx, std::string_view ns, std::string_view db,
                                             std::string_view tb, Stamp which);

// Drops the table's entry of the datastore-wide cache (when the context
// holds one), then empties the transaction's catalog cache.
void clear_table_caches(const dbs::FrozenContext& ctx, kvs::KvTransaction& tx, std::string_view ns,
                        std::string_view db, std::string_view tb);

// Takes the view `name` off each of its source tables: its entry filed
// under the source goes, and the source's list of views gets a fresh stamp
// so that no cache keeps feeding the view from there. A source that no
// longer exists fails with TbNotFound, unless `skip_missing`.
[[nodiscard]] EngineResult<void> unfile_view(const dbs::FrozenContext& ctx, kvs::KvTransaction& tx,
                                             std::string_view ns, std::string_view db, std::string_view name,
                                             const sql::View& view, bool skip_missing);

// Stores the `in` and `out` field definitions of a relation table and
// renews its fields stamp; nothing for other tables. Clears no cache.
[[nodiscard]] EngineResult<void> define_relation_fields(kvs::KvTransaction& tx, std::string_view ns,
                                                        std::string_view db, sql::DefineTableStatement& tb);

using sql::path_text;

[[nodiscard]] EngineError already_exists(ErrorCode code, std::string name);

}  // namespace qlr::engine::ddl::detail
