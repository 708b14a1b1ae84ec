/*
 * Pins the stored form of API definitions, of their authority limits and of the DEFINE API
 * statement. Builders such as minimal() and rich() are paired with byte constants, and the tests
 * encode, decode, compare and encode again, then cut the bytes at every length. Others splice or
 * extend kMinimal to probe ids, trailing bytes and the older revision 1. A long table of malformed
 * records fixes the error text for the nested types, so the order in which the reader visits the
 * fields matters to nearly every test.
 */
#include "engine/sql/stored/stored_api.h"

#include <gtest/gtest.h>

#include "engine/sql/syntax/idiom.h"
#include "engine/sql/stored/stored_auth_limit.h"
#include "engine/sql/syntax/subquery.h"
#include "stored_bytes.h"

namespace qlr::engine::sql {
namespace {

using test_bytes::kEof;
using B = std::vector<uint8_t>;
using Role = AuthLimit::Role;

// Used both for a revision beyond 16 bits and for an id beyond 32 bits.
constexpr const char* kTooLarge =
    "Encountered integer which doesn't fit the target integer type during deserialization.";

// The worked example: no id, empty path, nothing else, limit (Root, Owner).
const B kMinimal{2, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2};
// The same fields as kMinimal up to the configuration, without the six bytes of the authority
// limit.
const B kMinimalRevision1{1, 0, 1, 0, 0, 0, 0};

// Must match kMinimal: only the limit is set, everything else stays empty or absent.
ApiDefinition minimal() {
  ApiDefinition d;
  d.auth_limit = AuthLimit{Level::root(), Role::Owner};
  return d;
}

// Builds a segment without a type. For a Named one this is written as a trailing 0; Fixed and Rest
// segments have no such byte.
Segment segment(Segment::Tag tag, std::string name) { return Segment{tag, std::move(name), std::nullopt}; }

// Fills each top-level field at least once, and has to be changed together with kRich.
ApiDefinition rich() {
  ApiDefinition d;
  d.id = 7;
  d.path.segments = {segment(Segment::Tag::Fixed, "users"), segment(Segment::Tag::Named, "id"),
                     segment(Segment::Tag::Rest, "rest")};
  d.actions.push_back(ApiAction{{Method::Get, Method::Post}, Value::strand("h"), std::nullopt});
  ApiConfig own;
  own.middleware = RequestMiddleware{{"m", {Value(5)}}};
  // The method list keeps its order and its duplicates, so TRACE given twice is stored twice. This
  // action has a configuration of its own, separate from the one set on the definition below.
  d.actions.push_back(ApiAction{{Method::Trace, Method::Trace}, Value(true), own});
  d.fallback = Value(1);
  ApiConfig config;
  config.permissions = Permission::full();
  d.config = config;
  d.auth_limit = AuthLimit{Level::database("n", "d"), Role::Editor};
  return d;
}

// In the TRACE line, after the handler 2, 2, 1 (true) come: configuration present, its revision,
// middleware present, its revision, one entry, the name "m" with its length, one argument, the
// value 5 as 2, 3, 1, 0, 0x0A, and 0 for no permissions. Integers are zigzag coded, so 5 appears
// as 10 and the fallback 1 as 2.
const B kRich{
    2,
    1, 7,                                           // id
    1, 3,                                           // path: revision, 3 segments
    1, 0, 5, 'u', 's', 'e', 'r', 's',               //   Fixed
    1, 1, 2, 'i', 'd', 0,                           //   Named, no type
    1, 2, 4, 'r', 'e', 's', 't',                    //   Rest
    2,                                              // actions
    1, 2, 1, 1, 1, 3, 2, 4, 1, 1, 'h', 0,           //   GET, POST
    1, 2, 1, 5, 1, 5, 2, 2, 1, 1, 1, 1, 1, 1, 1, 'm', 1, 2, 3, 1, 0, 0x0A, 0,  // TRACE twice, own config
    1, 2, 3, 1, 0, 2,                               // fallback 1
    1, 1, 0, 1, 1, 1,                               // config: permissions FULL
    1, 1, 3, 1, 'n', 1, 'd', 1, 1, 1,               // (Database n d, Editor)
};

// A failed ASSERT leaves this helper only and the calling test goes on; the size checks still have
// to come first, since the loops index both lists. For a segment's kind and for the fallback just
// the presence is compared, so callers that care about their content must also compare the bytes.
void expect_same(const ApiDefinition& a, const ApiDefinition& b, const char* what) {
  EXPECT_EQ(a.id, b.id) << what;
  ASSERT_EQ(a.path.segments.size(), b.path.segments.size()) << what;
  for (size_t i = 0; i < a.path.segments.size(); ++i) {
    EXPECT_EQ(a.path.segments[i].tag, b.path.segments[i].tag) << what;
    EXPECT_EQ(a.path.segments[i].name, b.path.segments[i].name) << what;
    EXPECT_EQ(a.path.segments[i].kind.has_value(), b.path.segments[i].kind.has_value()) << what;
  }
  ASSERT_EQ(a.actions.size(), b.actions.size()) << what;
  for (size_t i = 0; i < a.actions.size(); ++i) EXPECT_TRUE(node_eq(a.actions[i], b.actions[i])) << what;
  EXPECT_EQ(a.fallback.has_value(), b.fallback.has_value()) << what;
  EXPECT_EQ(a.config.has_value(), b.config.has_value()) << what;
  if (a.config && b.config) {
    EXPECT_TRUE(node_eq(*a.config, *b.config)) << what;
  }
  EXPECT_EQ(a.auth_limit, b.auth_limit) << what;
}

TEST(StoredApiDefinition, ByteVectorsRoundTripsAndCuts) {
  struct Case {
    const char* what;
    ApiDefinition d;
    B bytes;
  };
  const Case cases[] = {
      {"worked example", minimal(), kMinimal},
      {"every field", rich(), kRich},
  };
  for (const auto& c : cases) {
    auto out = encode_stored_record(c.d);
    ASSERT_TRUE(out) << c.what << ": " << out.error().text();
    EXPECT_EQ(*out, c.bytes) << c.what;
    auto back = decode_stored_record<ApiDefinition>(c.bytes);
    ASSERT_TRUE(back) << c.what << ": " << back.error().text();
    expect_same(*back, c.d, c.what);
    // Covers what expect_same leaves out, such as the value of the fallback.
    EXPECT_EQ(encode_stored_record(*back).value(), c.bytes) << c.what;
    // One cut of kMinimal, at seven bytes, holds all the fields of a revision 1 record. It must
    // still fail, because the leading 2 makes the authority limit mandatory.
    for (size_t n = 0; n < c.bytes.size(); ++n) {
      auto r = decode_stored_record<ApiDefinition>(B(c.bytes.begin(), c.bytes.begin() + n));
      ASSERT_FALSE(r) << c.what << " cut at " << n;
      EXPECT_EQ(r.error().text(), kEof) << c.what << " cut at " << n;
    }
  }
}

TEST(StoredApiDefinition, RevisionOneIsBroughtUpWithFullAuthority) {
  auto back = decode_stored_record<ApiDefinition>(kMinimalRevision1);
  ASSERT_TRUE(back) << back.error().text();
  // The record has no limit of its own, so reading supplies Root with the Owner role, the same as
  // in minimal().
  expect_same(*back, minimal(), "revision 1");
  // Writing uses revision 2 whatever was read, so the supplied limit becomes part of the stored
  // bytes.
  EXPECT_EQ(encode_stored_record(*back).value(), kMinimal);

  // Revision 1 ends after `config`: what follows belongs to the next record.
  B followed = kMinimalRevision1;
  // A reader that expected a limit here would take this byte for its revision and fail.
  followed.push_back(0xEE);
  Source in(followed);
  ASSERT_TRUE(Stored<ApiDefinition>::read(in));
  EXPECT_EQ(in.remaining(), 1u);
}

TEST(StoredApiDefinition, TrailingBytesAreLeftUnread) {
  B bytes = kMinimal;
  // The reader stops after the limit's role. Being at the end of the input is not its concern, so
  // records can be read one after another from the same Source.
  bytes.insert(bytes.end(), {0xFF, 0xFF, 0xFF});
  Source in(bytes);
  ASSERT_TRUE(Stored<ApiDefinition>::read(in));
  EXPECT_EQ(in.remaining(), 3u);
}

TEST(StoredApiDefinition, Ids) {
  // Replaces the id option of kMinimal: the revision 2 is written first, then the given bytes,
  // then kMinimal from offset 2, which skips its revision and its 0 for no id.
  auto with_id = [](B id_bytes) {
    B b{2};
    b.insert(b.end(), id_bytes.begin(), id_bytes.end());
    b.insert(b.end(), kMinimal.begin() + 2, kMinimal.end());
    return b;
  };
  // The marker 252 is followed by four little-endian bytes, here the largest 32-bit id.
  auto top = decode_stored_record<ApiDefinition>(with_id({1, 252, 0xFF, 0xFF, 0xFF, 0xFF}));
  ASSERT_TRUE(top) << top.error().text();
  EXPECT_EQ(top->id, 4294967295u);
  EXPECT_EQ(encode_stored_record(*top).value(), with_id({1, 252, 0xFF, 0xFF, 0xFF, 0xFF}));

  // The marker 253 takes eight bytes. Little-endian, the 1 in the fifth place is 2^32, one more
  // than the largest id, so it must be refused and not cut down to 0.
  auto wide = decode_stored_record<ApiDefinition>(with_id({1, 253, 0, 0, 0, 0, 1, 0, 0, 0}));
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().text(), kTooLarge);

