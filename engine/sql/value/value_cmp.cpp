// Value::eq, Value::identical, Value::equal, Value::partial_cmp and
// Value::hash: five separate relations (see value.h).
#include <algorithm>
#include <bit>
#include <cstring>

#include "engine/sql/value/geometry.h"
#include "engine/sql/syntax/mock.h"
#include "engine/sql/value/range.h"
#include "engine/sql/value/regex.h"
#include "engine/sql/syntax/syntax_nodes.h"
#include "engine/sql/value/value_ops.h"

namespace qlr::engine::sql {

namespace {

using Ord = std::optional<std::strong_ordering>;
// Compared directly with an Ord below. An empty Ord is unequal to it, so an unordered answer stops
// a comparison just as less or greater does.
constexpr std::strong_ordering kEq = std::strong_ordering::equal;

// Compiles only for types whose <=> converts to strong_ordering; a double gives a
// partial_ordering, which does not convert.
template <class T>
Ord plain_cmp(const T& a, const T& b) {
  return a <=> b;
}

// Field by field: the first answer other than equal decides.
template <class... F>
Ord chain(F&&... fs) {
  // The fold runs left to right and calls a step only while the result so far is equal, so later
  // fields are not even compared once one has decided. An unordered step ends the chain too and
  // makes the whole result unordered.
  Ord r = kEq;
  ((r == kEq ? (void)(r = fs()) : (void)0), ...);
  return r;
}

// Lexicographic order: the first pair that is not equal decides, and length counts only when one
// list is a prefix of the other. So [1, 9] comes before [2], and [1] before [1, 0].
template <class T, class F>
Ord list_cmp(const std::vector<T>& a, const std::vector<T>& b, F f) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    Ord c = f(a[i], b[i]);
    // An unordered pair is returned as it stands: the elements after it cannot make the lists
    // comparable again.
    if (c != kEq) return c;
  }
  return a.size() <=> b.size();
}

template <class T>
Ord opt_cmp(const std::optional<T>& a, const std::optional<T>& b) {
  // Reached when at least one side is absent. false sorts before true, so an absent value comes
  // before a present one, and two absent ones are equal.
  if (!a || !b) return a.has_value() <=> b.has_value();
  return plain_cmp(*a, *b);
}

// The same rule as opt_cmp, but present idioms are ordered by node_cmp.
Ord idiom_opt_cmp(const std::optional<Idiom>& a, const std::optional<Idiom>& b) {
  if (!a || !b) return a.has_value() <=> b.has_value();
  return node_cmp(*a, *b);
}

bool regex_matches_uuid(const Regex& r, const Uuid& u) { return r.is_match(u.to_string()); }

}  // namespace

// The order is by byte, not by locale or letter case: "Z" (0x5A) sorts before "a" (0x61), and
// non-ASCII UTF-8 text sorts after all ASCII. A text that is a prefix of another comes first.
std::optional<std::strong_ordering> texts_cmp(std::string_view a, std::string_view b) {
  return a.compare(b) <=> 0;  // char_traits<char>::compare is unsigned bytewise
}

std::optional<std::strong_ordering> bytes_cmp(const Bytes& a, const Bytes& b) {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

bool values_eq(const Array& a, const Array& b) {
  // The size test also guards b[i] below, which would otherwise run past a shorter b.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!a[i].eq(b[i])) return false;
  return true;
}

// Elements use partial_cmp, so an unorderable one matters only if the comparison reaches it: when
// the first elements are 1 and 2, the arrays are ordered whatever follows.
std::optional<std::strong_ordering> values_cmp(const Array& a, const Array& b) {
  return list_cmp(a, b, [](const Value& x, const Value& y) { return x.partial_cmp(y); });
}

// Entries are compared by position, not looked up by key, so two objects are eq only if their
// pairs also stand in the same order. hash_value feeds the pairs in sequence and depends on that
// order as well.
bool objects_eq(const Object& a, const Object& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto& x = a.entries()[i];
    const auto& y = b.entries()[i];
    if (x.first != y.first || !x.second.eq(y.second)) return false;
  }
  return true;
}

