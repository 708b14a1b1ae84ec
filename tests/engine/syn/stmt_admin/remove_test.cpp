/*
 * Runs REMOVE texts through their parser and checks the canonical text, the variant and fields of
 * the record, equality and hashing, and the exact errors. The tables drive two loops: an accepted
 * text is parsed, written, parsed again and compared as a tree, while a rejected one is matched on
 * its whole message. EXPUNGE lives in the record but not in the text, so the round trip clears it
 * before comparing.
 */
#include <gtest/gtest.h>

#include "admin_test_util.h"

namespace qlr::engine::syn {
namespace {

using namespace admin_test;

// Declared in this inner namespace, it is what the unqualified remove(...) calls below find, ahead
// of the C library function of that name, which takes a file path.
ParseResult<sql::RemoveStatement> remove(std::string_view text) { return run(text, parse_remove, 1); }

struct RemoveTextCase {
  const char* text;
  const char* canonical;
};

// Short keywords are written in full (tb, NS, DB and KV become TABLE, NAMESPACE, DATABASE and
// ROOT), and the optional TABLE after ON and the empty `()` of a function are dropped. Backticks
// stay where a bare name would not read back, as with a space or a keyword.
const RemoveTextCase kRemoveTexts[] = {
    {"REMOVE TABLE person", "REMOVE TABLE person"},
    {"remove tb person", "REMOVE TABLE person"},
    // EXPUNGE is kept in the record but is not part of the text.
    {"REMOVE TABLE AND EXPUNGE IF EXISTS person", "REMOVE TABLE IF EXISTS person"},
    {"REMOVE NAMESPACE AND EXPUNGE app", "REMOVE NAMESPACE app"},
    {"REMOVE NS IF EXISTS app", "REMOVE NAMESPACE IF EXISTS app"},
    {"REMOVE DB IF EXISTS `my db`", "REMOVE DATABASE IF EXISTS `my db`"},
    {"REMOVE FUNCTION fn::a::b", "REMOVE FUNCTION fn::a::b"},
    {"REMOVE FUNCTION IF EXISTS fn::a::b()", "REMOVE FUNCTION IF EXISTS fn::a::b"},
    {"REMOVE ANALYZER simple", "REMOVE ANALYZER simple"},
    {"REMOVE ACCESS api ON DATABASE", "REMOVE ACCESS api ON DATABASE"},
    {"REMOVE ACCESS IF EXISTS api ON NS", "REMOVE ACCESS IF EXISTS api ON NAMESPACE"},
    {"REMOVE PARAM $limit", "REMOVE PARAM $limit"},
    {"REMOVE EVENT IF EXISTS changed ON TABLE person", "REMOVE EVENT IF EXISTS changed ON person"},
    {"REMOVE FIELD IF EXISTS a.b ON TABLE person", "REMOVE FIELD IF EXISTS a.b ON person"},
    {"REMOVE FIELD tags[*] ON person", "REMOVE FIELD tags[*] ON person"},
    {"REMOVE INDEX idx ON person", "REMOVE INDEX idx ON person"},
    {"REMOVE USER u ON ROOT", "REMOVE USER u ON ROOT"},
    {"REMOVE USER IF EXISTS `select` ON KV", "REMOVE USER IF EXISTS `select` ON ROOT"},
};

TEST(RemoveStatement, TextsAndRoundTrip) {
  for (const auto& c : kRemoveTexts) {
    SCOPED_TRACE(c.text);
    auto first = remove(c.text);
    ASSERT_TRUE(first) << message_of(first);
    EXPECT_EQ(text_of(*first), c.canonical);
    auto second = remove(text_of(*first));
    ASSERT_TRUE(second) << message_of(second);
    // EXPUNGE is the one field the text drops.
    sql::RemoveStatement expected = *first;
    // The generic lambda is compiled for each alternative of the variant, and the requires test
    // makes it do nothing for those without an expunge field. Without the reset, the rows with AND
    // EXPUNGE would compare true against false and fail.
    std::visit(
        [](auto& r) {
          if constexpr (requires { r.expunge; }) r.expunge = false;
        },
        expected.body);
    EXPECT_TRUE(sql::node_eq(expected, *second)) << text_of(*second);
  }
}

TEST(RemoveStatement, RecordsHoldTheirVariantAndFields) {
  auto table = remove("REMOVE TABLE AND EXPUNGE IF EXISTS person");
  ASSERT_TRUE(table);
  // This pins the alternative's position in the variant, which the std::get by type below does
  // not; reordering the alternatives breaks it.
  EXPECT_EQ(table->body.index(), 6u);
  const auto& t = std::get<sql::RemoveTableStatement>(table->body);
  EXPECT_EQ(t.name, "person");
  EXPECT_TRUE(t.if_exists);
  EXPECT_TRUE(t.expunge);

  auto fn = remove("REMOVE FUNCTION fn::a::b()");
  ASSERT_TRUE(fn);
  // The stored name has neither the `fn::` prefix nor the parentheses; the writer puts the prefix
  // back.
  EXPECT_EQ(std::get<sql::RemoveFunctionStatement>(fn->body).name, "a::b");

  auto param = remove("REMOVE PARAM $limit");
  ASSERT_TRUE(param);
  // The `$` is likewise not part of the stored name.
  EXPECT_EQ(std::get<sql::RemoveParamStatement>(param->body).name, "limit");

  auto user = remove("REMOVE USER u ON ROOT");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->body.index(), 10u);
  EXPECT_EQ(std::get<sql::RemoveUserStatement>(user->body).base.kind, sql::Base::Kind::Root);

