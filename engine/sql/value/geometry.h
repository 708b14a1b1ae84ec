// Geometry values: seven forms over planar (x, y) coordinates.
#pragma once

#include <compare>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

class SqlWriter;
class NodeHasher;

struct Coord {
  double x = 0;
  double y = 0;
};
using LineString = std::vector<Coord>;

struct Polygon {
  LineString exterior;
  std::vector<LineString> interiors;
};

struct Geometry {
  enum class Kind : uint8_t { Point, Line, Polygon, MultiPoint, MultiLine, MultiPolygon, Collection };

  Kind kind = Kind::Point;
  Coord point;                      // Point
  LineString points;                // Line, MultiPoint
  sql::Polygon polygon;             // Polygon
  std::vector<LineString> lines;    // MultiLine
  std::vector<sql::Polygon> polygons;  // MultiPolygon
  std::vector<Geometry> members;    // Collection

  [[nodiscard]] static Geometry make_point(double x, double y);
  [[nodiscard]] static Geometry make_line(LineString pts);
  [[nodiscard]] static Geometry make_polygon(sql::Polygon p);
  [[nodiscard]] static Geometry make_multi_point(LineString pts);
  [[nodiscard]] static Geometry make_multi_line(std::vector<LineString> lines);
  [[nodiscard]] static Geometry make_multi_polygon(std::vector<sql::Polygon> polys);
  [[nodiscard]] static Geometry make_collection(std::vector<Geometry> members);

  // "Point", "LineString", ... "GeometryCollection".
  [[nodiscard]] std::string_view type_name() const;
  // "geometry<point>" ... "geometry<collection>".
  [[nodiscard]] std::string_view kind_name() const;
};

[[nodiscard]] bool node_eq(const Geometry& a, const Geometry& b);
[[nodiscard]] std::optional<std::strong_ordering> node_cmp(const Geometry& a, const Geometry& b);
void node_hash(const Geometry& g, NodeHasher& h);
void node_fmt(const Geometry& g, SqlWriter& w);
[[nodiscard]] json::Value node_json(const Geometry& g);
// "NaN", "Infinity", "-Infinity", else the shortest positional digits + "f".
[[nodiscard]] std::string fmt_float_named(double v);

}  // namespace qlr::engine::sql

namespace qlr::engine::sql {

// Planar predicates. Collections are broken down first: a collection
// intersects (or contains) something when every member does, and an empty
// collection does for everything. Points on a polygon's boundary intersect
// it but are not contained by it. NaN coordinates equal nothing.
[[nodiscard]] bool geometry_intersects(const Geometry& self, const Geometry& other);
[[nodiscard]] bool geometry_contains(const Geometry& self, const Geometry& other);
// Every coordinate within |x| <= 180 and |y| <= 90.
[[nodiscard]] bool geometry_is_valid(const Geometry& g);

// Nested arrays of floats, and {type, coordinates | geometries}.
[[nodiscard]] Value geometry_coordinates(const Geometry& g);
[[nodiscard]] Object geometry_object(const Geometry& g);

// From the value under a "coordinates" key; nullopt when it does not fit.
// Polygon rings are closed (the first coordinate appended when needed).
[[nodiscard]] std::optional<Coord> point_from_value(const Value& v);
[[nodiscard]] std::optional<LineString> line_from_value(const Value& v);
[[nodiscard]] std::optional<Polygon> polygon_from_value(const Value& v);
[[nodiscard]] std::optional<LineString> multipoint_from_value(const Value& v);
[[nodiscard]] std::optional<std::vector<LineString>> multiline_from_value(const Value& v);
[[nodiscard]] std::optional<std::vector<Polygon>> multipolygon_from_value(const Value& v);

// The order-preserving key form.
void geometry_serialize_key(const Geometry& g, std::vector<uint8_t>& out);

}  // namespace qlr::engine::sql
