// Planar predicates, validity, conversions and the key form of geometries.
#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/sql/value/geometry.h"

namespace qlr::engine::sql {

namespace {

// Exact comparison with no tolerance: -0.0 matches 0.0, and a coordinate holding NaN does not
// match even itself.
bool same(const Coord& a, const Coord& b) { return a.x == b.x && a.y == b.y; }

// Cross product of a→b and a→c, twice the signed area of the triangle. It is positive when c lies
// left of a→b, negative when right and 0 when the three are collinear: (0,0), (4,0), (1,2) give 4
// * 2 - 0 * 1 = 8.
double orient(const Coord& a, const Coord& b, const Coord& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Being collinear is not enough, so the bounding box follows: (5,0) is in line with (0,0)-(4,0)
// but beyond its end. For a zero-length segment orient is 0 for every finite p, and the box alone
// then demands that p be that point.
bool on_segment(const Coord& p, const Coord& a, const Coord& b) {
  if (orient(a, b, p) != 0) return false;
  return std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= p.y &&
         p.y <= std::max(a.y, b.y);
}

bool segments_intersect(const Coord& a, const Coord& b, const Coord& c, const Coord& d) {
  // Two signs per segment: d1 and d2 tell on which sides of c-d the ends of a-b lie, and d3 and d4
  // the reverse. Opposite signs in both pairs mean a true crossing.
  double d1 = orient(c, d, a), d2 = orient(c, d, b), d3 = orient(a, b, c), d4 = orient(a, b, d);
  if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) return true;
  // Touching and collinear overlap give zeros above, and in those cases at least one end point
  // lies on the other segment.
  return on_segment(a, c, d) || on_segment(b, c, d) || on_segment(c, a, b) || on_segment(d, a, b);
}

enum class Pos { Outside, Boundary, Inside };

// Ray casting: an edge crossed to the right of p flips the answer, so an odd number of crossings
// means inside. The loop also pairs the last point with the first; in a closed ring that is just a
// zero-length edge.
Pos in_ring(const Coord& p, const LineString& ring) {
  if (ring.empty()) return Pos::Outside;
  bool inside = false;
  for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    // The boundary is tested before the crossing count, because the count alone would put a point
    // on an edge on either side.
    if (on_segment(p, ring[j], ring[i])) return Pos::Boundary;
    // Using > on both ends makes a vertex level with p count for only one of two edges passing
    // through it, and skips horizontal edges, so the division never has a zero divisor. For the
    // square (0,0)-(4,4) and p = (1,1), the side x = 4 flips and the side x = 0 does not, giving
    // inside.
    if ((ring[i].y > p.y) != (ring[j].y > p.y) &&
        p.x < (ring[j].x - ring[i].x) * (p.y - ring[i].y) / (ring[j].y - ring[i].y) + ring[i].x)
      inside = !inside;
  }
  return inside ? Pos::Inside : Pos::Outside;
}

Pos in_polygon(const Coord& p, const Polygon& poly) {
  if (std::isnan(p.x) || std::isnan(p.y)) return Pos::Outside;
  Pos ext = in_ring(p, poly.exterior);
  // Outside or on the exterior is final; holes matter only to points strictly within it.
  if (ext != Pos::Inside) return ext;
  for (const auto& hole : poly.interiors) {
    Pos h = in_ring(p, hole);
    // The rim of a hole is part of the polygon's boundary, while the space within the hole is
    // outside the polygon.
    if (h == Pos::Boundary) return Pos::Boundary;
    if (h == Pos::Inside) return Pos::Outside;
  }
  return Pos::Inside;
}

// The best position over all polygons: strictly inside one of them ends the search, and a boundary
// hit is kept only while no polygon has the point inside.
Pos in_polygons(const Coord& p, const std::vector<Polygon>& polys) {
  Pos best = Pos::Outside;
  for (const auto& poly : polys) {
    Pos q = in_polygon(p, poly);
    if (q == Pos::Inside) return q;
    if (q == Pos::Boundary) best = q;
  }
  return best;
}

struct Seg {
  Coord a, b;
};

// n points give n - 1 segments and no closing one is added, so rings must already repeat their
// first point, as polygon_from_value ensures. A single point becomes a zero-length segment so that
// it still takes part in the tests; an empty line gives nothing.
std::vector<Seg> segments_of(const LineString& l) {
  std::vector<Seg> out;
  if (l.size() == 1) out.push_back({l[0], l[0]});
  for (size_t i = 1; i < l.size(); ++i) out.push_back({l[i - 1], l[i]});
  return out;
}

// Exteriors and holes go into one flat list, since cover only needs the places where the position
// of a point can change.
std::vector<Seg> edges_of(const std::vector<Polygon>& polys) {
  std::vector<Seg> out;
  for (const auto& p : polys) {
    auto e = segments_of(p.exterior);
    out.insert(out.end(), e.begin(), e.end());
    for (const auto& h : p.interiors) {
      auto he = segments_of(h);
      out.insert(out.end(), he.begin(), he.end());
    }
  }
  return out;
}

// Splits each segment wherever it meets an edge, and reports whether every
// piece lies in the polygons (inside or on the boundary) and whether some
// piece or vertex lies strictly inside.
struct Cover {
  // These starting values are what a caller gets for no segments at all, so all_in alone does not
  // prove that anything was tested.
  bool all_in = true;
  bool some_inside = false;
};

// Between two neighbouring cuts a segment crosses no edge, so its position relative to the
// polygons stays the same and one sample, the midpoint, can speak for the whole piece.
Cover cover(const std::vector<Seg>& segs, const std::vector<Polygon>& polys) {
  Cover c;
  const auto edges = edges_of(polys);
  for (const auto& s : segs) {
    // Cuts are kept as fractions along the segment, 0 at its start and 1 at its end.
    std::vector<double> ts{0.0, 1.0};
    double dx = s.b.x - s.a.x, dy = s.b.y - s.a.y;
    for (const auto& e : edges) {
      double ex = e.b.x - e.a.x, ey = e.b.y - e.a.y;
      double den = dx * ey - dy * ex;
      if (den != 0) {
        // Solves for the crossing with the endless line through the edge. Whether it falls within
        // the edge is not checked, as an extra cut only splits a piece in two. For (0,0)-(4,0) and
        // the edge (1,-1)-(1,1), den is 8 and t = 2 / 8 = 0.25, the point (1,0).
        double t = ((e.a.x - s.a.x) * ey - (e.a.y - s.a.y) * ex) / den;
        if (t > 0 && t < 1) ts.push_back(t);
      } else {
        // Collinear: the edge's end points split the segment.
        for (const Coord& q : {e.a, e.b}) {
          double len = dx * dx + dy * dy;
          // A zero-length segment cannot be projected onto and needs no cuts; its single point is
          // tested below anyway.
          if (len == 0 || orient(s.a, s.b, q) != 0) continue;
          // The dot product divided by the squared length turns q into the same 0 to 1 fraction:
          // (1,0) on (0,0)-(4,0) gives 4 / 16 = 0.25.
          double t = ((q.x - s.a.x) * dx + (q.y - s.a.y) * dy) / len;
          if (t > 0 && t < 1) ts.push_back(t);
        }
      }
    }
    // Sorting makes neighbours in the list the ends of one piece, which the midpoint step relies
    // on. Duplicate cuts only produce pieces of zero length.
    std::sort(ts.begin(), ts.end());
    for (size_t i = 0; i < ts.size(); ++i) {
      Coord at{s.a.x + dx * ts[i], s.a.y + dy * ts[i]};
      Pos pv = in_polygons(at, polys);
      if (pv == Pos::Outside) c.all_in = false;
      if (pv == Pos::Inside) c.some_inside = true;
      if (i + 1 < ts.size()) {
        // The cuts alone are not enough: a segment bridging a notch can have both ends on the
        // boundary while its middle is outside.
        double m = (ts[i] + ts[i + 1]) / 2;
        Pos pm = in_polygons({s.a.x + dx * m, s.a.y + dy * m}, polys);
        if (pm == Pos::Outside) c.all_in = false;
        if (pm == Pos::Inside) c.some_inside = true;
      }
    }
  }
  return c;
}

// The basic shapes of a geometry (a multi-shape's members).
struct Parts {
  LineString points;
  std::vector<LineString> lines;
  std::vector<Polygon> polys;
};

// Sorts a geometry into points, lines and polygons so that single and multi forms share the same
// pair tests. A collection yields empty parts, so geometry_intersects unpacks collections before
// it gets here.
Parts parts_of(const Geometry& g) {
  Parts p;
  switch (g.kind) {
    case Geometry::Kind::Point: p.points.push_back(g.point); break;
    case Geometry::Kind::MultiPoint: p.points = g.points; break;
    case Geometry::Kind::Line: p.lines.push_back(g.points); break;
    case Geometry::Kind::MultiLine: p.lines = g.lines; break;
    case Geometry::Kind::Polygon: p.polys.push_back(g.polygon); break;
    case Geometry::Kind::MultiPolygon: p.polys = g.polygons; break;
    case Geometry::Kind::Collection: break;
  }
  return p;
}

// A one-point line has no segment to test and is compared directly; an empty line holds no point.
bool point_on_line(const Coord& p, const LineString& l) {
  if (l.size() == 1) return same(p, l[0]);
  for (size_t i = 1; i < l.size(); ++i)
    if (on_segment(p, l[i - 1], l[i])) return true;
  return false;
}

bool lines_meet(const LineString& a, const LineString& b) {
  for (const auto& s : segments_of(a))
    for (const auto& t : segments_of(b))
      if (segments_intersect(s.a, s.b, t.a, t.b)) return true;
  return false;
}

// The vertex test finds a line lying wholly within the polygon, which touches no ring. The ring
// tests find a line whose vertices are all outside but which passes through.
bool line_meets_polygon(const LineString& l, const Polygon& poly) {
  for (const auto& c : l)
    if (in_polygon(c, poly) != Pos::Outside) return true;
  if (lines_meet(l, poly.exterior)) return true;
  // A line can have all its vertices in a hole and still cut across the polygon where the hole's
  // outline bends inwards, so hole outlines are tested too.
  for (const auto& h : poly.interiors)
    if (lines_meet(l, h)) return true;
  return false;
}

// The first vertices are tried before the full tests because one hit settles the matter. Both
// directions are needed since either polygon may enclose the other without their rings touching. A
// polygon lying freely in the other's hole does not meet it.
bool polygons_meet(const Polygon& a, const Polygon& b) {
  if (!a.exterior.empty() && in_polygon(a.exterior[0], b) != Pos::Outside) return true;
  if (!b.exterior.empty() && in_polygon(b.exterior[0], a) != Pos::Outside) return true;
  return line_meets_polygon(a.exterior, b) || line_meets_polygon(b.exterior, a);
}

// One meeting pair is enough, so each loop returns at the first hit. All nine pairings of points,
// lines and polygons are covered, and an empty shape on either side gives false.
bool basic_intersects(const Parts& a, const Parts& b) {
  for (const auto& p : a.points) {
    for (const auto& q : b.points)
      if (same(p, q)) return true;
    for (const auto& l : b.lines)
      if (point_on_line(p, l)) return true;
    if (in_polygons(p, b.polys) != Pos::Outside) return true;
  }
  for (const auto& l : a.lines) {
    for (const auto& q : b.points)
      if (point_on_line(q, l)) return true;
    for (const auto& m : b.lines)
      if (lines_meet(l, m)) return true;
    for (const auto& poly : b.polys)
      if (line_meets_polygon(l, poly)) return true;
  }
  for (const auto& poly : a.polys) {
    for (const auto& q : b.points)
      if (in_polygon(q, poly) != Pos::Outside) return true;
    for (const auto& m : b.lines)
      if (line_meets_polygon(m, poly)) return true;
    for (const auto& other : b.polys)
      if (polygons_meet(poly, other)) return true;
  }
  return false;
}

// A line's boundary is its two end points, unless it is closed.
bool on_line_interior(const Coord& p, const LineString& l) {
  if (!point_on_line(p, l)) return false;
  // For the line (0,0)-(4,0) the point (2,0) is interior and (0,0) is not. The size check keeps a
  // one-point line free of ends, so its point counts as interior.
  if (l.size() >= 2 && !same(l.front(), l.back()) && (same(p, l.front()) || same(p, l.back()))) return false;
  return true;
}

// Every point of `other` lies on `self` (collinear pieces cover it).
bool line_covers_line(const LineString& self, const LineString& other) {
  for (const auto& s : segments_of(other)) {
    double dx = s.b.x - s.a.x, dy = s.b.y - s.a.y, len = dx * dx + dy * dy;
    // A segment without length has no direction to project on, so it is covered when its point
    // lies on self.
    if (len == 0) {
      if (!point_on_line(s.a, self)) return false;
      continue;
    }
    std::vector<std::pair<double, double>> spans;
    for (const auto& t : segments_of(self)) {
      // Only segments on the same straight line can cover a stretch of this one; those that merely
      // cross it are skipped.
      if (orient(s.a, s.b, t.a) != 0 || orient(s.a, s.b, t.b) != 0) continue;
      // Both ends of t become fractions along s, and min and max below make its direction
      // irrelevant. Values below 0 or above 1 mean that t sticks out past s.
      double u = ((t.a.x - s.a.x) * dx + (t.a.y - s.a.y) * dy) / len;
      double v = ((t.b.x - s.a.x) * dx + (t.b.y - s.a.y) * dy) / len;
      spans.emplace_back(std::min(u, v), std::max(u, v));
    }
    std::sort(spans.begin(), spans.end());
    double reach = 0;
    for (const auto& [lo, hi] : spans) {
      // The spans are sorted by their start, so no later span can fill a gap found here. Spans 0
      // to 0.4 and 0.6 to 1 stop with reach 0.4, which is not covered; -0.25 to 0.25 and 0.25 to
      // 1.25 reach 1.25, which is.
      if (lo > reach) break;
      reach = std::max(reach, hi);
    }
    if (reach < 1) return false;
  }
  return true;
}

bool line_contains_line(const LineString& self, const LineString& other) {
  // An empty line has no segment to fail and would count as covered, so it is refused separately.
  if (other.empty() || !line_covers_line(self, other)) return false;
  for (const auto& c : other)
    if (on_line_interior(c, self)) return true;
  // A segment's midpoint lies on self's interior unless other is one point.
  for (const auto& s : segments_of(other))
    if (on_line_interior({(s.a.x + s.b.x) / 2, (s.a.y + s.b.y) / 2}, self)) return true;
  return false;
}

bool area_contains_lines(const std::vector<Polygon>& area, const std::vector<LineString>& lines) {
  std::vector<Seg> segs;
  for (const auto& l : lines) {
    if (l.empty()) continue;
    auto s = segments_of(l);
    segs.insert(segs.end(), s.begin(), s.end());
  }
  if (segs.empty()) return false;
  Cover c = cover(segs, area);
  // A line that only follows the boundary has all_in set but never some_inside, and is therefore
  // not contained.
  return c.all_in && c.some_inside;
}

bool area_contains_polygons(const std::vector<Polygon>& area, const std::vector<Polygon>& polys) {
  std::vector<LineString> rings;
  for (const auto& p : polys) {
    rings.push_back(p.exterior);
    for (const auto& h : p.interiors) rings.push_back(h);
  }
  std::vector<Seg> segs;
  for (const auto& r : rings) {
    auto s = segments_of(r);
    segs.insert(segs.end(), s.begin(), s.end());
  }
  // Without any segment cover would report all_in, and an empty list of polygons would count as
  // contained.
  if (segs.empty()) return false;
  // Unlike for lines, some_inside is not asked for: a polygon whose rings run along the area's own
  // boundary still counts, so a polygon contains itself.
  if (!cover(segs, area).all_in) return false;
  // A hole of the area strictly inside one of the polygons leaves part of
  // that polygon outside.
  for (const auto& a : area)
    for (const auto& hole : a.interiors)
      for (const auto& c : hole)
        if (in_polygons(c, polys) == Pos::Inside) return false;
  // With every ring in the area and no hole of the area inside, each
  // polygon lies in the area, so their interiors meet.
  return true;
}

// True for an empty list, which is what makes an empty collection satisfy each test built on this
// helper.
template <class T, class F>
bool every(const std::vector<T>& list, F f) {
  return std::all_of(list.begin(), list.end(), f);
}

// Dispatches on the pair of kinds; a pair without a branch gives false, so a point never contains
// a line. Collections have to be unpacked by geometry_contains first.
bool contains_basic(const Geometry& s, const Geometry& o) {
  using K = Geometry::Kind;
  switch (s.kind) {
    case K::Point:
      if (o.kind == K::Point) return same(s.point, o.point);
      if (o.kind == K::MultiPoint) return every(o.points, [&](const Coord& c) { return same(c, s.point); });
      return false;
    case K::Line:
      if (o.kind == K::Point) return on_line_interior(o.point, s.points);
      if (o.kind == K::Line) return line_contains_line(s.points, o.points);
      if (o.kind == K::MultiLine)
        return every(o.lines, [&](const LineString& l) { return line_contains_line(s.points, l); });
      return false;
    case K::Polygon:
      if (o.kind == K::Point) return in_polygon(o.point, s.polygon) == Pos::Inside;
      if (o.kind == K::Line) return area_contains_lines({s.polygon}, {o.points});
      if (o.kind == K::Polygon) return area_contains_polygons({s.polygon}, {o.polygon});
      if (o.kind == K::MultiPolygon)
        return every(o.polygons, [&](const Polygon& p) { return area_contains_polygons({s.polygon}, {p}); });
      return false;
    case K::MultiPoint:
      if (o.kind == K::Point)
        return std::any_of(s.points.begin(), s.points.end(), [&](const Coord& c) { return same(c, o.point); });
      if (o.kind == K::MultiPoint)
        return every(o.points, [&](const Coord& c) {
          // Each point may be matched by a different member, and duplicates in `other` can share
          // one match.
          return std::any_of(s.points.begin(), s.points.end(), [&](const Coord& d) { return same(c, d); });
        });
      return false;
    case K::MultiLine:
      if (o.kind == K::Point)
        return std::any_of(s.lines.begin(), s.lines.end(),
                           [&](const LineString& l) { return on_line_interior(o.point, l); });
      // A single member line has to contain the whole of the other line; pieces covered by
      // different members are not added up.
      if (o.kind == K::Line)
        return std::any_of(s.lines.begin(), s.lines.end(),
                           [&](const LineString& l) { return line_contains_line(l, o.points); });
      if (o.kind == K::MultiLine)
        return every(o.lines, [&](const LineString& m) {
          return std::any_of(s.lines.begin(), s.lines.end(),
                             [&](const LineString& l) { return line_contains_line(l, m); });
        });
      return false;
    case K::MultiPolygon:
      switch (o.kind) {
        case K::Point: return in_polygons(o.point, s.polygons) == Pos::Inside;
        case K::Line: return area_contains_lines(s.polygons, {o.points});
        case K::Polygon: return area_contains_polygons(s.polygons, {o.polygon});
        case K::MultiPoint:
          return every(o.points, [&](const Coord& c) { return in_polygons(c, s.polygons) == Pos::Inside; });
        // The lines are judged as one set: all of them must stay in the area, but one piece
        // strictly inside is enough for the set.
        case K::MultiLine: return area_contains_lines(s.polygons, o.lines);
        case K::MultiPolygon: return area_contains_polygons(s.polygons, o.polygons);
        default: return false;
      }
    case K::Collection: return false;
  }
  return false;
}

// The limits themselves are valid, and NaN and infinity fail because the comparisons are false for
// them.
bool coord_valid(const Coord& c) { return std::fabs(c.x) <= 180 && std::fabs(c.y) <= 90; }
bool line_valid(const LineString& l) { return every(l, coord_valid); }
bool poly_valid(const Polygon& p) { return line_valid(p.exterior) && every(p.interiors, line_valid); }

Value coord_value(const Coord& c) { return Value(Array{Value(c.x), Value(c.y)}); }
Value line_value(const LineString& l) {
  Array a;
  a.reserve(l.size());
  for (const auto& c : l) a.push_back(coord_value(c));
  return Value(std::move(a));
}
Value poly_value(const Polygon& p) {
  Array a{line_value(p.exterior)};
  for (const auto& h : p.interiors) a.push_back(line_value(h));
  return Value(std::move(a));
}

// Appends the first point to an open ring: (0,0), (4,0), (4,4) gains a final (0,0). Empty,
// one-point and already closed rings with ordinary coordinates stay as they are. segments_of
// depends on this, since it adds no closing edge itself.
void close_ring(LineString& r) {
  if (!r.empty() && !same(r.front(), r.back())) r.push_back(r.front());
}

// The highest byte goes first, so comparing keys byte by byte gives the same order as comparing
// the numbers.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}
void put_coord(std::vector<uint8_t>& out, const Coord& c) {
  for (double d : {c.x, c.y}) {
    uint64_t bits = std::bit_cast<uint64_t>(d);
    // Makes the bits of a double sort as an unsigned number. Positive values get the top bit set;
    // negative ones are inverted completely, because their raw bits grow with magnitude. So -2.0
    // starts with 3F FF, -1.0 with 40 0F and 1.0 with BF F0, in ascending order.
    bits = (bits >> 63) ? ~bits : bits ^ (uint64_t(1) << 63);
    for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(bits >> s));
  }
}
// The end is marked with a byte instead of a count in front, because a leading count would rank
// lines by length before their coordinates were compared.
void put_line(std::vector<uint8_t>& out, const LineString& l) {
  for (const auto& c : l) put_coord(out, c);
  out.push_back(1);
}
// Each ring has its own end marker and the polygon adds one more, so a polygon without holes ends
// in two of them.
void put_poly(std::vector<uint8_t>& out, const Polygon& p) {
  put_line(out, p.exterior);
  for (const auto& h : p.interiors) put_line(out, h);
  out.push_back(1);
}

}  // namespace