  // The optional TABLE after ON changes nothing.
  auto a = remove("REMOVE FIELD IF EXISTS a.b ON TABLE person");
  auto b = remove("REMOVE FIELD IF EXISTS a.b ON person");
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(sql::node_eq(*a, *b));
}

TEST(RemoveStatement, EqualityAndHashFollowEveryField) {
  auto a = remove("REMOVE EVENT e ON person");
  auto b = remove("REMOVE EVENT e ON people");
  auto c = remove("REMOVE INDEX e ON person");
  ASSERT_TRUE(a && b && c);
  // These two differ only in the table's name, the next pair only in the kind of statement.
  EXPECT_FALSE(sql::node_eq(*a, *b));
  EXPECT_FALSE(sql::node_eq(*a, *c));
  sql::NodeHasher h1, h2;
  sql::node_hash(*a, h1);
  sql::node_hash(*remove("REMOVE EVENT e ON TABLE person"), h2);
  // The two sources differ by the optional TABLE, which leaves no trace in the record, so the
  // hashes must agree.
  EXPECT_EQ(h1.finish(), h2.finish());
}

struct RemoveErrorCase {
  const char* text;
  const char* message;
};

// Messages are compared whole, so a change of wording in the parser has to be repeated here. An
// unsupported target such as MODEL gets the same expectation as an unknown word or the end of the
// text.
const RemoveErrorCase kRemoveErrors[] = {
    {"REMOVE TABLE AND person", "Unexpected token `an identifier`, expected EXPUNGE"},
    {"REMOVE TABLE IF person", "Unexpected token `an identifier`, expected EXISTS"},
    {"REMOVE INDEX idx person", "Unexpected token `an identifier`, expected ON"},
    {"REMOVE MODEL ml::m<1.0.0>", "Unexpected token `MODEL`, expected a remove statement keyword"},
    {"REMOVE", "Unexpected end of file, expected a remove statement keyword"},
    {"REMOVE foo", "Unexpected token `an identifier`, expected a remove statement keyword"},
    {"REMOVE SELECT", "Unexpected token `SELECT`, expected a remove statement keyword"},
    {"REMOVE EVENT e ON", "Unexpected end of file, expected an identifier"},
    {"REMOVE PARAM lim", "Unexpected token `an identifier`, expected a parameter"},
    {"REMOVE USER u ON SCOPE s", "Unexpected token `SCOPE`, expected a scope is not allowed here"},
    {"REMOVE ACCESS a ON TABLE", "Unexpected token `TABLE`, expected 'NAMEPSPACE', 'DATABASE' or 'ROOT'"},
    {"REMOVE FUNCTION fn::a(x", "Unexpected token `an identifier` expected delimiter `)`"},
};

TEST(RemoveStatement, Errors) {
  for (const auto& c : kRemoveErrors) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(message_of(remove(c.text)), c.message);
  }
}

TEST(RemoveStatement, ErrorSpansPointAtTheFoundToken) {
  auto r = remove("REMOVE INDEX idx person");
  ASSERT_FALSE(r);
  auto spans = r.error().label_spans();
  ASSERT_FALSE(spans.empty());
  // `REMOVE INDEX idx ` takes 17 bytes, so the span covers the 6 bytes of `person`, the token
  // found where ON was due.
  EXPECT_EQ(spans.front().offset, 17u);
  EXPECT_EQ(spans.front().len, 6u);
}

}  // namespace
}  // namespace qlr::engine::syn
