/*
 * Builds, names, orders, hashes and prints geometry values. The factories set the kind together
 * with the one field that belongs to it, and the node functions switch on that kind and read only
 * that field. They rest on small helpers stacked from coordinate to line to polygon, and a
 * collection recurses into the same function for its members. Equality is taken from the ordering,
 * and hashing has to agree with both, so a change to how coordinates compare must be carried into
 * hash_line as well.
 */
#include "engine/sql/value/geometry.h"

#include <bit>
#include <cmath>

#include "engine/sql/value/node_ops.h"
#include "engine/sql/value/number.h"
#include "platform/json.h"

// g++ 12 reports json::Value temporaries built from initializer lists as
// maybe-uninitialized; the variant is always initialised.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

namespace qlr::engine::sql {

namespace {

using Ord = std::optional<std::strong_ordering>;

// Plain double comparison turned into an ordering: -0.0 and 0.0 come out equal, and a NaN on
// either side gives no ordering at all.
Ord cmp_f(double a, double b) {
  if (a < b) return std::strong_ordering::less;
  if (a > b) return std::strong_ordering::greater;
  if (a == b) return std::strong_ordering::equal;
  return std::nullopt;  // NaN
}

// The x values decide and y only breaks a tie, so [1, 9] sorts before [2, 0].
Ord cmp_c(const Coord& a, const Coord& b) {
  auto c = cmp_f(a.x, b.x);
  // An empty optional also differs from equal, so a NaN in x ends the comparison here as
  // unordered, whatever the y values are.
  if (c != std::strong_ordering::equal) return c;
  return cmp_f(a.y, b.y);
}

// Dictionary order: the first pair of elements that is not equal decides, and an unordered pair
// makes the whole result unordered. Elements after that pair are not looked at.
template <class T, class F>
Ord cmp_list(const std::vector<T>& a, const std::vector<T>& b, F f) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    Ord c = f(a[i], b[i]);
    if (c != std::strong_ordering::equal) return c;
  }
  // Reached only when the shared prefix is equal, so the shorter list sorts first: [a, b] comes
  // before [a, b, c], and an empty list before a filled one.
  return a.size() <=> b.size();
}

Ord cmp_line(const LineString& a, const LineString& b) { return cmp_list(a, b, cmp_c); }

// Holes matter only when the exteriors are equal. They are compared in stored order, so the same
// holes listed in another order make a different polygon.
Ord cmp_poly(const Polygon& a, const Polygon& b) {
  Ord c = cmp_line(a.exterior, b.exterior);
  if (c != std::strong_ordering::equal) return c;
  return cmp_list(a.interiors, b.interiors, cmp_line);
}

// The length goes in before the coordinates so that ring borders count: rings of 2 and 1 points
// feed the hasher differently from rings of 1 and 2 points holding the same coordinates.
void hash_line(const LineString& l, NodeHasher& h) {
  h.add(l.size());
  for (const auto& c : l) {
    // +0.0 and -0.0 compare equal, so they must hash alike.
    h.add(std::bit_cast<uint64_t>(c.x == 0 ? 0.0 : c.x));
    h.add(std::bit_cast<uint64_t>(c.y == 0 ? 0.0 : c.y));
  }
}

void hash_poly(const Polygon& p, NodeHasher& h) {
  hash_line(p.exterior, h);
  h.add(p.interiors.size());
  for (const auto& r : p.interiors) hash_line(r, h);
}

// JSON has no number for NaN or infinity, so those become a default-constructed value and the
// coordinate pair still keeps two elements.
json::Value float_json(double v) { return std::isfinite(v) ? json::Value(v) : json::Value(); }
json::Value coord_json(const Coord& c) { return json::Value(json::Array{float_json(c.x), float_json(c.y)}); }
json::Value line_json(const LineString& l) {
  json::Array a;
  a.reserve(l.size());
  for (const auto& c : l) a.push_back(coord_json(c));
  return json::Value(std::move(a));
}
// Position is what tells the rings apart: the exterior goes first and the holes follow, which is
// why one extra slot is reserved.
json::Value poly_json(const Polygon& p) {
  json::Array a;
  a.reserve(p.interiors.size() + 1);
  a.push_back(line_json(p.exterior));
  for (const auto& r : p.interiors) a.push_back(line_json(r));
  return json::Value(std::move(a));
}

// How a coordinate is written: its display text, or the literal that
// reads back as it (see SqlWriter::set_readable).
using CoordText = std::string (*)(double);

void fmt_coord(const Coord& c, std::string& out, CoordText text) {
  out += '[';
  out += text(c.x);
  out += ", ";
  out += text(c.y);
  out += ']';
}

void fmt_line(const LineString& l, std::string& out, CoordText text) {
  out += '[';
  for (size_t i = 0; i < l.size(); ++i) {
    if (i) out += ", ";
    fmt_coord(l[i], out, text);
  }
  out += ']';
}