// `self` is unpacked before `other`, and nested collections by recursion, so two collections are
// tested member against member and basic_intersects sees only plain shapes.
bool geometry_intersects(const Geometry& self, const Geometry& other) {
  if (self.kind == Geometry::Kind::Collection)
    return every(self.members, [&](const Geometry& m) { return geometry_intersects(m, other); });
  if (other.kind == Geometry::Kind::Collection)
    return every(other.members, [&](const Geometry& m) { return geometry_intersects(self, m); });
  return basic_intersects(parts_of(self), parts_of(other));
}

// Unpacks in the same order as geometry_intersects, which means that each member of a collection
// must contain all of `other` by itself; members do not share the work.
bool geometry_contains(const Geometry& self, const Geometry& other) {
  if (self.kind == Geometry::Kind::Collection)
    return every(self.members, [&](const Geometry& m) { return geometry_contains(m, other); });
  if (other.kind == Geometry::Kind::Collection)
    return every(other.members, [&](const Geometry& m) { return geometry_contains(self, m); });
  return contains_basic(self, other);
}

// An empty line, list or collection is valid, as there is no coordinate to fail. Only ranges are
// checked, not ring shape or closure.
bool geometry_is_valid(const Geometry& g) {
  switch (g.kind) {
    case Geometry::Kind::Point: return coord_valid(g.point);
    case Geometry::Kind::Line:
    case Geometry::Kind::MultiPoint: return line_valid(g.points);
    case Geometry::Kind::Polygon: return poly_valid(g.polygon);
    case Geometry::Kind::MultiLine: return every(g.lines, line_valid);
    case Geometry::Kind::MultiPolygon: return every(g.polygons, poly_valid);
    case Geometry::Kind::Collection: return every(g.members, geometry_is_valid);
  }
  return false;
}

