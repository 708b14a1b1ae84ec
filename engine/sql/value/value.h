// The engine value: 31 variants in a fixed order. The order is the variant
// index that the stored record format, the key encoding and the serialised
// envelope write, so it never changes.
//
// This header is included everywhere: it declares the syntax-tree payloads
// (Thing, Idiom, Cast, Function ...) without defining them, holds them boxed,
// and keeps every body that needs them out of line.
//
// Four relations are deliberately separate functions, never operators:
// - `eq`: exact structural equality (numbers equal across kinds);
// - `equal`: the query language's "=" (a text equals a regex that matches it);
// - `partial_cmp`: the value order, partial (some pairs do not compare);
// - `hash`: consistent with `eq`.
#pragma once

#include <compare>
#include <cstdint>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/sql/value/datetime.h"
#include "engine/sql/value/duration.h"
#include "engine/sql/value/number.h"
#include "platform/uuid.h"

namespace qlr::json {
class Value;
}

namespace qlr::engine::sql {

using Uuid = platform::Uuid;

enum class ValueKind : uint8_t {
  None = 0,
  Null,
  Bool,
  Number,
  Strand,
  Duration,
  Datetime,
  Uuid,
  Array,
  Object,
  Geometry,
  Bytes,
  Thing,
  Param,
  Idiom,
  Table,
  Mock,
  Regex,
  Cast,
  Block,
  Range,
  Edges,
  Future,
  Constant,
  Function,
  Subquery,
  Expression,
  Query,
  Model,
  Closure,
  Refs,
};
inline constexpr unsigned kValueKindCount = 31;

// The named constants of the query language, in their declared order.
enum class Constant : uint8_t {
  MathE,
  MathFrac1Pi,
  MathFrac1Sqrt2,
  MathFrac2Pi,
  MathFrac2SqrtPi,
  MathFracPi2,
  MathFracPi3,
  MathFracPi4,
  MathFracPi6,
  MathFracPi8,
  MathInf,
  MathLn10,
  MathLn2,
  MathLog102,
  MathLog10E,
  MathLog210,
  MathLog2E,
  MathNegInf,
  MathPi,
  MathSqrt2,
  MathTau,
  TimeEpoch,
  TimeMin,
  TimeMax,
  DurationMax,
};
inline constexpr unsigned kConstantCount = 25;

// Boxed payloads; each is completed in its own header.
struct Geometry;
struct Thing;
struct Idiom;
struct Mock;
struct Regex;
struct Cast;
struct Block;
struct Range;
struct Edges;
struct Future;
struct Function;
struct Subquery;
struct Expression;
struct Query;
struct Model;
struct Closure;
struct Refs;
struct Operation;

class Value;
using Array = std::vector<Value>;
using Bytes = std::vector<uint8_t>;

// An ordered map from text keys to values, kept in ascending byte order of
// the keys (the order every view of an object shows: text, JSON, keys).
class Object {
 public:
  using Entry = std::pair<std::string, Value>;

  Object();
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;
  ~Object();

  [[nodiscard]] size_t size() const { return entries_.size(); }
  [[nodiscard]] bool empty() const { return entries_.empty(); }
  [[nodiscard]] const Value* get(std::string_view key) const;
  [[nodiscard]] Value* get_mut(std::string_view key);
  [[nodiscard]] bool contains(std::string_view key) const { return get(key) != nullptr; }
  // Replaces the value of an existing key. Keys must hold no NUL: callers
  // that take keys from outside check them first (check_text).
  void insert(std::string key, Value value);
  bool remove(std::string_view key);
  void clear() { entries_.clear(); }

  [[nodiscard]] const std::vector<Entry>& entries() const { return entries_; }
  [[nodiscard]] std::vector<Entry>& entries_mut() { return entries_; }
  [[nodiscard]] auto begin() const { return entries_.begin(); }
  [[nodiscard]] auto end() const { return entries_.end(); }

 private:
  std::vector<Entry> entries_;
};

class Value {
 public:
  Value() : kind_(ValueKind::None) {}
  Value(const Value& other);
  Value(Value&& other) noexcept;
  Value& operator=(const Value& other);
  Value& operator=(Value&& other) noexcept;
  // None, null, bools and numbers hold nothing to free: they are dropped
  // inline (a query vector's 1,024 numbers are, once a search).
  ~Value() {
    if (kind_ > ValueKind::Number) destroy();
  }