// Within a pair the key weighs more than the value: { a: 9 } comes before { b: 1 } because a sorts
// before b, and the 9 and 1 are never compared.
std::optional<std::strong_ordering> objects_cmp(const Object& a, const Object& b) {
  return list_cmp(a.entries(), b.entries(), [](const Object::Entry& x, const Object::Entry& y) {
    return chain([&] { return texts_cmp(x.first, y.first); }, [&] { return x.second.partial_cmp(y.second); });
  });
}

// Structural equality: the kinds must match first, so a text is never eq to a regex here, although
// equal may accept the pair. Each accessor below relies on that check, because it reads the same
// variant from both sides.
bool Value::eq(const Value& o) const {
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case ValueKind::None:
    case ValueKind::Null: return true;
    case ValueKind::Bool: return u_.b == o.u_.b;
    case ValueKind::Number: return u_.n.eq(o.u_.n);
    case ValueKind::Strand:
    case ValueKind::Param:
    case ValueKind::Table: return u_.s == o.u_.s;
    case ValueKind::Duration: return u_.du == o.u_.du;
    case ValueKind::Datetime: return u_.dt == o.u_.dt;
    case ValueKind::Uuid: return u_.uu == o.u_.uu;
    case ValueKind::Array: return values_eq(u_.a, o.u_.a);
    case ValueKind::Object: return objects_eq(u_.o, o.u_.o);
    case ValueKind::Geometry: return node_eq(as_geometry(), o.as_geometry());
    case ValueKind::Bytes: return u_.by == o.u_.by;
    case ValueKind::Thing: return node_eq(as_thing(), o.as_thing());
    case ValueKind::Idiom: return node_eq(as_idiom(), o.as_idiom());
    case ValueKind::Mock: {
      const Mock &a = as_mock(), &b = o.as_mock();
      return a.kind == b.kind && a.table == b.table && a.from == b.from && a.to == b.to;
    }
    // Patterns are equal when their source texts are; two differently written patterns that match
    // the same texts are not eq.
    case ValueKind::Regex: return as_regex().source == o.as_regex().source;
    case ValueKind::Cast: return node_eq(as_cast(), o.as_cast());
    case ValueKind::Block: return node_eq(as_block(), o.as_block());
    case ValueKind::Range: return node_eq(as_range(), o.as_range());
    case ValueKind::Edges: return node_eq(as_edges(), o.as_edges());
    case ValueKind::Future: return node_eq(as_future().block, o.as_future().block);
    case ValueKind::Constant: return u_.c == o.u_.c;
    case ValueKind::Function: return node_eq(as_function(), o.as_function());
    case ValueKind::Subquery: return node_eq(as_subquery(), o.as_subquery());
    case ValueKind::Expression: return node_eq(as_expression(), o.as_expression());
    case ValueKind::Query: return node_eq(as_query(), o.as_query());
    case ValueKind::Model: return node_eq(as_model(), o.as_model());
    case ValueKind::Closure: return node_eq(as_closure(), o.as_closure());
    case ValueKind::Refs: {
      const auto &a = as_refs().entries, &b = o.as_refs().entries;
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i) {
        // Presence is compared before the idioms are dereferenced: once both sides agree on it,
        // testing a's idiom alone is enough to read both.
        if (a[i].first != b[i].first || a[i].second.has_value() != b[i].second.has_value()) return false;
        if (a[i].second && !node_eq(*a[i].second, *b[i].second)) return false;
      }
      return true;
    }
  }
  return false;
}

namespace {

// Differs from == in two cases: 0.0 and -0.0 are equal numbers with different bits, so they are
// not the same here, while a NaN is the same as another NaN with the same bits.
bool same_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// std::equal with both end iterators also returns false for different lengths, so no size test is
// needed here or in the helpers below. Points must stand in the same order: a ring written from
// another starting point is different.
bool same_line(const LineString& a, const LineString& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const Coord& x, const Coord& y) { return same_bits(x.x, y.x) && same_bits(x.y, y.y); });
}

// The inner rings are compared in order too, so the same holes listed differently make a different
// polygon.
bool same_polygon(const Polygon& a, const Polygon& b) {
  return same_line(a.exterior, b.exterior) &&
         std::equal(a.interiors.begin(), a.interiors.end(), b.interiors.begin(), b.interiors.end(), same_line);
}

