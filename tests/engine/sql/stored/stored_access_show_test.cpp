/*
 * Checks the stored form of AccessStatementShow in both directions and the reading of
 * ContinueStatement, which consists of its revision alone. The show() helper builds values from
 * optional parts; a table pairs them with exact bytes, and each pair is encoded, decoded, encoded
 * again and then cut short at every length. Separate tables hold malformed input with the error
 * text it must give, so a change to the wording or to the order of the fields shows up here.
 */
#include "engine/sql/stored/stored_access_show.h"

#include <gtest/gtest.h>

#include "engine/sql/syntax/idiom.h"
#include "engine/sql/stored/stored_base.h"
#include "engine/sql/stored/stored_cond.h"
#include "engine/sql/stored/stored_continue.h"
#include "engine/sql/syntax/subquery.h"
#include "stored_bytes.h"

namespace qlr::engine::sql {
namespace {

using test_bytes::kEof;
using B = std::vector<uint8_t>;

AccessStatementShow show(std::string ac, std::optional<Base> base, std::optional<std::string> gr,
                         std::optional<Value> cond) {
  AccessStatementShow s;
  s.ac = std::move(ac);
  s.base = std::move(base);
  s.gr = std::move(gr);
  // Without a condition s.cond stays null, and null is what gets written as a single 0 byte.
  if (cond) s.cond = boxed<Cond>(Cond{std::move(*cond)});
  return s;
}

Base scope(std::string name) { return Base{Base::Kind::Sc, std::move(name)}; }

TEST(StoredAccessShow, ByteVectorsRoundTripsAndCuts) {
  struct Case {
    const char* what;
    AccessStatementShow s;
    B bytes;
  };
  // After the identifier come three options in the order base, gr, cond, each a 0, or a 1 followed
  // by its content. In "all", 1, 1, 1 is base Ns, 1, 1, 1, 'g' is gr, and 1, 1, 2, 3, 1, 0, 0x0A
  // is the condition: present, Cond revision 1, then the value 5, whose zigzag form is 10.
  const Case cases[] = {
      // Every option absent: the revision, the identifier, three zero bytes.
      {"bare", show("a", {}, {}, {}), {1, 1, 1, 'a', 0, 0, 0}},
      {"base root", show("a", Base{}, {}, {}), {1, 1, 1, 'a', 1, 1, 0, 0, 0}},
      {"base db", show("a", Base{Base::Kind::Db, {}}, {}, {}), {1, 1, 1, 'a', 1, 1, 2, 0, 0}},
      {"base scope", show("a", scope("s"), {}, {}), {1, 1, 1, 'a', 1, 1, 3, 1, 1, 's', 0, 0}},
      {"grant", show("ac", {}, std::string("g1"), {}), {1, 1, 2, 'a', 'c', 0, 1, 1, 2, 'g', '1', 0}},
      {"cond", show("a", {}, {}, Value(true)), {1, 1, 1, 'a', 0, 0, 1, 1, 2, 2, 1}},
      {"all",
       show("a", Base{Base::Kind::Ns, {}}, std::string("g"), Value(5)),
       {1, 1, 1, 'a', 1, 1, 1, 1, 1, 1, 'g', 1, 1, 2, 3, 1, 0, 0x0A}},
  };
  for (const auto& c : cases) {
    auto bytes = encode_stored_record(c.s);
    ASSERT_TRUE(bytes) << c.what << ": " << bytes.error().text();
    EXPECT_EQ(*bytes, c.bytes) << c.what;
    auto back = decode_stored_record<AccessStatementShow>(c.bytes);
    ASSERT_TRUE(back) << c.what << ": " << back.error().text();
    EXPECT_EQ(back->ac, c.s.ac) << c.what;
    EXPECT_EQ(back->base, c.s.base) << c.what;
    EXPECT_EQ(back->gr, c.s.gr) << c.what;
    // Only presence is compared here; the content of the condition is covered by encoding the
    // decoded record again below.
    EXPECT_EQ(back->cond == nullptr, c.s.cond == nullptr) << c.what;
    EXPECT_EQ(encode_stored_record(*back).value(), c.bytes) << c.what;
    // Every proper prefix must fail, the empty one included. None is a complete record, because an
    // absent option still takes its 0 byte.
    for (size_t n = 0; n < c.bytes.size(); ++n) {
      const B cut(c.bytes.begin(), c.bytes.begin() + n);
      auto r = decode_stored_record<AccessStatementShow>(cut);
      ASSERT_FALSE(r) << c.what << " cut at " << n;
      EXPECT_EQ(r.error().text(), kEof) << c.what << " cut at " << n;
    }
  }
}

TEST(StoredAccessShow, ReadErrors) {
  struct Case {
    const char* what;
    B bytes;
    const char* text;
  };
  // Rows change one byte or a few of a small record. Option bytes other than 0 and 1 are refused
  // with their value. In "revision past 16 bits", 252 announces a four-byte little-endian integer,
  // here 65536, one more than a 16-bit revision can hold, so it fails before any revision check.
  const Case cases[] = {
      {"revision 2",
       {2, 1, 1, 'a', 0, 0, 0},
       "A deserialization error occured: Invalid revision `2` for type `AccessStatementShow`"},
      {"revision 0",
       {0, 1, 1, 'a', 0, 0, 0},
       "A deserialization error occured: Invalid revision `0` for type `AccessStatementShow`"},
      {"revision past 16 bits",
       {252, 0, 0, 1, 0},
       "Encountered integer which doesn't fit the target integer type during deserialization."},
      {"ident revision", {1, 2, 1, 'a', 0, 0, 0}, "A deserialization error occured: Invalid revision `2` for type `Ident`"},
      {"base tag 2", {1, 1, 1, 'a', 2, 0, 0}, "A deserialization error occured: Invalid option value 2"},
      {"gr tag 7", {1, 1, 1, 'a', 0, 7, 0}, "A deserialization error occured: Invalid option value 7"},
      {"cond tag 255", {1, 1, 1, 'a', 0, 0, 255}, "A deserialization error occured: Invalid option value 255"},
      {"base index 4",
       {1, 1, 1, 'a', 1, 1, 4, 0, 0},
       "A deserialization error occured: Invalid discriminant `4` for enum `Base` revision `1`"},
      {"base revision 2",
       {1, 1, 1, 'a', 1, 2, 0, 0, 0},
       "A deserialization error occured: Invalid revision `2` for type `Base`"},
      {"cond revision 2",
       {1, 1, 1, 'a', 0, 0, 1, 2, 2, 0},
       "A deserialization error occured: Invalid revision `2` for type `Cond`"},
      {"ident not UTF-8", {1, 1, 1, 0xFF, 0, 0, 0}, nullptr},
  };
  for (const auto& c : cases) {
    auto r = decode_stored_record<AccessStatementShow>(c.bytes);
    ASSERT_FALSE(r) << c.what;
    if (c.text) {
      EXPECT_EQ(r.error().text(), c.text) << c.what;
    } else {
      // A null text means that only the kind of error is checked: the byte 0xFF can't occur in
      // UTF-8.
      EXPECT_EQ(r.error().kind(), RevisionError::Kind::Utf8Error) << c.what;
    }
  }
}

TEST(StoredAccessShow, SyntaxConditionHasNoStoredFormYet) {
  // A subquery parses as a condition but can't be stored, so encoding must return an error instead
  // of partial bytes.
  auto s = show("a", {}, {}, Value(Subquery{Subquery::Kind::Select, Value(), nullptr}));
  auto r = encode_stored_record(s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), RevisionError::Kind::Serialize);
}

TEST(StoredContinue, ReadsItsRevisionAlone) {
  const B bytes{1, 0xAB};
  // Reading through a Source rather than decode_stored_record makes the number of unread bytes
  // visible.
  Source in(bytes);
  ASSERT_TRUE(Stored<ContinueStatement>::read(in));
  EXPECT_EQ(in.remaining(), 1u);  // nothing past the revision is consumed

  struct Case {
    B bytes;
    const char* text;
  };
  // Integers above the single-byte range start with a marker: 251 takes two little-endian bytes,
  // so 0x2C, 0x01 gives 300, which fits 16 bits and is refused as a revision. 252 takes four and
  // overflows the type, while 255 is no valid marker at all.
  const Case errors[] = {
      {{}, kEof},
      {{0}, "A deserialization error occured: Invalid revision `0` for type `ContinueStatement`"},
      {{2}, "A deserialization error occured: Invalid revision `2` for type `ContinueStatement`"},
      {{251, 0x2C, 0x01}, "A deserialization error occured: Invalid revision `300` for type `ContinueStatement`"},
      {{252, 0, 0, 1, 0}, "Encountered integer which doesn't fit the target integer type during deserialization."},
      {{255}, "Encountered invalid integer encoding."},
  };
  for (const auto& c : errors) {
    auto r = decode_stored_record<ContinueStatement>(c.bytes);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().text(), c.text);
  }
}

}  // namespace
}  // namespace qlr::engine::sql
