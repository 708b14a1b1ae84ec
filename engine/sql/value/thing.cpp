/*
 * Implements record ids and the table-plus-id pointers built on them. An id keeps its payload in
 * storage shared between kinds, so the kind decides which member is live, and copying, moving and
 * destroying all switch on it. Equality, ordering, hashing and SQL text switch on the same kinds
 * and recurse through range bounds, which are ids themselves. Equality and hashing must look at
 * the same parts, or equal ids would hash differently. A generator id is a placeholder until
 * generated() replaces it with a fresh string or UUID.
 */
#include "engine/sql/value/thing.h"

#include <new>
#include <utility>

#include "engine/sql/text/escape.h"
#include "engine/sql/value/value_ops.h"
#include "platform/random.h"
#include "platform/ulid.h"

namespace qlr::engine::sql {

Id::Id(int64_t n) : kind_(Kind::Number), num_(n) {}
Id Id::string(std::string s) {
  Id id;
  id.kind_ = Kind::String;
  // Built in place, because there is no live string here yet that could be assigned to.
  new (&id.str_) std::string(std::move(s));
  return id;
}
Id::Id(sql::Uuid u) : kind_(Kind::Uuid), uuid_(u) {}
Id::Id(sql::Array a) : kind_(Kind::Array), arr_(std::move(a)) {}
Id::Id(sql::Object o) : kind_(Kind::Object), obj_(std::move(o)) {}
// num_ is set although a generator has no number, because copy_from and move_from copy it for this
// kind too.
Id::Id(Gen g) : kind_(Kind::Generate), gen_(g), num_(0) {}
Id::Id(IdRange r) : kind_(Kind::Range), range_(new IdRange(std::move(r))) {}

// Expects an id with no live payload: it constructs over the storage without destroying anything
// first.
void Id::copy_from(const Id& o) {
  kind_ = o.kind_;
  gen_ = o.gen_;
  switch (o.kind_) {
    case Kind::Number:
    case Kind::Generate: num_ = o.num_; break;
    case Kind::String: new (&str_) std::string(o.str_); break;
    case Kind::Uuid: new (&uuid_) sql::Uuid(o.uuid_); break;
    case Kind::Array: new (&arr_) sql::Array(o.arr_); break;
    case Kind::Object: new (&obj_) sql::Object(o.obj_); break;
    // A range is copied deeply, so each id deletes its own. The pointer may be null, as move_from
    // leaves it that way in its source.
    case Kind::Range: range_ = o.range_ ? new IdRange(*o.range_) : nullptr; break;
  }
}

// Has the same precondition as copy_from. The source keeps its kind with an emptied or moved-from
// payload, so it can still be destroyed; a range pointer is set to null there so that only one id
// deletes it.
void Id::move_from(Id&& o) noexcept {
  kind_ = o.kind_;
  gen_ = o.gen_;
  switch (o.kind_) {
    case Kind::Number:
    case Kind::Generate: num_ = o.num_; break;
    case Kind::String: new (&str_) std::string(std::move(o.str_)); break;
    case Kind::Uuid: new (&uuid_) sql::Uuid(o.uuid_); break;
    case Kind::Array: new (&arr_) sql::Array(std::move(o.arr_)); break;
    case Kind::Object: new (&obj_) sql::Object(std::move(o.obj_)); break;
    case Kind::Range: range_ = std::exchange(o.range_, nullptr); break;
  }
}

// Ends the payload but leaves kind_ as it was, so a new payload has to follow at once, or the
// destructor's work would be done twice.
void Id::drop() noexcept {
  switch (kind_) {
    case Kind::String: str_.~basic_string(); break;
    case Kind::Array: arr_.~Array(); break;
    case Kind::Object: obj_.~Object(); break;
    case Kind::Range: delete range_; break;
    default: break;
  }
}

Id::Id(const Id& o) : num_(0) { copy_from(o); }
Id::Id(Id&& o) noexcept : num_(0) { move_from(std::move(o)); }
Id& Id::operator=(const Id& o) {
  // The copy is complete before this id changes, so a failed allocation leaves it untouched; it
  // also covers an `o` that lies inside this id.
  if (this != &o) *this = Id(o);
  return *this;
}
Id& Id::operator=(Id&& o) noexcept {
  if (this == &o) return *this;
  if (!owns()) {
    move_from(std::move(o));
    return *this;
  }
  // `o` may lie inside what this id owns (a range's bound, an element of
  // its array): taken first, it outlives the drop.
  Id taken(std::move(o));
  drop();
  move_from(std::move(taken));
  return *this;
}

namespace {
// The empty value an accessor gives for an id of another kind.
template <class T>
const T& none_of() {
  // Static, so the reference an accessor returns stays valid; there is one instance per type.
  static const T none;
  return none;
}
}  // namespace

const std::string& Id::no_string() { return none_of<std::string>(); }
const sql::Uuid& Id::no_uuid() { return none_of<sql::Uuid>(); }
const sql::Array& Id::no_array() { return none_of<sql::Array>(); }
const sql::Object& Id::no_object() { return none_of<sql::Object>(); }

Id Id::random() {
  static constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  out.reserve(20);
  uint64_t pool = 0;
  int left = 0;
  while (out.size() < 20) {
    // Each 64-bit draw serves two 32-bit words, the low half first.
    if (left == 0) {
      pool = platform::thread_random_u64();
      left = 2;
    }
    uint32_t w = static_cast<uint32_t>(pool);
    pool >>= 32;
    --left;
    // Rejecting the top of the range makes all 36 characters equally likely.
    uint64_t product = uint64_t{w} * 36;
    // The high half of the product is the index, 0 to 35: w = 0x80000000 gives 18 with a low half
    // of 0, which is 'i'. Accepting low halves below 0x90000000, that is 36 * 2^26, leaves exactly
    // 2^26 words for each character, and 7 in 16 draws are repeated.
    if (static_cast<uint32_t>(product) > 0x8FFFFFFFu) continue;
    out.push_back(kAlphabet[product >> 32]);
  }
  return string(std::move(out));
}

Id Id::ulid() { return string(platform::Ulid::generate().encode()); }
Id Id::uuid_v7() { return Id(platform::Uuid::v7()); }

// Every call on a generator id makes a new value, so a caller that needs one stable id must keep
// the result.
Id Id::generated() const {
  if (kind_ != Kind::Generate) return *this;
  switch (gen_) {
    case Gen::Rand: return random();
    case Gen::Ulid: return ulid();
    case Gen::Uuid: return uuid_v7();
  }
  return *this;
}

namespace {

// Declared ahead because ranges and ids print each other.
void fmt_id(const Id& id, SqlWriter& w);

void fmt_range(const IdRange& r, SqlWriter& w) {
  if (r.beg_kind != BoundKind::Unbounded) {
    fmt_id(r.beg, w);
    // The mark for an excluded begin follows the bound: from 1 excluded to 5 included prints
    // "1>..=5", and an open begin with 5 excluded prints "..5".
    if (r.beg_kind == BoundKind::Excluded) w.write(">");
  }
  switch (r.end_kind) {
    case BoundKind::Unbounded: w.write(".."); break;
    case BoundKind::Included:
      w.write("..=");
      fmt_id(r.end, w);
      break;
    case BoundKind::Excluded:
      w.write("..");
      fmt_id(r.end, w);
      break;
  }
}

void fmt_id(const Id& id, SqlWriter& w) {
  switch (id.kind()) {
    case Id::Kind::Number: w.write(std::to_string(id.as_number())); break;
    case Id::Kind::String: {
      std::string t;
      append_record_key(t, id.as_string());
      w.write(t);
      break;
    }
    case Id::Kind::Uuid: w.write("u" + quote_str(id.as_uuid().to_string())); break;
    case Id::Kind::Array: fmt_array(id.as_array(), w); break;
    case Id::Kind::Object: fmt_object(id.as_object(), w); break;
    case Id::Kind::Generate:
      w.write(id.as_gen() == Gen::Rand ? "rand()" : id.as_gen() == Gen::Ulid ? "ulid()" : "uuid()");
      break;
    case Id::Kind::Range: fmt_range(id.as_range(), w); break;
  }
}

using Ord = std::optional<std::strong_ordering>;

// Begins order unbounded, included, excluded; ends the other way round
// (excluded, included, unbounded): a range that reaches further orders later.
Ord bound_cmp(BoundKind ka, const Id& a, BoundKind kb, const Id& b, bool end) {
  // Differing kinds decide before the bound ids are looked at, so a begin of 9 included orders
  // before a begin of 1 excluded. This relies on the numeric order of BoundKind.
  if (ka != kb) return end ? kb <=> ka : ka <=> kb;
  // An open bound's id carries no meaning and is not compared.
  if (ka == BoundKind::Unbounded) return std::strong_ordering::equal;
  return node_cmp(a, b);
}

}  // namespace

std::string Id::to_sql() const {
  std::string out;
  SqlWriter w(out, false);
  fmt_id(*this, w);
  return out;
}

// A string id comes out bare, without the quoting or escaping that to_sql may add; other kinds
// read the same in both.
std::string Id::to_raw() const { return kind_ == Kind::String ? str_ : to_sql(); }

std::string Thing::to_sql() const {
  std::string out = escape_ident(tb);
  out += ':';
  out += id.to_sql();
  return out;
}

bool node_eq(const Id& a, const Id& b) {
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case Id::Kind::Number: return a.as_number() == b.as_number();
    case Id::Kind::String: return a.as_string() == b.as_string();
    case Id::Kind::Uuid: return a.as_uuid() == b.as_uuid();
    case Id::Kind::Array: return values_eq(a.as_array(), b.as_array());
    case Id::Kind::Object: return objects_eq(a.as_object(), b.as_object());
    case Id::Kind::Generate: return a.as_gen() == b.as_gen();
    case Id::Kind::Range: {
      const IdRange &x = a.as_range(), &y = b.as_range();
      // The id stored beside an unbounded end is ignored, so two open ranges are equal whatever it
      // holds.
      return x.beg_kind == y.beg_kind && x.end_kind == y.end_kind &&
             (x.beg_kind == BoundKind::Unbounded || node_eq(x.beg, y.beg)) &&
             (x.end_kind == BoundKind::Unbounded || node_eq(x.end, y.end));
    }
  }
  return false;
}

