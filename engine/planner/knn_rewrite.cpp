// The KNN condition: a copy of the WHERE condition in which every
// nearest-neighbour comparison is true, so that a vector search can check
// its candidates against the rest of the condition before the search ends.
//
// A part whose answer the candidate check cannot reproduce (a sub-query, a
// block, a future, edges, a graph traversal) voids the whole copy: the
// search then runs unfiltered and the statement's own WHERE decides. A
// partial copy would drop candidates that the full condition keeps.
#include <optional>

#include "engine/planner/internal.h"
#include "engine/sql/syntax/cast.h"
#include "engine/sql/syntax/function.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/syntax_nodes.h"
#include "engine/sql/value/range.h"
#include "engine/sql/value/thing.h"

namespace qlr::engine::idx {

namespace {

using MaybeValue = std::optional<sql::Value>;

// A recursive walk over the condition tree: rewrite_value picks a case by kind, and the helpers
// rebuild one container each and call back into it for what is nested. An empty optional from any
// depth is passed straight up by each caller, so one voiding part ends the walk. The input is only
// read; results are built as new values.
class KnnConditionRewriter {
 public:
  explicit KnnConditionRewriter(const std::vector<ExprKey>& knn) : knn_(knn) {}

  // Only the matched comparison changes, and the tree around it keeps its shape: with one listed
  // comparison K, `a = 1 AND K` becomes `a = 1 AND true`. The AND is not folded away.
  MaybeValue rewrite_value(const sql::Value& v) const {
    using VK = sql::ValueKind;
    switch (v.kind()) {
      case VK::Array: {
        auto a = rewrite_array(v.as_array());
        if (!a) return std::nullopt;
        return sql::Value(std::move(*a));
      }
      case VK::Object: {
        auto o = rewrite_object(v.as_object());
        if (!o) return std::nullopt;
        return sql::Value(std::move(*o));
      }
      case VK::Thing: {
        // Only the id of a record can nest values, so the table name is carried over as it is.
        auto id = rewrite_id(v.as_thing().id);
        if (!id) return std::nullopt;
        return sql::Value(sql::Thing{v.as_thing().tb, std::move(*id)});
      }
      case VK::Idiom: {
        auto i = rewrite_idiom(v.as_idiom());
        if (!i) return std::nullopt;
        return sql::Value(std::move(*i));
      }
      case VK::Cast: {
        auto inner = rewrite_value(v.as_cast().value);
        if (!inner) return std::nullopt;
        return sql::Value(sql::Cast{v.as_cast().kind, std::move(*inner)});
      }
      case VK::Range: {
        // rewrite_bound writes into its argument, so it works on a copy. If the second bound fails
        // after the first was replaced, the half-changed copy is dropped.
        sql::Range r = v.as_range();
        if (!rewrite_bound(r.beg_kind, r.beg) || !rewrite_bound(r.end_kind, r.end)) return std::nullopt;
        return sql::Value(std::move(r));
      }
      case VK::Function: {
        // An anonymous call's callee is copied as it is: only arguments
        // can hold the comparisons.
        auto args = rewrite_array(v.as_function().args);
        if (!args) return std::nullopt;
        // The whole call is copied and then given its new arguments, which keeps every other field
        // of it. The copy is made only once the arguments have succeeded.
        sql::Function f = v.as_function();
        f.args = std::move(*args);
        return sql::Value(std::move(f));
      }
      case VK::Model: {
        auto args = rewrite_array(v.as_model().args);
        if (!args) return std::nullopt;
        sql::Model m = v.as_model();
        m.args = std::move(*args);
        return sql::Value(std::move(m));
      }
      case VK::Expression: {
        const sql::Expression& e = v.as_expression();
        // The match is tested before the operands are visited. A listed comparison is replaced
        // whole, so a sub-query inside one of its operands does not void the copy; the same
        // sub-query in an unlisted expression does.
        for (const auto& k : knn_)
          if (k.matches(e)) return sql::Value(true);
        return rewrite_expression(e);
      }
      case VK::Block:
      case VK::Edges:
      case VK::Future:
      case VK::Subquery:
      case VK::Query:
        return std::nullopt;
      // Other kinds are copied without a look inside. A kind that can nest expressions needs its
      // own case, or a comparison within it would stay in the copy.
      default:
        return v;
    }
  }

 private:
  // An empty array gives an empty array, which is a success: callers test whether the optional is
  // set, not whether the array has elements.
  std::optional<sql::Array> rewrite_array(const sql::Array& a) const {
    sql::Array out;
    out.reserve(a.size());
    for (const auto& x : a) {
      auto r = rewrite_value(x);
      if (!r) return std::nullopt;
      out.push_back(std::move(*r));
    }
    return out;
  }

  std::optional<sql::Object> rewrite_object(const sql::Object& o) const {
    sql::Object out;
    for (const auto& [key, x] : o) {
      auto r = rewrite_value(x);
      if (!r) return std::nullopt;
      out.insert(key, std::move(*r));
    }
    return out;
  }

