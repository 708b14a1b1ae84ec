// Key forms of permissions, RETURN clauses, scoring, languages and small
// statements: the exact bytes, the reading back, and the index refusals.
#include "engine/key/syntax_keys.h"

#include <gtest/gtest.h>

#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_data_clauses.h"
#include "engine/sql/syntax/analyzer.h"
#include "engine/sql/syntax/index_kind.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/value/value.h"
#include "key_test_util.h"

namespace qlr::engine::key {
namespace {

using test::hex;
using test::to_hex;

template <class F>
std::string bytes_of(F&& write) {
  Bytes out;
  Encoder e(out);
  write(e);
  return to_hex(out);
}

TEST(SyntaxKeyForms, FixedBytes) {
  using sql::Permission;
  struct Case {
    const char* what;
    std::string got;
    const char* want;
  };
  sql::Output after;
  after.kind = sql::Output::Kind::After;
  sql::Output fields;
  fields.kind = sql::Output::Kind::Fields;
  fields.fields.fields.push_back(sql::Field::all());
  fields.fields.single = true;
  const sql::Statement sleep(sql::boxed<sql::SleepStatement>(sql::SleepStatement{*sql::Duration::from_parts(2, 5)}));
  Case cases[] = {
      {"four full permissions",
       bytes_of([](Encoder& e) {
         ASSERT_TRUE(encode_permissions(e, {Permission::full(), Permission::full(), Permission::full(), Permission::full()}));
       }),
       "00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 01"},
      {"RETURN AFTER", bytes_of([&](Encoder& e) { ASSERT_TRUE(encode_output(e, after)); }), "00 00 00 03"},
      {"RETURN *, VALUE flag", bytes_of([&](Encoder& e) { ASSERT_TRUE(encode_output(e, fields)); }),
       "00 00 00 05 00 00 00 00 01 01"},
      {"Vs", bytes_of([](Encoder& e) { encode_scoring(e, sql::Scoring::vs()); }), "00 00 00 01"},
      {"BM25(1.2,0.75)", bytes_of([](Encoder& e) { encode_scoring(e, sql::Scoring::bm25(1.2f, 0.75f)); }),
       "00 00 00 00 BF 99 99 9A BF 40 00 00"},
      {"Arabic", bytes_of([](Encoder& e) { encode_language(e, sql::Language::Arabic); }), "00 00 00 00"},
      {"Turkish", bytes_of([](Encoder& e) { encode_language(e, sql::Language::Turkish); }), "00 00 00 11"},
      {"SLEEP 2s5ns", bytes_of([&](Encoder& e) { ASSERT_TRUE(encode_statement(e, sleep)); }),
       "00 00 00 17 00 00 00 00 00 00 00 02 00 00 00 05"},
      {"COMMIT", bytes_of([](Encoder& e) { ASSERT_TRUE(encode_statement(e, sql::Statement(sql::boxed<sql::CommitStatement>()))); }),
       "00 00 00 06"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(SyntaxKeyForms, ReadBackAndRefusals) {
  {
    auto b = hex("00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 01");
    Reader r(b);
    auto p = decode_permissions(r);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->select.kind, sql::Permission::Kind::Full);
    EXPECT_EQ(p->create.kind, sql::Permission::Kind::None);
    EXPECT_EQ(p->del.kind, sql::Permission::Kind::Full);
  }
  {
    Bytes b;
    Encoder e(b);
    ASSERT_TRUE(encode_permission(e, sql::Permission::specific(sql::Value(true))));
    Reader r(b);
    auto p = decode_permission(r);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->cond.eq(sql::Value(true)));
  }
  struct Refusal {
    const char* bytes;
    DecodeResult<bool> (*read)(Reader&);
    const char* message;
  };
  Refusal refusals[] = {
      {"00 00 00 03", [](Reader& r) -> DecodeResult<bool> { return QLR_TRY(decode_permission(r)), true; },
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"00 00 00 02", [](Reader& r) -> DecodeResult<bool> { return QLR_TRY(decode_scoring(r)), true; },
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"00 00 00 12", [](Reader& r) -> DecodeResult<bool> { return QLR_TRY(decode_language(r)), true; },
       "invalid value: integer `18`, expected variant index 0 <= i < 18"},
      {"00 00 00 14", [](Reader& r) -> DecodeResult<bool> { return QLR_TRY(decode_statement(r)), true; },
       "the key form of Select statements is not yet supported"},
      {"00 00 00 01", [](Reader& r) -> DecodeResult<bool> { return QLR_TRY(decode_permissions(r)), true; },
       "failed to fill whole buffer"},
  };
  for (const auto& c : refusals) {
    auto b = hex(c.bytes);
    Reader r(b);
    auto got = c.read(r);
    ASSERT_FALSE(got) << c.bytes;
    EXPECT_EQ(got.error().text(), c.message) << c.bytes;
  }
  // Round trips of the rest.
  const sql::Scoring bm = sql::Scoring::bm25(1.5f, 0.5f);
  Bytes b;
  Encoder e(b);
  encode_scoring(e, bm);
  encode_language(e, sql::Language::French);
  ASSERT_TRUE(encode_statement(e, sql::Statement(sql::boxed<sql::ThrowStatement>(sql::ThrowStatement{sql::Value(7)}))));
  Reader r(b);
  auto s = decode_scoring(r);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->k1, 1.5f);
  EXPECT_EQ(s->b, 0.5f);
  EXPECT_EQ(*decode_language(r), sql::Language::French);
  auto t = decode_statement(r);
  ASSERT_TRUE(t);
  ASSERT_EQ(t->kind(), sql::StatementKind::Throw);
  EXPECT_TRUE(t->get<sql::ThrowStatement>()->error.eq(sql::Value(7)));
  EXPECT_TRUE(r.empty());
}

}  // namespace
}  // namespace qlr::engine::key
