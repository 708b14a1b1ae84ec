// The per-variant evaluations behind eval::compute, and the calls into the
// seams. Internal to the evaluator and the layers that evaluate parts of
// syntax on their own (statements, the document pipeline).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/eval/eval.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {
struct Part;
struct Idiom;
struct Thing;
struct Block;
struct Range;
struct Edges;
struct Function;
struct Subquery;
struct Expression;
struct Refs;
struct Operator;
struct GraphSubject;
struct Future;
struct Model;
struct Closure;
class Id;
}  // namespace qlr::engine::sql

namespace qlr::engine::eval {

// The four things every evaluation step receives.
#define QLR_EVAL_ARGS Stk &stk, const dbs::FrozenContext &ctx, const dbs::Options &opt, const CursorDoc *doc

// The evaluation without turning an escaped RETURN into its value; blocks
// and statements use it where RETURN must keep travelling.
[[nodiscard]] EngineResult<sql::Value> evaluate_variant(const sql::Value& v, QLR_EVAL_ARGS);

[[nodiscard]] EngineResult<sql::Array> compute_array(const sql::Array& a, QLR_EVAL_ARGS);
[[nodiscard]] EngineResult<sql::Object> compute_object(const sql::Object& o, QLR_EVAL_ARGS);
[[nodiscard]] EngineResult<sql::Thing> compute_thing(const sql::Thing& t, QLR_EVAL_ARGS);
[[nodiscard]] EngineResult<sql::Id> compute_id(const sql::Id& id, QLR_EVAL_ARGS);
// A graph subject with its record-id range bounds evaluated.
[[nodiscard]] EngineResult<sql::GraphSubject> compute_subject(const sql::GraphSubject& s, QLR_EVAL_ARGS);
[[nodiscard]] EngineResult<sql::Value> compute_param(std::string_view name, QLR_EVAL_ARGS);
[[nodiscard]] EngineResult<sql::Value> compute_idiom(const sql::Idiom& i, QLR_EVAL_ARGS);
[[nodiscard]] EngineResult<sql::Value> compute_block(const sql::Block& b, QLR_EVAL_ARGS);
[[nodiscard]] EngineResult<sql::Value> compute_range(const sql::Range& r, QLR_EVAL_ARGS);
[[nodiscard]] EngineResult<sql::Value> compute_edges(const sql::Edges& e, QLR_EVAL_ARGS);
[[nodiscard]] EngineResult<sql::Value> compute_future(const sql::Future& f, QLR_EVAL_ARGS);
[[nodiscard]] EngineResult<sql::Value> compute_function(const sql::Function& f, QLR_EVAL_ARGS);
[[nodiscard]] EngineResult<sql::Value> compute_subquery(const sql::Subquery& s, QLR_EVAL_ARGS);
[[nodiscard]] EngineResult<sql::Value> compute_expression(const sql::Expression& e, QLR_EVAL_ARGS);
[[nodiscard]] EngineResult<sql::Value> compute_refs(const sql::Refs& r, QLR_EVAL_ARGS);
// The records referencing `t`, optionally only from table `ft` through
// field `ff` (a field needs a table).
[[nodiscard]] EngineResult<sql::Array> thing_refs(const sql::Thing& t, const dbs::FrozenContext& ctx,
                                                 const dbs::Options& opt, const std::optional<std::string>& ft,
                                                 const std::optional<sql::Idiom>& ff);
// A closure called with ready argument values.
[[nodiscard]] EngineResult<sql::Value> call_closure(const sql::Closure& c, std::vector<sql::Value> args,
                                                  QLR_EVAL_ARGS);
// An array flattened one level; any other value unchanged.
[[nodiscard]] sql::Value flatten(sql::Value v);
// A comparing operator (=, <, CONTAINS, INSIDE, ~ and their kin) applied to
// two operands where they lie; nullopt for any other operator.
[[nodiscard]] std::optional<bool> compare_operate(const sql::Operator& o, const sql::Value& l, const sql::Value& r);
// A binary operator applied to two computed operands (no short-circuit).
[[nodiscard]] EngineResult<sql::Value> binary_operate(const sql::Operator& o, sql::Value l, sql::Value r,
                                                     const dbs::FrozenContext& ctx, const CursorDoc* doc);

// The seams: statements, built-ins and methods of the layers above.
[[nodiscard]] bool has_statement_compute();
[[nodiscard]] EngineResult<sql::Value> call_statement(const sql::Statement& stm, QLR_EVAL_ARGS);
[[nodiscard]] EngineResult<sql::Value> call_builtin(std::string_view name, std::vector<sql::Value> args,
                                                    QLR_EVAL_ARGS);
[[nodiscard]] EngineResult<sql::Value> call_method(std::string_view name, sql::Value receiver,
                                                   std::vector<sql::Value> args, QLR_EVAL_ARGS);

}  // namespace qlr::engine::eval
