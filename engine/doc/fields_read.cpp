#include "engine/doc/fields_read.h"

#include <algorithm>

#include "engine/dbs/context.h"
#include "engine/doc/iterator.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/syntax/expression.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/function.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/order.h"
#include "engine/sql/syntax/subquery.h"
#include "engine/sql/visit/field_reads.h"

namespace qlr::engine::doc {

namespace {

// A whitelist walk: any node not known to read only the record's named
// fields makes the answer "everything".
class FieldsReadWalk {
 public:
  std::vector<std::string> names;
  bool knn_distance = false;  // vector::distance::knn() reads no field

  bool path(const sql::Idiom& i) {
    const std::string* root = sql::plain_path_root(i);
    if (root) add(*root);
    return root != nullptr;
  }

  bool value(const sql::Value& v) {
    if (sql::is_plain_scalar(v)) return true;
    switch (v.kind()) {
      case sql::ValueKind::Idiom: return path(v.as_idiom());
      case sql::ValueKind::Array:
        return std::all_of(v.as_array().begin(), v.as_array().end(), [&](const sql::Value& e) { return value(e); });
      case sql::ValueKind::Object:
        return std::all_of(v.as_object().begin(), v.as_object().end(),
                           [&](const auto& e) { return value(e.second); });
      case sql::ValueKind::Expression: {
        const sql::Expression& e = v.as_expression();
        using T = sql::Operator::Tag;
        if (e.o.tag == T::Matches || e.o.tag == T::Knn || e.o.tag == T::Ann) return false;
        return value(e.l) && (!e.is_binary() || value(e.r));
      }
      case sql::ValueKind::Subquery: {
        // Parentheses around a value read what the value reads.
        const sql::Subquery& q = v.as_subquery();
        return q.kind == sql::Subquery::Kind::Value && value(q.value);
      }
      case sql::ValueKind::Function: {
        const sql::Function& f = v.as_function();
        if (f.kind != sql::Function::Kind::Normal || !f.args.empty()) return false;
        return f.name == "count" || (knn_distance && f.name == "vector::distance::knn");
      }
      default: return false;
    }
  }

 private:
  void add(const std::string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
};

// An output name written into the output only: plain field steps.
bool plain_name(const sql::Idiom& i) {
  return !i.parts.empty() &&
         std::all_of(i.parts.begin(), i.parts.end(), [](const sql::Part& p) { return p.kind == sql::Part::Kind::Field; });
}

}  // namespace

namespace {

// A SELECT of a shape whose reads a walk can name, walked over its fields,
// its condition (unless `with_cond` is false) and its order: false where
// the walk or the shape cannot tell.
template <class Walk>
bool walk_select(const StatementRef& stm, Walk& w, bool with_cond) {
  if (!stm.is(StatementKind::Select) || stm.expr() == nullptr) return false;
  if (stm.split() != nullptr || stm.fetch() != nullptr) return false;
  if (const auto* omit = stm.omit(); omit != nullptr && !omit->empty()) return false;
  if (const sql::Groups* g = stm.group(); g != nullptr && !g->list.empty()) return false;
  for (const sql::Field& f : stm.expr()->fields) {
    if (f.kind != sql::Field::Kind::Single || !w.value(f.expr)) return false;
    if (f.alias && !plain_name(*f.alias)) return false;
  }
  if (const sql::Cond* c = stm.cond(); with_cond && c != nullptr && !w.value(c->value)) return false;
  if (const sql::Ordering* o = stm.order(); o != nullptr) {
    for (const sql::Order& e : o->list) {
      if (!w.path(e.value)) return false;
    }
  }
  return true;
}

std::optional<std::vector<std::string>> fields_read(const StatementRef& stm, bool knn) {
  FieldsReadWalk w;
  w.knn_distance = knn;
  if (!walk_select(stm, w, !knn)) return std::nullopt;
  return std::move(w.names);
}

}  // namespace

std::optional<std::vector<std::string>> select_fields_read(const StatementRef& stm) { return fields_read(stm, false); }

std::optional<std::vector<std::string>> knn_select_fields_read(const StatementRef& stm) {
  return fields_read(stm, true);
}

namespace {

// FieldsReadWalk's whitelist, and what ranking full-text hits adds to it.
class ScoredFieldsWalk {
 public:
  explicit ScoredFieldsWalk(const dbs::Context& ctx) : ctx_(ctx) {}
  FieldsReadWalk plain;
  bool scored = false;  // a MATCHES or search::score met
  bool bound = false;   // a parameter read as its bound value

  bool value(const sql::Value& v) {
    switch (v.kind()) {
      case sql::ValueKind::Array:
        return std::all_of(v.as_array().begin(), v.as_array().end(), [&](const sql::Value& e) { return value(e); });
      case sql::ValueKind::Object:
        return std::all_of(v.as_object().begin(), v.as_object().end(),
                           [&](const auto& e) { return value(e.second); });
      case sql::ValueKind::Expression: {
        const sql::Expression& e = v.as_expression();
        using T = sql::Operator::Tag;
        if (e.o.tag == T::Knn || e.o.tag == T::Ann) return false;
        if (e.o.tag == T::Matches) scored = true;
        return value(e.l) && (!e.is_binary() || value(e.r));
      }
      case sql::ValueKind::Subquery: {
        const sql::Subquery& q = v.as_subquery();
        return q.kind == sql::Subquery::Kind::Value && value(q.value);
      }
      case sql::ValueKind::Function: {
        const sql::Function& f = v.as_function();
        if (f.kind == sql::Function::Kind::Normal && f.name == "search::score" && f.args.size() == 1 &&
            sql::is_plain_scalar(f.args.front())) {
          scored = true;
          return true;
        }
        return plain.value(v);
      }
      case sql::ValueKind::Param: {
        // A bound value is computed where it is used; $this and $self are
        // the record, and an unbound name may be a stored parameter.
        const std::string& name = v.as_text();
        if (name == "this" || name == "self") return false;
        const auto held = ctx_.lookup_value(name);
        if (held == nullptr || !value(*held)) return false;
        bound = true;
        return true;
      }
      default: return plain.value(v);
    }
  }

  // ORDER terms are plain field paths, as for the plain walk.
  bool path(const sql::Idiom& i) { return plain.path(i); }

 private:
  const dbs::Context& ctx_;
};

}  // namespace

std::optional<std::vector<std::string>> scored_select_fields_read(const StatementRef& stm, const dbs::Context& ctx) {
  if (!ctx.shortcuts().on(dbs::Shortcut::Ranking)) return std::nullopt;
  ScoredFieldsWalk w(ctx);
  if (!walk_select(stm, w, true) || !w.scored) return std::nullopt;
  return std::move(w.plain.names);
}

std::optional<std::vector<std::string>> select_fields_read(const StatementRef& stm, const dbs::Context& ctx) {
  auto names = select_fields_read(stm);
  if (names || !ctx.shortcuts().on(dbs::Shortcut::RowPipeline)) return names;
  // A ranking statement is left to scored_select_fields_read.
  ScoredFieldsWalk w(ctx);
  if (!walk_select(stm, w, true) || w.scored || !w.bound) return std::nullopt;
  return std::move(w.plain.names);
}

}  // namespace qlr::engine::doc