// Nesting depth follows the kind: a point is [x, y], a line or multipoint a list of those, a
// polygon or multiline one level deeper, and a multipolygon one deeper still.
Value geometry_coordinates(const Geometry& g) {
  switch (g.kind) {
    case Geometry::Kind::Point: return coord_value(g.point);
    case Geometry::Kind::Line:
    case Geometry::Kind::MultiPoint: return line_value(g.points);
    case Geometry::Kind::Polygon: return poly_value(g.polygon);
    case Geometry::Kind::MultiLine: {
      Array a;
      for (const auto& l : g.lines) a.push_back(line_value(l));
      return Value(std::move(a));
    }
    case Geometry::Kind::MultiPolygon: {
      Array a;
      for (const auto& p : g.polygons) a.push_back(poly_value(p));
      return Value(std::move(a));
    }
    case Geometry::Kind::Collection: {
      Array a;
      for (const auto& m : g.members) a.push_back(geometry_coordinates(m));
      return Value(std::move(a));
    }
  }
  return Value();
}

Object geometry_object(const Geometry& g) {
  Object o;
  o.insert("type", Value::strand(std::string(g.type_name())));
  o.insert(g.kind == Geometry::Kind::Collection ? "geometries" : "coordinates", geometry_coordinates(g));
  return o;
}

