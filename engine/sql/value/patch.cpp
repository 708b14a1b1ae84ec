/*
 * Applies a list of patch operations to a value, all or nothing. to_operations first turns the
 * whole array into Operations, then patch runs apply on them in order against a working copy, so
 * each operation sees the results of the earlier ones. The caller's value is replaced only after
 * the last one succeeds.
 */
#include "engine/sql/value/patch.h"

#include <utility>

#include "engine/sql/text/patch_text.h"
#include "engine/sql/value/value_path.h"

namespace qlr::engine::sql {

namespace {

EngineError invalid(std::string_view text) { return EngineError::make(ErrorCode::InvalidPatch, std::string(text)); }

// Equal paths do not count: /a is a proper prefix of /a/b, but not of /a.
bool is_proper_prefix(const Idiom& a, const Idiom& b) {
  if (a.parts.size() >= b.parts.size()) return false;
  for (std::size_t i = 0; i < a.parts.size(); ++i)
    if (!node_eq(a.parts[i], b.parts[i])) return false;
  return true;
}

// The path must have at least one part, or size() - 1 would wrap. The view borrows from path and
// must not outlive it.
PathView parent_of(const Idiom& path) { return PathView(path.parts).first(path.parts.size() - 1); }

// An add whose last step is an index or "-" names a place in the parent
// array; when the parent is no array the value replaces the parent.
void add_into_parent(Value& doc, const Idiom& path, Value x, std::optional<uint64_t> position) {
  const PathView parent = parent_of(path);
  Value target = pick(doc, parent);
  if (!target.is_array()) {
    put(doc, parent, std::move(x));
    return;
  }
  Array& a = target.as_array_mut();
  // A position at or past the end appends: 7 in an array of three puts the value at index 3.
  if (position && *position < a.size()) a.insert(a.begin() + static_cast<std::ptrdiff_t>(*position), std::move(x));
  else a.push_back(std::move(x));
  put(doc, parent, std::move(target));
}

// Uses up op, whose value may be moved out, so an operation can be applied only once.
Result<void, EngineError> apply(Value& doc, Operation& op) {
  const PathView path(op.path.parts);
  switch (op.kind) {
    case Operation::Kind::Add: {
      // An empty path has no last part and addresses the whole document, so it falls through to
      // the pick test below.
      const Part* last = op.path.parts.empty() ? nullptr : &op.path.parts.back();
      if (last && last->kind == Part::Kind::Index) {
        add_into_parent(doc, op.path, std::move(op.value), last->index.as_usize());
      } else if (last && last->kind == Part::Kind::Field && last->name == "-") {
        add_into_parent(doc, op.path, std::move(op.value), std::nullopt);
      } else if (pick(doc, path).is_array()) {
        inc(doc, path, std::move(op.value));
      } else {
        put(doc, path, std::move(op.value));
      }
      return {};
    }
    case Operation::Kind::Remove: cut(doc, path); return {};
    case Operation::Kind::Replace: put(doc, path, std::move(op.value)); return {};
    case Operation::Kind::Change: {
      // A change needs text on both sides; otherwise it does nothing and still succeeds.
      if (!op.value.is_strand()) return {};
      const Value current = pick(doc, path);
      if (!current.is_strand()) return {};
      auto changed = apply_text_patch(current.as_text(), op.value.as_text());
      if (!changed) return fail(invalid(text_patch_fault_name(changed.error())));
      put(doc, path, Value::strand(std::move(*changed)));
      return {};
    }
    case Operation::Kind::Copy: put(doc, path, pick(doc, PathView(op.from.parts))); return {};
    case Operation::Kind::Move:
      // Put then cut would delete a value moved onto its own place, and one
      // moved into its own child would be cut with its new parent.
      if (node_eq(op.path, op.from)) return {};
      if (is_proper_prefix(op.from, op.path)) return fail(invalid("cannot move a value into itself"));
      // The value is read before the cut, which would remove it.
      put(doc, path, pick(doc, PathView(op.from.parts)));
      cut(doc, PathView(op.from.parts));
      return {};
    case Operation::Kind::Test: {
      const Value found = pick(doc, path);
      if (found.eq(op.value)) return {};
      return fail(EngineError::make(ErrorCode::PatchTest, op.value.to_sql(), found.to_sql()));
    }
  }
  return {};
}

}  // namespace

// Stops at the first malformed entry. An empty array gives an empty list, and patch then succeeds
// without a change.
Result<std::vector<Operation>, EngineError> to_operations(const Value& ops) {
  if (!ops.is_array()) return fail(invalid("Operations must be an array"));
  std::vector<Operation> out;
  out.reserve(ops.as_array().size());
  for (const Value& e : ops.as_array()) {
    if (!e.is_object()) return fail(invalid("Operation must be an object"));
    out.push_back(QLR_TRY(Operation::from_object(e.as_object())));
  }
  return out;
}

Result<void, EngineError> patch(Value& v, const Value& ops) {
  std::vector<Operation> list = QLR_TRY(to_operations(ops));
  // A failing operation leaves the edits of earlier ones behind in work, which is then dropped
  // with v untouched.
  Value work = v;
  for (Operation& op : list) QLR_TRY_VOID(apply(work, op));
  v = std::move(work);
  return {};
}

}  // namespace qlr::engine::sql
