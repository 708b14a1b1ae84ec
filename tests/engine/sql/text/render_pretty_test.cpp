/*
 * Checks that the same joiners, values and projections come out compact or spread over
 * tab-indented lines, depending on whether a PrettyWriter has started pretty mode. Mode and depth
 * are kept per thread and outside the writer, so indent guards and joiners find them without being
 * handed them. A line break is first marked and only written with the next text. Several tests
 * therefore also check that the mode is off again afterwards, even when a write failed.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "engine/sql/text/pretty.h"
#include "engine/sql/text/render_clauses.h"
#include "engine/sql/text/render_value.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {
namespace {

// The returned function owns the strings, so it can outlive the argument. Its index is unchecked:
// the count given to a joiner must not exceed the number of items.
ItemFn words(std::vector<std::string> items) {
  return [items = std::move(items)](size_t i, TextSink& s) { return s.write_str(items[i]); };
}

// Renders `body` inside a starter: pretty when asked, compact otherwise.
std::string starter(bool pretty, const std::function<FmtResult(TextSink&)>& body) {
  std::string out;
  // The sink's alternate flag alone picks the mode here, as the writer below gets no second
  // argument.
  StringSink sink(out, pretty);
  PrettyWriter w(sink);
  EXPECT_TRUE(body(w).has_value());
  return out;
}

TEST(RenderPretty, JoinersInBothModes) {
  struct Case {
    const char* name;
    Fmt (*make)(size_t, ItemFn);
    const char* compact;
    const char* pretty;
  };
  const Case cases[] = {
      {"comma_values", comma_separated_values, "a, b, c", "a,\nb,\nc"},
      {"comma_flat", comma_separated_flat, "a, b, c", "a, b, c"},
      {"line", line_separated, "a\nb\nc", "a\nb\nc"},
      {"blank_line", blank_line_separated, "a\n\nb\n\nc", "a\n\nb\n\nc"},
      {"bar", fmt_join_with_bar, "a | b | c", "a | b | c"},
  };
  for (const Case& c : cases) {
    for (bool pretty : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (pretty ? " pretty" : " compact"));
      // Each check makes a new Fmt, since one can be formatted only once.
      EXPECT_EQ(starter(pretty, [&](TextSink& s) { return c.make(3, words({"a", "b", "c"})).fmt(s); }),
                pretty ? c.pretty : c.compact);
      EXPECT_EQ(starter(pretty, [&](TextSink& s) { return c.make(1, words({"a"})).fmt(s); }), "a");
      EXPECT_EQ(starter(pretty, [&](TextSink& s) { return c.make(0, words({})).fmt(s); }), "");
    }
  }
  EXPECT_EQ(starter(true, [](TextSink& s) { return text_separated(2, words({"a", "b"}), " AND ").fmt(s); }),
            "a AND b");
}

TEST(RenderPretty, IndentFollowsDepthAtWriteTime) {
  // Breaks marked inside a guard are written at the depth in force when the
  // next text arrives, and a break left pending at the end is never written.
  const std::string out = starter(true, [](TextSink& s) -> FmtResult {
    QLR_TRY_VOID(s.write_str("{"));
    {
      // The guard ends before "}" is written, so the break in front of that brace comes out at
      // depth 0, without a tab.
      PrettyIndentGuard g;
      QLR_TRY_VOID(comma_separated_values(2, words({"x", "y"})).fmt(s));
    }
    QLR_TRY_VOID(s.write_str("}"));
    mark_line_break();
    return {};
  });
  EXPECT_EQ(out, "{\n\tx,\n\ty\n}");
  // The same in compact mode: guards and breaks change nothing.
  const std::string flat = starter(false, [](TextSink& s) -> FmtResult {
    QLR_TRY_VOID(s.write_str("{"));
    PrettyIndentGuard g;
    mark_line_break();
    return s.write_str("}");
  });
  EXPECT_EQ(flat, "{}");
  EXPECT_FALSE(pretty_active());
}

TEST(RenderPretty, ValuesCompactAndPretty) {
  Object o;
  o.insert("a", Value(Array{Value(1), Value(2)}));
  const Value v{o};
  EXPECT_EQ(render_value_text(v, false), "{ a: [1, 2] }");
  EXPECT_EQ(render_value_text(v, true), "{\n\ta: [\n\t\t1,\n\t\t2\n\t]\n}");
  // Empty containers stay on one line even in pretty mode: the object keeps two blanks between its
  // braces, the array none.
  EXPECT_EQ(render_value_text(Value(Object{}), true), "{  }");
  EXPECT_EQ(render_value_text(Value(Array{}), true), "[]");
  EXPECT_FALSE(pretty_active());
}

TEST(RenderPretty, NestedStarterKeepsEnclosingDepth) {
  const Value arr{Array{Value(1), Value(2)}};
  const std::string out = starter(true, [&](TextSink& s) -> FmtResult {
    QLR_TRY_VOID(s.write_str("x:"));
    PrettyIndentGuard g;
    // Asked for pretty again, it must not take over or reset the depth.
    PrettyWriter nested(s, true);
    EXPECT_FALSE(nested.owner());
    return render_value(arr, nested);
  });
  // The outer guard sets depth 1, so the brackets stand one tab in and the items two. Had the
  // nested writer reset the depth, they would stand at zero and one.
  EXPECT_EQ(out, "x:\n\t[\n\t\t1,\n\t\t2\n\t]");
}

TEST(RenderPretty, ProjectionsFollowTheModeWithoutStartingIt) {
  Idiom alias;
  alias.parts.push_back(Part::field("a"));
  Fields f;
  f.fields = {Field::single(Value(Array{Value(1), Value(2)}), alias)};
  const std::string nested = starter(true, [&](TextSink& s) -> FmtResult {
    QLR_TRY_VOID(s.write_str("x:"));
    PrettyIndentGuard g;
    return render_fields(f, s);
  });
  // The alias follows the closing bracket directly, so only the array inside the projection is
  // spread over lines.
  EXPECT_EQ(nested, "x:\n\t[\n\t\t1,\n\t\t2\n\t] AS a");
  // A clause is no starter: the alternate flag alone leaves it compact.
  std::string alone;
  StringSink sink(alone, true);
  ASSERT_TRUE(render_fields(f, sink));
  EXPECT_EQ(alone, "[1, 2] AS a");
}

// Accepts `budget` characters, then fails every write.
class FailingSink final : public TextSink {
 public:
  explicit FailingSink(size_t budget) : budget_(budget) {}
  FmtResult write_str(std::string_view t) override {
    // A text longer than what is left is refused whole and takes nothing from the budget: with 3
    // left, four characters fail and the 3 remain.
    if (t.size() > budget_) return fail(FmtError{});
    budget_ -= t.size();
    return {};
  }
  // Reporting the alternate flag lets pretty mode start on this sink, so the failures below happen
  // while it is on.
  bool alternate() const override { return true; }

 private:
  size_t budget_;
};

TEST(RenderPretty, FailedWriteEndsPrettyMode) {
  Object o;
  o.insert("a", Value(Array{Value(1), Value(2)}));
  FailingSink sink(3);
  EXPECT_FALSE(render_value(Value(o), sink).has_value());
  EXPECT_FALSE(pretty_active());
  {
    FailingSink guarded(0);
    // Both a writer and a guard are open when the first text is refused. Leaving the block must
    // undo the depth and then the mode, in reverse order of construction.
    PrettyWriter w(guarded);
    PrettyIndentGuard g;
    EXPECT_FALSE(comma_separated_values(2, words({"a", "b"})).fmt(w).has_value());
  }
  EXPECT_FALSE(pretty_active());
  EXPECT_EQ(pretty_indent(), 0u);
  // A later render starts at depth zero again, so the failures left no indent or pending break
  // behind.
  EXPECT_EQ(render_value_text(Value(Array{Value(1)}), true), "[\n\t1\n]");
}

TEST(RenderPretty, ThreadsKeepTheirOwnMode) {
  Object o;
  o.insert("k", Value(Array{Value(1), Value(2), Value(3)}));
  const Value v{o};
  std::string pretty_out, compact_out;
  // The threads share only the const value; each writes its own string, which is read after the
  // join, so no lock is needed. A mode shared between threads could mix the two layouts over the
  // 200 rounds.
  std::thread a([&] {
    for (int i = 0; i < 200; ++i) pretty_out = render_value_text(v, true);
  });
  std::thread b([&] {
    for (int i = 0; i < 200; ++i) compact_out = render_value_text(v, false);
  });
  a.join();
  b.join();
  EXPECT_EQ(pretty_out, "{\n\tk: [\n\t\t1,\n\t\t2,\n\t\t3\n\t]\n}");
  EXPECT_EQ(compact_out, "{ k: [1, 2, 3] }");
}

TEST(RenderPrettyDeathTest, ProgrammingErrorsStop) {
  // Formatting the same Fmt twice ends the process, so the statement runs in a child process and
  // the pattern is matched against its error output.
  EXPECT_DEATH(
      {
        std::string out;
        StringSink s(out);
        Fmt f = line_separated(1, words({"a"}));
        (void)f.fmt(s);
        (void)f.fmt(s);
      },
      "only call Fmt::fmt once");
}

}  // namespace
}  // namespace qlr::engine::sql