  auto tag = decode_stored_record<ApiDefinition>(with_id({2}));
  ASSERT_FALSE(tag);
  EXPECT_EQ(tag.error().text(), "A deserialization error occured: Invalid option value 2");
}

TEST(StoredApiDefinition, ReadErrors) {
  struct Case {
    const char* what;
    B bytes;
    const char* text;
  };
  // Most rows follow kMinimal up to the field under test. For "method index 6" that is revision 2,
  // no id, path revision 1 with no segments, one action of revision 1 with one method, then method
  // revision 1 and index 6, one past TRACE. The two huge counts, 2^56 segments and 2^24 actions,
  // must run out of input like any short record, so a count can't be trusted for reserving memory
  // before the elements are read.
  const Case cases[] = {
      {"revision 3", {3, 0, 1, 0, 0, 0, 0}, "A deserialization error occured: Invalid revision `3` for type `ApiDefinition`"},
      {"revision 0", {0, 0, 1, 0, 0, 0, 0}, "A deserialization error occured: Invalid revision `0` for type `ApiDefinition`"},
      {"revision past 16 bits", {252, 0, 0, 1, 0}, kTooLarge},
      {"path revision 2", {2, 0, 2, 0}, "A deserialization error occured: Invalid revision `2` for type `Path`"},
      {"segment revision 0", {2, 0, 1, 1, 0, 0, 0}, "A deserialization error occured: Invalid revision `0` for type `Segment`"},
      {"segment index 3",
       {2, 0, 1, 1, 1, 3, 0},
       "A deserialization error occured: Invalid discriminant `3` for enum `Segment` revision `1`"},
      {"segment type tag 2", {2, 0, 1, 1, 1, 1, 0, 2}, "A deserialization error occured: Invalid option value 2"},
      {"action revision 2",
       {2, 0, 1, 0, 1, 2, 0, 2, 0, 0},
       "A deserialization error occured: Invalid revision `2` for type `ApiAction`"},
      {"method revision 2",
       {2, 0, 1, 0, 1, 1, 1, 2, 1, 2, 0, 0},
       "A deserialization error occured: Invalid revision `2` for type `Method`"},
      {"method index 6",
       {2, 0, 1, 0, 1, 1, 1, 1, 6, 2, 0, 0},
       "A deserialization error occured: Invalid discriminant `6` for enum `Method` revision `1`"},
      {"action config tag 3", {2, 0, 1, 0, 1, 1, 0, 2, 0, 3}, "A deserialization error occured: Invalid option value 3"},
      {"fallback tag 2", {2, 0, 1, 0, 0, 2}, "A deserialization error occured: Invalid option value 2"},
      {"config revision 2", {2, 0, 1, 0, 0, 0, 1, 2, 0, 0}, "A deserialization error occured: Invalid revision `2` for type `ApiConfig`"},
      {"auth limit revision 2",
       {2, 0, 1, 0, 0, 0, 0, 2, 1, 1, 0},
       "A deserialization error occured: Invalid revision `2` for type `AuthLimit`"},
      {"level index 5",
       {2, 0, 1, 0, 0, 0, 0, 1, 1, 5, 0},
       "A deserialization error occured: Invalid discriminant `5` for enum `Level` revision `1`"},
      {"level revision 2",
       {2, 0, 1, 0, 0, 0, 0, 1, 2, 1, 0},
       "A deserialization error occured: Invalid revision `2` for type `Level`"},
      {"role tag 2", {2, 0, 1, 0, 0, 0, 0, 1, 1, 1, 2}, "A deserialization error occured: Invalid option value 2"},
      {"role index 3",
       {2, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 3},
       "A deserialization error occured: Invalid discriminant `3` for enum `Role` revision `1`"},
      {"role revision 2",
       {2, 0, 1, 0, 0, 0, 0, 1, 1, 1, 1, 2, 0},
       "A deserialization error occured: Invalid revision `2` for type `Role`"},
      {"huge segment count", {2, 0, 1, 253, 0, 0, 0, 0, 0, 0, 0, 1}, kEof},
      {"huge action count", {2, 0, 1, 0, 252, 0, 0, 0, 1}, kEof},
      {"segment text not UTF-8", {2, 0, 1, 1, 1, 0, 1, 0xC3, 0, 0, 0, 1, 1, 1, 0}, nullptr},
  };
  for (const auto& c : cases) {
    auto r = decode_stored_record<ApiDefinition>(c.bytes);
    ASSERT_FALSE(r) << c.what;
    // The row without a text has a segment name of the single byte 0xC3, which starts a two-byte
    // UTF-8 sequence and lacks the second; only the error kind is checked.
    if (c.text) {
      EXPECT_EQ(r.error().text(), c.text) << c.what;
    } else {
      EXPECT_EQ(r.error().kind(), RevisionError::Kind::Utf8Error) << c.what;
    }
  }
}

TEST(StoredApiDefinition, AuthLimitLevels) {
  struct Case {
    const char* what;
    AuthLimit a;
    B bytes;
  };
  // Layout: limit revision, Level revision and index, the names that level needs, then the
  // optional role. Names here are a length and text with no revision. "Record, Owner" reads 1,
  // then 1, 4 with "n", "d" and "t:1", then 1 for a role, and 1, 2 for Owner.
  const Case cases[] = {
      {"No, no role", AuthLimit{}, {1, 1, 0, 0}},
      {"Root, Viewer", AuthLimit{Level::root(), Role::Viewer}, {1, 1, 1, 1, 1, 0}},
      {"Namespace", AuthLimit{Level::from_namespace("ns"), std::nullopt}, {1, 1, 2, 2, 'n', 's', 0}},
      {"Record, Owner",
       AuthLimit{Level::record("n", "d", "t:1"), Role::Owner},
       {1, 1, 4, 1, 'n', 1, 'd', 3, 't', ':', '1', 1, 1, 2}},
  };
  for (const auto& c : cases) {
    auto out = encode_stored_record(c.a);
    ASSERT_TRUE(out) << c.what;
    EXPECT_EQ(*out, c.bytes) << c.what;
    auto back = decode_stored_record<AuthLimit>(c.bytes);
    ASSERT_TRUE(back) << c.what << ": " << back.error().text();
    EXPECT_EQ(*back, c.a) << c.what;
    for (size_t n = 0; n < c.bytes.size(); ++n)
      EXPECT_FALSE(decode_stored_record<AuthLimit>(B(c.bytes.begin(), c.bytes.begin() + n))) << c.what << " " << n;
  }
}

TEST(StoredApiDefinition, TypedSegmentsAndUnstorableHandlers) {
  // A named segment restricted by a kind keeps its kind.
  ApiDefinition typed = minimal();
  typed.path.segments.push_back(Segment{Segment::Tag::Named, "id", Kind{}});
  // The untyped segment next to the typed one shows that the presence byte is read per segment.
  typed.path.segments.push_back(Segment{Segment::Tag::Named, "n", std::nullopt});
  auto r = encode_stored_record(typed);
  ASSERT_TRUE(r) << r.error().text();
  auto back = decode_stored_record<ApiDefinition>(*r);
  ASSERT_TRUE(back) << back.error().text();
  ASSERT_EQ(back->path.segments.size(), typed.path.segments.size());
  EXPECT_TRUE(back->path.segments[0].kind.has_value());
  EXPECT_FALSE(back->path.segments[1].kind.has_value());
  // There is no byte table for a stored kind here, so equality of the two encodings stands in for
  // it.
  EXPECT_EQ(encode_stored_record(*back).value(), *r);
  for (size_t n = 0; n < r->size(); ++n) EXPECT_FALSE(decode_stored_record<ApiDefinition>(B(r->begin(), r->begin() + n))) << n;

  ApiDefinition syntax_handler = minimal();
  // The definition itself is fine; a handler that is still a subquery is enough to make the whole
  // encoding fail.
  syntax_handler.actions.push_back(ApiAction{{Method::Get}, Value(Subquery{Subquery::Kind::Select, Value(), nullptr}), std::nullopt});
  r = encode_stored_record(syntax_handler);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().text().find("does not hold"), std::string::npos) << r.error().text();
}

