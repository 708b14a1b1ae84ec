// Geometry builtins written out rather than taken from a geometry library:
// the radii, the area formula and the geohash bit rules are fixed here and
// a library's own constants would shift the results.
#include "engine/fnc/geo_fn.h"

#include <cmath>
#include <string>
#include <utility>

#include "engine/fnc/args.h"
#include "engine/sql/value/geometry.h"

namespace qlr::engine::fnc::geo {

namespace {

using sql::Coord;
using sql::Geometry;
using sql::LineString;
using sql::Value;

// Distance multiplies an angle by this radius while area uses the one below, so merging them would
// shift results. One degree of latitude comes to about 111,195 here.
constexpr double kDistanceRadius = 6'371'008.8;
constexpr double kAreaRadius = 6'378'137.0;
constexpr double kDegToRad = 0.017453292519943295;
constexpr double kRadToDeg = 57.29577951308232;
// The position of a character is its five-bit value: '0' is 0, 'b' is 10 and 'z' is 31. The
// letters a, i, l and o are absent, so the order cannot be computed from character codes.
constexpr std::string_view kGeohashAlphabet = "0123456789bcdefghjkmnpqrstuvwxyz";

// Gives null for a value that is no geometry and for a geometry of another kind. The pointer leads
// into v, which must outlive it.
const Geometry* as_point(const Value& v) {
  if (!v.is(sql::ValueKind::Geometry)) return nullptr;
  const Geometry& g = v.as_geometry();
  return g.kind == Geometry::Kind::Point ? &g : nullptr;
}

// Signed spherical area of a ring, by its stored points taken cyclically.
double ring_area(const LineString& ring) {
  const size_t n = ring.size();
  if (n < 3) return 0;
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const Coord& p0 = ring[i];
    const Coord& p1 = ring[(i + 1) % n];
    const Coord& p2 = ring[(i + 2) % n];
    // Each point's latitude is weighted by the longitude step between its two neighbours. A stored
    // closing point changes nothing: the two terms at the repeated point add up to the single term
    // an open ring has there.
    sum += (p2.x * kDegToRad - p0.x * kDegToRad) * std::sin(p1.y * kDegToRad);
  }
  // The minus makes a counter-clockwise ring positive and a clockwise one negative.
  return -kAreaRadius * kAreaRadius / 2.0 * sum;
}

double polygon_area(const sql::Polygon& p) {
  double a = ring_area(p.exterior);
  for (const LineString& hole : p.interiors) a -= ring_area(hole);
  return std::fabs(a);
}

// Parts are summed one by one, so overlapping polygons count twice. Points and lines have no area
// and give 0, also inside a collection.
double area_of(const Geometry& g) {
  switch (g.kind) {
    case Geometry::Kind::Polygon: return polygon_area(g.polygon);
    case Geometry::Kind::MultiPolygon: {
      double a = 0;
      for (const sql::Polygon& p : g.polygons) a += polygon_area(p);
      return a;
    }
    case Geometry::Kind::Collection: {
      double a = 0;
      for (const Geometry& m : g.members) a += area_of(m);
      return a;
    }
    default: return 0;
  }
}

// Centroid accumulator: only members of the highest dimension count.
struct Centroid {
  // No dimension seen yet. It lies below that of a point, so the first add is taken whatever it
  // is.
  int dim = -1;
  double weight = 0;
  double sx = 0;
  double sy = 0;

