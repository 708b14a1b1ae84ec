// Where an index's key equality agrees with the engine's "=": the one rule
// every index lookup of a condition goes through. A lookup reads the keys
// of the looked-up value's own forms: a number in each representation (the
// decimals by value), a text, uuid or record id with the regexes that may
// match it, an array by its elements. Any other value is found by its own
// key bytes alone, so it may be looked up only where every value equal to
// it has those bytes.
#include <algorithm>

#include "engine/planner/internal.h"
#include "engine/sql/value/geometry.h"
#include "engine/sql/value/range.h"
#include "engine/sql/value/thing.h"

namespace qlr::engine::idx {

namespace {

using VK = sql::ValueKind;

bool exact_key(const sql::Value& v);

// A zero coordinate equals its negative zero, whose bits (and key) differ.
bool zero_free(const sql::LineString& l) {
  return std::none_of(l.begin(), l.end(), [](const sql::Coord& c) { return c.x == 0 || c.y == 0; });
}
bool zero_free(const sql::Polygon& p) {
  return zero_free(p.exterior) &&
         std::all_of(p.interiors.begin(), p.interiors.end(), [](const sql::LineString& l) { return zero_free(l); });
}
bool zero_free(const sql::Geometry& g) {
  using GK = sql::Geometry::Kind;
  switch (g.kind) {
    case GK::Point: return zero_free(sql::LineString{g.point});
    case GK::Line:
    case GK::MultiPoint: return zero_free(g.points);
    case GK::Polygon: return zero_free(g.polygon);
    case GK::MultiLine:
      return std::all_of(g.lines.begin(), g.lines.end(), [](const sql::LineString& l) { return zero_free(l); });
    case GK::MultiPolygon:
      return std::all_of(g.polygons.begin(), g.polygons.end(), [](const sql::Polygon& p) { return zero_free(p); });
    case GK::Collection:
      return std::all_of(g.members.begin(), g.members.end(), [](const sql::Geometry& m) { return zero_free(m); });
  }
  return false;
}

// A record id's parts compare as values: numbers inside an array or object
// id equal those of other kinds.
bool exact_id(const sql::Id& id) {
  using IK = sql::Id::Kind;
  switch (id.kind()) {
    case IK::Number:
    case IK::String:
    case IK::Uuid: return true;
    case IK::Array: return std::all_of(id.as_array().begin(), id.as_array().end(), exact_key);
    case IK::Object:
      return std::all_of(id.as_object().begin(), id.as_object().end(),
                         [](const auto& e) { return exact_key(e.second); });
    case IK::Range: {
      const sql::IdRange& r = id.as_range();
      return (r.beg_kind == sql::BoundKind::Unbounded || exact_id(r.beg)) &&
             (r.end_kind == sql::BoundKind::Unbounded || exact_id(r.end));
    }
    case IK::Generate: return false;
  }
  return false;
}

// Whether every value structurally equal to `v` (a part of a list, an
// object, a range or a record id, compared exactly) has v's key bytes.
bool exact_key(const sql::Value& v) {
  switch (v.kind()) {
    case VK::None:
    case VK::Null:
    case VK::Bool:
    case VK::Strand:
    case VK::Duration:
    case VK::Datetime:
    case VK::Uuid:
    case VK::Bytes:
    case VK::Regex: return true;
    case VK::Geometry: return zero_free(v.as_geometry());
    case VK::Thing: return exact_id(v.as_thing().id);
    case VK::Array: return std::all_of(v.as_array().begin(), v.as_array().end(), exact_key);
    case VK::Object:
      return std::all_of(v.as_object().begin(), v.as_object().end(), [](const auto& e) { return exact_key(e.second); });
    case VK::Range: {
      const sql::Range& r = v.as_range();
      return (r.beg_kind == sql::BoundKind::Unbounded || exact_key(r.beg)) &&
             (r.end_kind == sql::BoundKind::Unbounded || exact_key(r.end));
    }
    // Numbers are widened only where they are the value or its element.
    default: return false;
  }
}

}  // namespace

bool lookup_agrees(const sql::Value& v, bool element) {
  if (v.is_number() || v.is_strand() || v.is(VK::Uuid)) return true;
  // A regex equals the texts, uuids and record ids it matches.
  if (v.is(VK::Regex)) return false;
  if (v.is_array() && !element) {
    return std::all_of(v.as_array().begin(), v.as_array().end(),
                       [](const sql::Value& e) { return e.is_number() || exact_key(e); });
  }
  return exact_key(v);
}

bool lookups_agree(const sql::Value& list, bool element) {
  return list.is_array() && std::all_of(list.as_array().begin(), list.as_array().end(),
                                        [&](const sql::Value& e) { return lookup_agrees(e, element); });
}

}  // namespace qlr::engine::idx
