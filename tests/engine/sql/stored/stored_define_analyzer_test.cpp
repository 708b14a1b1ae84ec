/*
 * Pins the stored bytes of the analyzer define and remove statements: a statement is encoded,
 * compared with handwritten bytes and decoded from them again. The define records are joined from
 * shared byte constants, so revisions 1 to 4 differ in which constants and trailing flags they
 * include. Older records must decode with defaults for the fields they lack, while writing uses
 * revision 4 for define and 2 for remove. Truncated or malformed records must give fixed error
 * texts.
 */
#include "engine/sql/stored/stored_define_analyzer.h"

#include <gtest/gtest.h>

#include "stored_bytes.h"

#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_define.h"

namespace qlr::engine::sql {
namespace {

using test_bytes::kEof;
using test_bytes::read_error;
using test_bytes::B;
using test_bytes::cat;

Filter gram(Filter::Kind k, uint16_t min, uint16_t max) {
  Filter f{k};
  f.min = min;
  f.max = max;
  return f;
}

// Must stay in step with kName, kFunction and kRest, which spell out the same values as bytes. The
// filters are chosen for their different payloads: none, a language, two numbers and a path.
// overwrite stays false, hence the final 0 of the current record.
DefineAnalyzerStatement rich_analyzer() {
  DefineAnalyzerStatement s;
  s.name = "a";
  s.function = "f";
  s.tokenizers = std::vector<Tokenizer>{Tokenizer::Blank, Tokenizer::Class};
  Filter snowball{Filter::Kind::Snowball};
  snowball.language = Language::French;
  Filter mapper{Filter::Kind::Mapper};
  mapper.path = "m";
  s.filters = std::vector<Filter>{Filter::simple(Filter::Kind::Lowercase), snowball,
                                  gram(Filter::Kind::EdgeNgram, 1, 3), mapper};
  s.comment = "c";
  s.if_not_exists = true;
  return s;
}

const B kName{1, 1, 'a'};
// The first 1 marks the option as present; the rest is laid out like kName. A revision 1 record
// has no byte here at all, not even a 0.
const B kFunction{1, 1, 1, 'f'};
// A list is a presence byte, a count, then its elements, here 1, 2 for two tokenizers. An element
// is a revision byte and a discriminant, followed by its payload if it has one: EDGENGRAM is 1, 1
// and then the bounds 1 and 3.
const B kRest{1, 2, 1, 0, 1, 2,                                  // BLANK, CLASS
              1, 4, 1, 2, 1, 4, 1, 5, 1, 1, 1, 3, 1, 6, 1, 'm',  // LOWERCASE, SNOWBALL(FRENCH), EDGENGRAM(1,3), MAPPER
              1, 1, 1, 'c'};

TEST(StoredDefineAnalyzer, BytesRevisionsAndCuts) {
  const B bytes = cat({{4}, kName, kFunction, kRest, {1, 0}});
  EXPECT_EQ(encode_stored_record(rich_analyzer()).value(), bytes);
  auto back = decode_stored_record<DefineAnalyzerStatement>(bytes);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_TRUE(node_eq(*back, rich_analyzer()));
  // Tries the proper prefixes from zero bytes up to one short of the whole, so a current record
  // that ends early is an error and is not filled with defaults.
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_EQ(read_error<DefineAnalyzerStatement>(B(bytes.begin(), bytes.begin() + n)), kEof) << n;

  // Revision 2 added the function, 3 the if_not_exists flag and 4 the overwrite flag.
  const struct {
    B bytes;
    bool function, if_not_exists;
  } older[] = {
      {cat({{1}, kName, kRest}), false, false},
      {cat({{2}, kName, kFunction, kRest}), true, false},
      {cat({{3}, kName, kFunction, kRest, {1}}), true, true},
  };
  for (const auto& c : older) {
    back = decode_stored_record<DefineAnalyzerStatement>(c.bytes);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->function.has_value(), c.function) << int(c.bytes[0]);
    EXPECT_EQ(back->if_not_exists, c.if_not_exists) << int(c.bytes[0]);
    EXPECT_FALSE(back->overwrite);
    // The filters come after the optional function, so a reader that misjudged whether the
    // function is there would lose its place before this count.
    EXPECT_EQ(back->filters->size(), 4u);
  }
}

TEST(StoredDefineAnalyzer, AbsentAndEmptyListsDiffer) {
  DefineAnalyzerStatement absent;
  absent.name = "a";
  DefineAnalyzerStatement empty = absent;
  empty.tokenizers = std::vector<Tokenizer>{};
  EXPECT_EQ(encode_stored_record(absent).value(), (B{4, 1, 1, 'a', 0, 0, 0, 0, 0, 0}));
  // The one extra byte is the tokenizer count: 1, 0 means present with no elements, where the
  // absent list is a single 0.
  EXPECT_EQ(encode_stored_record(empty).value(), (B{4, 1, 1, 'a', 0, 1, 0, 0, 0, 0, 0}));
  auto back = decode_stored_record<DefineAnalyzerStatement>(encode_stored_record(empty).value());
  ASSERT_TRUE(back && back->tokenizers);
  EXPECT_TRUE(back->tokenizers->empty());
  EXPECT_FALSE(back->filters.has_value());
}

TEST(StoredDefineAnalyzer, RefusedRecords) {
  // Stops after the tokenizer presence byte and a count of 1, so the bytes a case appends are read
  // as that one tokenizer.
  const B head{4, 1, 1, 'a', 0, 1, 1};
  // The integer case stores a gram bound as the marker 252 and four little-endian bytes 0, 0, 1,
  // 0, which is 65536, one more than 16 bits can hold. The last case has four absent options, a
  // good flag 1 and then 9 as the overwrite flag.
  const struct {
    B bytes;
    std::string text;
  } cases[] = {
      {{5}, "A deserialization error occured: Invalid revision `5` for type `DefineAnalyzerStatement`"},
      {{4, 1, 1, 'a', 2}, "A deserialization error occured: Invalid option value 2"},
      {cat({head, {1, 4}}), "A deserialization error occured: Invalid discriminant `4` for enum `Tokenizer` revision `1`"},
      {cat({head, {2, 0}}), "A deserialization error occured: Invalid revision `2` for type `Tokenizer`"},
      {{4, 1, 1, 'a', 0, 0, 1, 1, 1, 7}, "A deserialization error occured: Invalid discriminant `7` for enum `Filter` revision `1`"},
      {{4, 1, 1, 'a', 0, 0, 1, 1, 1, 4, 1, 18},
       "A deserialization error occured: Invalid discriminant `18` for enum `Language` revision `1`"},
      {{4, 1, 1, 'a', 0, 0, 1, 1, 1, 3, 252, 0, 0, 1, 0, 1},
       "Encountered integer which doesn't fit the target integer type during deserialization."},
      {{4, 1, 1, 'a', 0, 0, 0, 0, 1, 9}, "Tried to deserialize a boolean value with an invalid byte value."},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error<DefineAnalyzerStatement>(c.bytes), c.text);
}

TEST(StoredRemoveAnalyzer, Revisions) {
  const B bytes{2, 1, 1, 'a', 1};
  EXPECT_EQ(encode_stored_record(RemoveAnalyzerStatement{"a", true}).value(), bytes);
  // Revision 1 ends after the name, so if_exists must come out false.
  auto old = decode_stored_record<RemoveAnalyzerStatement>(B{1, 1, 1, 'a'});
  ASSERT_TRUE(old);
  EXPECT_EQ(old->name, "a");
  EXPECT_FALSE(old->if_exists);
  EXPECT_EQ(read_error<RemoveAnalyzerStatement>({3}),
            "A deserialization error occured: Invalid revision `3` for type `RemoveAnalyzerStatement`");
  for (size_t n = 0; n < bytes.size(); ++n)
    EXPECT_EQ(read_error<RemoveAnalyzerStatement>(B(bytes.begin(), bytes.begin() + n)), kEof) << n;
}

}  // namespace
}  // namespace qlr::engine::sql
