#include "engine/sql/syntax/block.h"

#include "engine/sql/statements/statement.h"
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

void node_fmt(const Block& b, SqlWriter& w) {
  const auto entry = [&](const Entry& e) {
    if (e.kind == Entry::Kind::Value) {
      fmt_value(e.value, w);
    } else if (e.statement) {
      node_fmt(*e.statement, w);
    }
  };
  if (b.entries.empty()) {
    w.write("{}");
    return;
  }
  // A lone value stays inline in both modes.
  if (b.entries.size() == 1 && b.entries[0].kind == Entry::Kind::Value) {
    w.write("{ ");
    entry(b.entries[0]);
    w.write(" }");
    return;
  }
  const bool several = b.entries.size() > 1;
  w.write("{");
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

}  // namespace qlr::engine::sql
