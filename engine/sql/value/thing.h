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
  // A number, UUID or generator id holds nothing to free.
  ~Id() {
    if (owns()) drop();
  }

  [[nodiscard]] Kind kind() const { return kind_; }
  // Each of these gives the empty value of its kind for an id of another
  // kind (0, "", the nil UUID, [], {}).
  [[nodiscard]] int64_t as_number() const { return kind_ == Kind::Number ? num_ : 0; }
  [[nodiscard]] const std::string& as_string() const { return kind_ == Kind::String ? str_ : no_string(); }
  [[nodiscard]] const sql::Uuid& as_uuid() const { return kind_ == Kind::Uuid ? uuid_ : no_uuid(); }
  [[nodiscard]] const sql::Array& as_array() const { return kind_ == Kind::Array ? arr_ : no_array(); }
  [[nodiscard]] const sql::Object& as_object() const { return kind_ == Kind::Object ? obj_ : no_object(); }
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
  [[nodiscard]] bool owns() const {
    return kind_ == Kind::String || kind_ == Kind::Array || kind_ == Kind::Object || kind_ == Kind::Range;
  }
  // Ends the member of an id that owns() says holds one.
  void drop() noexcept;
  // Makes this id (its member unmade) a copy of `o` or takes `o`'s member.
  void copy_from(const Id& o);
  void move_from(Id&& o) noexcept;
  static const std::string& no_string();
  static const sql::Uuid& no_uuid();
  static const sql::Array& no_array();
  static const sql::Object& no_object();

  // Only the member of the id's kind is made (a generator's is gen_).
  Kind kind_ = Kind::Number;
  Gen gen_ = Gen::Rand;
  union {
    int64_t num_;
    std::string str_;
    sql::Uuid uuid_;
    sql::Array arr_;
    sql::Object obj_;
    IdRange* range_;  // owned; null once moved from
  };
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
