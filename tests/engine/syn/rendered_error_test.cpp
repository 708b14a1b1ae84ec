/*
 * Turns syntax errors that carry byte spans into snippets and display text, and compares the
 * results exactly. Each test attaches a span to a SyntaxError, renders it on a source and looks at
 * the whole text, the snippet fields or the JSON form. Spans count bytes from zero, while
 * locations count lines and columns from one and columns in characters, so the two sets of numbers
 * differ. The source given to the renderer has to be the one the span was measured on.
 */
#include "engine/syn/rendered_error.h"

#include <gtest/gtest.h>

#include "platform/json.h"

namespace qlr::engine::syn {
namespace {

std::string render(std::string_view source, SyntaxError error) {
  return error.render_on(source).to_string();
}

TEST(RenderedError, ExampleSnippet) {
  // The `;` is byte 13, so it shows as column 14. The marker line ends in a blank even though no
  // label follows the caret.
  auto e = SyntaxError("Unexpected token `;`, expected an identifier").with_span(Span{13, 1});
  EXPECT_EQ(render("SELECT * FROM;", std::move(e)),
            "Unexpected token `;`, expected an identifier\n"
            " --> [1:14]\n"
            "  |\n"
            "1 | SELECT * FROM;\n"
            "  |              ^ \n");
}

TEST(RenderedError, Locations) {
  struct Case {
    std::string_view source;
    Span span;
    Location location;
    size_t length;
    std::string shown;
    size_t offset;
  };
  const Case cases[] = {
      // At the end of a one-line text: the last character.
      {"abc", {3, 0}, {1, 3}, 1, "abc", 2},
      {"ab\n", {3, 0}, {2, 1}, 1, "", 0},
      // Crossing a line break: length 1.
      {"ab\ncd", {1, 3}, {1, 2}, 1, "ab", 1},
      // Leading spaces are trimmed and the marker moves left.
      {"x\n    bad;", {6, 3}, {2, 5}, 3, "bad;", 0},
      // Multibyte characters count as one column each.
      {"\u00E9\u00E9 x", {5, 1}, {1, 4}, 1, "\u00E9\u00E9 x", 3},
      // An offset on a '\n' belongs to the line it ends.
      {"ab\ncd", {2, 1}, {1, 3}, 1, "ab", 2},
  };
  for (const auto& c : cases) {
    auto r = SyntaxError("m").with_span(c.span).render_on(c.source);
    ASSERT_EQ(r.snippets.size(), 1u);
    const Snippet& s = r.snippets[0];
    EXPECT_EQ(s.location, c.location) << c.source;
    EXPECT_EQ(s.length, c.length) << c.source;
    EXPECT_EQ(s.source, c.shown) << c.source;
    EXPECT_EQ(s.offset, c.offset) << c.source;
  }
}

TEST(RenderedError, LongLinesAreCut) {
  std::string line;
  for (int i = 0; i < 200; ++i) line.push_back(static_cast<char>('a' + i % 26));
  auto r = SyntaxError("m").with_span(Span{119, 1}).render_on(line);
  const Snippet& s = r.snippets[0];
  EXPECT_EQ(s.truncation, Truncation::Both);
  // The cut keeps ten characters before the marked one, so the shown part starts at 109, while the
  // column still counts from the start of the full line.
  EXPECT_EQ(s.source, line.substr(109, 74));
  EXPECT_EQ(s.location.column, 120u);
  std::string text = s.to_string();
  EXPECT_NE(text.find("1 | ..." + line.substr(109, 74) + "...\n"), std::string::npos);
  // Thirteen blanks are the three dots plus the ten characters kept before the mark.
  EXPECT_NE(text.find("  | " + std::string(13, ' ') + "^ "), std::string::npos);

  auto end_only = SyntaxError("m").with_span(Span{0, 1}).render_on(line);
  EXPECT_EQ(end_only.snippets[0].truncation, Truncation::End);
  // With one end cut, only one set of dots is needed: 77 + 3 fills the same 80 columns as 74 + 6
  // does above.
  EXPECT_EQ(end_only.snippets[0].source.size(), 77u);
}

TEST(RenderedError, ChainsAndWideLineNumbers) {
  std::string source(99, '\n');
  source += "oops";
  std::string text = render(source, SyntaxError("only").with_labeled_span(Span{99, 4}, MessageKind::Error, "here"));
  EXPECT_EQ(text,
            "only\n"
            "   --> [100:1]\n"
            "    |\n"
            "100 | oops\n"
            "    | ^^^^ here\n");
}

TEST(RenderedError, SeveralMessages) {
  RenderedError r;
  r.errors = {"first", "second", "third"};
  EXPECT_EQ(r.to_string(), "- first\ncaused by:\n    - second\n    - third\n");
}

TEST(RenderedError, InvalidBytesAndShifts) {
  // The literal is split because a hex escape takes in all hex digits that follow, and `a` and `b`
  // are hex digits. The invalid byte is shown as U+FFFD and still counts as one column.
  auto r = SyntaxError("m").with_span(Span{0, 1}).render_on_bytes("\xFF" "ab");
  EXPECT_EQ(r.snippets[0].source, "\uFFFD" "ab");
  EXPECT_EQ(r.snippets[0].location, (Location{1, 1}));
  // The line shift applies to any location, but the column shift only to the first line, because
  // only that line continues the text before it: {1, 1} becomes {5, 11}, while {2, 1} becomes {6,
  // 1}.
  r.offset_location(4, 10);
  EXPECT_EQ(r.snippets[0].location, (Location{5, 11}));
  auto second_line = SyntaxError("m").with_span(Span{2, 1}).render_on("a\nb");
  second_line.offset_location(4, 10);
  EXPECT_EQ(second_line.snippets[0].location, (Location{6, 1}));
}

TEST(RenderedError, ObjectForm) {
  auto r = SyntaxError("m").with_labeled_span(Span{0, 1}, MessageKind::Error, "why").render_on("x");
  auto text = json::to_compact(r.snippets[0].to_json());
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"source":"x","truncation":"none","line":1,"column":1,"length":1,"label":"why","kind":"error"})");
  // Without a label the key is left out altogether; it is not written as null or as an empty
  // string.
  auto plain = SyntaxError("m").with_span(Span{0, 1}).render_on("x");
  EXPECT_EQ(*json::to_compact(plain.snippets[0].to_json()),
            R"({"source":"x","truncation":"none","line":1,"column":1,"length":1,"kind":"error"})");
}

}  // namespace
}  // namespace qlr::engine::syn
