// Helpers shared by the iterator and the document steps; not for use
// outside engine/doc.
#pragma once

#include <memory>
#include <span>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "engine/doc/document.h"
#include "engine/err/engine_error.h"
#include "engine/kvs/types.h"

namespace qlr::engine::sql {
struct DefineTableStatement;
struct Idiom;
struct Part;
struct Field;
struct Fields;
}  // namespace qlr::engine::sql

namespace qlr::engine::kvs {
class KvTransaction;
class KvTransactor;
}

namespace qlr::engine::doc {

// Unreachable naming the place of the check: "file:line: message".
[[nodiscard]] EngineError unreachable(std::string_view message,
                                      std::source_location loc = std::source_location::current());

[[nodiscard]] EngineResult<std::shared_ptr<kvs::KvTransaction>> transaction(const dbs::FrozenContext& ctx);

// Whether a write to the table leaves nothing behind: a DROP table keeps no
// record, edge or index entry, except those an import brings back, which
// the source kept from before the table became DROP.
[[nodiscard]] bool drops_writes(const sql::DefineTableStatement& tb, const dbs::Options& opt);

// The fixed one-part paths.
[[nodiscard]] const sql::Idiom& path_id();
[[nodiscard]] const sql::Idiom& path_in();
[[nodiscard]] const sql::Idiom& path_out();
[[nodiscard]] const sql::Idiom& path_edge();  // "__"

[[nodiscard]] sql::Value thing_value(const sql::Thing& t);
[[nodiscard]] std::string thing_text(const sql::Thing& t);

// SELECT count() fields only.
[[nodiscard]] bool is_count_all(const sql::Fields& f);

// The projection of a field list against a document; `group` keeps
// aggregate calls for the grouping collector.
[[nodiscard]] EngineResult<sql::Value> compute_fields(const sql::Fields& f, eval::Stk& stk,
                                                      const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                      const eval::CursorDoc* doc, bool group);

// The idiom a field is output under: its alias, else its expression's.
[[nodiscard]] sql::Idiom field_idiom(const sql::Field& f);

// Step entry points, one per document step.
struct Steps {
  static EngineResult<void> table_permission_precheck(Document& d, const dbs::FrozenContext& ctx,
                                                      const dbs::Options& opt, const StatementRef& stm);
  static EngineResult<void> check_record_permission(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                                    const dbs::Options& opt, const StatementRef& stm);
  static EngineResult<void> check_table_kind(Document& d, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                             const StatementRef& stm);
  static EngineResult<void> validate_id_in_out(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                               const dbs::Options& opt, const StatementRef& stm);
  static EngineResult<void> check_where(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                        const dbs::Options& opt, const StatementRef& stm);
  static EngineResult<void> apply_data_clause(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                              const dbs::Options& opt, const StatementRef& stm);
  static EngineResult<void> insert_row_data(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                            const dbs::Options& opt, const StatementRef& stm);
  static EngineResult<void> set_default_id_fields(Document& d, const dbs::FrozenContext& ctx,
                                                  const dbs::Options& opt, const StatementRef& stm);
  static EngineResult<void> apply_field_definitions(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                                    const dbs::Options& opt, const StatementRef& stm);
  static EngineResult<void> drop_undefined_fields(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                                  const dbs::Options& opt, const StatementRef& stm);
  static EngineResult<void> write_edges(Document& d, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                        const StatementRef& stm);
  static EngineResult<void> write_record(Document& d, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                         const StatementRef& stm);
  static EngineResult<void> update_indexes(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                           const dbs::Options& opt, const StatementRef& stm);
  static EngineResult<void> update_views(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                         const dbs::Options& opt, const StatementRef& stm);
  static EngineResult<void> notify_live_queries(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                                const dbs::Options& opt, const StatementRef& stm);
  static EngineResult<void> run_events(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                       const dbs::Options& opt, const StatementRef& stm);
  static EngineResult<void> record_change(Document& d, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                          const StatementRef& stm);
  static EngineResult<void> purge_record(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                         const dbs::Options& opt, const StatementRef& stm);
  static EngineResult<void> remove_outgoing_references(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                                       const dbs::Options& opt, const StatementRef& stm);
  static EngineResult<sql::Value> pluck(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                        const dbs::Options& opt, const StatementRef& stm);
};

// A data statement the engine runs on its own behalf (edge and reference
// clean-up, views): its targets prepared and iterated in this context.
EngineResult<sql::Value> run_data_statement(const StatementRef& stm, const std::vector<sql::Value>& targets,
                                            eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt);

// Value::del: removes what lies at the path, evaluating its computed
// parts (WHERE steps, computed keys) on the way.
EngineResult<void> value_del(sql::Value& v, eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                             std::span<const sql::Part> path);

// Every concrete path of `v` that a field name with `*` or `[*]` parts
// matches.
[[nodiscard]] std::vector<std::vector<sql::Part>> value_each(const sql::Value& v, const sql::Idiom& name);

// `path` is `outer` or lies under it.
[[nodiscard]] bool path_within(const std::vector<sql::Part>& path, const std::vector<sql::Part>& outer);

// Cut order of concrete paths: later elements of an array before earlier
// ones, and what lies under a path before the path itself. A strict order,
// also fit for ordered sets.
[[nodiscard]] bool path_after(const std::vector<sql::Part>& a, const std::vector<sql::Part>& b);

// The action of a change: DELETE for DELETE, else CREATE for a new record.
[[nodiscard]] Action action_of(const Document& d, const StatementRef& stm);

}  // namespace qlr::engine::doc
