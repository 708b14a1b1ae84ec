#include "engine/sql/syntax/block.h"

#include "engine/sql/statements/statement.h"
#include "engine/sql/syntax/expression.h"
#include "engine/sql/syntax/function.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/value/range.h"
#include "engine/sql/value/value_checks.h"
#include "engine/sql/value/value_ops.h"

namespace qlr::engine::sql {

namespace {

constexpr std::string_view kNames[kEntryKindCount] = {
    "Value",  "Set",    "Ifelse", "Select", "Create", "Update",   "Delete",
    "Relate", "Insert", "Output", "Define", "Remove", "Throw",    "Break",
    "Continue", "Foreach", "Rebuild", "Upsert", "Alter",
};

}  // namespace

std::string_view entry_name(Entry::Kind k) { return kNames[static_cast<unsigned>(k)]; }

bool writeable(const Entry& e) {
  using K = Entry::Kind;
  switch (e.kind) {
    case K::Value: return is_write(e.value);
    case K::Throw:
    case K::Break:
    case K::Continue: return false;
    case K::Set:
    case K::Ifelse:
    case K::Select:
    case K::Output:
    case K::Foreach:
      // These write only through the values they carry.
      return e.statement && is_write(*e.statement);
    default: return true;
  }
}

bool writeable(const Block& b) {
  for (const auto& e : b.entries)
    if (writeable(e)) return true;
  return false;
}

bool node_eq(const Entry& a, const Entry& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == Entry::Kind::Value) return a.value.eq(b.value);
  if (!a.statement || !b.statement) return a.statement == b.statement;
  return node_eq(*a.statement, *b.statement);
}

bool node_eq(const Block& a, const Block& b) {
  if (a.entries.size() != b.entries.size()) return false;
  for (size_t i = 0; i < a.entries.size(); ++i)
    if (!node_eq(a.entries[i], b.entries[i])) return false;
  return true;
}

std::optional<std::strong_ordering> node_cmp(const Block& a, const Block& b) {
  if (!a.entries.empty() && !b.entries.empty()) return std::nullopt;
  return a.entries.size() <=> b.entries.size();
}

void node_hash(const Entry& e, NodeHasher& h) {
  h.add(static_cast<uint64_t>(e.kind));
  if (e.kind == Entry::Kind::Value) {
    hash_value(e.value, h);
  } else {
    h.add(e.statement != nullptr);
    if (e.statement) node_hash(*e.statement, h);
  }
}

void node_hash(const Block& b, NodeHasher& h) {
  h.add(b.entries.size());
  for (const auto& e : b.entries) node_hash(e, h);
}

namespace {

// Whether the text of `v` begins with a record id's table and colon.
bool starts_with_record_id(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Thing:
    case ValueKind::Edges: return true;
    case ValueKind::Idiom: {
      const auto& parts = v.as_idiom().parts;
      return !parts.empty() && parts[0].kind == Part::Kind::Start && starts_with_record_id(parts[0].values.at(0));
    }
    case ValueKind::Expression: {
      const Expression& e = v.as_expression();
      return e.is_binary() && starts_with_record_id(e.l);
    }
    case ValueKind::Range: {
      const Range& r = v.as_range();
      return r.beg_kind != BoundKind::Unbounded && starts_with_record_id(r.beg);
    }
    case ValueKind::Function: {
      const Function& f = v.as_function();
      return f.kind == Function::Kind::Anonymous && starts_with_record_id(f.callee);
    }
    default: return false;
  }
}

void fmt_block(const Block& b, bool value_position, SqlWriter& w) {
  const auto entry = [&](const Entry& e) {
    if (e.kind == Entry::Kind::Value) {
      fmt_value(e.value, w);
    } else if (e.statement) {
      node_fmt(*e.statement, w);
    }
  };
  // Where a value stands, `{}` is an empty object.
  if (b.entries.empty()) {
    w.write(value_position ? "{ ; }" : "{}");
    return;
  }
  const bool lead = value_position && b.entries[0].kind == Entry::Kind::Value && starts_with_record_id(b.entries[0].value);
  // A lone value stays inline in both modes.
  if (b.entries.size() == 1 && b.entries[0].kind == Entry::Kind::Value) {
    w.write(lead ? "{ ; " : "{ ");
    entry(b.entries[0]);
    w.write(" }");
    return;
  }
  const bool several = b.entries.size() > 1;
  w.write(lead ? "{;" : "{");
  if (several) {
    w.write("\n");
  } else if (!w.pretty()) {
    w.write(" ");
  }
  w.open_block();
  for (size_t i = 0; i < b.entries.size(); ++i) {
    if (i) {
      // Pretty: an empty line between entries; compact: one line feed.
      w.write("\n");
      w.line_break();
    }
    entry(b.entries[i]);
    w.write(";");
  }
  w.close_block();
  if (several) {
    w.write("\n");
  } else if (!w.pretty()) {
    w.write(" ");
  }
  w.write("}");
}

}  // namespace

void node_fmt(const Block& b, SqlWriter& w) { fmt_block(b, false, w); }

void fmt_block_value(const Block& b, SqlWriter& w) { fmt_block(b, true, w); }

}  // namespace qlr::engine::sql