std::optional<std::strong_ordering> node_cmp(const Id& a, const Id& b) {
  // Ids of different kinds order by the value of Kind, so reordering that enum would change how
  // mixed ids sort.
  if (a.kind() != b.kind()) return a.kind() <=> b.kind();
  switch (a.kind()) {
    case Id::Kind::Number: return a.as_number() <=> b.as_number();
    case Id::Kind::String: return texts_cmp(a.as_string(), b.as_string());
    case Id::Kind::Uuid: return a.as_uuid().bytes() <=> b.as_uuid().bytes();
    case Id::Kind::Array: return values_cmp(a.as_array(), b.as_array());
    case Id::Kind::Object: return objects_cmp(a.as_object(), b.as_object());
    case Id::Kind::Generate: return a.as_gen() <=> b.as_gen();
    case Id::Kind::Range: {
      const IdRange &x = a.as_range(), &y = b.as_range();
      Ord c = bound_cmp(x.beg_kind, x.beg, y.beg_kind, y.beg, false);
      // An empty result also differs from equal, so bounds that cannot be ordered are passed on as
      // such and the ends are not consulted.
      if (c != std::strong_ordering::equal) return c;
      return bound_cmp(x.end_kind, x.end, y.end_kind, y.end, true);
    }
  }
  return std::nullopt;
}