// Only the member that belongs to the kind is read, which is why the kinds are compared first. A
// collection calls this function again for each of its members.
bool same_geometry(const Geometry& a, const Geometry& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Geometry::Kind::Point: return same_bits(a.point.x, b.point.x) && same_bits(a.point.y, b.point.y);
    case Geometry::Kind::Line:
    case Geometry::Kind::MultiPoint: return same_line(a.points, b.points);
    case Geometry::Kind::Polygon: return same_polygon(a.polygon, b.polygon);
    case Geometry::Kind::MultiLine:
      return std::equal(a.lines.begin(), a.lines.end(), b.lines.begin(), b.lines.end(), same_line);
    case Geometry::Kind::MultiPolygon:
      return std::equal(a.polygons.begin(), a.polygons.end(), b.polygons.begin(), b.polygons.end(), same_polygon);
    case Geometry::Kind::Collection:
      return std::equal(a.members.begin(), a.members.end(), b.members.begin(), b.members.end(), same_geometry);
  }
  return false;
}

// Calls identical for each element, so the stricter relation holds at every depth of nested arrays
// and objects.
bool same_values(const Array& a, const Array& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const Value& x, const Value& y) { return x.identical(y); });
}

bool same_entries(const Object& a, const Object& b) {
  return std::equal(a.entries().begin(), a.entries().end(), b.entries().begin(), b.entries().end(),
                    [](const Object::Entry& x, const Object::Entry& y) {
                      return x.first == y.first && x.second.identical(y.second);
                    });
}

}  // namespace

// Stricter than eq: numbers must also agree in representation and coordinates in their bits. Kinds
// that carry such data get their own case, and the rest use eq. A kind added later that holds
// numbers would need a case here to be told apart in the same way.
bool Value::identical(const Value& o) const {
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case ValueKind::Number: return u_.n.identical(o.u_.n);
    case ValueKind::Array: return same_values(u_.a, o.u_.a);
    case ValueKind::Object: return same_entries(u_.o, o.u_.o);
    case ValueKind::Geometry: return same_geometry(as_geometry(), o.as_geometry());
    case ValueKind::Thing: {
      // A link's id may hold numbers too (t:[1] against t:[1dec]).
      const Thing &a = as_thing(), &b = o.as_thing();
      // The id kinds must agree before as_array or as_object is called on both sides.
      if (a.tb != b.tb || a.id.kind() != b.id.kind()) return false;
      if (a.id.kind() == Id::Kind::Array) return same_values(a.id.as_array(), b.id.as_array());
      if (a.id.kind() == Id::Kind::Object) return same_entries(a.id.as_object(), b.id.as_object());
      return node_eq(a.id, b.id);
    }
    default: return eq(o);
  }
}

