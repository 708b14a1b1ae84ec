// Per-operation access rules of tables, fields and functions.
#pragma once

#include <cstdint>

#include "engine/sql/syntax/syntax_key.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

class SqlWriter;
class NodeHasher;

// Defaults to None: a rule left unset denies rather than grants.
struct Permission {
  enum class Kind : uint8_t { None, Full, Specific };
  Kind kind = Kind::None;
  Value cond;  // Specific: the WHERE value

  [[nodiscard]] static Permission none() { return Permission{Kind::None, {}}; }
  [[nodiscard]] static Permission full() { return Permission{Kind::Full, {}}; }
  [[nodiscard]] static Permission specific(Value cond) { return Permission{Kind::Specific, std::move(cond)}; }
};

struct Permissions {
  Permission select;
  Permission create;
  Permission update;
  Permission del;  // `delete`
};

[[nodiscard]] bool node_eq(const Permission& a, const Permission& b);
[[nodiscard]] bool node_eq(const Permissions& a, const Permissions& b);
void node_hash(const Permission& p, NodeHasher& h);
[[nodiscard]] KeyResult serialize_key(const Permission& p, std::vector<uint8_t>& out, ValueKeyWriter value_key);
// The four permissions one after the other, no header.
[[nodiscard]] KeyResult serialize_key(const Permissions& p, std::vector<uint8_t>& out, ValueKeyWriter value_key);
// "NONE", "FULL", "WHERE cond".
void node_fmt(const Permission& p, SqlWriter& w);

}  // namespace qlr::engine::sql