TEST(StoredDefineApi, ByteVectorsRoundTripsAndErrors) {
  DefineApiStatement bare;
  bare.if_not_exists = true;
  bare.path = Value::strand("/a");
  // Starts as a copy of bare, so the path "/a" is shared, and the two flags are then swapped to
  // show which byte belongs to which.
  DefineApiStatement full = bare;
  full.if_not_exists = false;
  full.overwrite = true;
  full.actions.push_back(ApiAction{{Method::Delete}, Value(false), std::nullopt});
  full.fallback = Value::strand("f");
  ApiConfig config;
  // An empty middleware list is not an absent one: it is stored as 1, 1, 0 (present, revision, no
  // entries) instead of a single 0.
  config.middleware = RequestMiddleware{};
  full.config = config;

  struct Case {
    const char* what;
    DefineApiStatement s;
    B bytes;
  };
  // In "full", after the path, the action reads 1 (count), 1 (revision), 1 (one method), 1, 0 for
  // DELETE, 2, 2, 0 for false and 0 for no configuration. The fallback "f" and the statement's own
  // configuration follow.
  const Case cases[] = {
      // No actions, fallback or configuration: revision, flags, path, 0, 0, 0.
      {"bare", bare, {1, 1, 0, 2, 4, 1, 2, '/', 'a', 0, 0, 0}},
      {"full",
       full,
       {1, 0, 1, 2, 4, 1, 2, '/', 'a', 1, 1, 1, 1, 0, 2, 2, 0, 0, 1, 2, 4, 1, 1, 'f', 1, 1, 1, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    auto out = encode_stored_record(c.s);
    ASSERT_TRUE(out) << c.what << ": " << out.error().text();
    EXPECT_EQ(*out, c.bytes) << c.what;
    auto back = decode_stored_record<DefineApiStatement>(c.bytes);
    ASSERT_TRUE(back) << c.what << ": " << back.error().text();
    EXPECT_TRUE(node_eq(*back, c.s)) << c.what;
    for (size_t n = 0; n < c.bytes.size(); ++n) {
      auto r = decode_stored_record<DefineApiStatement>(B(c.bytes.begin(), c.bytes.begin() + n));
      ASSERT_FALSE(r) << c.what << " cut at " << n;
      EXPECT_EQ(r.error().text(), kEof) << c.what << " cut at " << n;
    }
  }

  struct Error {
    const char* what;
    B bytes;
    const char* text;
  };
  // The path in these rows is 2, 0, a value with no payload, which keeps the vectors short. A flag
  // takes only 0 or 1 and has an error text of its own, different from that of an option byte.
  const Error errors[] = {
      {"revision 2",
       {2, 0, 0, 2, 0, 0, 0, 0},
       "A deserialization error occured: Invalid revision `2` for type `DefineApiStatement`"},
      {"flag byte 2", {1, 2, 0, 2, 0, 0, 0, 0}, "Tried to deserialize a boolean value with an invalid byte value."},
      {"config tag 2", {1, 0, 0, 2, 0, 0, 0, 2}, "A deserialization error occured: Invalid option value 2"},
  };
  for (const auto& c : errors) {
    auto r = decode_stored_record<DefineApiStatement>(c.bytes);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text(), c.text) << c.what;
  }
}

}  // namespace
}  // namespace qlr::engine::sql
