/*
 * Gives a statement made of a kind, one value and one duration its name, equality, order, hash and
 * query text. Equality and hash read all three fields whatever the kind, while order and text use
 * only the part the kind selects.
 */
#include "engine/sql/statement.h"

#include "engine/sql/value_ops.h"

namespace qlr::engine::sql {

namespace {

// Indexed by the number of the StatementKind, so the entries must keep the enum's order: Sleep is
// 23 and reads the 24th name.
constexpr std::string_view kNames[kStatementKindCount] = {
    "Value",  "Analyze", "Begin",  "Break",   "Continue", "Cancel", "Commit", "Create",
    "Define", "Delete",  "Foreach", "Ifelse", "Info",     "Insert", "Kill",   "Live",
    "Option", "Output",  "Relate", "Remove",  "Select",   "Set",    "Show",   "Sleep",
    "Update", "Throw",   "Use",    "Rebuild", "Upsert",   "Alter",  "Access",
};

}  // namespace

std::string_view statement_name(StatementKind k) { return kNames[static_cast<unsigned>(k)]; }

bool node_eq(const Statement& a, const Statement& b) {
  return a.kind == b.kind && a.value.eq(b.value) && a.duration == b.duration;
}

std::optional<std::strong_ordering> node_cmp(const Statement& a, const Statement& b) {
  if (a.kind != b.kind) return a.kind <=> b.kind;
  // Sleep carries its data in the duration; the other kinds order by their value.
  if (a.kind == StatementKind::Sleep) return a.duration <=> b.duration;
  return a.value.partial_cmp(b.value);
}

void node_hash(const Statement& s, NodeHasher& h) {
  h.add(static_cast<uint64_t>(s.kind));
  hash_value(s.value, h);
  h.add(s.duration.secs());
  h.add(s.duration.nanos());
}

void node_fmt(const Statement& s, SqlWriter& w) {
  switch (s.kind) {
    case StatementKind::Value: fmt_value(s.value, w); return;
    case StatementKind::Begin: w.write("BEGIN TRANSACTION"); return;
    case StatementKind::Cancel: w.write("CANCEL TRANSACTION"); return;
    case StatementKind::Commit: w.write("COMMIT TRANSACTION"); return;
    case StatementKind::Break: w.write("BREAK"); return;
    case StatementKind::Continue: w.write("CONTINUE"); return;
    // Kinds that break here get their value written after the switch; the others return because
    // their text is complete.
    case StatementKind::Output: w.write("RETURN "); break;
    case StatementKind::Throw: w.write("THROW "); break;
    case StatementKind::Sleep: w.write("SLEEP " + s.duration.to_string()); return;
    default: {
      // The records of the other statements come with their parsers.
      std::string word(statement_name(s.kind));
      // Only ASCII letters change: 'a' (97) becomes 'A' (65), so "Foreach" is written FOREACH.
      for (char& c : word) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
      w.write(word);
      return;
    }
  }
  fmt_value(s.value, w);
}

}  // namespace qlr::engine::sql