void node_hash(const Id& id, NodeHasher& h) {
  // The kind goes in first, so a number and a generator with the same underlying value feed the
  // hasher differently.
  h.add(static_cast<uint64_t>(id.kind()));
  switch (id.kind()) {
    case Id::Kind::Number: h.add(static_cast<uint64_t>(id.as_number())); break;
    case Id::Kind::String: h.add_text(id.as_string()); break;
    case Id::Kind::Uuid: h.add_text(id.as_uuid().to_simple()); break;
    case Id::Kind::Array: hash_values(id.as_array(), h); break;
    case Id::Kind::Object: hash_value(Value(id.as_object()), h); break;
    case Id::Kind::Generate: h.add(static_cast<uint64_t>(id.as_gen())); break;
    case Id::Kind::Range: {
      const IdRange& r = id.as_range();
      h.add(static_cast<uint64_t>(r.beg_kind));
      // Bounds that node_eq ignores are left out here too, otherwise equal ranges could hash
      // differently.
      if (r.beg_kind != BoundKind::Unbounded) node_hash(r.beg, h);
      h.add(static_cast<uint64_t>(r.end_kind));
      if (r.end_kind != BoundKind::Unbounded) node_hash(r.end, h);
      break;
    }
  }
}

// Matches a plain value of the id's own type, or a record pointer holding an equal id, whatever
// its table. A failed case breaks instead of returning so that the pointer test at the end is
// still reached.
bool id_eq_value(const Id& id, const Value& v) {
  switch (id.kind()) {
    case Id::Kind::Number:
      // A number matches only in its integer form; one held as a float fails this test even when
      // its value is the same.
      if (v.is_number() && v.as_number().is_int() && v.as_number().as_i64() == id.as_number()) return true;
      break;
    case Id::Kind::String:
      if (v.is_strand() && v.as_text() == id.as_string()) return true;
      break;
    case Id::Kind::Uuid:
      if (v.is(ValueKind::Uuid) && v.as_uuid() == id.as_uuid()) return true;
      break;
    case Id::Kind::Array:
      // Sizes are compared first, so indexing the value's array by the id's length stays in range.
      if (v.is_array() && v.as_array().size() == id.as_array().size()) {
        bool all = true;
        for (size_t i = 0; i < id.as_array().size() && all; ++i) all = id.as_array()[i].equal(v.as_array()[i]);
        if (all) return true;
      }
      break;
    case Id::Kind::Object:
      if (v.is_object() && objects_eq(v.as_object(), id.as_object())) return true;
      break;
    default: break;
  }
  return v.is_thing() && node_eq(id, v.as_thing().id);
}

bool node_eq(const Thing& a, const Thing& b) { return a.tb == b.tb && node_eq(a.id, b.id); }

std::optional<std::strong_ordering> node_cmp(const Thing& a, const Thing& b) {
  Ord c = texts_cmp(a.tb, b.tb);
  // Tables decide first; ids are compared only within the same table.
  if (c != std::strong_ordering::equal) return c;
  return node_cmp(a.id, b.id);
}

void node_hash(const Thing& t, NodeHasher& h) {
  h.add_text(t.tb);
  node_hash(t.id, h);
}

void node_fmt(const Thing& t, SqlWriter& w) {
  std::string tb;
  // The table name is written as an identifier and the id by its own rules, so the ':' between
  // them is the one separator added here.
  append_ident(tb, t.tb);
  w.write(tb);
  w.write(":");
  fmt_id(t.id, w);
}

}  // namespace qlr::engine::sql
