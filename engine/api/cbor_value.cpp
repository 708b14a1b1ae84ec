/*
 * Converts a parsed CBOR item tree into engine values and checks that what a tag encloses has the
 * shape the tag needs. value_try_from_cbor() switches on the item's kind and hands containers and
 * tags to helpers, which call it again for their children. Record ids take a narrower path through
 * id_try_from_cbor(), where some tags are read differently. The first failure ends the whole
 * conversion. Nothing here limits the recursion or checks text for UTF-8; both rest on the bounds
 * and checks of read_cbor_item().
 */
#include "engine/api/cbor_value.h"

#include <limits>
#include <utility>

#include "engine/api/body_text.h"
#include "engine/sql/syntax/block.h"
#include "engine/sql/value/decimal.h"
#include "engine/sql/value/geometry.h"
#include "engine/sql/value/range.h"
#include "engine/sql/value/thing.h"
#include "engine/syn/entry.h"

namespace qlr::engine::api {
namespace {

using sql::Value;
using Item = CborItem;

namespace msg {
constexpr const char* kUnknownTag = "Encountered an unknown CBOR tag";
constexpr const char* kText = "Expected a CBOR text data type";
constexpr const char* kDatetime = "Expected a valid Datetime value";
constexpr const char* kUuid = "Expected a valid UUID value";
constexpr const char* kDecimal = "Expected a valid Decimal value";
constexpr const char* kDuration = "Expected a valid Duration value";
constexpr const char* kBlock = "Failed to parse block";
constexpr const char* kRecordId = "Expected a valid RecordID value";
constexpr const char* kThingTable = "Expected the tb of a Record Id to be a String or Table value";
constexpr const char* kThingShape = "Expected a CBOR text data type, or a CBOR array with 2 elements";
constexpr const char* kIdKind = "Expected a CBOR integer, text, array or map";
constexpr const char* kUuidBytes = "Expected a CBOR byte array with 16 elements";
constexpr const char* kTwoElements = "Expected a CBOR array with 2 elements";
constexpr const char* kInteger = "Expected a CBOR integer data type";
constexpr const char* kAtMostTwo = "Expected a CBOR array with at most 2 elements";
constexpr const char* kTwoBounds = "Expected a CBOR array with 2 bounds";
constexpr const char* kBoundTag = "Expected a bound tag";
constexpr const char* kRangeOfRanges = "Found an invalid range with ranges as bounds";
constexpr const char* kPoint = "Expected a CBOR array with 2 decimal values";
constexpr const char* kPoints = "Expected a CBOR array with Geometry Point values";
constexpr const char* kPolygonLines = "Expected a CBOR array with at least one Geometry Line values";
constexpr const char* kLines = "Expected a CBOR array with Geometry Line values";
constexpr const char* kPolygons = "Expected a CBOR array with Geometry Polygon values";
constexpr const char* kGeometries = "Expected a CBOR array with Geometry values";
// Int numbers and number ids hold signed 64 bits; wider integers are
// refused rather than wrapped or rounded.
constexpr const char* kIntRange = "Expected a CBOR integer within the signed 64-bit range";
}  // namespace msg

// Compares in 128 bits with both ends included: -2^63 passes and 2^63 does not. Callers test this
// before they cast to 64 bits.
bool fits_i64(__int128 v) {
  return v >= std::numeric_limits<int64_t>::min() && v <= std::numeric_limits<int64_t>::max();
}

// Looks only for NUL, since the reader has already refused malformed UTF-8. On success the text is
// moved out, so the item's data must not be read afterwards.
CborResult<std::string> checked_text(Item& item) {
  if (has_nul(item.data)) return refuse(kNulTextMessage);
  return std::move(item.data);
}

// Takes the raw bytes in the order they arrive. The text form of a UUID goes through
// parse_uuid_text() in text_tag() instead.
CborResult<sql::Uuid> uuid_try_from_cbor_bytes(const Item& item) {
  if (item.kind != Item::Kind::Bytes || item.data.size() != 16) return refuse(msg::kUuidBytes);
  sql::Uuid::Bytes b{};
  for (size_t i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(item.data[i]);
  return sql::Uuid(b);
}

// Keys sit at even indexes with their values right after them, so {"a": 1, "b": 2} arrives as four
// items and is read at i = 0 and i = 2.
CborResult<sql::Object> object_try_from_cbor_map(std::vector<Item> pairs) {
  sql::Object out;
  // Written as i + 1 < size so that an empty vector ends the loop at once and the value's index
  // stays in range. The reader delivers an even number of items for a map.
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    // The key is converted first, so its failure wins over the value's.
    Value key = QLR_TRY(value_try_from_cbor(std::move(pairs[i])));
    // A key may be of another kind than text, so the NUL test is made on the text it was turned
    // into.
    std::string text = object_key_text(key);
    if (has_nul(text)) return refuse(kNulTextMessage);
    Value value = QLR_TRY(value_try_from_cbor(std::move(pairs[i + 1])));
    out.insert(std::move(text), std::move(value));
  }
  return out;
}

CborResult<sql::Array> array_try_from_cbor(std::vector<Item> items) {
  sql::Array out;
  // This size is the number of items really read, not a count declared by the sender, so the
  // reservation stays in proportion to the input.
  out.reserve(items.size());
  for (Item& it : items) out.push_back(QLR_TRY(value_try_from_cbor(std::move(it))));
  return out;
}

// A bound is null (unbounded) or tag 50 / 51 around the bound's content.
template <class T, class Convert>
CborResult<std::pair<sql::BoundKind, T>> bound_try_from_cbor(Item item, Convert convert) {
  // The empty T only fills the pair; the kind tells that there is no bound. A null inside tag 50
  // is different: it reaches convert as the content of an included bound.
  if (item.kind == Item::Kind::Null) return std::pair{sql::BoundKind::Unbounded, T{}};
  if (item.kind != Item::Kind::Tag || (item.tag != 50 && item.tag != 51)) return refuse(msg::kBoundTag);
  // The pair [50(1), 51(10)] therefore includes 1 and excludes 10.
  const auto kind = item.tag == 50 ? sql::BoundKind::Included : sql::BoundKind::Excluded;
  T inner = QLR_TRY(convert(std::move(item.items.front())));
  return std::pair{kind, std::move(inner)};
}

CborResult<sql::Range> range_try_from_cbor(Item item) {
  if (item.kind != Item::Kind::Array || item.items.size() != 2) return refuse(msg::kTwoBounds);
  // The lower bound is converted first, so when both are bad its message is the one returned.
  auto beg = QLR_TRY(bound_try_from_cbor<Value>(std::move(item.items[0]), value_try_from_cbor));
  auto end = QLR_TRY(bound_try_from_cbor<Value>(std::move(item.items[1]), value_try_from_cbor));
  // The order of the bounds is the caller's business.
  return sql::Range{beg.first, std::move(beg.second), end.first, std::move(end.second)};
}

// Like range_try_from_cbor(), but the bounds are ids, so a float or a boolean is refused as a
// bound here.
CborResult<sql::IdRange> id_range_try_from_cbor(Item item) {
  if (item.kind != Item::Kind::Array || item.items.size() != 2) return refuse(msg::kTwoBounds);
  auto beg = QLR_TRY(bound_try_from_cbor<sql::Id>(std::move(item.items[0]), id_try_from_cbor));
  auto end = QLR_TRY(bound_try_from_cbor<sql::Id>(std::move(item.items[1]), id_try_from_cbor));
  // The kind of the bound is tested first because an unbounded side holds just a default id, whose
  // own kind says nothing.
  const auto is_range = [](const auto& b) {
    return b.first != sql::BoundKind::Unbounded && b.second.kind() == sql::Id::Kind::Range;
  };
  // id_try_from_cbor() accepts tag 49, so a range can come back as a bound and has to be refused
  // here. Both bounds are converted by then, so a conversion failure in either one wins over this
  // message.
  if (is_range(beg) || is_range(end)) return refuse(msg::kRangeOfRanges);
  return sql::IdRange{beg.first, std::move(beg.second), end.first, std::move(end.second)};
}

// A record id comes either as one text, parsed as a whole, or as an array of table and id.
CborResult<Value> thing_try_from_cbor(Item inner) {
  if (inner.kind == Item::Kind::Text) {
    auto thing = syn::thing_with_range(inner.data);
    if (!thing) return refuse(msg::kRecordId);
    return Value(std::move(*thing));
  }
  if (inner.kind != Item::Kind::Array || inner.items.size() != 2) return refuse(msg::kThingShape);
  auto tb = value_try_from_cbor(std::move(inner.items[0]));
  // A failure inside the table part is replaced by this message, while a failure in the id part
  // below keeps its own. Plain text and a tag 7 table are both accepted, so ["person", 1] and
  // [7("person"), 1] name the same record.
  if (!tb || (!tb->is_strand() && !tb->is(sql::ValueKind::Table))) return refuse(msg::kThingTable);
  sql::Id id = QLR_TRY(id_try_from_cbor(std::move(inner.items[1])));
  return Value(sql::Thing{std::move(tb->as_text_mut()), std::move(id)});
}

// Both parts are required and must be integers, unlike in duration_from_numbers(). Seconds may be
// negative.
CborResult<Value> datetime_from_numbers(const Item& inner) {
  if (inner.kind != Item::Kind::Array || inner.items.size() != 2) return refuse(msg::kTwoElements);
  const Item& secs = inner.items[0];
  if (secs.kind != Item::Kind::Int || !fits_i64(secs.integer)) return refuse(msg::kInteger);
  const Item& nanos = inner.items[1];
  // The range test makes the cast to 32 bits exact. A nanosecond count of -1 or 2^32 gets the
  // integer message, while 1000000000 passes here and is left to from_parts().
  if (nanos.kind != Item::Kind::Int || nanos.integer < 0 || nanos.integer > UINT32_MAX) return refuse(msg::kInteger);
  // Our instants hold no leap second: nanoseconds of a second or more name
  // no instant.
  auto dt = sql::Datetime::from_parts(static_cast<int64_t>(secs.integer), static_cast<uint32_t>(nanos.integer));
  if (!dt) return refuse(msg::kDatetime);
  return Value(*dt);
}

CborResult<Value> duration_from_numbers(const Item& inner) {
  // Shorter arrays are allowed: [] is a zero duration and [5] is five seconds. Three elements are
  // refused.
  if (inner.kind != Item::Kind::Array || inner.items.size() > 2) return refuse(msg::kAtMostTwo);
  uint64_t secs = 0;
  uint64_t nanos = 0;
  // A missing part, or one that is no integer, counts as 0.
  if (!inner.items.empty() && inner.items[0].kind == Item::Kind::Int) {
    const __int128 v = inner.items[0].integer;
    // Seconds may use the full unsigned 64-bit range. The comparison is made in 128 bits, so a
    // larger bignum is caught before the cast could cut it.
    if (v < 0 || v > static_cast<__int128>(UINT64_MAX)) return refuse(msg::kInteger);
    secs = static_cast<uint64_t>(v);
  }
  if (inner.items.size() > 1 && inner.items[1].kind == Item::Kind::Int) {
    const __int128 v = inner.items[1].integer;
    // The part may exceed one second: with 2 seconds, 1500000000 nanoseconds add up to 3.5
    // seconds.
    if (v < 0 || v > UINT32_MAX) return refuse(msg::kInteger);
    nanos = static_cast<uint64_t>(v);
  }
  // The carry of the nanoseconds can pass the largest duration.
  auto d = sql::Duration::from_parts(secs, nanos);
  if (!d) return refuse(msg::kDuration);
  return Value(*d);
}

// Handles the tags whose content must be text. The caller passes only 0, 7, 9, 10, 13 and 15; a
// further tag routed here without its own case would be parsed as a block.
CborResult<Value> text_tag(uint64_t tag, Item inner) {
  if (inner.kind != Item::Kind::Text) return refuse(msg::kText);
  std::string& text = inner.data;
  switch (tag) {
    case 0: {
      auto dt = syn::datetime(text);
      if (!dt) return refuse(msg::kDatetime);
      return Value(std::move(*dt));
    }
    case 7:
      // A table name is kept as text, so it gets the same NUL check as a string value.
      if (has_nul(text)) return refuse(kNulTextMessage);
      return Value::table(std::move(text));
    case 9: {
      auto u = parse_uuid_text(text);
      if (!u) return refuse(msg::kUuid);
      return Value(*u);
    }
    case 10: {
      auto d = sql::Decimal::parse_plain(text);
      if (!d) return refuse(msg::kDecimal);
      return Value(*d);
    }
    case 13: {
      auto d = syn::duration(text);
      if (!d) return refuse(msg::kDuration);
      return Value(std::move(*d));
    }
    default: {  // 15
      // The block is parsed now, so a syntax error refuses the body at this point; the future
      // holds the parsed block.
      auto b = syn::block(text);
      if (!b) return refuse(msg::kBlock);
      return Value(sql::Future{std::move(*b)});
    }
  }
}

CborResult<Value> point_from_cbor(Item inner) {
  if (inner.kind != Item::Kind::Array || inner.items.size() != 2) return refuse(msg::kPoint);
  // Both are converted before either is checked.
  Value x = QLR_TRY(value_try_from_cbor(std::move(inner.items[0])));
  Value y = QLR_TRY(value_try_from_cbor(std::move(inner.items[1])));
  // Integers count as numbers too and are turned into doubles, so [1, 2.5] gives the point (1.0,
  // 2.5). Integers beyond 2^53 can lose their last digits in this.
  if (!x.is_number() || !y.is_number()) return refuse(msg::kPoint);
  return Value(sql::Geometry::make_point(x.as_number().to_f64(), y.as_number().to_f64()));
}

// Makes the last point equal the first, comparing the coordinates exactly. Points (0,0), (1,0),
// (1,1) gain a fourth, (0,0); a ring already closed, a single point and an empty ring stay as they
// are.
void close_ring(sql::LineString& ring) {
  if (ring.empty()) return;
  const sql::Coord first = ring.front();
  const sql::Coord last = ring.back();
  if (first.x != last.x || first.y != last.y) ring.push_back(first);
}

// The element shape each collection tag requires, and its message.
struct CollectionRule {
  uint64_t tag;
  std::optional<sql::Geometry::Kind> element;  // nullopt: any geometry
  // Also used when a polygon's array is empty, which is why tag 90 has two different messages.
  const char* not_array;
  const char* bad_element;
};
// A new collection tag needs a row here and a case in geometry_collection(); without the case its
// members would end up in a generic collection.
constexpr CollectionRule kCollectionRules[] = {
    {89, sql::Geometry::Kind::Point, msg::kPoints, msg::kPoints},
    {90, sql::Geometry::Kind::Line, msg::kPolygonLines, msg::kLines},
    {91, sql::Geometry::Kind::Point, msg::kPoints, msg::kPoints},
    {92, sql::Geometry::Kind::Line, msg::kLines, msg::kLines},
    {93, sql::Geometry::Kind::Polygon, msg::kPolygons, msg::kPolygons},
    {94, std::nullopt, msg::kGeometries, msg::kGeometries},
};

CborResult<Value> geometry_collection(const CollectionRule& rule, Item inner) {
  if (inner.kind != Item::Kind::Array) return refuse(rule.not_array);
  // The polygon case reads members.front(), so at least one line has to be there. The other tags
  // accept an empty array.
  if (rule.tag == 90 && inner.items.empty()) return refuse(rule.not_array);
  std::vector<sql::Geometry> members;
  members.reserve(inner.items.size());
  for (Item& element : inner.items) {
    // Elements go through the general conversion and so carry their own tags: a line is written
    // 89([88([0, 0]), 88([1, 1])]).
    Value v = QLR_TRY(value_try_from_cbor(std::move(element)));
    if (!v.is(sql::ValueKind::Geometry)) return refuse(rule.bad_element);
    const sql::Geometry& g = v.as_geometry();
    // The switch below reads point, points or polygon according to the tag alone, so this check is
    // what ensures that the member read is the one the geometry's kind fills.
    if (rule.element && g.kind != *rule.element) return refuse(rule.bad_element);
    members.push_back(g);
  }
  switch (rule.tag) {
    case 89:
    case 91: {
      sql::LineString pts;
      pts.reserve(members.size());
      for (const auto& g : members) pts.push_back(g.point);
      return Value(rule.tag == 89 ? sql::Geometry::make_line(std::move(pts))
                                  : sql::Geometry::make_multi_point(std::move(pts)));
    }
    case 90: {
      sql::Polygon poly;
      // The first line is the outer ring and the rest are inner rings, in the order given. They
      // are closed here, whereas tag 92 keeps its lines as sent.
      poly.exterior = std::move(members.front().points);
      close_ring(poly.exterior);
      for (size_t i = 1; i < members.size(); ++i) {
        poly.interiors.push_back(std::move(members[i].points));
        close_ring(poly.interiors.back());
      }
      return Value(sql::Geometry::make_polygon(std::move(poly)));
    }
    case 92: {
      std::vector<sql::LineString> lines;
      lines.reserve(members.size());
      for (auto& g : members) lines.push_back(std::move(g.points));
      return Value(sql::Geometry::make_multi_line(std::move(lines)));
    }
    case 93: {
      std::vector<sql::Polygon> polys;
      polys.reserve(members.size());
      for (auto& g : members) polys.push_back(std::move(g.polygon));
      return Value(sql::Geometry::make_multi_polygon(std::move(polys)));
    }
    // Reached for tag 94, whose members may be of mixed kinds and may be collections themselves.
    default:
      return Value(sql::Geometry::make_collection(std::move(members)));
  }
}

CborResult<Value> tagged_try_from_cbor(Item item) {
  // The reader gives a tag exactly one enclosed item, so front() exists; an item built elsewhere
  // must keep to that. Only the enclosed item is moved, so item.tag can still be read below.
  Item inner = std::move(item.items.front());
  switch (item.tag) {
    case 0:
    case 7:
    case 9:
    case 10:
    case 13:
    case 15:
      return text_tag(item.tag, std::move(inner));
    case 6:
      return Value::none();  // the content is not looked at
    case 8:
      return thing_try_from_cbor(std::move(inner));
    case 12:
      return datetime_from_numbers(inner);
    case 14:
      return duration_from_numbers(inner);
    case 37:
      return Value(QLR_TRY(uuid_try_from_cbor_bytes(inner)));
    case 49:
      return Value(QLR_TRY(range_try_from_cbor(std::move(inner))));
    case 88:
      return point_from_cbor(std::move(inner));
    default:
      for (const CollectionRule& rule : kCollectionRules)
        if (rule.tag == item.tag) return geometry_collection(rule, std::move(inner));
      // Tags 50 and 51 end here when they stand outside a range. Tags 2 and 3 do not arrive from
      // the reader, which has already turned them into integers.
      return refuse(msg::kUnknownTag);
  }
}

}  // namespace

CborResult<Value> value_try_from_cbor(CborItem item) {
  switch (item.kind) {
    case Item::Kind::Int:
      // Also catches bignums, which share this kind: 2^64-1 is a valid CBOR integer but is refused
      // here.
      if (!fits_i64(item.integer)) return refuse(msg::kIntRange);
      return Value(static_cast<long long>(item.integer));
    case Item::Kind::Bytes:
      return Value::bytes(sql::Bytes(item.data.begin(), item.data.end()));
    case Item::Kind::Float:
      return Value(item.number);
    case Item::Kind::Text:
      return Value::strand(QLR_TRY(checked_text(item)));
    case Item::Kind::Bool:
      return Value(item.flag);
    case Item::Kind::Null:
      return Value::null();
    case Item::Kind::Array:
      return Value(QLR_TRY(array_try_from_cbor(std::move(item.items))));
    case Item::Kind::Map:
      return Value(QLR_TRY(object_try_from_cbor_map(std::move(item.items))));
    case Item::Kind::Tag:
      return tagged_try_from_cbor(std::move(item));
  }
  // Reached only if kind holds none of its named values, since the cases above all return.
  return refuse(msg::kUnknownTag);
}

CborResult<sql::Id> id_try_from_cbor(CborItem item) {
  switch (item.kind) {
    case Item::Kind::Int:
      if (!fits_i64(item.integer)) return refuse(msg::kIntRange);
      return sql::Id(static_cast<int64_t>(item.integer));
    case Item::Kind::Text:
      return sql::Id::string(QLR_TRY(checked_text(item)));
    case Item::Kind::Array:
      // Elements of an array or map id are ordinary values, not ids. Inside them tag 9 means UUID
      // text again and floats are allowed.
      return sql::Id(QLR_TRY(array_try_from_cbor(std::move(item.items))));
    case Item::Kind::Map:
      return sql::Id(QLR_TRY(object_try_from_cbor_map(std::move(item.items))));
    case Item::Kind::Tag:
      // Inside an id, tag 9 carries the 16 bytes, not the text form.
      if (item.tag == 9 || item.tag == 37) return sql::Id(QLR_TRY(uuid_try_from_cbor_bytes(item.items.front())));
      // The bounds of this range are read by this same function, so they follow the rules for ids.
      if (item.tag == 49) return sql::Id(QLR_TRY(id_range_try_from_cbor(std::move(item.items.front()))));
      // Other tags are refused even where they are valid as values, such as a table (7) or a
      // record id (8).
      return refuse(msg::kIdKind);
    default:
      return refuse(msg::kIdKind);
  }
}

}  // namespace qlr::engine::api
