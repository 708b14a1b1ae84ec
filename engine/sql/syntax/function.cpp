#include "engine/sql/syntax/function.h"

#include "engine/sql/syntax/closure.h"
#include "engine/sql/text/escape.h"
#include "engine/sql/value/value_ops.h"

namespace qlr::engine::sql {

namespace {

void write_path_name(std::string_view name, SqlWriter& w, std::string (*escape)(std::string_view) = escape_ident) {
  w.write(escape_path(name, escape));
}

}  // namespace

bool node_eq(const Function& a, const Function& b) {
  if (a.kind != b.kind || !values_eq(a.args, b.args)) return false;
  if (a.kind == Function::Kind::Anonymous) return a.callee.eq(b.callee) && a.computed == b.computed;
  return a.name == b.name;
}

void node_hash(const Function& f, NodeHasher& h) {
  h.add(static_cast<uint64_t>(f.kind));
  if (f.kind == Function::Kind::Anonymous) {
    hash_value(f.callee, h);
  } else {
    h.add_text(f.name);
  }
  hash_values(f.args, h);
  if (f.kind == Function::Kind::Anonymous) h.add(f.computed);
}

void node_fmt(const Function& f, SqlWriter& w) {
  switch (f.kind) {
    // Built-in names come from the fixed table of paths, whose segments read
    // back bare even where they are keywords ("search::analyze").
    case Function::Kind::Normal: w.write(f.name); break;
    case Function::Kind::Custom:
      // After "fn::" a reserved word reads back as a name: no quoting.
      w.write("fn::");
      write_path_name(f.name, w, escape_bare_ident);
      break;
    case Function::Kind::Script:
      w.write("function(");
      fmt_values(f.args, w);
      w.write(") {" + f.name + "}");
      return;
    case Function::Kind::Anonymous:
      fmt_followed_by(f.callee, Trailer::Call, w);
      break;
  }
  w.write("(");
  fmt_values(f.args, w);
  w.write(")");
}

bool node_eq(const Model& a, const Model& b) {
  return a.name == b.name && a.version == b.version && values_eq(a.args, b.args);
}

std::optional<std::strong_ordering> node_cmp(const Model& a, const Model& b) {
  if (auto c = texts_cmp(a.name, b.name); c != std::strong_ordering::equal) return c;
  if (auto c = texts_cmp(a.version, b.version); c != std::strong_ordering::equal) return c;
  return values_cmp(a.args, b.args);
}

void node_hash(const Model& m, NodeHasher& h) {
  h.add_text(m.name);
  h.add_text(m.version);
  hash_values(m.args, h);
}

void node_fmt(const Model& m, SqlWriter& w) {
  w.write("ml::");
  write_path_name(m.name, w, escape_bare_ident);
  // The version is written as it is: it is read back as digits and dots.
  w.write("<" + m.version + ">(");
  for (size_t i = 0; i < m.args.size(); ++i) {
    if (i) w.write(",");
    fmt_value(m.args[i], w);
  }
  w.write(")");
}

}  // namespace qlr::engine::sql
