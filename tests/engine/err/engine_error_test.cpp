/*
 * Tests the engine's error values from two sides: the static tables behind the variants, and
 * single errors built with arguments. The table test walks the codes as integers from zero and
 * checks two strings per variant against each other, the field spec and the message template. The
 * remaining tests build errors through make(), whose arguments fill the variant's fields in order,
 * and compare message(), debug() and the lookups by field name. Object arguments are TextObject
 * instances, whose two text forms differ, so an expected string also shows which form the error
 * used.
 */
#include "engine/err/engine_error.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "engine/err/api_error.h"

namespace qlr::engine {
namespace {

// Payload for object fields. obj("t:1") reads t:1 through text() and Obj(t:1) through debug(), so
// messages and debug output cannot be mixed up unnoticed.
class TextObject final : public ErrorObject {
 public:
  explicit TextObject(std::string t) : t_(std::move(t)) {}
  std::string text() const override { return t_; }
  std::string debug() const override { return "Obj(" + t_ + ")"; }

 private:
  std::string t_;
};

ErrorObjectPtr obj(std::string t) { return std::make_shared<TextObject>(std::move(t)); }

TEST(EngineErrorTable, EveryPlaceholderNamesAFieldOfItsVariant) {
  // The loop below casts 0 to variant_count() - 1 to codes, so the codes must be contiguous from
  // zero. Adding or removing a variant fails here and ends the test until the number is updated.
  ASSERT_EQ(EngineError::variant_count(), 251u);
  EXPECT_EQ(EngineError(ErrorCode::Ignore).name(), "Ignore");
  EXPECT_EQ(EngineError::make(ErrorCode::IllegalClosures, "r").name(), "IllegalClosures");
  EXPECT_EQ(EngineError::make(ErrorCode::Bincode, "cut").message(), "Bincode error: cut");
  std::set<std::string_view> names;
  for (size_t i = 0; i < EngineError::variant_count(); ++i) {
    const auto code = static_cast<ErrorCode>(i);
    std::string_view spec = EngineError::field_spec(code);
    std::set<std::string> fields;
    // The spec is a comma-separated list of name:type entries with the type letter last. The loop
    // header has no step: p moves past the comma at the bottom, and the last entry breaks out. An
    // empty spec skips the loop and leaves fields empty, so a placeholder in that variant's
    // template then fails.
    for (size_t p = 0; p < spec.size();) {
      size_t comma = spec.find(',', p);
      std::string_view one = spec.substr(p, comma == std::string_view::npos ? std::string_view::npos : comma - p);
      // This has to be an ASSERT: an empty entry has no colon either, and the next check calls
      // back(), which is undefined on an empty view.
      ASSERT_NE(one.find(':'), std::string_view::npos) << spec;
      EXPECT_NE(std::string_view("tsufbv").find(one.back()), std::string_view::npos) << spec;
      fields.insert(std::string(one.substr(0, one.find(':'))));
      if (comma == std::string_view::npos) break;
      p = comma + 1;
    }
    std::string_view tpl = EngineError::message_template(code);
    for (size_t p = tpl.find('{'); p != std::string_view::npos; p = tpl.find('{', p + 1)) {
      size_t close = tpl.find('}', p);
      ASSERT_NE(close, std::string_view::npos) << tpl;
      std::string_view ref = tpl.substr(p + 1, close - p - 1);
      // The field name ends at the first '?' or ':'. find() gives npos, the largest size_t, when
      // the character is absent, so min() picks the other one, and with neither present substr()
      // keeps the whole reference. A reference a?b:c is checked as a.
      ref = ref.substr(0, std::min(ref.find('?'), ref.find(':')));
      EXPECT_TRUE(fields.count(std::string(ref))) << tpl;
    }
  }
}

// Some arguments change the wording instead of being printed. The bool of TableCheck picks between
// "is not a relation" for true and "is a relation" for false, and the namespace given to
// UserDbNotFound does not appear in its message. Values are formatted on the way: 1.0 prints as 1,
// a quiet NaN as NaN, 4 << 20 bytes as 4mb, and a regex is quoted with its quotes and backslashes
// escaped.
TEST(EngineErrorMessage, FixedTextsAndArguments) {
  struct Case {
    EngineError e;
    const char* message;
  } cases[] = {
      {EngineError(ErrorCode::Ignore), "Conditional clause is not truthy"},
      {EngineError::make(ErrorCode::TableCheck, "t:1", true, "relation"),
       "Found record: `t:1` which is not a relation, but expected a relation"},
      {EngineError::make(ErrorCode::TableCheck, "t:1", false, "normal table"),
       "Found record: `t:1` which is a relation, but expected a normal table"},
      {EngineError::make(ErrorCode::ConvertTo, obj("1.5f"), "i16"),
       "Expected a i16 but cannot convert 1.5f into a i16"},
      {EngineError::make(ErrorCode::CoerceTo, obj("'a'"), "int"), "Expected a int but found 'a'"},
      {EngineError::make(ErrorCode::InvalidRegex, "a\"b\\"), "Invalid regular expression: \"a\\\"b\\\\\""},
      {EngineError::make(ErrorCode::RefsTypeConflict, "REFERENCE", "string"),
       "Cannot use the `REFERENCE` keyword with `TYPE string`."},
      {EngineError::make(ErrorCode::Deprecated, ""), ""},
      {EngineError(ErrorCode::QueryTooLarge),
       "Size of query script exceeded maximum supported size of 4,294,967,295 bytes."},
      {EngineError::make(ErrorCode::IndexExists, obj("t:1"), "idx", "[1]"),
       "Database index `idx` already contains [1], with record `t:1`"},
      {EngineError::make(ErrorCode::InvalidVectorDistance, obj("A"), obj("B"), 1.0),
       "Unable to compute distance.The calculated result is not a valid number: 1. Vectors: A - B"},
      {EngineError::make(ErrorCode::InvalidVectorDistance, obj("A"), obj("B"),
                         std::numeric_limits<double>::quiet_NaN()),
       "Unable to compute distance.The calculated result is not a valid number: NaN. Vectors: A - B"},
      {EngineError::make(ErrorCode::ArithmeticOverflow, "1 + 2"),
       "Failed to compute: \"1 + 2\", as the operation results in an arithmetic overflow."},
      {EngineError::make(ErrorCode::AccessGrantNsNotFound, "ac", "gr", "ns"),
       "The access grant 'gr' does not exist for 'ac' in the namespace 'ns'"},
      {EngineError::make(ErrorCode::UserDbNotFound, "u", "ns", "db"),
       "The user 'u' does not exist in the database 'db'"},
      {EngineError::make(ErrorCode::Return, obj("5")), "Return statement has been reached"},
      {EngineError::make(ErrorCode::InvalidArguments, "rand", "Expected no arguments."),
       "Incorrect arguments for function rand(). Expected no arguments."},
      {EngineError::make(ErrorCode::ApiError,
                         std::make_shared<ApiError>(ApiError::Kind::RequestBodyTooLarge, "", 4 << 20)),
       "An API error occurred: Invalid request body: The body exceeded the max payload size of 4mb"},
      {EngineError::make(ErrorCode::IamError, std::make_shared<IamError>(IamError::invalid_role("boss"))),
       "IAM error: Invalid role 'boss'"},
      {EngineError::make(ErrorCode::CorruptedVersionstampInKey, obj("")),
       "Versionstamp in key is corrupted: Invalid version stamp conversion"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.e.message(), c.message) << c.e.name();
}

// The shape depends on the variant's fields: a bare name without fields, parentheses around a
// positional one, braces with names for named ones. Strings are quoted and escaped, integers stay
// bare, and objects go through debug().
TEST(EngineErrorDebug, NamePositionalAndNamedForms) {
  EXPECT_EQ(EngineError(ErrorCode::Ignore).debug(), "Ignore");
  EXPECT_EQ(EngineError::make(ErrorCode::Thrown, "bad \"x\"").debug(), "Thrown(\"bad \\\"x\\\"\")");
  EXPECT_EQ(EngineError::make(ErrorCode::InvalidVectorDimension, 3, 4).debug(),
            "InvalidVectorDimension { current: 3, expected: 4 }");
  EXPECT_EQ(EngineError::make(ErrorCode::RetryWithId, obj("t:1")).debug(), "RetryWithId(Obj(t:1))");
}

TEST(EngineErrorFields, LookupByName) {
  const auto e = EngineError::make(ErrorCode::ConvertTo, obj("x"), "i32");
  // The typed lookups return pointers, so null is ruled out with ASSERT before the dereference;
  // EXPECT would carry on into it.
  ASSERT_NE(e.text("into"), nullptr);
  EXPECT_EQ(*e.text("into"), "i32");
  ASSERT_NE(e.object("from"), nullptr);
  EXPECT_EQ(e.object("from")->text(), "x");
  EXPECT_EQ(e.field("missing"), nullptr);
  EXPECT_TRUE(EngineError(ErrorCode::Break).is_control_flow());
  EXPECT_FALSE(EngineError(ErrorCode::TxFailure).is_control_flow());
}

}  // namespace
}  // namespace qlr::engine