// The exterior is written even when it is empty, so every hole can be preceded by a comma without
// checking its index.
void fmt_poly(const Polygon& p, std::string& out, CoordText text) {
  out += '[';
  fmt_line(p.exterior, out, text);
  for (const auto& r : p.interiors) {
    out += ", ";
    fmt_line(r, out, text);
  }
  out += ']';
}

}  // namespace

// The special values are handled first because they have no digits to print; the "f" suffix goes
// on finite numbers only.
std::string fmt_float_named(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  return float_positional(v) + "f";
}

// The kind is not set here because a default Geometry is already a Point; changing that default
// would break this factory.
Geometry Geometry::make_point(double x, double y) {
  Geometry g;
  g.point = {x, y};
  return g;
}
// A line and a multipoint keep their coordinates in the same field, so the kind set here is all
// that separates them.
Geometry Geometry::make_line(LineString pts) {
  Geometry g;
  g.kind = Kind::Line;
  g.points = std::move(pts);
  return g;
}
Geometry Geometry::make_polygon(sql::Polygon p) {
  Geometry g;
  g.kind = Kind::Polygon;
  g.polygon = std::move(p);
  return g;
}
Geometry Geometry::make_multi_point(LineString pts) {
  Geometry g;
  g.kind = Kind::MultiPoint;
  g.points = std::move(pts);
  return g;
}
Geometry Geometry::make_multi_line(std::vector<LineString> lines) {
  Geometry g;
  g.kind = Kind::MultiLine;
  g.lines = std::move(lines);
  return g;
}
Geometry Geometry::make_multi_polygon(std::vector<sql::Polygon> polys) {
  Geometry g;
  g.kind = Kind::MultiPolygon;
  g.polygons = std::move(polys);
  return g;
}
Geometry Geometry::make_collection(std::vector<Geometry> members) {
  Geometry g;
  g.kind = Kind::Collection;
  g.members = std::move(members);
  return g;
}

// These names are also output: node_fmt, node_json and geometry_object write them as the "type"
// entry, so changing one changes the written form of the values.
std::string_view Geometry::type_name() const {
  switch (kind) {
    case Kind::Point: return "Point";
    case Kind::Line: return "LineString";
    case Kind::Polygon: return "Polygon";
    case Kind::MultiPoint: return "MultiPoint";
    case Kind::MultiLine: return "MultiLineString";
    case Kind::MultiPolygon: return "MultiPolygon";
    case Kind::Collection: return "GeometryCollection";
  }
  return "";
}

std::string_view Geometry::kind_name() const {
  switch (kind) {
    case Kind::Point: return "geometry<point>";
    case Kind::Line: return "geometry<line>";
    case Kind::Polygon: return "geometry<polygon>";
    case Kind::MultiPoint: return "geometry<multipoint>";
    case Kind::MultiLine: return "geometry<multiline>";
    case Kind::MultiPolygon: return "geometry<multipolygon>";
    case Kind::Collection: return "geometry<collection>";
  }
  return "";
}

// Different kinds are ordered by their place in the enum, so every point sorts before every line
// whatever the coordinates. Reordering the enumerators would change this order and also the kind
// number that node_hash and geometry_serialize_key emit.
std::optional<std::strong_ordering> node_cmp(const Geometry& a, const Geometry& b) {
  if (a.kind != b.kind) return a.kind <=> b.kind;
  switch (a.kind) {
    case Geometry::Kind::Point: return cmp_c(a.point, b.point);
    case Geometry::Kind::Line:
    case Geometry::Kind::MultiPoint: return cmp_line(a.points, b.points);
    case Geometry::Kind::Polygon: return cmp_poly(a.polygon, b.polygon);
    case Geometry::Kind::MultiLine: return cmp_list(a.lines, b.lines, cmp_line);
    case Geometry::Kind::MultiPolygon: return cmp_list(a.polygons, b.polygons, cmp_poly);
    case Geometry::Kind::Collection:
      return cmp_list(a.members, b.members, [](const Geometry& x, const Geometry& y) { return node_cmp(x, y); });
  }
  return std::nullopt;
}

// An unordered result is not equal, so a geometry with a NaN coordinate does not even equal
// itself.
bool node_eq(const Geometry& a, const Geometry& b) { return node_cmp(a, b) == std::strong_ordering::equal; }

// The kind is hashed first, which keeps a line and a multipoint over the same points apart, as
// node_cmp does.
void node_hash(const Geometry& g, NodeHasher& h) {
  h.add(static_cast<uint64_t>(g.kind));
  switch (g.kind) {
    // Wrapping the point in a one-element line sends it through the signed-zero handling of
    // hash_line.
    case Geometry::Kind::Point: hash_line({g.point}, h); break;
    case Geometry::Kind::Line:
    case Geometry::Kind::MultiPoint: hash_line(g.points, h); break;
    case Geometry::Kind::Polygon: hash_poly(g.polygon, h); break;
    case Geometry::Kind::MultiLine:
      h.add(g.lines.size());
      for (const auto& l : g.lines) hash_line(l, h);
      break;
    case Geometry::Kind::MultiPolygon:
      h.add(g.polygons.size());
      for (const auto& p : g.polygons) hash_poly(p, h);
      break;
    case Geometry::Kind::Collection:
      h.add(g.members.size());
      for (const auto& m : g.members) node_hash(m, h);
      break;
  }
}

