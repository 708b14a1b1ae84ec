// Range-bound visiting order and stop, and the three-or-four argument
// conversion of "search::highlight".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/kvs/highlight_args.h"
#include "engine/kvs/id_visit.h"
#include "engine/sql/thing.h"

namespace qlr::engine::visit {
namespace {

using sql::BoundKind;
using sql::Id;
using sql::IdRange;

// Records every id it meets and stops at the id whose text is `stop_at`.
struct Recorder : Visitor {
  std::vector<std::string> seen;
  std::string stop_at;
  // Returning true asks the walk to stop. The id is recorded first, so the stopping id is itself
  // in seen, and an empty stop_at never stops. The recorder does not descend into the id; any
  // nested ids arrive through the walk.
  bool visit_id(const Id& id) override {
    seen.push_back(id.to_raw());
    return !stop_at.empty() && seen.back() == stop_at;
  }
};

// Both ids are required even for an unbounded side, which lets a case place an id there and prove
// that it is ignored.
IdRange range(BoundKind beg_kind, Id beg, BoundKind end_kind, Id end) {
  IdRange r;
  r.beg_kind = beg_kind;
  r.beg = std::move(beg);
  r.end_kind = end_kind;
  r.end = std::move(end);
  return r;
}

TEST(IdVisit, BoundsInOrderAndUnboundedSkipped) {
  struct Case {
    const char* what;
    IdRange r;
    std::string stop_at;
    std::vector<std::string> seen;
    bool stopped;
  };
  std::vector<Case> cases;
  // Ids 1 and 2 are present in the range, yet neither may be seen, since the kind alone decides
  // whether a bound exists.
  cases.push_back({"both unbounded", range(BoundKind::Unbounded, Id(1), BoundKind::Unbounded, Id(2)), "", {}, false});
  // An excluded bound is visited like an included one: exclusion limits which records match, while
  // the id is still part of the range.
  cases.push_back({"included then excluded", range(BoundKind::Included, Id(1), BoundKind::Excluded, Id(2)), "",
                   {"1", "2"}, false});
  cases.push_back({"excluded start only", range(BoundKind::Excluded, Id(1), BoundKind::Unbounded, Id(2)), "",
                   {"1"}, false});
  // The start answers true, so the walk returns true at once and the end, 2, is never recorded.
  cases.push_back({"start stops the walk", range(BoundKind::Included, Id(1), BoundKind::Included, Id(2)), "1",
                   {"1"}, true});
  // With no start to visit, the true returned for 2 must come back as the walk's own result.
  cases.push_back({"end's answer is the result", range(BoundKind::Unbounded, Id(1), BoundKind::Excluded, Id(2)),
                   "2", {"2"}, true});
  for (auto& c : cases) {
    // A fresh recorder for each case keeps ids seen in one from leaking into the next.
    Recorder v;
    v.stop_at = c.stop_at;
    EXPECT_EQ(walk_id_range(c.r, v), c.stopped) << c.what;
    EXPECT_EQ(v.seen, c.seen) << c.what;
  }
}

TEST(IdVisit, RangeIdWalksIntoItsBounds) {
  Recorder v;
  const Id id(range(BoundKind::Included, Id::string("a"), BoundKind::Included, Id::string("b")));
  EXPECT_FALSE(walk_id(id, v));
  // Three entries for two bounds: one is recorded ahead of them, and its text is left unchecked.
  // Fatal, because the lines below index into seen.
  ASSERT_EQ(v.seen.size(), 3u);
  EXPECT_EQ(v.seen[1], "a");
  EXPECT_EQ(v.seen[2], "b");
}

// The first three slots are plain values, so an explicit null in the third is a value, while a
// missing fourth is an empty optional.
TEST(HighlightArgs, ThreeOrFourValuesWhateverTheirKinds) {
  auto three = from_args_value_value_value_opt_value(
      "search::highlight", {sql::Value::strand("<b>"), sql::Value(true), sql::Value::null()});
  ASSERT_TRUE(three.has_value());
  EXPECT_EQ(std::get<0>(*three).as_text(), "<b>");
  EXPECT_TRUE(std::get<1>(*three).as_bool());
  EXPECT_TRUE(std::get<2>(*three).is_null());
  EXPECT_FALSE(std::get<3>(*three).has_value());

  auto four = from_args_value_value_value_opt_value(
      "search::highlight", {sql::Value(1), sql::Value(2), sql::Value(3), sql::Value::strand("x")});
  ASSERT_TRUE(four.has_value());
  ASSERT_TRUE(std::get<3>(*four).has_value());
  EXPECT_EQ(std::get<3>(*four)->as_text(), "x");
}

TEST(HighlightArgs, OtherCountsFail) {
  // The counts lie on both sides of the accepted three and four, including an empty list.
  for (size_t n : {0u, 2u, 5u}) {
    std::vector<sql::Value> args(n, sql::Value(1));
    auto r = from_args_value_value_value_opt_value("search::highlight", std::move(args));
    ASSERT_FALSE(r.has_value()) << n;
    EXPECT_TRUE(r.error().is(ErrorCode::InvalidArguments)) << n;
    EXPECT_EQ(r.error().message(), "Incorrect arguments for function search::highlight(). Expected 3 or 4 arguments.")
        << n;
  }
}

}  // namespace
}  // namespace qlr::engine::visit
