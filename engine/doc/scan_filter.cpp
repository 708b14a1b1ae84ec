/*
 * Turns a WHERE condition into a flat vector of nodes and answers it for a record as Fails, Passes
 * or Unknown. compile() runs add(), which refuses the whole condition at the first part it cannot
 * answer, then lets chain() flatten an AND of field-to-literal comparisons into clauses. test()
 * takes the clauses when there are some and otherwise walks the nodes with eval(); test_stored()
 * works from the clauses alone, on stored bytes. Nodes and clauses point into the condition, so it
 * has to outlive the filter.
 */
#include "engine/doc/scan_filter.h"

#include <algorithm>

#include "engine/cnf/settings.h"
#include "engine/eval/compute.h"
#include "engine/sql/stored/stored_field_bytes.h"
#include "engine/sql/syntax/expression.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/operator.h"
#include "engine/sql/syntax/subquery.h"
#include "engine/sql/visit/field_reads.h"

namespace qlr::engine::doc {

namespace {

using Tag = sql::Operator::Tag;

// eval() hands out pointers, so its constant answers need objects that outlive the call. kNone
// stands for an absent field and is not the same as a null pointer, which means unknown.
const sql::Value kNone;
const sql::Value kTrue(true);
const sql::Value kFalse(false);

// The depth a literal's evaluation takes (an array dives once, then its
// elements), or nullopt for a literal that evaluates into something else.
std::optional<uint32_t> literal_depth(const sql::Value& v) {
  if (sql::is_plain_scalar(v)) return 1;
  if (!v.is_array()) return std::nullopt;
  // Starts at zero so that an empty array costs 1. For [1, [2, 3]] the inner array gives 2 and the
  // outer one 3.
  uint32_t deepest = 0;
  for (const sql::Value& e : v.as_array()) {
    auto d = literal_depth(e);
    if (!d) return std::nullopt;
    deepest = std::max(deepest, *d);
  }
  return 1 + deepest;
}

bool same_text(std::string_view a, std::string_view b) {
  // The lengths are compared first because same_bytes gets a single length for both texts.
  return a.size() == b.size() && sql::same_bytes(a.data(), b.data(), a.size());
}

// Object::get for the few fields a scan reads: a short walk beats the
// binary search of texts. Quick compares the names by same_text.
template <bool Quick = false>
const sql::Value* field_of(const sql::Object& o, const std::string& name) {
  const auto& entries = o.entries();
  if (entries.size() > 8) return o.get(name);
  for (const auto& [k, v] : entries) {
    if (Quick ? same_text(k, name) : k.size() == name.size() && k == name) return &v;
  }
  return nullptr;
}

// add() refuses a condition with a binary operator that is neither listed here nor one of the
// logical ones it handles itself.
bool is_compare(Tag t) {
  switch (t) {
    case Tag::Equal:
    case Tag::Exact:
    case Tag::NotEqual:
    case Tag::AllEqual:
    case Tag::AnyEqual:
    case Tag::Like:
    case Tag::NotLike:
    case Tag::AllLike:
    case Tag::AnyLike:
    case Tag::LessThan:
    case Tag::LessThanOrEqual:
    case Tag::MoreThan:
    case Tag::MoreThanOrEqual:
    case Tag::Contain:
    case Tag::NotContain:
    case Tag::ContainAll:
    case Tag::ContainAny:
    case Tag::ContainNone:
    case Tag::Inside:
    case Tag::NotInside:
    case Tag::AllInside:
    case Tag::AnyInside:
    case Tag::NoneInside: return true;
    default: return false;
  }
}

// The comparisons of two integers or two texts that a scan tests most,
// answered as compare_operate answers them (integer order; texts equal
// byte for byte); nullopt for every other operator or kind.
std::optional<bool> plain_compare(Tag t, const sql::Value& l, const sql::Value& r) {
  // Both sides must be integers. An integer against any other kind of number gets no answer here
  // and goes on to compare_operate.
  if (l.is_number() && r.is_number() && l.as_number().is_int() && r.as_number().is_int()) {
    const int64_t a = l.as_number().as_i64();
    const int64_t b = r.as_number().as_i64();
    switch (t) {
      case Tag::Equal: return a == b;
      case Tag::NotEqual: return a != b;
      case Tag::LessThan: return a < b;
      case Tag::LessThanOrEqual: return a <= b;
      case Tag::MoreThan: return a > b;
      case Tag::MoreThanOrEqual: return a >= b;
      default: return std::nullopt;
    }
  }
  if (l.is_strand() && r.is_strand()) {
    switch (t) {
      case Tag::Equal: return l.as_text() == r.as_text();
      case Tag::NotEqual: return l.as_text() != r.as_text();
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

// A comparison's answer: the plain one where it applies, else
// compare_operate's; nullopt when neither answers.
std::optional<bool> compare_values(const sql::Operator& op, const sql::Value& l, const sql::Value& r) {
  if (auto p = plain_compare(op.tag, l, r)) return p;
  return eval::compare_operate(op, l, r);
}

// The comparisons plain_compare answers on integers, the field on the left.
enum IntOp : uint8_t { kEq, kNe, kLt, kLe, kGt, kGe };

// With the literal on the left the order operators are mirrored, so that the field can be read as
// the left side: 5 < age becomes kGt with bound 5. Equal and NotEqual stay as they are.
std::optional<IntOp> int_op(Tag t, bool field_left) {
  switch (t) {
    case Tag::Equal: return kEq;
    case Tag::NotEqual: return kNe;
    case Tag::LessThan: return field_left ? kLt : kGt;
    case Tag::LessThanOrEqual: return field_left ? kLe : kGe;
    case Tag::MoreThan: return field_left ? kGt : kLt;
    case Tag::MoreThanOrEqual: return field_left ? kGe : kLe;
    default: return std::nullopt;
  }
}

}  // namespace

bool ScanFilter::IntClause::holds(int64_t value) const {
  switch (op) {
    case kEq: return value == bound;
    case kNe: return value != bound;
    case kLt: return value < bound;
    case kLe: return value <= bound;
    case kGt: return value > bound;
    default: return value >= bound;
  }
}

// The left side is walked first, so the clauses keep their written order, on which the verdict
// depends. After false, `out` may already hold some clauses and must be dropped, as compile()
// does.
bool ScanFilter::chain(uint32_t i, std::vector<Clause>& out) const {
  const Node& n = nodes_[i];
  if (n.kind == Node::Kind::And) return chain(n.l, out) && chain(n.r, out);
  if (n.kind != Node::Kind::Compare) return false;
  const Node& l = nodes_[n.l];
  const Node& r = nodes_[n.r];
  // With two paths `lit` is a path, with two literals `path` is a literal; the kind checks below
  // turn both away.
  const bool field_left = l.kind == Node::Kind::Path;
  const Node& path = field_left ? l : r;
  const Node& lit = field_left ? r : l;
  if (path.kind != Node::Kind::Path || lit.kind != Node::Kind::Literal || path.path->size() != 1) return false;
  Clause c{&path.path->front().name, lit.literal, n.op, field_left};
  // The kinds plain_compare answers alike in both orders.
  const sql::Value& v = *lit.literal;
  const auto op = int_op(n.op->tag, field_left);
  if (op && v.is_number() && v.as_number().is_int()) {
    c.typed = Clause::Typed::Int;
    // The field index 0 is only a placeholder: compile() puts the real place into the copies in
    // ints_ and into the clause's `at`.
    c.ints = IntClause{0, *op, v.as_number().as_i64()};
  } else if (v.is_strand() && (n.op->tag == Tag::Equal || n.op->tag == Tag::NotEqual)) {
    c.typed = Clause::Typed::Text;
    c.equal = n.op->tag == Tag::Equal;
  }
  out.push_back(c);
  return true;
}

std::optional<ScanFilter> ScanFilter::compile(const sql::Value& cond, uint32_t depth, bool clause_chains) {
  ScanFilter f;
  // The second number is the depth needed. For age > 18 the path needs 2 and the literal 1, so the
  // comparison needs 3, and a filter is made only from a depth of 5 upwards.
  auto root = f.add(cond);
  // The margin keeps the filter clear of the depth where the evaluator
  // would fail instead of answering.
  if (!root || root->second + 1 >= depth) return std::nullopt;
  f.root_ = root->first;
  if (std::vector<Clause> clauses; clause_chains && f.chain(f.root_, clauses)) {
    // Integer literals alone make the chain plain rows test on stored bytes.
    std::vector<IntClause> ints;
    for (const Clause& c : clauses) {
      // One clause that is not an integer one leaves `ints` shorter than `clauses`, and ints_ then
      // stays empty.
      if (c.typed != Clause::Typed::Int) break;
      // The search finds the name because add() put it in fields_ when it built the path node.
      const auto at = std::find(f.fields_.begin(), f.fields_.end(), *c.name);
      ints.push_back(IntClause{static_cast<uint32_t>(at - f.fields_.begin()), c.ints.op, c.ints.bound});
    }
    if (ints.size() == clauses.size()) f.ints_ = std::move(ints);
    for (Clause& c : clauses) {
      c.at = static_cast<uint32_t>(std::find(f.fields_.begin(), f.fields_.end(), *c.name) - f.fields_.begin());
    }
    f.clauses_ = std::move(clauses);
  }
  return f;
}

std::optional<std::pair<uint32_t, uint32_t>> ScanFilter::add(const sql::Value& v) {
  Node n;
  uint32_t need = 0;
  // An array with an element that is not a literal gets no depth here, matches none of the later
  // branches and is refused.
  if (auto d = literal_depth(v)) {
    n.kind = Node::Kind::Literal;
    n.literal = &v;
    need = *d;
  } else if (v.is(sql::ValueKind::Idiom)) {
    const auto& parts = v.as_idiom().parts;
    // An empty path has to be refused before parts.front() is read below.
    if (parts.empty() || parts.size() > cnf::max_computation_depth()) return std::nullopt;
    for (const sql::Part& p : parts) {
      if (p.kind != sql::Part::Kind::Field) return std::nullopt;
    }
    n.kind = Node::Kind::Path;
    n.path = &parts;
    // Only the first step is kept, since fields() names top-level fields: a.b and a.c together add
    // just a.
    if (std::find(fields_.begin(), fields_.end(), parts.front().name) == fields_.end()) {
      fields_.push_back(parts.front().name);
    }
    // The idiom dives once, then its value is computed one level down.
    need = 2;
  } else if (v.is(sql::ValueKind::Subquery)) {
    // A parenthesised value evaluates as the value itself, one level down.
    const sql::Subquery& q = v.as_subquery();
    if (q.kind != sql::Subquery::Kind::Value) return std::nullopt;
    auto x = add(q.value);
    if (!x) return std::nullopt;
    // Parentheses add a level of depth but no node, so chain() sees straight through them: (a = 1)
    // AND b = 2 still gives two clauses.
    return std::pair<uint32_t, uint32_t>{x->first, 1 + x->second};
  } else if (v.is(sql::ValueKind::Expression)) {
    const sql::Expression& e = v.as_expression();
    if (!e.is_binary()) {
      if (e.o.tag != Tag::Not) return std::nullopt;
      auto x = add(e.operand());
      if (!x) return std::nullopt;
      n.kind = Node::Kind::Not;
      n.l = x->first;
      need = 1 + x->second;
    } else {
      switch (e.o.tag) {
        case Tag::And: n.kind = Node::Kind::And; break;
        case Tag::Or:
        // Both operators yield the left value if it is truthy and the right one otherwise, so they
        // share a node kind.
        case Tag::Tco: n.kind = Node::Kind::Or; break;
        case Tag::Nco: n.kind = Node::Kind::Nco; break;
        default:
          if (!is_compare(e.o.tag)) return std::nullopt;
          n.kind = Node::Kind::Compare;
          n.op = &e.o;
          break;
      }
      // Children are added before their parent and linked by index, because nodes_ may move its
      // elements as it grows.
      auto l = add(e.l);
      if (!l) return std::nullopt;
      auto r = add(e.r);
      if (!r) return std::nullopt;
      n.l = l->first;
      n.r = r->first;
      need = 1 + std::max(l->second, r->second);
    }
  } else {
    return std::nullopt;
  }
  nodes_.push_back(n);
  return std::pair<uint32_t, uint32_t>{static_cast<uint32_t>(nodes_.size() - 1), need};
}

// Null means the filter cannot tell, and it passes up through every operator that reads it. Any
// other result is borrowed from the condition, the record or the constants above.
const sql::Value* ScanFilter::eval(uint32_t i, const sql::Object& record) const {
  const Node& n = nodes_[i];
  switch (n.kind) {
    case Node::Kind::Literal: return n.literal;
    case Node::Kind::Path: {
      const sql::Object* at = &record;
      const sql::Value* v = nullptr;
      for (size_t k = 0; k < n.path->size(); ++k) {
        if (at == nullptr) return nullptr;
        v = field_of(*at, (*n.path)[k].name);
        // Only a missing last step reads as none. For a.b, a record without a gives unknown, while
        // an object a without b gives kNone.
        if (v == nullptr) return k + 1 == n.path->size() ? &kNone : nullptr;
        // A value that is not an object ends the walk: if steps remain, the next round returns
        // unknown.
        at = v->is_object() ? &v->as_object() : nullptr;
      }
      return sql::is_plain_scalar(*v) ? v : nullptr;
    }
    case Node::Kind::And: {
      const sql::Value* l = eval(n.l, record);
      // The deciding operand itself is returned, not a boolean, as an enclosing comparison may
      // read it. An unknown left side stays unknown even where the right side would be falsy.
      if (l == nullptr || !l->is_truthy()) return l;
      return eval(n.r, record);
    }
    case Node::Kind::Or: {
      const sql::Value* l = eval(n.l, record);
      if (l == nullptr || l->is_truthy()) return l;
      return eval(n.r, record);
    }
    case Node::Kind::Nco: {
      const sql::Value* l = eval(n.l, record);
      // Tests for nullish and not for falsy, so a left value of false is kept here, while OR would
      // go on to the right side.
      if (l == nullptr || !l->is_nullish()) return l;
      return eval(n.r, record);
    }
    case Node::Kind::Not: {
      const sql::Value* x = eval(n.l, record);
      if (x == nullptr) return nullptr;
      return x->is_truthy() ? &kFalse : &kTrue;
    }
    case Node::Kind::Compare: {
      const sql::Value* l = eval(n.l, record);
      if (l == nullptr) return nullptr;
      const sql::Value* r = eval(n.r, record);
      if (r == nullptr) return nullptr;
      auto b = compare_values(*n.op, *l, *r);
      if (!b) return nullptr;
      return *b ? &kTrue : &kFalse;
    }
  }
  return nullptr;
}

ScanFilter::Verdict ScanFilter::test_clauses(const sql::Object& record) const {
  // What the nodes give: the first clause that does not hold decides,
  // one without an answer before it leaves the record unknown.
  for (const Clause& c : clauses_) {
    const sql::Value* v = field_of<true>(record, *c.name);
    // A value of the literal's kind gets plain_compare's answer.
    if (v != nullptr && c.typed == Clause::Typed::Int && v->is_number() && v->as_number().is_int()) {
      if (!c.ints.holds(v->as_number().as_i64())) return Verdict::Fails;
      continue;
    }
    if (v != nullptr && c.typed == Clause::Typed::Text && v->is_strand()) {
      if (same_text(v->as_text(), c.literal->as_text()) != c.equal) return Verdict::Fails;
      continue;
    }
    if (v == nullptr) v = &kNone;
    if (!sql::is_plain_scalar(*v)) return Verdict::Unknown;
    // Puts the operands back in their written order, because compare_operate also answers
    // operators such as Contain, where the sides differ.
    const sql::Value& l = c.field_left ? *v : *c.literal;
    const sql::Value& r = c.field_left ? *c.literal : *v;
    const std::optional<bool> holds = compare_values(*c.op, l, r);
    if (!holds) return Verdict::Unknown;
    if (!*holds) return Verdict::Fails;
  }
  return Verdict::Passes;
}

ScanFilter::Verdict ScanFilter::test_stored(std::span<const std::string_view> at) const {
  // test_clauses on the values these bytes build, where its typed steps
  // answer: the same clauses in the same order.
  for (const Clause& c : clauses_) {
    // `at` is indexed by the field's place in fields(), so it needs an entry for each of them.
    const std::string_view b = at[c.at];
    if (c.typed == Clause::Typed::Int) {
      const std::optional<int64_t> v = sql::stored_int(b);
      if (!v) return Verdict::Unknown;
      if (!c.ints.holds(*v)) return Verdict::Fails;
    } else if (c.typed == Clause::Typed::Text) {
      const std::optional<std::string_view> v = sql::stored_text(b);
      if (!v) return Verdict::Unknown;
      if (same_text(*v, c.literal->as_text()) != c.equal) return Verdict::Fails;
    } else {
      // An untyped clause ends the test, but a typed one before it may already have failed the
      // record. That is why stored_tests() looks at the first clause only.
      return Verdict::Unknown;
    }
  }
  return Verdict::Passes;
}

ScanFilter::Verdict ScanFilter::test(const sql::Object& record) const {
  // A successful chain() adds at least one clause, so an empty list means another form of
  // condition or clause chains turned off.
  if (!clauses_.empty()) return test_clauses(record);
  const sql::Value* v = eval(root_, record);
  if (v == nullptr) return Verdict::Unknown;
  return v->is_truthy() ? Verdict::Passes : Verdict::Fails;
}

}  // namespace qlr::engine::doc