// Text is gathered in a local string and written once at the end. A collection is the exception:
// its members write to the writer themselves, so its own pieces must go there directly to stay in
// order.
void node_fmt(const Geometry& g, SqlWriter& w) {
  std::string out;
  const CoordText text = w.readable() ? float_literal : fmt_float_named;
  // Joins list elements with commas; the caller supplies the formatter for one element and the
  // surrounding brackets.
  auto lines = [&](const auto& list, auto each) {
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) out += ", ";
      each(list[i], out, text);
    }
  };
  switch (g.kind) {
    case Geometry::Kind::Point:
      if (w.readable() && !(std::isfinite(g.point.x) && std::isfinite(g.point.y))) {
        // A point literal takes no NaN: such a point reads back in the
        // GeoJSON form.
        if (w.infinity_constants()) {
          // One infinite coordinate is enough for the type::point form, even if the other is NaN:
          // infinity and 2 give type::point([math::INF, ...]), while NaN and 2 take the object
          // form.
          const bool infinite = std::isinf(g.point.x) || std::isinf(g.point.y);
          auto coord = [](double v) -> std::string {
            if (std::isinf(v)) return v > 0 ? "math::INF" : "math::NEG_INF";
            return fmt_float_named(v);
          };
          const std::string pair = "[" + coord(g.point.x) + ", " + coord(g.point.y) + "]";
          out += infinite ? "type::point(" + pair + ")" : "{ type: 'Point', coordinates: " + pair + " }";
          break;
        }
        // Without the infinity constants only a NaN needs the object form. An infinite point falls
        // through to the parenthesised form below, written with the readable literals.
        if (std::isnan(g.point.x) || std::isnan(g.point.y)) {
          out += "{ type: 'Point', coordinates: ";
          fmt_coord(g.point, out, text);
          out += " }";
          break;
        }
      }
      out += '(' + text(g.point.x) + ", " + text(g.point.y) + ')';
      break;
    case Geometry::Kind::Line:
    case Geometry::Kind::MultiPoint:
      out += "{ type: '";
      out += g.type_name();
      out += "', coordinates: [";
      lines(g.points, fmt_coord);
      out += "] }";
      break;
    case Geometry::Kind::Polygon:
      out += "{ type: 'Polygon', coordinates: [";
      fmt_line(g.polygon.exterior, out, text);
      for (const auto& r : g.polygon.interiors) {
        out += ", ";
        fmt_line(r, out, text);
      }
      out += "] }";
      break;
    case Geometry::Kind::MultiLine:
      out += "{ type: 'MultiLineString', coordinates: [";
      lines(g.lines, fmt_line);
      out += "] }";
      break;
    case Geometry::Kind::MultiPolygon:
      out += "{ type: 'MultiPolygon', coordinates: [";
      lines(g.polygons, fmt_poly);
      out += "] }";
      break;
    // Returns instead of breaking, because the text is already in the writer and the shared write
    // at the end has nothing to add.
    case Geometry::Kind::Collection: {
      w.write("{ type: 'GeometryCollection', geometries: [");
      for (size_t i = 0; i < g.members.size(); ++i) {
        if (i) w.write(", ");
        node_fmt(g.members[i], w);
      }
      w.write("] }");
      return;
    }
  }
  w.write(out);
}

// A collection nests whole member objects under "geometries", so each member keeps its own type;
// the other kinds put bare number arrays under "coordinates".
json::Value node_json(const Geometry& g) {
  json::Value obj = json::Value::object();
  obj.insert("type", json::Value(std::string(g.type_name())));
  switch (g.kind) {
    case Geometry::Kind::Point: obj.insert("coordinates", coord_json(g.point)); break;
    case Geometry::Kind::Line:
    case Geometry::Kind::MultiPoint: obj.insert("coordinates", line_json(g.points)); break;
    case Geometry::Kind::Polygon: obj.insert("coordinates", poly_json(g.polygon)); break;
    case Geometry::Kind::MultiLine: {
      json::Array a;
      for (const auto& l : g.lines) a.push_back(line_json(l));
      obj.insert("coordinates", json::Value(std::move(a)));
      break;
    }
    case Geometry::Kind::MultiPolygon: {
      json::Array a;
      for (const auto& p : g.polygons) a.push_back(poly_json(p));
      obj.insert("coordinates", json::Value(std::move(a)));
      break;
    }
    case Geometry::Kind::Collection: {
      json::Array a;
      for (const auto& m : g.members) a.push_back(node_json(m));
      obj.insert("geometries", json::Value(std::move(a)));
      break;
    }
  }
  return obj;
}

}  // namespace qlr::engine::sql