  MaybeValue rewrite_expression(const sql::Expression& e) const {
    auto l = rewrite_value(e.l);
    if (!l) return std::nullopt;
    // A unary expression returns here, before `e.r` is read, since only its left operand counts.
    if (!e.is_binary()) return sql::Value(sql::Expression::unary(e.o, std::move(*l)));
    auto r = rewrite_value(e.r);
    if (!r) return std::nullopt;
    return sql::Value(sql::Expression::binary(std::move(*l), e.o, std::move(*r)));
  }

  // Replaces `bound` in place and returns false when it cannot be rewritten, leaving it unchanged.
  // An unbounded side succeeds without its value being looked at.
  bool rewrite_bound(sql::BoundKind kind, sql::Value& bound) const {
    if (kind == sql::BoundKind::Unbounded) return true;
    auto r = rewrite_value(bound);
    if (!r) return false;
    bound = std::move(*r);
    return true;
  }

  // Arrays, objects and ranges are the id forms searched for nested values; the rest are copied. A
  // range calls this method again for each bounded end, as its ends are ids themselves.
  std::optional<sql::Id> rewrite_id(const sql::Id& id) const {
    switch (id.kind()) {
      case sql::Id::Kind::Array: {
        auto a = rewrite_array(id.as_array());
        if (!a) return std::nullopt;
        return sql::Id(std::move(*a));
      }
      case sql::Id::Kind::Object: {
        auto o = rewrite_object(id.as_object());
        if (!o) return std::nullopt;
        return sql::Id(std::move(*o));
      }
      case sql::Id::Kind::Range: {
        sql::IdRange r = id.as_range();
        if (r.beg_kind != sql::BoundKind::Unbounded) {
          auto b = rewrite_id(r.beg);
          if (!b) return std::nullopt;
          r.beg = std::move(*b);
        }
        if (r.end_kind != sql::BoundKind::Unbounded) {
          auto b = rewrite_id(r.end);
          if (!b) return std::nullopt;
          r.end = std::move(*b);
        }
        return sql::Id(std::move(r));
      }
      default:
        return id;
    }
  }

  // The parts keep their order and number; a single part that fails voids the whole path.
  std::optional<sql::Idiom> rewrite_idiom(const sql::Idiom& i) const {
    sql::Idiom out;
    out.parts.reserve(i.parts.size());
    for (const auto& p : i.parts) {
      auto r = rewrite_part(p);
      if (!r) return std::nullopt;
      out.parts.push_back(std::move(*r));
    }
    return out;
  }

  std::optional<sql::Part> rewrite_part(const sql::Part& p) const {
    using PK = sql::Part::Kind;
    switch (p.kind) {
      case PK::Graph:
        return std::nullopt;
      // These four kinds keep their nested expressions in `values`, so one rewrite serves them
      // all, and the copied part retains its kind and other fields.
      case PK::Where:
      case PK::Value:
      case PK::Start:
      case PK::Method: {
        auto values = rewrite_array(p.values);
        if (!values) return std::nullopt;
        sql::Part out = p;
        out.values = std::move(*values);
        return out;
      }
      case PK::Destructure: {
        auto d = rewrite_destructure(p.destructure);
        if (!d) return std::nullopt;
        sql::Part out = p;
        out.destructure = std::move(*d);
        return out;
      }
      case PK::Recurse: {
        // Without an inner path there is nothing to rewrite, and front() below needs an element.
        if (p.recurse_path.empty()) return p;
        auto inner = rewrite_idiom(p.recurse_path.front());
        if (!inner) return std::nullopt;
        sql::Part out = p;
        out.recurse_path.front() = std::move(*inner);
        return out;
      }
      default:
        return p;
    }
  }

  std::optional<std::vector<sql::DestructurePart>> rewrite_destructure(
      const std::vector<sql::DestructurePart>& parts) const {
    using DK = sql::DestructurePart::Kind;
    std::vector<sql::DestructurePart> out;
    out.reserve(parts.size());
    for (const auto& d : parts) {
      // Each entry starts as a full copy, and only an aliased path or nested entries are replaced.
      // Entries of other kinds pass through unchanged, and nesting of any depth is handled by
      // recursion.
      sql::DestructurePart copy = d;
      if (d.kind == DK::Aliased) {
        auto path = rewrite_idiom(d.path);
        if (!path) return std::nullopt;
        copy.path = std::move(*path);
      } else if (d.kind == DK::Destructure) {
        auto entries = rewrite_destructure(d.entries);
        if (!entries) return std::nullopt;
        copy.entries = std::move(*entries);
      }
      out.push_back(std::move(copy));
    }
    return out;
  }

  // Held by reference: the list must outlive the rewriter.
  const std::vector<ExprKey>& knn_;
};

}  // namespace

// The rewriter lives only for this call, so its reference to `knn` cannot dangle. A condition that
// is itself a listed comparison comes back as plain `true`, which differs from the empty result of
// a voided copy.
std::optional<sql::Value> rewrite_knn(const sql::Value& v, const std::vector<ExprKey>& knn) {
  return KnnConditionRewriter(knn).rewrite_value(v);
}

}  // namespace qlr::engine::idx
