#include "engine/sql/syntax/expression.h"

#include "engine/sql/value/value_ops.h"

namespace qlr::engine::sql {

Expression Expression::unary(Operator o, Value v) {
  Expression e;
  e.form = Form::Unary;
  e.o = std::move(o);
  e.l = std::move(v);
  return e;
}

Expression Expression::binary(Value l, Operator o, Value r) {
  Expression e;
  e.form = Form::Binary;
  e.l = std::move(l);
  e.o = std::move(o);
  e.r = std::move(r);
  return e;
}

bool node_eq(const Expression& a, const Expression& b) {
  return a.form == b.form && a.o == b.o && a.l.eq(b.l) && (!a.is_binary() || a.r.eq(b.r));
}

std::optional<std::strong_ordering> node_cmp(const Expression& a, const Expression& b) {
  if (a.form != b.form) return a.form <=> b.form;
  if (!a.is_binary()) {
    if (auto c = node_cmp(a.o, b.o); c != 0) return c;
    return a.l.partial_cmp(b.l);
  }
  auto c = a.l.partial_cmp(b.l);
  if (c != std::strong_ordering::equal) return c;
  if (auto o = node_cmp(a.o, b.o); o != 0) return o;
  return a.r.partial_cmp(b.r);
}

void node_hash(const Expression& e, NodeHasher& h) {
  h.add(static_cast<uint64_t>(e.form));
  if (e.is_binary()) {
    hash_value(e.l, h);
    node_hash(e.o, h);
    hash_value(e.r, h);
  } else {
    node_hash(e.o, h);
    hash_value(e.l, h);
  }
}

namespace {

// Whether a prefix operator's last character and the first of its operand's
// text lex as one token: `--` opens a comment, `-=`, `->`, `+=`, `+?`, `!=`
// and `!~` are tokens of their own, and a sign before digits makes a signed
// literal (`-0` reads as the number, `- 0` as its negation).
bool prefix_joins(char op, char next) {
  const bool digit = next >= '0' && next <= '9';
  switch (op) {
    case '-': return digit || next == '-' || next == '=' || next == '>';
    case '+': return digit || next == '=' || next == '?';
    case '!': return next == '=' || next == '~';
    default: return false;
  }
}

}  // namespace

void node_fmt(const Expression& e, SqlWriter& w) {
  if (e.is_binary()) {
    // A cast's value would take these two as its own.
    if (e.o.tag == Operator::Tag::Tco || e.o.tag == Operator::Tag::Nco) fmt_followed_by(e.l, Trailer::Coalesce, w);
    else fmt_value(e.l, w);
    w.write(" " + e.o.to_string() + " ");
    fmt_value(e.r, w);
  } else {
    const std::string op = e.o.to_string();
    w.write(op);
    const size_t operand = w.mark();
    fmt_value(e.l, w);
    // The operand's text is only known once written: a blank keeps the
    // operator a token of its own, so the text reads back as this tree.
    const std::string_view text = w.since(operand);
    if (!op.empty() && !text.empty() && prefix_joins(op.back(), text.front())) w.insert(operand, " ");
  }
}

}  // namespace qlr::engine::sql
