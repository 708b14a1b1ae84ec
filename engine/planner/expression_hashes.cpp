#include "engine/planner/expression_hashes.h"

#include <vector>

#include "engine/sql/syntax/expression.h"
#include "engine/sql/syntax/operator.h"
#include "engine/sql/syntax/subquery.h"
#include "engine/sql/value/node_ops.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::idx {

namespace {

// Marks a parenthesised operand, so that (a) and a hash apart as they
// compare apart.
constexpr uint64_t kParenthesised = 0x5EB0'0A7E'D0C0'FFEEull;

// The expression an operand holds, through any parentheses around it.
const sql::Expression* inner_expression(const sql::Value* v) {
  while (v->is(sql::ValueKind::Subquery) && v->as_subquery().kind == sql::Subquery::Kind::Value)
    v = &v->as_subquery().value;
  return v->is(sql::ValueKind::Expression) ? &v->as_expression() : nullptr;
}

}  // namespace

uint64_t ExpressionHashes::operand(const sql::Value& v) const {
  uint64_t wraps = 0;
  const sql::Value* at = &v;
  while (at->is(sql::ValueKind::Subquery) && at->as_subquery().kind == sql::Subquery::Kind::Value) {
    ++wraps;
    at = &at->as_subquery().value;
  }
  // Other values are leaves or hold no condition to walk: their own hash,
  // consistent with Value::eq, serves.
  const uint64_t core = at->is(sql::ValueKind::Expression) ? known_.at(&at->as_expression()) : at->hash();
  if (wraps == 0) return core;
  sql::NodeHasher h;
  h.add(kParenthesised);
  h.add(wraps);
  h.add(core);
  return h.finish();
}

uint64_t ExpressionHashes::of(const sql::Expression& root) {
  if (auto it = known_.find(&root); it != known_.end()) return it->second;
  // Post-order: an expression is hashed once both its operands are.
  std::vector<std::pair<const sql::Expression*, bool>> todo{{&root, false}};
  while (!todo.empty()) {
    auto& [e, ready] = todo.back();
    if (known_.contains(e)) {
      todo.pop_back();
      continue;
    }
    if (!ready) {
      ready = true;
      const sql::Expression* self = e;
      for (const sql::Value* o : {&self->l, self->is_binary() ? &self->r : nullptr}) {
        if (o == nullptr) continue;
        if (const sql::Expression* inner = inner_expression(o); inner && !known_.contains(inner))
          todo.emplace_back(inner, false);
      }
      continue;
    }
    sql::NodeHasher h;
    h.add(static_cast<uint64_t>(e->form));
    sql::node_hash(e->o, h);
    h.add(operand(e->l));
    if (e->is_binary()) h.add(operand(e->r));
    known_.emplace(e, h.finish());
    todo.pop_back();
  }
  return known_.at(&root);
}

}  // namespace qlr::engine::idx
