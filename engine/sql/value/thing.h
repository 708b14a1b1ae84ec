// Record ids: a table name and the id part (`Id`), which is a number, a text,
// a UUID, an array, an object, a generator to run, or a range of ids.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

class SqlWriter;
class NodeHasher;
struct IdRange;

// Generators, in their declared order.
enum class Gen : uint8_t { Rand, Ulid, Uuid };

class Id {
 public:
  enum class Kind : uint8_t { Number, String, Uuid, Array, Object, Generate, Range };

  Id() : Id(int64_t{0}) {}
  Id(int64_t n);
  [[nodiscard]] static Id string(std::string s);
  Id(sql::Uuid u);
  Id(sql::Array a);
  Id(sql::Object o);
  Id(Gen g);
  Id(IdRange r);
  Id(const Id&);
  Id(Id&&) noexcept;
  Id& operator=(const Id&);
  Id& operator=(Id&&) noexcept;
  ~Id();

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] int64_t as_number() const { return num_; }
  [[nodiscard]] const std::string& as_string() const { return str_; }
  [[nodiscard]] const sql::Uuid& as_uuid() const { return uuid_; }
  [[nodiscard]] const sql::Array& as_array() const { return arr_; }
  [[nodiscard]] const sql::Object& as_object() const { return obj_; }
  [[nodiscard]] Gen as_gen() const { return gen_; }
  [[nodiscard]] const IdRange& as_range() const { return *range_; }

  // 20 characters from [0-9a-z], each equally likely.
  [[nodiscard]] static Id random();
  [[nodiscard]] static Id ulid();
  [[nodiscard]] static Id uuid_v7();
  // Runs a generator; other ids are returned as they are.
  [[nodiscard]] Id generated() const;

  // The id's text after "table:" (record-key escaping for texts).
  [[nodiscard]] std::string to_sql() const;
  // The id without quoting: texts as they are, the rest as to_sql.
  [[nodiscard]] std::string to_raw() const;

 private:
  Kind kind_ = Kind::Number;
  int64_t num_ = 0;
  std::string str_;
  sql::Uuid uuid_;
  sql::Array arr_;
  sql::Object obj_;
  Gen gen_ = Gen::Rand;
  std::unique_ptr<IdRange> range_;
};

enum class BoundKind : uint8_t { Unbounded, Included, Excluded };

// A range of ids; a bound never holds another range.
struct IdRange {
  BoundKind beg_kind = BoundKind::Unbounded;
  Id beg;
  BoundKind end_kind = BoundKind::Unbounded;
  Id end;
};

struct Thing {
  std::string tb;
  Id id;

  // escape_ident(tb) + ":" + the id's text.
  [[nodiscard]] std::string to_sql() const;
};

[[nodiscard]] bool node_eq(const Id& a, const Id& b);
[[nodiscard]] std::optional<std::strong_ordering> node_cmp(const Id& a, const Id& b);
void node_hash(const Id& id, NodeHasher& h);

// An id against a value (the check of a record's id field): numbers only
// as Int, texts as Strand, and a record id by its id part whatever its table.
[[nodiscard]] bool id_eq_value(const Id& id, const Value& v);

[[nodiscard]] bool node_eq(const Thing& a, const Thing& b);
[[nodiscard]] std::optional<std::strong_ordering> node_cmp(const Thing& a, const Thing& b);
void node_hash(const Thing& t, NodeHasher& h);
void node_fmt(const Thing& t, SqlWriter& w);

}  // namespace qlr::engine::sql