  [[nodiscard]] static Value none() { return Value(); }
  [[nodiscard]] static Value null();
  Value(bool b);
  // A literal text would silently become a bool.
  Value(const char*) = delete;
  Value(int v) : Value(Number(v)) {}
  Value(long v) : Value(Number(v)) {}
  Value(long long v) : Value(Number(v)) {}
  Value(double v) : Value(Number(v)) {}
  Value(Decimal v) : Value(Number(v)) {}
  Value(Number n) : kind_(ValueKind::Number) { new (&u_.n) Number(n); }
  Value(Duration d);
  Value(Datetime d);
  Value(Uuid u);
  Value(Array a);
  Value(Object o);
  // An empty object built where the value keeps it, with none moved in.
  explicit Value(std::in_place_type_t<Object>) : kind_(ValueKind::Object) { new (&u_.o) Object(); }
  Value(Geometry g);
  Value(Thing t);
  // The record id tb:id built where the value boxes it, with no Thing moved.
  [[nodiscard]] static Value thing(std::string_view tb, int64_t id);
  [[nodiscard]] static Value thing(std::string_view tb, std::string_view text_id);
  Value(Idiom i);
  Value(Mock m);
  Value(Regex r);
  Value(Cast c);
  Value(Block b);
  Value(Range r);
  Value(Edges e);
  Value(Future f);
  Value(Constant c);
  Value(Function f);
  Value(Subquery s);
  Value(Expression e);
  Value(Query q);
  Value(Model m);
  Value(Closure c);
  Value(Refs r);
  // Texts: these constructors do not check for NUL; values built from
  // outside input go through check_text first.
  [[nodiscard]] static Value strand(std::string text);
  [[nodiscard]] static Value param(std::string name);
  [[nodiscard]] static Value table(std::string name);
  [[nodiscard]] static Value bytes(Bytes b);

  [[nodiscard]] ValueKind kind() const { return kind_; }
  [[nodiscard]] unsigned index() const { return static_cast<unsigned>(kind_); }
  [[nodiscard]] bool is(ValueKind k) const { return kind_ == k; }
  [[nodiscard]] bool is_none() const { return kind_ == ValueKind::None; }
  [[nodiscard]] bool is_null() const { return kind_ == ValueKind::Null; }
  [[nodiscard]] bool is_nullish() const { return is_none() || is_null(); }
  [[nodiscard]] bool is_bool() const { return kind_ == ValueKind::Bool; }
  [[nodiscard]] bool is_number() const { return kind_ == ValueKind::Number; }
  [[nodiscard]] bool is_strand() const { return kind_ == ValueKind::Strand; }
  [[nodiscard]] bool is_array() const { return kind_ == ValueKind::Array; }
  [[nodiscard]] bool is_object() const { return kind_ == ValueKind::Object; }
  [[nodiscard]] bool is_thing() const { return kind_ == ValueKind::Thing; }

