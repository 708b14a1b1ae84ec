#include "engine/sql/syntax/idiom.h"
#include "engine/sql/value/patch_operation.h"
#include "engine/sql/value/text_diff.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

namespace {

Idiom child(const Idiom& path, Part part) {
  Idiom out = path;
  out.parts.push_back(std::move(part));
  return out;
}

Operation make(Operation::Kind kind, Idiom path, Value value = Value()) {
  Operation op;
  op.kind = kind;
  op.path = std::move(path);
  op.value = std::move(value);
  return op;
}

void diff_into(const Value& old, const Value& now, const Idiom& path, std::vector<Operation>& out) {
  if (old.is_object() && now.is_object()) {
    if (old.identical(now)) return;
    const Object& a = old.as_object();
    const Object& b = now.as_object();
    for (const auto& [key, _] : a)
      if (!b.contains(key)) out.push_back(make(Operation::Kind::Remove, child(path, Part::field(key))));
    for (const auto& [key, value] : b) {
      if (const Value* before = a.get(key)) diff_into(*before, value, child(path, Part::field(key)), out);
      else out.push_back(make(Operation::Kind::Add, child(path, Part::field(key)), value));
    }
    return;
  }
  if (old.is_array() && now.is_array()) {
    if (old.identical(now)) return;
    const Array& a = old.as_array();
    const Array& b = now.as_array();
    const size_t common = std::min(a.size(), b.size());
    auto at = [&path](size_t i) { return child(path, Part::at(Number(static_cast<int64_t>(i)))); };
    for (size_t i = 0; i < common; ++i) diff_into(a[i], b[i], at(i), out);
    for (size_t i = common; i < b.size(); ++i) out.push_back(make(Operation::Kind::Add, at(i), b[i]));
    // Highest position first: applied in order, each removal must leave the
    // positions of the ones still to come where they were.
    for (size_t i = a.size(); i > b.size(); --i) out.push_back(make(Operation::Kind::Remove, at(i - 1)));
    return;
  }
  if (old.is_strand() && now.is_strand()) {
    if (old.as_text() == now.as_text()) return;
    out.push_back(make(Operation::Kind::Change, path, Value::strand(make_text_patch(old.as_text(), now.as_text()))));
    return;
  }
  // Numbers of another kind are replaced too: the operations must turn the
  // old value into the new one as stored, not only into an equal one.
  if (!old.identical(now)) out.push_back(make(Operation::Kind::Replace, path, now));
}

}  // namespace

std::vector<Operation> Value::diff(const Value& other, Idiom path) const {
  std::vector<Operation> out;
  diff_into(*this, other, path, out);
  return out;
}

}  // namespace qlr::engine::sql