// Values of different kinds are ordered by their position in ValueKind, so reordering the
// enumerators changes how mixed values sort. Within one kind an empty result means there is no
// order, which is not the same as unequal: a cast compared with itself is unordered, although eq
// finds it equal.
std::optional<std::strong_ordering> Value::partial_cmp(const Value& o) const {
  if (kind_ != o.kind_) return kind_ <=> o.kind_;
  switch (kind_) {
    case ValueKind::None:
    case ValueKind::Null: return kEq;
    case ValueKind::Bool: return u_.b <=> o.u_.b;
    case ValueKind::Number: return u_.n.cmp(o.u_.n);
    case ValueKind::Strand:
    case ValueKind::Param:
    case ValueKind::Table: return texts_cmp(u_.s, o.u_.s);
    case ValueKind::Duration: return u_.du <=> o.u_.du;
    case ValueKind::Datetime: return u_.dt <=> o.u_.dt;
    // Uuids are ordered by their raw bytes from the first on.
    case ValueKind::Uuid: return u_.uu.bytes() <=> o.u_.uu.bytes();
    case ValueKind::Array: return values_cmp(u_.a, o.u_.a);
    case ValueKind::Object: return objects_cmp(u_.o, o.u_.o);
    case ValueKind::Geometry: return node_cmp(as_geometry(), o.as_geometry());
    case ValueKind::Bytes: return bytes_cmp(u_.by, o.u_.by);
    case ValueKind::Thing: return node_cmp(as_thing(), o.as_thing());
    case ValueKind::Idiom: return node_cmp(as_idiom(), o.as_idiom());
    case ValueKind::Mock: {
      const Mock &a = as_mock(), &b = o.as_mock();
      // The fields are wrapped in lambdas so that chain can skip the later ones. With equal kinds,
      // table a sorts before table b whatever the two ranges are.
      return chain([&] { return plain_cmp(a.kind, b.kind); }, [&] { return texts_cmp(a.table, b.table); },
                   [&] { return plain_cmp(a.from, b.from); }, [&] { return plain_cmp(a.to, b.to); });
    }
    case ValueKind::Regex: return texts_cmp(as_regex().source, o.as_regex().source);
    case ValueKind::Cast: return std::nullopt;
    case ValueKind::Block: return node_cmp(as_block(), o.as_block());
    case ValueKind::Range: return node_cmp(as_range(), o.as_range());
    case ValueKind::Edges: return node_cmp(as_edges(), o.as_edges());
    case ValueKind::Future: return node_cmp(as_future().block, o.as_future().block);
    case ValueKind::Constant: return u_.c <=> o.u_.c;
    // Two functions or two subqueries have no order, so an array or object holding them becomes
    // unordered when the comparison gets that far.
    case ValueKind::Function:
    case ValueKind::Subquery: return std::nullopt;
    case ValueKind::Expression: return node_cmp(as_expression(), o.as_expression());
    case ValueKind::Query: return node_cmp(as_query(), o.as_query());
    case ValueKind::Model: return node_cmp(as_model(), o.as_model());
    // Kinds have no order, so neither do closures.
    case ValueKind::Closure: return std::nullopt;
    case ValueKind::Refs:
      // An entry is compared by its first part and then by its idiom, with absent ones first, and
      // the shorter list comes first when all shared entries are equal.
      return list_cmp(as_refs().entries, o.as_refs().entries, [](const auto& x, const auto& y) {
        return chain([&] { return opt_cmp(x.first, y.first); },
                     [&] { return idiom_opt_cmp(x.second, y.second); });
      });
  }
  return std::nullopt;
}

// Loosens eq in one respect: a regex on either side is matched against a text, a uuid or a record
// id. Arrays and objects go straight to eq, so this does not reach their elements: ["abc"] is not
// equal to [/abc/], though "abc" is equal to /abc/.
bool Value::equal(const Value& o) const {
  switch (kind_) {
    case ValueKind::None:
    case ValueKind::Null:
    case ValueKind::Bool:
    case ValueKind::Number:
    case ValueKind::Duration:
    case ValueKind::Datetime:
    case ValueKind::Array:
    case ValueKind::Object:
    case ValueKind::Geometry:
      return eq(o);
    case ValueKind::Strand:
      if (o.kind_ == ValueKind::Regex) return o.as_regex().is_match(u_.s);
      return o.kind_ == ValueKind::Strand && u_.s == o.u_.s;
    case ValueKind::Uuid:
      if (o.kind_ == ValueKind::Regex) return regex_matches_uuid(o.as_regex(), u_.uu);
      return o.kind_ == ValueKind::Uuid && u_.uu == o.u_.uu;
    case ValueKind::Thing:
      // The pattern sees the record id in its SQL text form, table included.
      if (o.kind_ == ValueKind::Regex) return o.as_regex().is_match(as_thing().to_sql());
      return eq(o);
    case ValueKind::Regex:
      switch (o.kind_) {
        case ValueKind::Strand:
        case ValueKind::Uuid:
        // Swaps the sides so that the matching rules stand in one place. This cannot loop, because
        // the three kinds above answer a regex directly without calling back.
        case ValueKind::Thing: return o.equal(*this);
        case ValueKind::Regex: return as_regex().source == o.as_regex().source;
        default: return false;
      }
    default: return eq(o);
  }
}

