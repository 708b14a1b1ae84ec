/*
 * Checks the stored form of the GraphQL and API configurations and of the statement that defines
 * them. Small builders make the configurations, and check_bytes runs each one through write,
 * compare, read, write again and cut. Separate tables hold malformed records with their exact
 * error texts. The last test follows a failure in a nested value out through the configuration
 * writers.
 */
#include "engine/sql/stored/stored_config.h"

#include <gtest/gtest.h>

#include "engine/sql/syntax/idiom.h"
#include "engine/sql/stored/stored_permission.h"
#include "engine/sql/syntax/subquery.h"
#include "stored_bytes.h"

namespace qlr::engine::sql {
namespace {

using test_bytes::kEof;
using B = std::vector<uint8_t>;
using TK = TablesConfig::Kind;
using FK = FunctionsConfig::Kind;

// Sets the kind together with the matching member. The kind decides which of the two
// configurations is written, so they must agree.
ConfigInner graphql(TablesConfig t, FunctionsConfig f) {
  ConfigInner c;
  c.kind = ConfigInner::Kind::GraphQL;
  c.graphql = GraphQLConfig{std::move(t), std::move(f)};
  return c;
}

// Leaving out the middleware or the permission stores a 0 tag for it, which differs from an empty
// middleware list or a permission of none.
ConfigInner api(std::optional<RequestMiddleware> m, std::optional<Permission> p) {
  ConfigInner c;
  c.kind = ConfigInner::Kind::Api;
  c.api.middleware = std::move(m);
  c.api.permissions = std::move(p);
  return c;
}

// Takes the head by value, so calls can be nested to join several pieces while the tail stays
// unchanged.
B with(B head, const B& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// A text as it is stored: the length 12, then the twelve characters.
const B kTimeout{12, 'a', 'p', 'i', ':', ':', 't', 'i', 'm', 'e', 'o', 'u', 't'};

// Writes, compares, reads back, re-writes, and checks that every strict
// prefix fails with the end-of-input error.
template <class T>
void check_bytes(const char* what, const T& v, const B& bytes) {
  auto out = encode_stored_record(v);
  ASSERT_TRUE(out) << what << ": " << out.error().text();
  EXPECT_EQ(*out, bytes) << what;
  auto back = decode_stored_record<T>(bytes);
  ASSERT_TRUE(back) << what << ": " << back.error().text();
  // Comparing the bytes written again avoids the need for an equality operator on T, and shows
  // that the read lost nothing that is stored.
  EXPECT_EQ(encode_stored_record(*back).value(), bytes) << what;
  for (size_t n = 0; n < bytes.size(); ++n) {
    auto r = decode_stored_record<T>(B(bytes.begin(), bytes.begin() + n));
    ASSERT_FALSE(r) << what << " cut at " << n;
    EXPECT_EQ(r.error().text(), kEof) << what << " cut at " << n;
  }
}

TEST(StoredConfig, ConfigInnerByteVectors) {
  struct Case {
    const char* what;
    ConfigInner c;
    B bytes;
  };
  // In the include and exclude row, 1, 0 is the inner revision with the GraphQL index and the next
  // 1 the GraphQL revision. Then 1, 2, 2 starts an include list of two tables, and 1, 3, 1 an
  // exclude list of one function. The argument 5 in the middleware row ends in 0x0A, its zigzag
  // form.
  const Case cases[] = {
      {"graphql none none", graphql({}, {}), {1, 0, 1, 1, 0, 1, 0}},
      {"graphql auto auto", graphql({TK::Auto, {}}, {FK::Auto, {}}), {1, 0, 1, 1, 1, 1, 1}},
      {"graphql include exclude",
       graphql({TK::Include, {{"a"}, {"bc"}}}, {FK::Exclude, {"f"}}),
       {1, 0, 1, 1, 2, 2, 1, 1, 'a', 1, 2, 'b', 'c', 1, 3, 1, 1, 1, 'f'}},
      {"graphql exclude none, include empty",
       graphql({TK::Exclude, {}}, {FK::Include, {}}),
       {1, 0, 1, 1, 3, 0, 1, 2, 0}},
      {"api empty", api({}, {}), {1, 1, 1, 0, 0}},
      {"api full", api({}, Permission::full()), {1, 1, 1, 0, 1, 1, 1}},
      {"api none", api({}, Permission::none()), {1, 1, 1, 0, 1, 1, 0}},
      {"api where", api({}, Permission::specific(Value(true))), {1, 1, 1, 0, 1, 1, 2, 2, 2, 1}},
      {"api middleware",
       api(RequestMiddleware{{"api::timeout", {Value(5)}}, {"m", {}}}, {}),
       with(with({1, 1, 1, 1, 1, 2}, kTimeout), {1, 2, 3, 1, 0, 0x0A, 1, 'm', 0, 0})},
      {"api empty middleware list", api(RequestMiddleware{}, {}), {1, 1, 1, 1, 1, 0, 0}},
  };
  for (const auto& c : cases) check_bytes(c.what, c.c, c.bytes);

  // Bytes that match would not show a reader and writer that share a mistake, so two rows are also
  // compared as objects. They are picked by position: row 2 is the include and exclude case, row 8
  // the middleware case, and a row inserted above them shifts both.
  auto back = decode_stored_record<ConfigInner>(cases[2].bytes).value();
  EXPECT_EQ(back.kind, ConfigInner::Kind::GraphQL);
  EXPECT_EQ(back.graphql, cases[2].c.graphql);
  back = decode_stored_record<ConfigInner>(cases[8].bytes).value();
  EXPECT_EQ(back.kind, ConfigInner::Kind::Api);
  EXPECT_TRUE(node_eq(back.api, cases[8].c.api));
}

TEST(StoredConfig, DefineConfigStatementKeepsItsFlags) {
  struct Case {
    const char* what;
    bool if_not_exists, overwrite;
    B bytes;
  };
  // The six bytes in front are the same in each row: the statement revision, then the empty API
  // configuration. The last two are IF NOT EXISTS and OVERWRITE, in that order.
  const Case cases[] = {
      {"no flags", false, false, {1, 1, 1, 1, 0, 0, 0, 0}},
      {"if not exists", true, false, {1, 1, 1, 1, 0, 0, 1, 0}},
      {"overwrite", false, true, {1, 1, 1, 1, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    DefineConfigStatement s{api({}, {}), c.if_not_exists, c.overwrite};
    check_bytes(c.what, s, c.bytes);
    // Checks the flags by name as well, since swapping them in both the reader and the writer
    // would leave the bytes equal after a round trip.
    auto back = decode_stored_record<DefineConfigStatement>(c.bytes).value();
    EXPECT_EQ(back.if_not_exists, c.if_not_exists) << c.what;
    EXPECT_EQ(back.overwrite, c.overwrite) << c.what;
  }
}

TEST(StoredConfig, ReadErrors) {
  struct Case {
    const char* what;
    B bytes;
    const char* text;
  };
  // Each row breaks one place and keeps the bytes before it valid, so the type named in the text
  // shows how deep the reader got. Numbers too wide for a revision or an index give the overflow
  // text instead. The two huge counts are 2 to the power 56 with nothing left and 2 to the power
  // 24 with one byte left.
  const Case cases[] = {
      {"inner revision 2", {2, 0}, "A deserialization error occured: Invalid revision `2` for type `ConfigInner`"},
      {"inner revision 0", {0, 0}, "A deserialization error occured: Invalid revision `0` for type `ConfigInner`"},
      {"inner revision past 16 bits",
       {252, 0, 0, 1, 0, 0},
       "Encountered integer which doesn't fit the target integer type during deserialization."},
      {"inner index 2", {1, 2}, "A deserialization error occured: Invalid discriminant `2` for enum `ConfigInner` revision `1`"},
      {"inner index past 32 bits",
       {1, 253, 0, 0, 0, 0, 1, 0, 0, 0},
       "Encountered integer which doesn't fit the target integer type during deserialization."},
      {"graphql revision 2",
       {1, 0, 2, 1, 0, 1, 0},
       "A deserialization error occured: Invalid revision `2` for type `GraphQLConfig`"},
      {"tables index 4",
       {1, 0, 1, 1, 4, 1, 0},
       "A deserialization error occured: Invalid discriminant `4` for enum `TablesConfig` revision `1`"},
      {"functions index 4",
       {1, 0, 1, 1, 0, 1, 4},
       "A deserialization error occured: Invalid discriminant `4` for enum `FunctionsConfig` revision `1`"},
      {"table revision 2",
       {1, 0, 1, 1, 2, 1, 2, 1, 'a', 1, 0},
       "A deserialization error occured: Invalid revision `2` for type `TableConfig`"},
      {"function ident revision 0",
       {1, 0, 1, 1, 0, 1, 2, 1, 0, 1, 'f'},
       "A deserialization error occured: Invalid revision `0` for type `Ident`"},
      {"api revision 3", {1, 1, 3, 0, 0}, "A deserialization error occured: Invalid revision `3` for type `ApiConfig`"},
      {"middleware tag 2", {1, 1, 1, 2, 0}, "A deserialization error occured: Invalid option value 2"},
      {"permissions tag 9", {1, 1, 1, 0, 9}, "A deserialization error occured: Invalid option value 9"},
      {"middleware revision 2",
       {1, 1, 1, 1, 2, 0, 0},
       "A deserialization error occured: Invalid revision `2` for type `RequestMiddleware`"},
      {"permission index 3",
       {1, 1, 1, 0, 1, 1, 3},
       "A deserialization error occured: Invalid discriminant `3` for enum `Permission` revision `1`"},
      {"permission revision 2",
       {1, 1, 1, 0, 1, 2, 0},
       "A deserialization error occured: Invalid revision `2` for type `Permission`"},
      // A count the remaining bytes cannot hold is refused before any room is reserved.
      {"huge table count", {1, 0, 1, 1, 2, 253, 0, 0, 0, 0, 0, 0, 0, 1}, kEof},
      {"huge argument count", {1, 1, 1, 1, 1, 1, 1, 'm', 252, 0, 0, 0, 1, 0}, kEof},
  };
  for (const auto& c : cases) {
    auto r = decode_stored_record<ConfigInner>(c.bytes);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text(), c.text) << c.what;
  }

  // These rows have their own table because they are decoded as the whole statement, which puts
  // one more revision in front and the two flags at the end.
  const struct {
    const char* what;
    B bytes;
    const char* text;
  } statement_cases[] = {
      {"statement revision 2",
       {2, 1, 1, 1, 0, 0, 0, 0},
       "A deserialization error occured: Invalid revision `2` for type `DefineConfigStatement`"},
      {"flag byte 2", {1, 1, 1, 1, 0, 0, 2, 0}, "Tried to deserialize a boolean value with an invalid byte value."},
  };
  for (const auto& c : statement_cases) {
    auto r = decode_stored_record<DefineConfigStatement>(c.bytes);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text(), c.text) << c.what;
  }
}

TEST(StoredConfig, SyntaxValuesComeThroughAsTheValueWritersError) {
  // A select subquery with a null statement pointer cannot be stored, which makes it a handy way
  // to force a failure deep inside a record.
  const Value idiom{Subquery{Subquery::Kind::Select, Value(), nullptr}};  // nothing to write
  const ConfigInner cases[] = {
      api(RequestMiddleware{{"api::timeout", {idiom}}}, {}),
      api({}, Permission::specific(idiom)),
  };
  // The value sits once in a middleware argument and once in a permission, so both paths must hand
  // the inner error on instead of writing a partial record.
  for (const auto& c : cases) {
    auto r = encode_stored_record(c);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), RevisionError::Kind::Serialize);
    EXPECT_NE(r.error().text().find("does not hold"), std::string::npos) << r.error().text();
  }
}

}  // namespace
}  // namespace qlr::engine::sql
