// Idioms: paths of parts evaluated against a value (a.b[0][WHERE x > 1]...).
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

class SqlWriter;
class NodeHasher;

struct Part;
struct Idiom;
struct DestructurePart;
struct Graph;

// The depth bound of a recursion step: a fixed depth or a range.
struct Recurse {
  enum class Kind : uint8_t { Fixed, Range };
  Kind kind = Kind::Fixed;
  uint32_t depth = 0;            // Fixed
  std::optional<uint32_t> min;   // Range
  std::optional<uint32_t> max;   // Range
};

struct RecurseInstruction {
  enum class Kind : uint8_t { Path, Collect, Shortest };
  Kind kind = Kind::Path;
  bool inclusive = false;
  std::vector<sql::Value> expects;  // Shortest: one value
};

// One step of an idiom, variants in their declared order.
struct Part {
  enum class Kind : uint8_t {
    All,
    Flatten,
    Last,
    First,
    Field,
    Index,
    Where,
    Graph,
    Value,
    Start,
    Method,
    Destructure,
    Optional,
    Recurse,
    Doc,
    RepeatRecurse,
  };

  Kind kind = Kind::All;
  std::string name;          // Field, Method
  Number index;              // Index
  std::vector<sql::Value> values;  // Where, Value, Start: one value; Method: arguments
  std::vector<DestructurePart> destructure;  // Destructure
  sql::Recurse recurse;                      // Recurse: the bound
  std::vector<Idiom> recurse_path;           // Recurse: the optional path (0 or 1)
  std::vector<RecurseInstruction> instruction;  // Recurse: the optional instruction (0 or 1)
  // Graph. Shared read-only: trees are never changed in place, so sharing
  // stands for a deep copy.
  std::shared_ptr<const sql::Graph> graph;

  [[nodiscard]] static Part field(std::string name);
  [[nodiscard]] static Part at(Number index);
  [[nodiscard]] static Part where(sql::Value cond);
  [[nodiscard]] static Part value(sql::Value v);
  [[nodiscard]] static Part start(sql::Value v);
  [[nodiscard]] static Part method(std::string name, std::vector<sql::Value> args);
  [[nodiscard]] static Part simple(Kind kind);
  [[nodiscard]] static Part graph_step(sql::Graph g);
  [[nodiscard]] static Part destructuring(std::vector<DestructurePart> entries);
  [[nodiscard]] static Part recursion(sql::Recurse bound, std::optional<Idiom> path,
                                      std::optional<RecurseInstruction> instruction);
};

struct Idiom {
  std::vector<Part> parts;

  // The path from the first method-call step to the end; empty without one.
  [[nodiscard]] Idiom first_method_tail() const;
};

// One entry of a destructuring step.
struct DestructurePart {
  enum class Kind : uint8_t { All, Field, Aliased, Destructure };
  Kind kind = Kind::Field;
  std::string field;                     // the field, or the output name (Aliased)
  Idiom path;                            // Aliased
  std::vector<DestructurePart> entries;  // Destructure

  // The path that reads the entry from the destructured value.
  [[nodiscard]] std::vector<Part> read_path() const;
};

// Where a repeat-recurse step (@) sits in a path.
struct RepeatSite {
  enum class Kind : uint8_t { Direct, InDestructure };
  Kind kind = Kind::Direct;
  std::vector<DestructurePart> parts;  // the destructuring without the recursing entry
  std::string field;                   // that entry's output name
  std::vector<Part> before;
  std::vector<RepeatSite> inner;       // exactly one for InDestructure
  std::vector<Part> after;
};

[[nodiscard]] std::optional<RepeatSite> repeat_site(const Part& p);
struct FoundSite {
  RepeatSite site;
  std::vector<Part> before;
  std::vector<Part> after;
};
// The first repeat site of a path, with the parts around it.
[[nodiscard]] std::optional<FoundSite> find_repeat_site(const std::vector<Part>& path);

[[nodiscard]] bool node_eq(const Part& a, const Part& b);
[[nodiscard]] std::optional<std::strong_ordering> node_cmp(const Part& a, const Part& b);
void node_hash(const Part& p, NodeHasher& h);
void node_fmt(const Part& p, SqlWriter& w);

[[nodiscard]] bool node_eq(const Idiom& a, const Idiom& b);
[[nodiscard]] std::optional<std::strong_ordering> node_cmp(const Idiom& a, const Idiom& b);
void node_hash(const Idiom& i, NodeHasher& h);
// The path text: a leading field is written without its dot.
void node_fmt(const Idiom& i, SqlWriter& w);

}  // namespace qlr::engine::sql
