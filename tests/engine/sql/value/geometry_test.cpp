/*
 * Checks geometry predicates, coordinate validity, conversion from plain SQL values and back, and
 * the bytes of storage keys. The predicate cases sit in a table whose results are computed while
 * it is built, and one loop then compares them by name. The other tests call the free functions
 * directly on small shapes made by the helpers at the top. No state is shared between tests, so
 * they can run in any order.
 */
#include "engine/sql/value/geometry.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/json.h"

namespace qlr::engine::sql {
namespace {

using G = Geometry;

G pt(double x, double y) { return G::make_point(x, y); }
// The ring is closed by repeating the first corner at the end, and the second brace pair means no
// holes. square(0, 0, 10, 10) gives five points for four corners.
Polygon square(double x0, double y0, double x1, double y1) {
  return Polygon{{{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {x0, y0}}, {}};
}
// Calls nest to build the array shapes the converters read: a point is an array of numbers, a ring
// an array of points, a polygon an array of rings.
Value nums(std::initializer_list<Value> items) { return Value(Array(items)); }

// A collection on the left intersects only if each member does, so an empty one intersects even a
// far point. Containment excludes the boundary for points, yet a polygon contains itself. In the
// concave case both line ends are inside, but at y = 8 the notch is open from x = 1.25 to 8.75, so
// testing end points alone would wrongly pass.
TEST(GeometryPredicates, IntersectsAndContains) {
  const G box = G::make_polygon(square(0, 0, 10, 10));
  const G empty = G::make_collection({});
  struct Case {
    const char* name;
    bool got, want;
  } cases[] = {
      {"empty collection intersects a point", geometry_intersects(empty, pt(50, 50)), true},
      {"a point intersects an empty collection", geometry_intersects(pt(50, 50), empty), true},
      {"collection needs every member", geometry_intersects(G::make_collection({pt(5, 5), pt(50, 50)}), box), false},
      {"collection of inside points", geometry_intersects(G::make_collection({pt(5, 5), pt(6, 6)}), box), true},
      {"boundary point intersects", geometry_intersects(box, pt(10, 5)), true},
      {"boundary point not contained", geometry_contains(box, pt(10, 5)), false},
      {"inside point contained", geometry_contains(box, pt(5, 5)), true},
      {"point contains empty multipoint", geometry_contains(pt(1, 1), G::make_multi_point({})), true},
      {"empty multipoint contains no point", geometry_contains(G::make_multi_point({}), pt(1, 1)), false},
      {"multipoint subset", geometry_contains(G::make_multi_point({{1, 1}, {2, 2}}), G::make_multi_point({{2, 2}})), true},
      {"multipoint not subset", geometry_contains(G::make_multi_point({{1, 1}, {2, 2}}), G::make_multi_point({{3, 3}})), false},
      {"NaN point is not itself", geometry_contains(pt(NAN, 0), pt(NAN, 0)) || geometry_intersects(pt(NAN, 0), pt(NAN, 0)), false},
      {"line contains its own piece", geometry_contains(G::make_line({{0, 0}, {10, 0}}), G::make_line({{2, 0}, {5, 0}})), true},
      {"line spanning two collinear segments", geometry_contains(G::make_line({{0, 0}, {5, 0}, {10, 0}}), G::make_line({{2, 0}, {8, 0}})), true},
      {"line does not contain a longer one", geometry_contains(G::make_line({{0, 0}, {10, 0}}), G::make_line({{2, 0}, {12, 0}})), false},
      {"line end point is boundary", geometry_contains(G::make_line({{0, 0}, {10, 0}}), pt(0, 0)), false},
      {"multiline needs each line", geometry_contains(G::make_line({{0, 0}, {10, 0}}), G::make_multi_line({{{1, 0}, {2, 0}}, {{1, 1}, {2, 1}}})), false},
      {"polygon contains inner polygon", geometry_contains(box, G::make_polygon(square(2, 2, 4, 4))), true},
      {"polygon contains itself", geometry_contains(box, box), true},
      {"polygon vs overlapping polygon", geometry_contains(box, G::make_polygon(square(5, 5, 15, 15))), false},
      {"multipolygon needs each member", geometry_contains(box, G::make_multi_polygon({square(1, 1, 2, 2), square(20, 20, 21, 21)})), false},
      {"line leaving a concave polygon", geometry_contains(G::make_polygon({{{0, 0}, {10, 0}, {10, 10}, {5, 2}, {0, 10}, {0, 0}}, {}}), G::make_line({{1, 8}, {9, 8}})), false},
      {"polygon with hole misses hole point", geometry_contains(G::make_polygon({square(0, 0, 10, 10).exterior, {square(4, 4, 6, 6).exterior}}), pt(5, 5)), false},
      {"crossing lines intersect", geometry_intersects(G::make_line({{0, 0}, {10, 10}}), G::make_line({{0, 10}, {10, 0}})), true},
      {"parallel lines do not", geometry_intersects(G::make_line({{0, 0}, {10, 0}}), G::make_line({{0, 1}, {10, 1}})), false},
      {"polygons overlapping", geometry_intersects(box, G::make_polygon(square(5, 5, 15, 15))), true},
      {"polygon inside polygon", geometry_intersects(box, G::make_polygon(square(2, 2, 3, 3))), true},
      {"disjoint polygons", geometry_intersects(box, G::make_polygon(square(20, 20, 30, 30))), false},
  };
  // The case name is the only clue to which row failed, since both values are plain bools.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(GeometryValues, ValidityAndConversions) {
  // The limits themselves are valid: 180 for x and 90 for y, with either sign.
  EXPECT_TRUE(geometry_is_valid(pt(180, 90)));
  EXPECT_TRUE(geometry_is_valid(pt(-180, -90)));
  EXPECT_FALSE(geometry_is_valid(pt(180.0000001, 0)));
  EXPECT_FALSE(geometry_is_valid(pt(NAN, 0)));
  // With no members there is no coordinate to fail the range check.
  EXPECT_TRUE(geometry_is_valid(G::make_collection({})));

  // A point needs exactly two numbers: one or three elements are refused, and so is a string.
  // Decimals are accepted beside integers.
  EXPECT_TRUE(point_from_value(nums({1, 2})));
  EXPECT_FALSE(point_from_value(nums({1, 2, 3})));
  EXPECT_FALSE(point_from_value(nums({1})));
  EXPECT_FALSE(point_from_value(nums({Value::strand("a"), 1})));
  EXPECT_TRUE(point_from_value(nums({Value(Decimal::from_i64(1)), 2})));
  auto poly = polygon_from_value(nums({nums({nums({0, 0}), nums({1, 0}), nums({1, 1})})}));
  ASSERT_TRUE(poly);
  // Three corners went in and four points came out, because the conversion closes an open ring by
  // adding its first point again.
  EXPECT_EQ(poly->exterior.size(), 4u);
  // A polygon without an exterior ring is refused, not turned into an empty one.
  EXPECT_FALSE(polygon_from_value(nums({})));

  Object o = geometry_object(G::make_collection({pt(1, 2), pt(3, 4)}));
  // Coordinates given as integers print with the float suffix, because points hold doubles.
  EXPECT_EQ(Value(o).to_sql(), "{ geometries: [[1f, 2f], [3f, 4f]], type: 'GeometryCollection' }");
}

TEST(GeometryKey, CoordinatesInOrderPreservingBytes) {
  std::vector<uint8_t> key;
  geometry_serialize_key(pt(1, -1), key);
  // Four tag bytes come first, then x and y as big-endian doubles. A positive value has its sign
  // bit flipped, so 1 goes from 3F F0 to BF F0; a negative one has all bits inverted, so -1 goes
  // from BF F0 to 40 0F FF. Plain byte comparison then puts -1 before 1.
  const std::vector<uint8_t> want = {0, 0, 0, 0, 0xBF, 0xF0, 0, 0, 0, 0, 0, 0, 0x40, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(key, want);
  // Emptied so that the next comparison sees nothing left over from the point.
  key.clear();
  geometry_serialize_key(G::make_collection({}), key);
  EXPECT_EQ(key, (std::vector<uint8_t>{0, 0, 0, 6, 1}));
}

}  // namespace
}  // namespace qlr::engine::sql
