#include "engine/sql/syntax/closure.h"

#include "engine/sql/text/escape.h"
#include "engine/sql/value/value_ops.h"

namespace qlr::engine::sql {

bool node_eq(const Closure& a, const Closure& b) {
  if (a.args.size() != b.args.size()) return false;
  for (size_t i = 0; i < a.args.size(); ++i)
    if (a.args[i].first != b.args[i].first || !(a.args[i].second == b.args[i].second)) return false;
  if (a.returns.has_value() != b.returns.has_value()) return false;
  if (a.returns && !(*a.returns == *b.returns)) return false;
  return a.body.eq(b.body);
}

void node_hash(const Closure& c, NodeHasher& h) {
  h.add(c.args.size());
  for (const auto& [name, kind] : c.args) {
    h.add_text(name);
    h.add_text(kind.to_string());
  }
  h.add(c.returns.has_value());
  if (c.returns) h.add_text(c.returns->to_string());
  hash_value(c.body, h);
}

void node_fmt(const Closure& c, SqlWriter& w) {
  w.write("|");
  for (size_t i = 0; i < c.args.size(); ++i) {
    const Kind& kind = c.args[i].second;
    // The bars of a choice would end the parameter list: `$b: <int | string>`.
    bool choice = kind.tag == Kind::Tag::Either;
    w.write((i ? ", $" : "$") + escape_ident(c.args[i].first) + ": " + (choice ? "<" : "") +
            kind.to_string() + (choice ? ">" : ""));
  }
  w.write("| ");
  if (c.returns) w.write("-> " + c.returns->to_string() + " ");
  fmt_value(c.body, w);
}

}  // namespace qlr::engine::sql
