/*
 * Names, compares, hashes and prints subqueries. Equality and hashing read the kind, the value and
 * the statement for every kind, and look through the statement pointer at its content.
 */
#include "engine/sql/syntax/subquery.h"

#include "engine/sql/statements/statement.h"
#include "engine/sql/value/value_ops.h"

namespace qlr::engine::sql {

namespace {

constexpr std::string_view kSubqueryNames[kSubqueryKindCount] = {
    "Value",  "Ifelse", "Output", "Select", "Create",  "Update", "Delete",
    "Relate", "Insert", "Define", "Remove", "Rebuild", "Upsert", "Alter",
};

}  // namespace

std::string_view subquery_name(Subquery::Kind k) { return kSubqueryNames[static_cast<unsigned>(k)]; }

bool node_eq(const Subquery& a, const Subquery& b) {
  if (a.kind != b.kind || !a.value.eq(b.value)) return false;
  // With a statement missing on either side, the pointers are equal only if both are null.
  if (!a.statement || !b.statement) return a.statement == b.statement;
  return node_eq(*a.statement, *b.statement);
}

void node_hash(const Subquery& s, NodeHasher& h) {
  h.add(static_cast<uint64_t>(s.kind));
  hash_value(s.value, h);
  // Hashing the presence lets a null statement take part without being dereferenced.
  h.add(s.statement != nullptr);
  if (s.statement) node_hash(*s.statement, h);
}

void node_fmt(const Subquery& s, SqlWriter& w) {
  const bool bare = s.kind == Subquery::Kind::Ifelse;
  if (!bare) w.write("(");
  // A kind that should carry a statement but has none falls back to printing its value.
  if (s.kind != Subquery::Kind::Value && s.statement) {
    node_fmt(*s.statement, w);
  } else {
    fmt_value(s.value, w);
  }
  if (!bare) w.write(")");
}

}  // namespace qlr::engine::sql
