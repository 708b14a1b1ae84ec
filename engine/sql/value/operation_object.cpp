#include "engine/sql/value/node_ops.h"
#include "engine/sql/value/patch_operation.h"

namespace qlr::engine::sql {

namespace {

std::string_view op_name(Operation::Kind k) {
  switch (k) {
    case Operation::Kind::Add: return "add";
    case Operation::Kind::Remove: return "remove";
    case Operation::Kind::Replace: return "replace";
    case Operation::Kind::Change: return "change";
    case Operation::Kind::Copy: return "copy";
    case Operation::Kind::Move: return "move";
    case Operation::Kind::Test: return "test";
  }
  return "add";
}

}  // namespace

// Field names go in as they are: the idiom text would escape reserved
// words and names that are not plain identifiers (`value`, `first name`),
// and the path would then address a field named with the quotes. Other
// parts take their text with "]" dropped and "." and "[" made "/".
std::string to_path(const Idiom& idiom) {
  std::string out;
  for (const Part& p : idiom.parts) {
    if (p.kind == Part::Kind::Field) {
      out += '/';
      out += p.name;
      continue;
    }
    std::string text;
    SqlWriter w(text, false);
    node_fmt(p, w);
    for (char c : text) {
      if (c == ']') continue;
      out.push_back(c == '.' || c == '[' ? '/' : c);
    }
  }
  // Only a path opening with a part that writes no separator (a start
  // value) needs the leading "/"; an opening index gives /1, not //1.
  if (out.empty() || out.front() != '/') out.insert(0, 1, '/');
  return out;
}

Object Operation::to_object() const {
  Object o;
  o.insert("op", Value::strand(std::string(op_name(kind))));
  o.insert("path", Value::strand(to_path(path)));
  switch (kind) {
    case Kind::Remove: break;
    case Kind::Copy:
    case Kind::Move: o.insert("from", Value::strand(to_path(from))); break;
    default: o.insert("value", value); break;
  }
  return o;
}

Value Operation::list_to_value(std::vector<Operation> ops) {
  Array out;
  out.reserve(ops.size());
  for (const Operation& op : ops) out.emplace_back(op.to_object());
  return Value(std::move(out));
}

}  // namespace qlr::engine::sql
