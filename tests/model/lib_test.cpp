/*
 * Checks the shared text rules of the model: bounded text, kebab-case keys, the two kinds of error
 * and the quoting used inside messages. The two validators run over tables in which nullopt means
 * accepted, and errors are compared as whole values, so the field name and the byte counts matter
 * too.
 */
#include "model/lib.h"

#include <gtest/gtest.h>

#include <string>

#include "json_support.h"

namespace qlr::model {
namespace {

// Begins with a space because the field name is put directly in front of it.
const std::string kNonEmpty = " doit être non vide, sans espace aux extrémités";

using testing::repeat;

TEST(ModelErrorTest, RendersBothVariants) {
  EXPECT_EQ(ModelError::invariant("la version commence à 1").to_string(),
            "la version commence à 1");
  EXPECT_EQ(ModelError::bound_exceeded("title", 256, 300).to_string(),
            "title dépasse la borne de 256 octets (300)");
}

TEST(BoundedTextTest, TableOfCases) {
  struct Case {
    std::string value;
    std::optional<ModelError> error;
  };
  const ModelError ws = ModelError::invariant("title" + kNonEmpty);
  // White space at the edges is judged by Unicode, so the no-break space, U+3000 and U+2028 count;
  // inside the text a space is allowed.
  const std::vector<Case> cases = {
      {"", ws},
      {"   ", ws},
      {"\u00A0", ws},
      {" a", ws},
      {"a ", ws},
      {"a\n", ws},
      {"a\u3000", ws},
      {"\u2028a", ws},
      {"a b", std::nullopt},
      {repeat("a", 256), std::nullopt},
      {repeat("a", 257), ModelError::bound_exceeded("title", 256, 257)},
      // Bytes, not characters.
      {repeat("é", 128), std::nullopt},
      {repeat("é", 200), ModelError::bound_exceeded("title", 256, 400)},
      // The white-space rule runs before the bound.
      {" " + repeat("a", 300), ws},
  };
  for (const auto& c : cases) {
    auto r = validate_bounded_text("title", c.value, 256);
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.value;
      EXPECT_EQ(r.error(), *c.error) << c.value;
    } else {
      // The streamed r.error() is evaluated only when the expectation fails, that is, when there
      // is an error.
      EXPECT_TRUE(r.has_value()) << c.value << ": " << r.error().to_string();
    }
  }
}

TEST(KebabKeyTest, TableOfCases) {
  const auto kebab = [](std::string_view shown) {
    return ModelError::invariant_string("attribute.key doit être en kebab-case ascii (" +
                                        std::string(shown) + ")");
  };
  struct Case {
    std::string value;
    std::optional<ModelError> error;
  };
  // Only the hyphen is barred from the ends: ".x" and "x_" pass, "-a" does not. A refused key is
  // shown with its inner quotes escaped.
  const std::vector<Case> cases = {
      {"node.title-set", std::nullopt},
      {"a_b", std::nullopt},
      {".x", std::nullopt},
      {"a--b", std::nullopt},
      {"x_", std::nullopt},
      {repeat("a", 128), std::nullopt},
      {repeat("a", 129), ModelError::bound_exceeded("attribute.key", 128, 129)},
      {"", ModelError::invariant("attribute.key" + kNonEmpty)},
      {"-a", kebab("\"-a\"")},
      {"a-", kebab("\"a-\"")},
      {"Tag", kebab("\"Tag\"")},
      {"A", kebab("\"A\"")},
      {"é", kebab("\"é\"")},
      {"a b", kebab("\"a b\"")},
      {"a/b", kebab("\"a/b\"")},
      {"a:b", kebab("\"a:b\"")},
      {"a\"b", kebab("\"a\\\"b\"")},
  };
  for (const auto& c : cases) {
    auto r = validate_kebab_key("attribute.key", c.value);
    if (c.error) {
      ASSERT_FALSE(r.has_value()) << c.value;
      EXPECT_EQ(r.error(), *c.error) << c.value;
    } else {
      EXPECT_TRUE(r.has_value()) << c.value;
    }
  }
}

TEST(QuotedTest, EscapesControlsAndMarksKeepsPrintable) {
  EXPECT_EQ(quote_text("a\"b\\c"), R"("a\"b\\c")");
  // The length is given because a plain C string would stop at the NUL.
  EXPECT_EQ(quote_text(std::string("\t\n\r\0", 4)), R"("\t\n\r\0")");
  EXPECT_EQ(quote_text("\x01\x7f"), R"("\u{1}\u{7f}")");
  EXPECT_EQ(quote_text("é€日本"), "\"é€日本\"");
  // A combining acute accent after e.
  EXPECT_EQ(quote_text("e\u0301"), R"("e\u{301}")");
  // Marks of every script, and the few Grapheme_Extend characters that are
  // not marks (the half-width voiced sound marks, the zero-width non-joiner).
  EXPECT_EQ(quote_text("\u09C1\u0BBE\uFF9E\u200C\U0001E8D0"),
            R"("\u{9c1}\u{bbe}\u{ff9e}\u{200c}\u{1e8d0}")");
  // A byte that is not valid UTF-8 appears as the escaped replacement character.
  EXPECT_EQ(quote_text("\xff"), R"("\u{fffd}")");
}

}  // namespace
}  // namespace qlr::model