  // The sums hold coordinates times weight and are divided by the total weight only at the end.
  // The result does not depend on whether the higher dimension comes first or last.
  void add(int d, double w, double x, double y) {
    if (d < dim) return;
    // A higher dimension discards what was gathered before. For a point followed by a line, the
    // point's weight of 1 is dropped and only the line's length remains.
    if (d > dim) *this = Centroid{d, 0, 0, 0};
    weight += w;
    sx += w * x;
    sy += w * y;
  }
};

void add_points(Centroid& c, const LineString& pts) {
  for (const Coord& p : pts) c.add(0, 1, p.x, p.y);
}

// Each segment counts with its midpoint, weighted by its length. For (0,0), (2,0), (2,1) the
// length is 3 and the x sum 2 + 2 = 4, which puts the centre at x = 4/3 and y = 1/6.
void add_line(Centroid& c, const LineString& line) {
  if (line.empty()) return;
  double length = 0, sx = 0, sy = 0;
  for (size_t i = 1; i < line.size(); ++i) {
    const double len = std::hypot(line[i].x - line[i - 1].x, line[i].y - line[i - 1].y);
    length += len;
    sx += len * (line[i].x + line[i - 1].x) / 2;
    sy += len * (line[i].y + line[i - 1].y) / 2;
  }
  // A line without length stands for its points.
  if (length == 0) {
    // Covers a single point and a run of equal points, and keeps the divisions below from dividing
    // by zero. The points enter with dimension 0, so any real line outranks them.
    add_points(c, line);
    return;
  }
  c.add(1, length, sx / length, sy / length);
}

// Planar signed area and area-weighted centre sums of a ring.
void ring_moments(const LineString& r, double& area, double& cx, double& cy) {
  area = cx = cy = 0;
  if (r.size() < 3) return;
  const Coord o = r[0];  // shifted for precision
  for (size_t i = 0; i < r.size(); ++i) {
    const Coord& next = r[(i + 1) % r.size()];  // closes an open ring
    const double x0 = r[i].x - o.x, y0 = r[i].y - o.y;
    const double x1 = next.x - o.x, y1 = next.y - o.y;
    // A stored closing point adds an edge from the origin to itself, whose cross product is zero,
    // so open and closed rings agree.
    const double cross = x0 * y1 - x1 * y0;
    area += cross;
    cx += (x0 + x1) * cross;
    cy += (y0 + y1) * cross;
  }
  area /= 2;
  // For a ring without area cx and cy are left as raw sums, not a centre. The caller multiplies
  // them by the area of zero, so they drop out.
  if (area != 0) {
    // For the unit square from (0,0) the cross products sum to 2, so the area is 1; the x sum is
    // 3, and 3 / 6 gives 0.5.
    cx = cx / (6 * area) + o.x;
    cy = cy / (6 * area) + o.y;
  }
}

void add_polygon(Centroid& c, const sql::Polygon& p) {
  double a, x, y;
  ring_moments(p.exterior, a, x, y);
  // The sign only tells the winding, and the centre does not depend on it. With absolute areas a
  // hole is subtracted whichever way its ring runs.
  double total = std::fabs(a);
  double sx = total * x, sy = total * y;
  for (const LineString& hole : p.interiors) {
    double ha, hx, hy;
    ring_moments(hole, ha, hx, hy);
    ha = std::fabs(ha);
    total -= ha;
    sx -= ha * hx;
    sy -= ha * hy;
  }
  // A flat polygon stands for its exterior as a line.
  if (total == 0) {
    // The line may in turn fall back to points when it has no length, so a polygon shrunk to one
    // spot still yields a centre.
    add_line(c, p.exterior);
    return;
  }
  c.add(2, total, sx / total, sy / total);
}

// One accumulator is passed through all nested collections, so the rule of the highest dimension
// holds across the whole tree and not per collection.
void add_geometry(Centroid& c, const Geometry& g) {
  switch (g.kind) {
    case Geometry::Kind::Point: c.add(0, 1, g.point.x, g.point.y); break;
    case Geometry::Kind::Line: add_line(c, g.points); break;
    case Geometry::Kind::Polygon: add_polygon(c, g.polygon); break;
    case Geometry::Kind::MultiPoint: add_points(c, g.points); break;
    case Geometry::Kind::MultiLine:
      for (const LineString& l : g.lines) add_line(c, l);
      break;
    case Geometry::Kind::MultiPolygon:
      for (const sql::Polygon& p : g.polygons) add_polygon(c, p);
      break;
    case Geometry::Kind::Collection:
      for (const Geometry& m : g.members) add_geometry(c, m);
      break;
  }
}

unsigned geohash_digit(char32_t ch) {
  // The cast keeps only the low byte, which is why the next line also tests ch: U+0130 would
  // otherwise be found as '0'.
  const size_t at = kGeohashAlphabet.find(static_cast<char>(ch));
  if (ch < 0x80 && at != std::string_view::npos) return static_cast<unsigned>(at);
  // Anything else is read by the low five bits of its code point.
  return static_cast<unsigned>(ch) & 0x1F;
}

}  // namespace

EngineResult<Value> area(std::string_view name, std::vector<Value> args) {
  auto [g] = QLR_TRY((from_args<arg::Geo>(name, std::move(args))));
  return Value(area_of(g.as_geometry()));
}

EngineResult<Value> bearing(std::string_view name, std::vector<Value> args) {
  auto [a, b] = QLR_TRY((from_args<arg::Geo, arg::Geo>(name, std::move(args))));
  const Geometry* p = as_point(a);
  const Geometry* q = as_point(b);
  if (p == nullptr || q == nullptr) return Value::none();
  const double phi1 = p->point.y * kDegToRad;
  const double phi2 = q->point.y * kDegToRad;
  const double dl = q->point.x * kDegToRad - p->point.x * kDegToRad;
  // The angle is measured clockwise from north and lies between -180 and 180: from (0,0), a point
  // due east gives 90 and one due west gives -90.
  const double theta = std::atan2(std::sin(dl) * std::cos(phi2),
                                  std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(dl));
  return Value(theta * kRadToDeg);
}

