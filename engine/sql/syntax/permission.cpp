/*
 * Compares, hashes, serialises and prints access rules. The condition counts only for Specific;
 * for None and Full it is skipped, whatever it holds. The functions on Permissions apply the
 * single-rule ones to select, create, update and delete.
 */
#include "engine/sql/syntax/permission.h"

#include "engine/sql/value/value_ops.h"

namespace qlr::engine::sql {

bool node_eq(const Permission& a, const Permission& b) {
  return a.kind == b.kind && (a.kind != Permission::Kind::Specific || a.cond.eq(b.cond));
}

bool node_eq(const Permissions& a, const Permissions& b) {
  return node_eq(a.select, b.select) && node_eq(a.create, b.create) && node_eq(a.update, b.update) &&
         node_eq(a.del, b.del);
}

void node_hash(const Permission& p, NodeHasher& h) {
  h.add(static_cast<uint64_t>(p.kind));
  if (p.kind == Permission::Kind::Specific) hash_value(p.cond, h);
}

KeyResult serialize_key(const Permission& p, std::vector<uint8_t>& out, ValueKeyWriter value_key) {
  // The kind is written before the condition, so if value_key fails, out already holds these
  // bytes.
  key_be32(out, static_cast<uint32_t>(p.kind));
  if (p.kind == Permission::Kind::Specific) return value_key(p.cond, out);
  return {};
}

KeyResult serialize_key(const Permissions& p, std::vector<uint8_t>& out, ValueKeyWriter value_key) {
  // Listing pointers avoids copying the four rules. Their order is part of the key, as nothing
  // else marks which rule is which.
  for (const Permission* x : {&p.select, &p.create, &p.update, &p.del}) QLR_TRY_VOID(serialize_key(*x, out, value_key));
  return {};
}

void node_fmt(const Permission& p, SqlWriter& w) {
  switch (p.kind) {
    case Permission::Kind::None: w.write("NONE"); break;
    case Permission::Kind::Full: w.write("FULL"); break;
    case Permission::Kind::Specific:
      w.write("WHERE ");
      fmt_value(p.cond, w);
      break;
  }
}

}  // namespace qlr::engine::sql