// The size marks where a nested list ends. Without it [[1], 2] and [[1, 2]] would feed the same
// sequence: array, array, 1, 2.
void hash_values(const Array& a, NodeHasher& h) {
  h.add(a.size());
  for (const auto& v : a) hash_value(v, h);
}

// Has to agree with eq: whatever eq treats as the same must be fed in the same way, or equal
// values would land on different hashes. It does not agree with equal, since a text and a regex
// matching it start with different indexes. The index goes in first to separate kinds with like
// contents, such as a text and a param of the same name.
void hash_value(const Value& v, NodeHasher& h) {
  h.add(v.index());
  switch (v.kind()) {
    case ValueKind::None:
    case ValueKind::Null: break;
    case ValueKind::Bool: h.add(v.as_bool()); break;
    case ValueKind::Number: h.add(v.as_number().hash()); break;
    case ValueKind::Strand:
    case ValueKind::Param:
    case ValueKind::Table: h.add_text(v.as_text()); break;
    case ValueKind::Duration:
      h.add(v.as_duration().secs());
      h.add(v.as_duration().nanos());
      break;
    case ValueKind::Datetime:
      // Seconds before 1970 are negative; the cast wraps them modulo 2^64, which keeps different
      // times different.
      h.add(static_cast<uint64_t>(v.as_datetime().unix_secs()));
      h.add(v.as_datetime().nanos());
      break;
    case ValueKind::Uuid: {
      const auto& b = v.as_uuid().bytes();
      // The view is built with an explicit length, so zero bytes inside the uuid do not cut it
      // short.
      h.add_text(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
      break;
    }
    case ValueKind::Array: hash_values(v.as_array(), h); break;
    case ValueKind::Object:
      h.add(v.as_object().size());
      for (const auto& [k, x] : v.as_object()) {
        // Key and value are fed in turn, so exchanging the values of two keys changes the
        // sequence.
        h.add_text(k);
        hash_value(x, h);
      }
      break;
    case ValueKind::Geometry: node_hash(v.as_geometry(), h); break;
    case ValueKind::Bytes:
      h.add_text(std::string_view(reinterpret_cast<const char*>(v.as_bytes().data()), v.as_bytes().size()));
      break;
    case ValueKind::Thing: node_hash(v.as_thing(), h); break;
    case ValueKind::Idiom: node_hash(v.as_idiom(), h); break;
    case ValueKind::Mock:
      h.add(static_cast<uint64_t>(v.as_mock().kind));
      h.add_text(v.as_mock().table);
      h.add(v.as_mock().from);
      h.add(v.as_mock().to);
      break;
    case ValueKind::Regex: h.add_text(v.as_regex().source); break;
    case ValueKind::Cast: node_hash(v.as_cast(), h); break;
    case ValueKind::Block: node_hash(v.as_block(), h); break;
    case ValueKind::Range: node_hash(v.as_range(), h); break;
    case ValueKind::Edges: node_hash(v.as_edges(), h); break;
    case ValueKind::Future: node_hash(v.as_future().block, h); break;
    case ValueKind::Constant: h.add(static_cast<uint64_t>(v.as_constant())); break;
    case ValueKind::Function: node_hash(v.as_function(), h); break;
    case ValueKind::Subquery: node_hash(v.as_subquery(), h); break;
    case ValueKind::Expression: node_hash(v.as_expression(), h); break;
    case ValueKind::Query: node_hash(v.as_query(), h); break;
    case ValueKind::Model: node_hash(v.as_model(), h); break;
    case ValueKind::Closure: node_hash(v.as_closure(), h); break;
    case ValueKind::Refs:
      h.add(v.as_refs().entries.size());
      for (const auto& [t, i] : v.as_refs().entries) {
        // The presence flags keep an absent table apart from one that is present but empty, and
        // show whether an idiom follows.
        h.add(t.has_value());
        if (t) h.add_text(*t);
        h.add(i.has_value());
        if (i) node_hash(*i, h);
      }
      break;
  }
}

// One hasher is passed by reference through the whole tree, so nested values add to the same state
// and finish is called once at the end.
uint64_t Value::hash() const {
  NodeHasher h;
  hash_value(*this, h);
  return h.finish();
}

}  // namespace qlr::engine::sql