// Exactly two numbers are accepted, so an array with a third coordinate is refused instead of cut
// short.
std::optional<Coord> point_from_value(const Value& v) {
  if (!v.is_array() || v.as_array().size() != 2) return std::nullopt;
  const auto& a = v.as_array();
  if (!a[0].is_number() || !a[1].is_number()) return std::nullopt;
  auto num = [](const Number& n) -> std::optional<double> {
    if (!n.is_decimal()) return n.to_f64();
    double d = n.as_decimal().to_f64();
    // Only the decimal path is checked for a finite result, so a decimal that does not convert to
    // a finite double rejects the point.
    if (!std::isfinite(d)) return std::nullopt;
    return d;
  };
  auto x = num(a[0].as_number()), y = num(a[1].as_number());
  if (!x || !y) return std::nullopt;
  return Coord{*x, *y};
}

// One element that is not a point rejects the whole array, while an empty array gives an empty
// line.
std::optional<LineString> line_from_value(const Value& v) {
  if (!v.is_array()) return std::nullopt;
  LineString out;
  out.reserve(v.as_array().size());
  for (const auto& e : v.as_array()) {
    auto c = point_from_value(e);
    if (!c) return std::nullopt;
    out.push_back(*c);
  }
  return out;
}

// At least one ring is required. The first becomes the exterior and the rest holes, in the order
// given.
std::optional<Polygon> polygon_from_value(const Value& v) {
  if (!v.is_array() || v.as_array().empty()) return std::nullopt;
  Polygon p;
  for (size_t i = 0; i < v.as_array().size(); ++i) {
    auto ring = line_from_value(v.as_array()[i]);
    if (!ring) return std::nullopt;
    // Done before the ring is moved into the polygon, so every ring of the result has been through
    // the closing step.
    close_ring(*ring);
    if (i == 0) p.exterior = std::move(*ring);
    else p.interiors.push_back(std::move(*ring));
  }
  return p;
}

