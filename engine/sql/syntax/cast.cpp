#include "engine/sql/syntax/cast.h"

#include "engine/sql/value/value_ops.h"

namespace qlr::engine::sql {

bool node_eq(const Cast& a, const Cast& b) { return a.kind == b.kind && a.value.eq(b.value); }

// Equal kinds render alike, so their text keeps the hash consistent.
void node_hash(const Cast& c, NodeHasher& h) {
  h.add_text(c.kind.to_string());
  hash_value(c.value, h);
}

void node_fmt(const Cast& c, SqlWriter& w) {
  w.write("<" + c.kind.to_string() + "> ");
  fmt_value(c.value, w);
}

}  // namespace qlr::engine::sql
