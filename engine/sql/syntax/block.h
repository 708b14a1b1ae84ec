// Blocks: braced sequences of entries, the value form {...} and the body of
// FOR loops; and futures, which hold a block whose evaluation is put off.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

class SqlWriter;
class NodeHasher;
struct Statement;

// One entry of a block, variants in their declared order. A value entry
// holds its value; every other entry holds its statement, shared read-only
// (trees are never changed in place, so sharing is a deep copy's equal).
struct Entry {
  enum class Kind : uint8_t {
    Value, Set, Ifelse, Select, Create, Update, Delete, Relate, Insert, Output, Define, Remove,
    Throw, Break, Continue, Foreach, Rebuild, Upsert, Alter,
  };
  Kind kind = Kind::Value;
  Value value;                                 // Value
  std::shared_ptr<const Statement> statement;  // the other variants

  Entry() = default;
  Entry(Value v) : value(std::move(v)) {}
  Entry(Kind k, std::shared_ptr<const Statement> s) : kind(k), statement(std::move(s)) {}
};
inline constexpr unsigned kEntryKindCount = 19;

struct Block {
  std::vector<Entry> entries;
};

struct Future {
  Block block;
};

[[nodiscard]] std::string_view entry_name(Entry::Kind k);

// Whether running the entry can write; a block can when any entry can.
[[nodiscard]] bool writeable(const Entry& e);
[[nodiscard]] bool writeable(const Block& b);

[[nodiscard]] bool node_eq(const Entry& a, const Entry& b);
[[nodiscard]] bool node_eq(const Block& a, const Block& b);
// Blocks order only by length when one is empty: two statements never compare.
[[nodiscard]] std::optional<std::strong_ordering> node_cmp(const Block& a, const Block& b);
void node_hash(const Entry& e, NodeHasher& h);
void node_hash(const Block& b, NodeHasher& h);
void node_fmt(const Block& b, SqlWriter& w);
// A block in expression position, where `{` followed by a name and `:` opens
// an object: a first entry that begins with a record id (`{ ; person:ann }`)
// is led by an empty statement.
void fmt_block_value(const Block& b, SqlWriter& w);

}  // namespace qlr::engine::sql
