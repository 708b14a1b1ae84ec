#include "engine/sql/value/value.h"

#include <algorithm>
#include <new>
#include <type_traits>

#include "engine/sql/value/geometry.h"
#include "engine/sql/syntax/mock.h"
#include "engine/sql/value/range.h"
#include "engine/sql/value/regex.h"
#include "engine/sql/syntax/syntax_nodes.h"
#include "platform/stack.h"

namespace qlr::engine::sql {

// Each boxed variant: its kind and its payload type, written once.
#define QLR_BOXED_VALUE_KINDS(X) \
  X(Geometry, Geometry)          \
  X(Thing, Thing)                \
  X(Idiom, Idiom)                \
  X(Mock, Mock)                  \
  X(Regex, Regex)                \
  X(Cast, Cast)                  \
  X(Block, Block)                \
  X(Range, Range)                \
  X(Edges, Edges)                \
  X(Future, Future)              \
  X(Function, Function)          \
  X(Subquery, Subquery)          \
  X(Expression, Expression)      \
  X(Query, Query)                \
  X(Model, Model)                \
  X(Closure, Closure)            \
  X(Refs, Refs)

// ---- Object ----

namespace {
struct KeyLess {
  bool operator()(const Object::Entry& e, std::string_view k) const { return std::string_view(e.first) < k; }
};
}  // namespace

Object::Object() = default;
Object::Object(const Object&) = default;
Object::Object(Object&&) noexcept = default;
Object& Object::operator=(const Object&) = default;
Object& Object::operator=(Object&&) noexcept = default;
Object::~Object() = default;

const Value* Object::get(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, KeyLess{});
  if (it == entries_.end() || it->first != key) return nullptr;
  return &it->second;
}

Value* Object::get_mut(std::string_view key) { return const_cast<Value*>(std::as_const(*this).get(key)); }

void Object::insert(std::string key, Value value) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), std::string_view(key), KeyLess{});
  if (it != entries_.end() && it->first == key) {
    it->second = std::move(value);
    return;
  }
  entries_.insert(it, Entry(std::move(key), std::move(value)));
}

bool Object::remove(std::string_view key) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, KeyLess{});
  if (it == entries_.end() || it->first != key) return false;
  entries_.erase(it);
  return true;
}

// ---- Value ----

Value Value::null() {
  Value v;
  v.kind_ = ValueKind::Null;
  return v;
}

Value::Value(bool b) : kind_(ValueKind::Bool) { u_.b = b; }
Value::Value(Duration d) : kind_(ValueKind::Duration) { new (&u_.du) Duration(d); }
Value::Value(Datetime d) : kind_(ValueKind::Datetime) { new (&u_.dt) Datetime(d); }
Value::Value(Uuid u) : kind_(ValueKind::Uuid) { new (&u_.uu) Uuid(u); }
Value::Value(Array a) : kind_(ValueKind::Array) { new (&u_.a) Array(std::move(a)); }
Value::Value(Object o) : kind_(ValueKind::Object) { new (&u_.o) Object(std::move(o)); }
Value::Value(Constant c) : kind_(ValueKind::Constant) { u_.c = c; }

#define QLR_BOXED_CTOR(K, T) \
  Value::Value(T x) : kind_(ValueKind::K) { u_.p = new T(std::move(x)); }
QLR_BOXED_VALUE_KINDS(QLR_BOXED_CTOR)
#undef QLR_BOXED_CTOR

Value Value::thing(std::string_view tb, int64_t id) {
  Value v;
  v.u_.p = new Thing{std::string(tb), Id(id)};
  v.kind_ = ValueKind::Thing;
  return v;
}

Value Value::thing(std::string_view tb, std::string_view text_id) {
  Value v;
  v.u_.p = new Thing{std::string(tb), Id::string(std::string(text_id))};
  v.kind_ = ValueKind::Thing;
  return v;
}

struct ValueAccess {
  static Value text(ValueKind kind, std::string s) {
    Value v;
    v.kind_ = kind;
    new (&v.u_.s) std::string(std::move(s));
    return v;
  }
  static Value bytes(Bytes b) {
    Value v;
    v.kind_ = ValueKind::Bytes;
    new (&v.u_.by) Bytes(std::move(b));
    return v;
  }

  // Moves v's payload to a fresh stack and frees it there; false, v as it
  // was, when no thread could start. A move leaves nothing to free (at most
  // an empty array or object), so what it leaves is not dropped again here.
  [[gnu::noinline, gnu::cold]] static bool drop_on_fresh_stack(Value& v) noexcept {
    Value moved(std::move(v));
    auto drop = [](void* p) { Value gone(std::move(*static_cast<Value*>(p))); };
    const bool dropped = platform::run_on_fresh_stack("deep-value-drop", drop, &moved);
    if (!dropped) new (&v) Value(std::move(moved));
    moved.kind_ = ValueKind::None;
    return dropped;
  }
  // Whether v was freed on a fresh stack, this one running low.
  [[gnu::always_inline]] static bool dropped_elsewhere(Value& v) noexcept {
    return platform::stack_low() && drop_on_fresh_stack(v);
  }
};

Value Value::strand(std::string text) { return ValueAccess::text(ValueKind::Strand, std::move(text)); }
Value Value::param(std::string name) { return ValueAccess::text(ValueKind::Param, std::move(name)); }
Value Value::table(std::string name) { return ValueAccess::text(ValueKind::Table, std::move(name)); }
Value Value::bytes(Bytes b) { return ValueAccess::bytes(std::move(b)); }