  // Unchecked accessors: the kind must match.
  [[nodiscard]] bool as_bool() const { return u_.b; }
  [[nodiscard]] const Number& as_number() const { return u_.n; }
  // Strand, Param and Table hold their text here.
  [[nodiscard]] const std::string& as_text() const { return u_.s; }
  [[nodiscard]] std::string& as_text_mut() { return u_.s; }
  [[nodiscard]] const Duration& as_duration() const { return u_.du; }
  [[nodiscard]] const Datetime& as_datetime() const { return u_.dt; }
  [[nodiscard]] const Uuid& as_uuid() const { return u_.uu; }
  [[nodiscard]] const Array& as_array() const { return u_.a; }
  [[nodiscard]] Array& as_array_mut() { return u_.a; }
  [[nodiscard]] const Object& as_object() const { return u_.o; }
  [[nodiscard]] Object& as_object_mut() { return u_.o; }
  [[nodiscard]] const Bytes& as_bytes() const { return u_.by; }
  [[nodiscard]] Constant as_constant() const { return u_.c; }
  [[nodiscard]] const Geometry& as_geometry() const { return *static_cast<const Geometry*>(u_.p); }
  [[nodiscard]] const Thing& as_thing() const { return *static_cast<const Thing*>(u_.p); }
  [[nodiscard]] const Idiom& as_idiom() const { return *static_cast<const Idiom*>(u_.p); }
  [[nodiscard]] const Mock& as_mock() const { return *static_cast<const Mock*>(u_.p); }
  [[nodiscard]] const Regex& as_regex() const { return *static_cast<const Regex*>(u_.p); }
  [[nodiscard]] const Cast& as_cast() const { return *static_cast<const Cast*>(u_.p); }
  [[nodiscard]] const Block& as_block() const { return *static_cast<const Block*>(u_.p); }
  [[nodiscard]] const Range& as_range() const { return *static_cast<const Range*>(u_.p); }
  [[nodiscard]] const Edges& as_edges() const { return *static_cast<const Edges*>(u_.p); }
  [[nodiscard]] const Future& as_future() const { return *static_cast<const Future*>(u_.p); }
  [[nodiscard]] const Function& as_function() const { return *static_cast<const Function*>(u_.p); }
  [[nodiscard]] const Subquery& as_subquery() const { return *static_cast<const Subquery*>(u_.p); }
  [[nodiscard]] const Expression& as_expression() const {
    return *static_cast<const Expression*>(u_.p);
  }
  [[nodiscard]] const Query& as_query() const { return *static_cast<const Query*>(u_.p); }
  [[nodiscard]] const Model& as_model() const { return *static_cast<const Model*>(u_.p); }
  [[nodiscard]] const Closure& as_closure() const { return *static_cast<const Closure*>(u_.p); }
  [[nodiscard]] const Refs& as_refs() const { return *static_cast<const Refs*>(u_.p); }

  // Exact structural equality.
  [[nodiscard]] bool eq(const Value& other) const;
  // As eq, but numbers also of the same kind with the same payload (2 and
  // 2dec, -0.0 and 0.0, 1.5dec and 1.50dec differ), and so for geometry
  // coordinates: values that are identical have the same stored form, so
  // a record rewritten to an identical value need not be written again.
  [[nodiscard]] bool identical(const Value& other) const;
  // The "=" operator of the query language.
  [[nodiscard]] bool equal(const Value& other) const;
  // The value order; nullopt where the two do not compare.
  [[nodiscard]] std::optional<std::strong_ordering> partial_cmp(const Value& other) const;
  // Consistent with eq: values that are eq hash alike.
  [[nodiscard]] uint64_t hash() const;

  // Query-language text, compact or pretty (tabs, one element per line).
  [[nodiscard]] std::string to_sql(bool pretty = false) const;
  // The compact text the version-3 text writes, which reads back as this
  // same value (see SqlWriter::set_readable and set_infinity_constants);
  // the display text is to_sql.
  [[nodiscard]] std::string to_readable_sql() const;
  // The same for a value that was computed, such as a stored record: table
  // values in it are written as the calls that make them.
  [[nodiscard]] std::string to_computed_sql() const;
  // JSON tree (consumes nothing; copies what it needs).
  [[nodiscard]] json::Value into_json() const;
  // The same JSON tree, its texts and member names moved out of this
  // value (left valid, of unspecified content) instead of copied.
  [[nodiscard]] json::Value moved_into_json();

  // The type name used in messages ("int", "string", "geometry<point>" ...).
  [[nodiscard]] std::string_view kind_name() const;
  [[nodiscard]] bool is_truthy() const;
  // A constant needing no evaluation.
  [[nodiscard]] bool is_static() const;
  // The patch operations that turn this value into `other`, their paths
  // under `path` (callers pass the empty idiom).
  [[nodiscard]] std::vector<Operation> diff(const Value& other, Idiom path) const;

 private:
  friend struct ValueAccess;
  void destroy() noexcept;
  void copy_from(const Value& other);
  void move_from(Value&& other) noexcept;

  ValueKind kind_;
  union U {
    U() {}
    ~U() {}
    bool b;
    Number n;
    std::string s;
    Duration du;
    Datetime dt;
    Uuid uu;
    Array a;
    Object o;
    Bytes by;
    Constant c;
    void* p;  // the boxed syntax payloads
  } u_;
};

// Sequence operations shared by arrays and the syntax nodes that hold lists.
[[nodiscard]] bool values_eq(const Array& a, const Array& b);
[[nodiscard]] std::optional<std::strong_ordering> values_cmp(const Array& a, const Array& b);

}  // namespace qlr::engine::sql
