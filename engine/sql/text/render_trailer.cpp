// The text of a value that something follows. The parser extends the last
// sub-tree of an expression with what comes after it wherever that sub-tree
// is still open: a closure's body takes a path part, a `..` or a `??`, a
// cast's value takes them too, an IF in its brace form without ELSE takes
// the next ELSE, a path takes a call across a blank. One table of which
// printed form takes which trailer, one walk down the sub-trees that end a
// value's text, and one way out for each trailer.
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/syntax/cast.h"
#include "engine/sql/syntax/closure.h"
#include "engine/sql/syntax/expression.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/subquery.h"
#include "engine/sql/value/range.h"
#include "engine/sql/value/regex.h"
#include "engine/sql/value/value_ops.h"

namespace qlr::engine::sql {

namespace {

// The sub-tree whose text ends the text of `v`, for the forms that end with
// one; nullptr for the forms that end with a token of their own (a bracket,
// a brace, END, a literal).
const Value* last_subtree(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Closure: {
      const Closure& c = v.as_closure();
      return c.returns ? nullptr : &c.body;  // after a return kind the body is a block
    }
    case ValueKind::Expression: {
      const Expression& e = v.as_expression();
      return e.is_binary() ? &e.r : &e.operand();
    }
    case ValueKind::Cast: return &v.as_cast().value;
    case ValueKind::Range: {
      const Range& r = v.as_range();
      return r.end_kind == BoundKind::Unbounded ? nullptr : &r.end;
    }
    default: return nullptr;
  }
}

// An IF in its brace form without a closing ELSE: the parser reads an ELSE
// after its last block as its own.
const IfelseStatement* open_if(const Value& v) {
  if (!v.is(ValueKind::Subquery)) return nullptr;
  const Subquery& q = v.as_subquery();
  if (q.kind != Subquery::Kind::Ifelse || !q.statement) return nullptr;
  const auto* s = q.statement->get<IfelseStatement>();
  if (!s || s->close) return nullptr;
  for (const auto& [cond, body] : s->exprs)
    if (!body.is(ValueKind::Block)) return nullptr;  // the THEN form ends with END
  return s;
}

// The current record's method, `@.name(...)`: its dotted text is a path,
// which takes a call after it across a blank; `@name(...)` is not.
bool is_doc_method(const Value& v) {
  if (!v.is(ValueKind::Idiom)) return false;
  const auto& parts = v.as_idiom().parts;
  return parts.size() == 2 && parts[0].kind == Part::Kind::Doc && parts[1].kind == Part::Kind::Method;
}

// The forms written as a cast, `<kind> value`: a cast, and the cast the
// export writes for a regex that has no literal. The parser reads what
// follows the value as part of it, up to an operator looser than the cast.
bool written_as_cast(const Value& v, const SqlWriter& w) {
  if (v.is(ValueKind::Cast)) return true;
  return v.is(ValueKind::Regex) && w.readable() && !regex_literal_reads_back(v.as_regex().source);
}

bool is_open_closure(const Value& v) { return v.is(ValueKind::Closure) && !v.as_closure().returns; }

// Whether the text of a closure's body ends with the `..` of an open range
// that nothing else stands after: a path part after it and a blank is the
// closure's own (`|$y| 1.. .x`). A closure further down would take it.
bool body_ends_open(const Closure& c) {
  const Value* at = &c.body;
  while (const Value* next = last_subtree(*at)) {
    if (is_open_closure(*at)) return false;
    at = next;
  }
  return at->is(ValueKind::Range);
}

// The sub-tree down the end of `v`'s text that would take `t` written after
// `v` as its own: the first cast form or closure without a return kind.
// For a call, a closure has its own way out (see below); for a path part,
// a closure `v` whose body ends open takes it as its own, as it should.
const Value* taker(const Value& v, Trailer t, const SqlWriter& w) {
  for (const Value* at = &v; at; at = last_subtree(*at)) {
    if (written_as_cast(*at, w)) return at;
    if (!is_open_closure(*at)) continue;
    if (t == Trailer::Call || (t == Trailer::Path && at == &v && body_ends_open(at->as_closure()))) return nullptr;
    return at;
  }
  return nullptr;
}

void parenthesised(const Value& v, SqlWriter& w) {
  w.write("(");
  fmt_value(v, w);
  w.write(")");
}

}  // namespace

const IfelseStatement* if_taking_else(const Value& v) {
  for (const Value* at = &v; at; at = last_subtree(*at))
    if (const IfelseStatement* s = open_if(*at)) return s;
  return nullptr;
}

void fmt_followed_by(const Value& v, Trailer t, SqlWriter& w) {
  switch (t) {
    case Trailer::Else: {
      // The ELSE belongs to an outer IF: the value itself may be the IF that
      // would take it, or end with one.
      const SqlWriter::ClosedIfScope closed(w, if_taking_else(v));
      fmt_value(v, w);
      return;
    }
    case Trailer::Call: {
      // The call is the value's own; only a sub-tree that ends its text
      // may take it instead: a path or a bare name, which read a `(` after
      // them as their own call across a blank.
      const Value* end = last_subtree(v);
      while (end && !end->is(ValueKind::Idiom) && !end->is(ValueKind::Table)) end = last_subtree(*end);
      if ((end && !is_doc_method(*end)) || taker(v, t, w)) {
        parenthesised(v, w);
        return;
      }
      fmt_value(v, w);
      if (end)
        if (auto dot = w.doc_dot_ending_here()) w.erase(*dot, 1);
      // Any other last value of a closure's body takes a touching `(` only
      // (`|$x| $x(5)`); after a blank the closure is what the parser calls.
      // A body after a return kind is a block, which ends the closure.
      if (v.is(ValueKind::Closure) && !v.as_closure().returns) w.write(" ");
      return;
    }
    case Trailer::Path: {
      // A path part joins the operand that ends the text: only `v` itself
      // in brackets keeps it `v`'s.
      if (taker(v, t, w)) {
        parenthesised(v, w);
        return;
      }
      fmt_value(v, w);
      if (is_open_closure(v)) w.write(" ");  // `1...x` would lex otherwise, `1..[0]` end the range
      return;
    }
    case Trailer::Range:
    case Trailer::Coalesce: {
      // The operator binds looser than the sign or operator above the
      // taker: the taker alone in brackets (`!(<regex> 'a\\')..1`).
      const SqlWriter::BracketScope bracketed(w, taker(v, t, w));
      fmt_value(v, w);
      return;
    }
  }
}

void fmt_operand(const Value& v, SqlWriter& w) { fmt_followed_by(v, Trailer::Path, w); }

}  // namespace qlr::engine::sql
