/*
 * Checks the text of single query clauses, permissions and projections as their renderers write it
 * into a TextSink. The renderers take different arguments, so the clause table wraps each in a
 * callable that needs only the sink, and render_text collects the output. Projections are also
 * written through SqlWriter, and both results must agree. A sink that refuses every write shows
 * that rendering ends at the first error.
 */
#include <gtest/gtest.h>

#include "engine/sql/value/duration.h"
#include "engine/sql/value/node_ops.h"
#include "engine/sql/syntax/order.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/text/render_clauses.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {
namespace {

// An Idiom is a list of parts, and a single field part is enough for a plain column name.
Idiom field_idiom(const char* f) {
  Idiom i;
  i.parts.push_back(Part::field(f));
  return i;
}

TEST(RenderClauses, ClauseTexts) {
  const std::vector<Idiom> ab = {field_idiom("a"), field_idiom("b")};
  Ordering two;
  // With all three flags set, `a` prints `COLLATE NUMERIC` and no direction word; with all clear,
  // `b` prints `DESC`. Ascending is therefore the state that leaves no trace in the text.
  two.list = {Order{field_idiom("a"), true, true, true}, Order{field_idiom("b"), false, false, false}};
  Ordering random;
  random.kind = Ordering::Kind::Random;
  const Fetchs fetchs = {Fetch{Value(field_idiom("x"))}, Fetch{Value::param("p")}};
  const Duration five = Duration::from_secs(5);
  struct Case {
    // Lambdas that capture by reference read the locals above, so the cases may run only while
    // those are alive.
    std::function<FmtResult(TextSink&)> render;
    const char* text;
  };
  // An empty group list still prints something, `GROUP ALL`. The list form of ORDER BY ends with a
  // line break, while the random form does not.
  const Case cases[] = {
      {[](TextSink& s) { return render_cond(Value(true), s); }, "WHERE true"},
      {[&](TextSink& s) { return render_splits(ab, s); }, "SPLIT ON a, b"},
      {[&](TextSink& s) { return render_groups(ab, s); }, "GROUP BY a, b"},
      {[](TextSink& s) { return render_groups({}, s); }, "GROUP ALL"},
      {[&](TextSink& s) { return render_ordering(two, s); }, "ORDER BY a COLLATE NUMERIC, b DESC\n"},
      {[&](TextSink& s) { return render_ordering(random, s); }, "ORDER BY RAND()"},
      {[&](TextSink& s) { return render_fetchs(fetchs, s); }, "FETCH x, $p"},
      {[](TextSink& s) { return render_limit(Value(10), s); }, "LIMIT 10"},
      {[](TextSink& s) { return render_start(Value(2), s); }, "START 2"},
      {[](TextSink& s) { return render_version(Value::param("v"), s); }, "VERSION $v"},
      {[&](TextSink& s) { return render_timeout(five, s); }, "TIMEOUT 5s"},
      {[](TextSink& s) { return render_explain(false, s); }, "EXPLAIN"},
      {[](TextSink& s) { return render_explain(true, s); }, "EXPLAIN FULL"},
      {[&](TextSink& s) { return render_changefeed(five, false, s); }, "CHANGEFEED 5s"},
      {[&](TextSink& s) { return render_changefeed(five, true, s); }, "CHANGEFEED 5s INCLUDE ORIGINAL"},
      {[](TextSink& s) { return render_permission(Permission::none(), s); }, "NONE"},
      {[](TextSink& s) { return render_permission(Permission::full(), s); }, "FULL"},
      {[](TextSink& s) { return render_permission(Permission::specific(Value(false)), s); }, "WHERE false"},
  };
  for (const Case& c : cases) EXPECT_EQ(render_text(c.render), c.text);
}

TEST(RenderClauses, Projections) {
  Fields all;
  all.fields = {Field::all()};
  Fields value_one;
  value_one.single = true;
  value_one.fields = {Field::single(Value(field_idiom("a")))};
  Fields value_all = all;
  value_all.single = true;
  Fields two;
  two.single = true;
  two.fields = {Field::single(Value(field_idiom("a")), field_idiom("b")), Field::single(Value(field_idiom("c")))};
  struct Case {
    // A reference, not a copy: the Fields objects above have to outlive the cases.
    const Fields& f;
    const char* text;
  };
  // "VALUE *" and "VALUE a, b" would not read back: the flag only shows over
  // one real field.
  const Case cases[] = {{all, "*"}, {value_one, "VALUE a"}, {value_all, "*"}, {two, "a AS b, c"}};
  for (const Case& c : cases) {
    EXPECT_EQ(render_text([&](TextSink& s) { return render_fields(c.f, s); }), c.text);
    // Statements and graph steps write projections through the query-text
    // writer; both roads give one text.
    std::string direct;
    SqlWriter w(direct, false);
    node_fmt(c.f, w);
    EXPECT_EQ(direct, c.text);
  }
}

// Fails every write and counts the attempts.
class DeadSink final : public TextSink {
 public:
  FmtResult write_str(std::string_view) override {
    // Counted before the failure is returned, so the refused write is included.
    ++writes;
    return fail(FmtError{});
  }
  int writes = 0;
};

TEST(RenderClauses, FirstFailedWriteStops) {
  Ordering two;
  two.list = {Order{field_idiom("a"), false, false, false}, Order{field_idiom("b"), false, false, true}};
  DeadSink a, b;
  EXPECT_FALSE(render_ordering(two, a).has_value());
  // Exactly 1 means that the renderer tried to write and then gave up. Had it ignored the result,
  // the second column would have pushed the count higher.
  EXPECT_EQ(a.writes, 1);
  // Asking for the original as well gives the renderer more text to write after the duration,
  // which it must not attempt.
  EXPECT_FALSE(render_changefeed(Duration{}, true, b).has_value());
  EXPECT_EQ(b.writes, 1);
}

}  // namespace
}  // namespace qlr::engine::sql
