/*
 * Checks the geometry functions in two ways: distance, bearing, area and centroid are called
 * directly in C++ so that results can be compared within a tolerance, while geohashes and argument
 * errors go through query texts and Bench. The small helpers build the shapes and unwrap numeric
 * results for the direct calls.
 */
#include <cmath>
#include <numbers>

#include "engine/fnc/geo_fn.h"
#include "engine/fnc/method_bench.h"
#include "engine/sql/value/geometry.h"

namespace qlr::engine::fnc::test {
namespace {

using sql::Geometry;
using sql::Value;

// x is the longitude and y the latitude, both in degrees.
Value point(double x, double y) { return Value(Geometry::make_point(x, y)); }

// One degree on each side with a corner at the origin. Both rings cover the same ground and repeat
// their first point to close; only the direction of travel differs.
Value square(bool clockwise) {
  sql::LineString ring = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
  if (clockwise) ring = {{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}};
  return Value(Geometry::make_polygon(sql::Polygon{ring, {}}));
}

// An error or a value of another kind is recorded as a failure and becomes NAN, which also fails
// the caller's comparison. The result is therefore never read as a number when it is not one.
double number(const EngineResult<Value>& r) {
  EXPECT_TRUE(r && r->is_number()) << (r ? r->to_sql() : r.error().message());
  return r && r->is_number() ? r->as_number().to_f64() : NAN;
}

TEST(GeoFunctions, DistanceAndBearingOnTheSphere) {
  EXPECT_EQ(number(geo::distance("geo::distance", {point(3, 4), point(3, 4)})), 0.0);
  // Opposite points on the equator are half a circumference apart, pi times the mean earth radius
  // in metres.
  EXPECT_NEAR(number(geo::distance("geo::distance", {point(0, 0), point(180, 0)})),
              std::numbers::pi * 6'371'008.8, 1e-6);
  // Across the antimeridian the short way round, and pole to pole.
  EXPECT_NEAR(number(geo::distance("geo::distance", {point(179.5, 0), point(-179.5, 0)})),
              std::numbers::pi / 180 * 6'371'008.8, 1e-6);
  EXPECT_NEAR(number(geo::distance("geo::distance", {point(0, 90), point(0, -90)})),
              std::numbers::pi * 6'371'008.8, 1e-6);

  // Bearings are degrees clockwise from north in a signed range: due west is -90, not 270, and due
  // south is 180.
  struct {
    double x, y, bearing;
  } bearings[] = {{0, 1, 0}, {1, 0, 90}, {-1, 0, -90}, {0, -1, 180}};
  for (const auto& c : bearings) {
    EXPECT_NEAR(number(geo::bearing("geo::bearing", {point(0, 0), point(c.x, c.y)})), c.bearing, 1e-9);
  }
  // Eastward across the antimeridian is still east.
  EXPECT_NEAR(number(geo::bearing("geo::bearing", {point(179.5, 0), point(-179.5, 0)})), 90, 1e-9);
}

TEST(GeoFunctions, AreaIgnoresOrientation) {
  for (bool cw : {false, true}) {
    EXPECT_NEAR(number(geo::area("geo::area", {square(cw)})), 12'391'399'902.0, 1.0) << cw;
  }
  // Points and lines have no area and give zero rather than NONE or an error.
  EXPECT_EQ(number(geo::area("geo::area", {point(1, 2)})), 0.0);
  const Value line(Geometry::make_line({{0, 0}, {1, 1}}));
  EXPECT_EQ(number(geo::area("geo::area", {line})), 0.0);
  // The two members wind in opposite directions, so adding signed areas would cancel to about
  // zero; each must count as positive before the sum.
  const Value multi(Geometry::make_multi_polygon({square(false).as_geometry().polygon,
                                                  square(true).as_geometry().polygon}));
  EXPECT_NEAR(number(geo::area("geo::area", {multi})), 2 * 12'391'399'902.0, 2.0);
}

TEST(GeoFunctions, CentroidsWeighByTheHighestDimension) {
  auto centroid = [](Value g) {
    auto r = geo::centroid("geo::centroid", {std::move(g)});
    return r ? r->to_sql() : r.error().message();
  };
  EXPECT_EQ(centroid(point(1.5, -2)), "(1.5f, -2f)");
  EXPECT_EQ(centroid(square(false)), "(0.5f, 0.5f)");
  // A square with a hole in its lower-left quarter leans away from it.
  sql::Polygon holed{{{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}}, {{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}}};
  // The full square has area 4 and centre 1, the hole area 1 and centre 0.5, on both axes: (4 * 1
  // - 1 * 0.5) / 3 = 7/6.
  auto r = geo::centroid("geo::centroid", {Value(Geometry::make_polygon(holed))});
  // Stops the test here on an error, since the next lines dereference the result.
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->as_geometry().point.x, 7.0 / 6, 1e-12);
  EXPECT_NEAR(r->as_geometry().point.y, 7.0 / 6, 1e-12);
  // The line counts; the lone point of lower dimension does not.
  const Value mixed(Geometry::make_collection(
      {Geometry::make_point(100, 100), Geometry::make_line({{0, 0}, {2, 0}})}));
  EXPECT_EQ(centroid(mixed), "(1f, 0f)");
  EXPECT_EQ(centroid(Value(Geometry::make_collection({}))), "NONE");
}

TEST(GeoFunctions, Geohash) {
  Bench b;
  // Case holds only views, so this string has to outlive the check call below.
  const std::string precision =
      "ERR: Incorrect arguments for function geo::encode(). The second argument must be an integer greater than 0 "
      "and less than or equal to 12.";
  // A coordinate exactly on a dividing line belongs to the lower half: (0, 0) starts with two zero
  // bits and gives '7' (00111), while (0.1, 0.1) starts with two ones and gives 's' (11000).
  // Decoding gives the centre of the cell. Precision is checked before the kind of geometry, so a
  // line with 13 fails but with 3 gives NONE.
  b.check({
      {"geo::hash::encode((-5.6, 42.6), 5)", "'ezs42'"},
      {"geo::hash::decode('ezs42')", "(-5.60302734375f, 42.60498046875f)"},
      {"geo::hash::decode('')", "(0f, 0f)"},
      {"geo::hash::decode(1)", "NONE"},
      {"string::len(geo::hash::encode((0, 0)))", "12"},
      {"geo::hash::encode((0, 0), 1)", "'7'"},
      {"geo::hash::encode((0.1, 0.1), 1)", "'s'"},
      {"geo::hash::encode((180, 90), 2)", "'zz'"},
      {"geo::hash::encode((-180, -90), 2)", "'00'"},
      {"geo::hash::encode((0, 0), 13)", precision},
      {"geo::hash::encode((0, 0), 0)", precision},
      {"geo::hash::encode({ type: 'LineString', coordinates: [[0, 0], [1, 1]] }, 13)", precision},
      {"geo::hash::encode({ type: 'LineString', coordinates: [[0, 0], [1, 1]] }, 3)", "NONE"},
  });
}

TEST(GeoFunctions, WrongKindsGiveNone) {
  Bench b;
  // A geometry of the wrong kind is an ordinary NONE; a value that is no geometry at all, or a
  // wrong number of arguments, is an error.
  b.check({
      {"geo::distance((0, 0), { type: 'LineString', coordinates: [[0, 0], [1, 1]] })", "NONE"},
      {"geo::bearing({ type: 'LineString', coordinates: [[0, 0], [1, 1]] }, (0, 0))", "NONE"},
      {"geo::area((1, 2))", "0f"},
      {"geo::distance((0, 0))", "ERR: Incorrect arguments for function geo::distance(). Expected 2 arguments."},
      {"geo::area(1)",
       "ERR: Incorrect arguments for function geo::area(). Argument 1 was the wrong type. Expected a geometry but "
       "found 1"},
  });
}

}  // namespace
}  // namespace qlr::engine::fnc::test