EngineResult<Value> distance(std::string_view name, std::vector<Value> args) {
  auto [a, b] = QLR_TRY((from_args<arg::Geo, arg::Geo>(name, std::move(args))));
  const Geometry* p = as_point(a);
  const Geometry* q = as_point(b);
  if (p == nullptr || q == nullptr) return Value::none();
  const double phi1 = p->point.y * kDegToRad;
  const double phi2 = q->point.y * kDegToRad;
  const double dphi = phi2 - phi1;
  const double dl = q->point.x * kDegToRad - p->point.x * kDegToRad;
  const double s1 = std::sin(dphi / 2), s2 = std::sin(dl / 2);
  // The haversine form, which keeps its precision for points close together. From (0,0) to (90,0),
  // h is 0.5, the angle is a quarter turn and the distance about 10,007,557.
  const double h = s1 * s1 + std::cos(phi1) * std::cos(phi2) * s2 * s2;
  return Value(2 * std::asin(std::sqrt(h)) * kDistanceRadius);
}

EngineResult<Value> centroid(std::string_view name, std::vector<Value> args) {
  auto [g] = QLR_TRY((from_args<arg::Geo>(name, std::move(args))));
  Centroid c;
  add_geometry(c, g.as_geometry());
  // An empty collection or line adds nothing, so dim is still -1 and there is no centre to give.
  if (c.dim < 0 || c.weight == 0) return Value::none();
  return Value(Geometry::make_point(c.sx / c.weight, c.sy / c.weight));
}

EngineResult<Value> hash_encode(std::string_view name, std::vector<Value> args) {
  auto [g, precision] = QLR_TRY((from_args_opt_bare<1, arg::Geo, arg::U64>(name, std::move(args))));
  const uint64_t len = precision.value_or(12);
  // The precision is judged before the geometry's kind; a negative integer
  // reads as a huge unsigned one and is refused here too.
  if (len < 1 || len > 12) {
    return fail(invalid_arguments(
        "geo::encode", "The second argument must be an integer greater than 0 and less than or equal to 12."));
  }
  const Geometry* p = as_point(g);
  if (p == nullptr) return Value::none();
  double lon[2] = {-180.0, 180.0}, lat[2] = {-90.0, 90.0};
  std::string out;
  // Longitude has the first bit and the axes then alternate. Five is odd, so the next character
  // starts with latitude; the flag must therefore live outside the character loop.
  bool on_lon = true;
  for (uint64_t c = 0; c < len; ++c) {
    unsigned digit = 0;
    for (int b = 0; b < 5; ++b) {
      double* iv = on_lon ? lon : lat;
      const double v = on_lon ? p->point.x : p->point.y;
      const double m = (iv[0] + iv[1]) * 0.5;
      digit <<= 1;
      // A value exactly on the midpoint goes to the lower half. The point (0,0) gives the bits 0,
      // 0, 1, 1, 1, which is digit 7 and the character '7'.
      if (v > m) {
        digit |= 1;
        iv[0] = m;
      } else {
        iv[1] = m;
      }
      on_lon = !on_lon;
    }
    out += kGeohashAlphabet[digit];
  }
  return Value::strand(std::move(out));
}

EngineResult<Value> hash_decode(std::string_view name, std::vector<Value> args) {
  auto [v] = QLR_TRY((from_args<arg::Any>(name, std::move(args))));
  // The argument is read as any value, so a value that is not text gives NONE and not a conversion
  // error.
  if (!v.is_strand()) return Value::none();
  double lon[2] = {-180.0, 180.0}, lat[2] = {-90.0, 90.0};
  bool on_lon = true;
  const std::string& text = v.as_text();
  for (size_t i = 0; i < text.size();) {
    // One code point of UTF-8.
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The mask strips the length marker from the lead byte: 0x1F is left for two bytes, 0x0F for
    // three and 0x07 for four.
    char32_t cp = n == 1 ? lead : (lead & (0x7F >> n));
    // A sequence cut off by the end of the text is read as far as it goes. The step by n may then
    // pass the end, which the loop condition allows for.
    for (size_t k = 1; k < n && i + k < text.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += n;
    const unsigned digit = geohash_digit(cp);
    // Bits are read from the highest down, in the order hash_encode wrote them. '7' narrows both
    // axes to -45 to 0.
    for (int b = 4; b >= 0; --b) {
      double* iv = on_lon ? lon : lat;
      const double m = (iv[0] + iv[1]) / 2;
      if ((digit >> b) & 1) iv[0] = m;
      else iv[1] = m;
      on_lon = !on_lon;
    }
  }
  // The answer is the centre of the remaining cell: '7' alone gives (-22.5, -22.5), and an empty
  // text gives (0, 0).
  return Value(Geometry::make_point((lon[0] + lon[1]) / 2, (lat[0] + lat[1]) / 2));
}

}  // namespace qlr::engine::fnc::geo