// Multipoints and lines share the same array form, so the caller has to choose the kind, for
// instance through make_line or make_multi_point.
std::optional<LineString> multipoint_from_value(const Value& v) { return line_from_value(v); }

// An empty array is accepted and gives no lines. Unlike polygon rings, the lines are kept open as
// given.
std::optional<std::vector<LineString>> multiline_from_value(const Value& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<LineString> out;
  for (const auto& e : v.as_array()) {
    auto l = line_from_value(e);
    if (!l) return std::nullopt;
    out.push_back(std::move(*l));
  }
  return out;
}

// Each element goes through polygon_from_value, so its rings get closed, and one empty or
// malformed polygon rejects the whole list. An empty outer array is accepted.
std::optional<std::vector<Polygon>> multipolygon_from_value(const Value& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<Polygon> out;
  for (const auto& e : v.as_array()) {
    auto p = polygon_from_value(e);
    if (!p) return std::nullopt;
    out.push_back(std::move(*p));
  }
  return out;
}

// The kind number leads, which groups keys by kind in the same enum order that node_cmp uses.
// Bytes are appended, so anything already in `out` stays in front.
void geometry_serialize_key(const Geometry& g, std::vector<uint8_t>& out) {
  put_u32(out, static_cast<uint32_t>(g.kind));
  switch (g.kind) {
    case Geometry::Kind::Point: put_coord(out, g.point); break;
    case Geometry::Kind::Line:
    case Geometry::Kind::MultiPoint: put_line(out, g.points); break;
    // Must emit the same bytes as put_poly, the form that multipolygon members use.
    case Geometry::Kind::Polygon:
      put_line(out, g.polygon.exterior);
      for (const auto& h : g.polygon.interiors) put_line(out, h);
      out.push_back(1);
      break;
    case Geometry::Kind::MultiLine:
      for (const auto& l : g.lines) put_line(out, l);
      out.push_back(1);
      break;
    case Geometry::Kind::MultiPolygon:
      for (const auto& p : g.polygons) put_poly(out, p);
      out.push_back(1);
      break;
    case Geometry::Kind::Collection:
      // Each member starts with its own kind number, whose first byte is 0 for every enumerator,
      // so the closing 1 cannot be taken for the start of another member.
      for (const auto& m : g.members) geometry_serialize_key(m, out);
      out.push_back(1);
      break;
  }
}

}  // namespace qlr::engine::sql
