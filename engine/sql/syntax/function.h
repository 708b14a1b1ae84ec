// Calls written in query text, and calls of stored models.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

class SqlWriter;
class NodeHasher;

// Normal: a built-in by its path name; Custom: a DEFINE FUNCTION by its
// name without "fn::"; Script: an embedded script body; Anonymous: a value
// that is to yield a closure. `computed` marks Anonymous arguments that are
// ready values, not expressions (the per-element calls of array built-ins).
struct Function {
  enum class Kind : uint8_t { Normal, Custom, Script, Anonymous };
  Kind kind = Kind::Normal;
  std::string name;  // Normal, Custom: the name; Script: the body
  std::vector<Value> args;
  Value callee;  // Anonymous
  bool computed = false;  // Anonymous
};

struct Model {
  std::string name;
  std::string version;
  std::vector<Value> args;
};

[[nodiscard]] bool node_eq(const Function& a, const Function& b);
void node_hash(const Function& f, NodeHasher& h);
void node_fmt(const Function& f, SqlWriter& w);

[[nodiscard]] bool node_eq(const Model& a, const Model& b);
[[nodiscard]] std::optional<std::strong_ordering> node_cmp(const Model& a, const Model& b);
void node_hash(const Model& m, NodeHasher& h);
void node_fmt(const Model& m, SqlWriter& w);

}  // namespace qlr::engine::sql
