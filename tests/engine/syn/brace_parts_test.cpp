/*
 * Parses idioms whose parts open with `.{` and checks either the query text they print back to or
 * the first line of their error. The two families behind that brace, recursion with its bounds and
 * instructions and destructuring with its field lists, go through one helper, so a table row needs
 * only the input and one expected string. A few inputs are then parsed again to look at the part
 * nodes themselves, which the printed text can't prove.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/sql/syntax/idiom.h"
#include "engine/sql/value/value.h"
#include "engine/syn/entry.h"

namespace qlr::engine::syn {
namespace {

// The query text of the value, or the first line of its error.
std::string outcome(std::string_view text) {
  auto v = value_legacy_strand(text);
  if (v) return v->to_sql();
  auto* r = rendered_error_of(v.error());
  // An error with no rendered form becomes "!?", which matches no row, so such a case fails
  // instead of reading through a null pointer.
  std::string s = r ? r->to_string() : "?";
  return "!" + s.substr(0, s.find('\n'));
}

TEST(BraceParts, RecursionBoundsInstructionsAndPaths) {
  struct Case {
    const char* text;
    const char* out;
  };
  // Printing normalises: `PATH` comes back in lower case and a repeated `inclusive` only once. The
  // bounds aren't ordered, so `{3..1}` parses, but a blank beside `..` is refused. `inclusive` is
  // valid only after another instruction.
  const Case cases[] = {
      {"a.{3}", "a.{3}"},
      {"a.{0}", "a.{0}"},
      {"a.{1..3}", "a.{1..3}"},
      {"a.{3..1}", "a.{3..1}"},
      {"a.{1..}", "a.{1..}"},
      {"a.{..3}", "a.{..3}"},
      {"a.{..}", "a.{..}"},
      {"a.{1..3+PATH}", "a.{1..3+path}"},
      {"a.{1..3+collect+inclusive+Inclusive}", "a.{1..3+collect+inclusive}"},
      {"a.{..+shortest=person:2}", "a.{..+shortest=person:2}"},
      {"a.{..+shortest=$target+inclusive}", "a.{..+shortest=$target+inclusive}"},
      {"a.{1..3}()", "a.{1..3}()"},
      {"a.{1..3}.name", "a.{1..3}.name"},
      {"a.{1 ..3}", "!Unexpected token `..` expected delimiter `}`"},
      {"a.{1.. 3}", "!Unexpected token `a number` expected delimiter `}`"},
      {"a.{*}", "!Unexpected token `*` expected an integer or .."},
      {"a.{-1}", "!Unexpected token `-`, expected an identifier"},
      {"a.{1..3+path+other}", "!Unexpected option `other` expected `inclusive`"},
      {"a.{1..3+inclusive}",
       "!Unexpected instruction `inclusive` expected `path`, `collect` or `shortest`"},
      {"a.{1..3+walk}", "!Unexpected instruction `walk` expected `path`, `collect` or `shortest`"},
      {"a.{..+shortest person:2}", "!Unexpected token `an identifier`, expected ="},
      {"a.{..+shortest=1}", "!Unexpected token `a number`, expected a param or thing"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.out) << c.text;

  // The path in parentheses belongs to the recursion part: `a` is part 0, the recursion part 1,
  // and `.b` with `[0]` are the two parts of its inner path.
  auto with_path = value_legacy_strand("a.{1..3}(.b[0])");
  ASSERT_TRUE(with_path);
  const auto& part = with_path->as_idiom().parts.at(1);
  ASSERT_EQ(part.kind, sql::Part::Kind::Recurse);
  ASSERT_EQ(part.recurse_path.size(), 1u);
  EXPECT_EQ(part.recurse_path[0].parts.size(), 2u);
}

TEST(BraceParts, Destructuring) {
  struct Case {
    const char* text;
    const char* out;
  };
  const Case cases[] = {
      {"a.{a, b,}", "a.{ a, b }"},
      {"a.{a.*, b.{c}}", "a.{ a.*, b.{ c } }"},
      {"a.{a: b.c}", "a.{ a: b.c }"},
      {"a.{a: 1 + 2}", "a.{ a: 1 + 2 }"},
      {"a.{a.b}", "!Unexpected token `an identifier` expected a `*` or a destructuring"},
      {"a.{a b}", "!Unexpected token `an identifier` expected delimiter `}`"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.out) << c.text;

  // Empty braces are a destructuring with no entries, not a recursion without bounds.
  auto empty = value_legacy_strand("a.{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->as_idiom().parts.at(1).kind, sql::Part::Kind::Destructure);
  EXPECT_TRUE(empty->as_idiom().parts.at(1).destructure.empty());

  // `1 + 2` is no field path, so the alias holds it as the Start part of a path.
  auto aliased = value_legacy_strand("a.{x: 1 + 2}");
  ASSERT_TRUE(aliased);
  const auto& entry = aliased->as_idiom().parts.at(1).destructure.at(0);
  EXPECT_EQ(entry.kind, sql::DestructurePart::Kind::Aliased);
  EXPECT_EQ(entry.path.parts.at(0).kind, sql::Part::Kind::Start);
}

TEST(BraceParts, DeepDestructuringFailsWithoutCrashing) {
  std::string deep = "a";
  // No brace is ever closed, so the depth limit has to stop the parser before it reaches the end
  // of the text.
  for (int i = 0; i < 100000; ++i) deep += ".{b";
  EXPECT_EQ(outcome(deep), "!Exceeded query recursion depth limit");
}

}  // namespace
}  // namespace qlr::engine::syn
