// Projection lists (SELECT, LIVE, RETURN) and FETCH clauses.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/sql/syntax/idiom.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

class SqlWriter;
class NodeHasher;

struct Field {
  enum class Kind : uint8_t { All, Single };
  Kind kind = Kind::All;
  Value expr;                  // Single
  std::optional<Idiom> alias;  // Single

  [[nodiscard]] static Field all() { return Field{}; }
  [[nodiscard]] static Field single(Value expr, std::optional<Idiom> alias = std::nullopt);
};

struct Fields {
  std::vector<Field> fields;
  bool single = false;  // SELECT VALUE
};

// One FETCH entry as written: normally an idiom, a parameter or a call of
// type::field or type::fields; anything else is refused when resolved.
struct Fetch {
  Value value;
};
using Fetchs = std::vector<Fetch>;

// The stored form's older entries held a path: an empty path reads as NONE.
[[nodiscard]] Fetch fetch_from_path(Idiom path);

[[nodiscard]] bool node_eq(const Field& a, const Field& b);
[[nodiscard]] bool node_eq(const Fields& a, const Fields& b);
[[nodiscard]] std::optional<std::strong_ordering> node_cmp(const Fields& a, const Fields& b);
void node_hash(const Field& f, NodeHasher& h);
void node_hash(const Fields& f, NodeHasher& h);
// "*", "a AS b", "VALUE a".
void node_fmt(const Fields& f, SqlWriter& w);

}  // namespace qlr::engine::sql