// Freeing a value recurses into what it holds, as deep as the nesting: far
// deeper than the caller's stack may allow, for a value built by hand or
// read from outside. So where the stack runs low, an array, object or boxed
// payload is freed on a fresh stack (inline only when no thread can start).
void Value::destroy() noexcept {
  switch (kind_) {
    case ValueKind::Strand:
    case ValueKind::Param:
    case ValueKind::Table: u_.s.~basic_string(); break;
    case ValueKind::Bytes: u_.by.~Bytes(); break;
    case ValueKind::Array:
      if (!ValueAccess::dropped_elsewhere(*this)) [[likely]] u_.a.~Array();
      break;
    case ValueKind::Object:
      if (!ValueAccess::dropped_elsewhere(*this)) [[likely]] u_.o.~Object();
      break;
#define QLR_BOXED_DELETE(K, T)                                                          \
  case ValueKind::K:                                                                    \
    if (!ValueAccess::dropped_elsewhere(*this)) [[likely]] delete static_cast<T*>(u_.p); \
    break;
      QLR_BOXED_VALUE_KINDS(QLR_BOXED_DELETE)
#undef QLR_BOXED_DELETE
    default: break;  // trivially destructible payloads
  }
  kind_ = ValueKind::None;
}

void Value::copy_from(const Value& o) {
  switch (o.kind_) {
    case ValueKind::None:
    case ValueKind::Null: break;
    case ValueKind::Bool: u_.b = o.u_.b; break;
    case ValueKind::Number: new (&u_.n) Number(o.u_.n); break;
    case ValueKind::Strand:
    case ValueKind::Param:
    case ValueKind::Table: new (&u_.s) std::string(o.u_.s); break;
    case ValueKind::Duration: new (&u_.du) Duration(o.u_.du); break;
    case ValueKind::Datetime: new (&u_.dt) Datetime(o.u_.dt); break;
    case ValueKind::Uuid: new (&u_.uu) Uuid(o.u_.uu); break;
    case ValueKind::Array: new (&u_.a) Array(o.u_.a); break;
    case ValueKind::Object: new (&u_.o) Object(o.u_.o); break;
    case ValueKind::Bytes: new (&u_.by) Bytes(o.u_.by); break;
    case ValueKind::Constant: u_.c = o.u_.c; break;
#define QLR_BOXED_COPY(K, T) \
  case ValueKind::K: u_.p = new T(*static_cast<const T*>(o.u_.p)); break;
      QLR_BOXED_VALUE_KINDS(QLR_BOXED_COPY)
#undef QLR_BOXED_COPY
  }
  kind_ = o.kind_;
}

void Value::move_from(Value&& o) noexcept {
  switch (o.kind_) {
    case ValueKind::Strand:
    case ValueKind::Param:
    case ValueKind::Table: new (&u_.s) std::string(std::move(o.u_.s)); break;
    case ValueKind::Array: new (&u_.a) Array(std::move(o.u_.a)); break;
    case ValueKind::Object: new (&u_.o) Object(std::move(o.u_.o)); break;
    case ValueKind::Bytes: new (&u_.by) Bytes(std::move(o.u_.by)); break;
    case ValueKind::Number: new (&u_.n) Number(o.u_.n); break;
    case ValueKind::Duration: new (&u_.du) Duration(o.u_.du); break;
    case ValueKind::Datetime: new (&u_.dt) Datetime(o.u_.dt); break;
    case ValueKind::Uuid: new (&u_.uu) Uuid(o.u_.uu); break;
    case ValueKind::Bool: u_.b = o.u_.b; break;
    case ValueKind::Constant: u_.c = o.u_.c; break;
    case ValueKind::None:
    case ValueKind::Null: break;
    default:  // boxed: steal the pointer; the source must not free it
      u_.p = o.u_.p;
      break;
  }
  kind_ = o.kind_;
  if (kind_ >= ValueKind::Geometry && kind_ != ValueKind::Bytes && kind_ != ValueKind::Param &&
      kind_ != ValueKind::Table && kind_ != ValueKind::Constant)
    o.kind_ = ValueKind::None;
}

Value::Value(const Value& o) : kind_(ValueKind::None) { copy_from(o); }

Value::Value(Value&& o) noexcept : kind_(ValueKind::None) { move_from(std::move(o)); }

Value& Value::operator=(const Value& o) {
  if (this != &o) {
    Value tmp(o);  // copy first: o may live inside *this
    destroy();
    move_from(std::move(tmp));
  }
  return *this;
}

Value& Value::operator=(Value&& o) noexcept {
  if (this != &o) {
    Value tmp(std::move(o));  // o may live inside *this
    destroy();
    move_from(std::move(tmp));
  }
  return *this;
}

// ~Value skips destroy() for the kinds up to Number: exactly None, Null and
// Bool come before it, so a kind added there with a payload to free fails here.
static_assert(std::is_trivially_destructible_v<Number> && static_cast<unsigned>(ValueKind::None) == 0 &&
              static_cast<unsigned>(ValueKind::Null) == 1 && static_cast<unsigned>(ValueKind::Bool) == 2 &&
              static_cast<unsigned>(ValueKind::Number) == 3);

}  // namespace qlr::engine::sql

#undef QLR_BOXED_VALUE_KINDS
