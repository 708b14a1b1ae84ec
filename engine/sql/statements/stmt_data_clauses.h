// The optional clauses that data statements, LIVE, RETURN and graph steps
// share: RETURN, WHERE, SPLIT, GROUP, LIMIT, START, VERSION, TIMEOUT and
// EXPLAIN. Each is a small record so that a statement says which clause a
// value belongs to; the text of each is written without a leading blank.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/sql/value/duration.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

class SqlWriter;
class NodeHasher;
struct Ordering;

// RETURN: one of the five unit forms, or a projection.
struct Output {
  enum class Kind : uint8_t { None, Null, Diff, After, Before, Fields };
  Kind kind = Kind::None;
  sql::Fields fields;  // Fields
};

struct Cond {
  Value value;
};

struct Split {
  Idiom value;
};
struct Splits {
  std::vector<Split> list;
};

// An empty list stands for GROUP ALL.
struct Group {
  Idiom value;
};
struct Groups {
  std::vector<Group> list;
};

struct Limit {
  Value value;
};
struct Start {
  Value value;
};
struct Version {
  Value value;
};

struct Timeout {
  Duration value;
};

struct Explain {
  bool full = false;  // EXPLAIN FULL
};

[[nodiscard]] bool node_eq(const Output& a, const Output& b);
[[nodiscard]] bool node_eq(const Cond& a, const Cond& b);
[[nodiscard]] bool node_eq(const Splits& a, const Splits& b);
[[nodiscard]] bool node_eq(const Groups& a, const Groups& b);
[[nodiscard]] bool node_eq(const Limit& a, const Limit& b);
[[nodiscard]] bool node_eq(const Start& a, const Start& b);
[[nodiscard]] bool node_eq(const Version& a, const Version& b);
[[nodiscard]] bool node_eq(const Timeout& a, const Timeout& b);
[[nodiscard]] bool node_eq(const Explain& a, const Explain& b);

void node_hash(const Output& c, NodeHasher& h);
void node_hash(const Cond& c, NodeHasher& h);
void node_hash(const Splits& c, NodeHasher& h);
void node_hash(const Groups& c, NodeHasher& h);
void node_hash(const Limit& c, NodeHasher& h);
void node_hash(const Start& c, NodeHasher& h);
void node_hash(const Version& c, NodeHasher& h);
void node_hash(const Timeout& c, NodeHasher& h);
void node_hash(const Explain& c, NodeHasher& h);

// "RETURN NONE", "RETURN a, b AS c", "RETURN VALUE a".
void node_fmt(const Output& c, SqlWriter& w);
void node_fmt(const Cond& c, SqlWriter& w);     // "WHERE x"
void node_fmt(const Splits& c, SqlWriter& w);   // "SPLIT ON a, b"
void node_fmt(const Groups& c, SqlWriter& w);   // "GROUP BY a" or "GROUP ALL"
void node_fmt(const Limit& c, SqlWriter& w);    // "LIMIT x"
void node_fmt(const Start& c, SqlWriter& w);    // "START x"
void node_fmt(const Version& c, SqlWriter& w);  // "VERSION x"
void node_fmt(const Timeout& c, SqlWriter& w);  // "TIMEOUT 5s"
void node_fmt(const Explain& c, SqlWriter& w);  // "EXPLAIN [FULL]"

// "ORDER BY a, b DESC" (the list form ends with a line feed, as the clause
// renderer writes it) and "FETCH a, b".
void fmt_order_clause(const Ordering& o, SqlWriter& w);
void fmt_fetch_clause(const Fetchs& f, SqlWriter& w);

// The idioms of a SPLIT or GROUP list, in order, for the clause renderers
// and the planner, which take plain idiom lists.
[[nodiscard]] std::vector<Idiom> idioms_of(const Splits& s);
[[nodiscard]] std::vector<Idiom> idioms_of(const Groups& g);

}  // namespace qlr::engine::sql
