// A value to be converted to a kind: <int> "1".
#pragma once

#include "engine/sql/syntax/kind.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

class SqlWriter;
class NodeHasher;

struct Cast {
  Kind kind;
  Value value;
};

[[nodiscard]] bool node_eq(const Cast& a, const Cast& b);
void node_hash(const Cast& c, NodeHasher& h);
void node_fmt(const Cast& c, SqlWriter& w);

}  // namespace qlr::engine::sql
