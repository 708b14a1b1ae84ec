// Key forms of the DEFINE records and of a LIVE statement's authentication:
// parsed statements round-trip through their keys, the exact bytes of the
// access types, and the index and end-of-input refusals.
#include "engine/key/define_keys.h"

#include <gtest/gtest.h>

#include "engine/key/syntax_keys.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_auth.h"
#include "engine/sql/syntax/analyzer.h"
#include "engine/sql/syntax/index_kind.h"
#include "engine/sql/syntax/level.h"
#include "engine/sql/syntax/resource.h"
#include "engine/sql/value/value.h"
#include "engine/syn/entry.h"
#include "key_test_util.h"

namespace qlr::engine::key {
namespace {

using test::hex;
using test::to_hex;

// Parses with the optional grammar switched on, as some of the texts need it. The function returns
// a value, so it can't use ASSERT: a parse failure is recorded and an empty statement is returned.
// Only the first statement of the text is used.
sql::Statement dkt_parse(const char* text) {
  syn::ExperimentalCapabilities caps;
  caps.bearer_access = true;
  caps.record_references = true;
  caps.define_api = true;
  auto q = syn::parse_with_capabilities(text, caps);
  EXPECT_TRUE(q) << text << ": " << (q ? "" : q.error().message());
  return q && !q->statements.empty() ? q->statements[0] : sql::Statement();
}

// Renders through a query value that holds just this statement. The argument is taken by value
// because it is moved into the query.
std::string dkt_text(sql::Statement s) {
  sql::Query q;
  q.statements.push_back(std::move(s));
  return sql::Value(std::move(q)).to_sql();
}

// The DEFINE kinds whose members all have key forms.
const char* const kKeyedDefines[] = {
    "DEFINE ANALYZER a TOKENIZERS blank, class, camel, punct FILTERS ascii, lowercase, uppercase, edgengram(1, 3), "
    "ngram(2, 4), snowball(turkish), mapper('m.txt') COMMENT 'c'",
    "DEFINE ANALYZER OVERWRITE b FUNCTION fn::f",
    "DEFINE TABLE t",
    "DEFINE TABLE IF NOT EXISTS t DROP SCHEMAFULL TYPE RELATION IN a OUT b | c ENFORCED CHANGEFEED 1h INCLUDE "
    "ORIGINAL COMMENT 'x' PERMISSIONS FOR select WHERE $auth FOR create NONE",
    "DEFINE TABLE OVERWRITE v TYPE NORMAL AS SELECT count() FROM t, u WHERE $p > 1",
    "DEFINE EVENT e ON t WHEN $before != $after THEN 1, 'two' COMMENT 'c'",
    "DEFINE USER u ON ROOT PASSHASH 'h' ROLES OWNER, EDITOR DURATION FOR TOKEN 1h, FOR SESSION 2d COMMENT 'c'",
    "DEFINE USER IF NOT EXISTS v ON DATABASE PASSHASH 'h' ROLES VIEWER",
    "DEFINE ACCESS a ON DATABASE TYPE JWT ALGORITHM HS256 KEY 'k' DURATION FOR TOKEN 1h",
    "DEFINE ACCESS j ON ROOT TYPE JWT URL 'https://keys' DURATION FOR SESSION 2h",
    "DEFINE ACCESS r ON DATABASE TYPE RECORD SIGNUP 1 SIGNIN 2 WITH JWT ALGORITHM RS256 KEY 'pub' WITH ISSUER KEY "
    "'priv' AUTHENTICATE $auth DURATION FOR GRANT 1d, FOR SESSION 1h",
    "DEFINE ACCESS b ON DATABASE TYPE BEARER FOR USER COMMENT 'c'",
    "DEFINE CONFIG GRAPHQL TABLES INCLUDE a, b FUNCTIONS AUTO",
    "DEFINE CONFIG OVERWRITE GRAPHQL TABLES EXCLUDE c FUNCTIONS INCLUDE f, g",
    "DEFINE CONFIG API MIDDLEWARE api::timeout(10s), api::res::headers({ a: 'b' }) PERMISSIONS WHERE $auth",
    "DEFINE API '/users' FOR any PERMISSIONS NONE THEN 0 FOR get, post MIDDLEWARE api::timeout(10s) THEN 1",
    "DEFINE API IF NOT EXISTS '/x/:id' FOR put THEN 'y'",
};

// Encodes a statement, decodes it and compares the two, then tries each shorter cut of the key. An
// ASSERT in here ends only this call, so a caller's loop goes on to its next text.
void dkt_round_trip(const sql::Statement& s) {
  Bytes b;
  Encoder e(b);
  auto ok = encode_statement(e, s);
  ASSERT_TRUE(ok) << ok.error().text();
  Reader r(b);
  auto back = decode_statement(r);
  ASSERT_TRUE(back) << back.error().text();
  // The decoder has to stop exactly at the end of what the encoder wrote; a member skipped by the
  // reader would leave bytes over.
  EXPECT_TRUE(r.empty());
  // The trees and the rendered texts are compared separately, so a difference that shows in just
  // one of them is still caught.
  EXPECT_TRUE(sql::node_eq(*back, s));
  EXPECT_EQ(dkt_text(*back), dkt_text(s));
  // Every shorter key fails inside the member that runs out of bytes.
  for (size_t n = 0; n < b.size(); ++n) {
    // Runs from the empty key to one byte short of the full one. It follows that no trailing
    // member may be left out of a key: even an absent option must write its tag. The work grows
    // with the square of the key length, which suits short statements.
    Bytes cut(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
    Reader rc(cut);
    EXPECT_FALSE(decode_statement(rc)) << n;
  }
}

TEST(DefineKeyForm, ParsedDefinitionsRoundTrip) {
  for (const char* t : kKeyedDefines) {
    // Names the statement in any failure reported from inside the helper, where the line number
    // alone would not tell which text was running.
    SCOPED_TRACE(t);
    dkt_round_trip(dkt_parse(t));
  }
}

// A small authentication with a single role. LiveAuthentication also uses it for its exact bytes,
// so a change here changes the expected hex there.
sql::Auth dkt_auth() {
  sql::Auth a;
  a.res = sql::Resource{"u", sql::ResourceKind(sql::ResourceKind::Tag::Actor), sql::Level::root()};
  a.roles = {sql::Role::Owner};
  return a;
}

TEST(DefineKeyForm, LiveAuthentication) {
  sql::Statement parsed = dkt_parse("LIVE SELECT * FROM t WHERE $p > 1");
  // Copies the parsed statement out of its holder, so that each pass below can give it another
  // authentication without touching the parsed one.
  sql::LiveStatement live = *parsed.get<sql::LiveStatement>();
  sql::Auth wide;
  // This one takes the longer forms: a kind that carries a second index, and a level made of three
  // texts.
  wide.res = sql::Resource{"tobie", sql::ResourceKind::of_config(sql::ConfigKind::Api),
                           sql::Level::record("app", "main", "user:1")};
  // Editor stands twice because roles are written as a list, in which order and repeats both
  // count.
  wide.roles = {sql::Role::Editor, sql::Role::Viewer, sql::Role::Editor};
  for (const sql::Auth& a : {dkt_auth(), wide}) {
    // The statement holds a shared pointer to a const object, so each pass installs a new object
    // instead of changing the old one.
    live.auth = std::make_shared<const sql::Auth>(a);
    dkt_round_trip(sql::Statement(sql::boxed<sql::LiveStatement>(live)));
  }
  // The resource (id, kind Actor, level Root), then the roles list.
  Bytes b;
  Encoder e(b);
  ASSERT_TRUE(encode_auth(e, dkt_auth()));
  // 75 00 is the id "u", 0x11 is index 17 for Actor, 1 is Root and 2 is Owner. The final 01 ends
  // the role list, as it does for any sequence.
  EXPECT_EQ(to_hex(b), "75 00 00 00 00 11 00 00 00 01 00 00 00 02 01");
}

TEST(DefineKeyForm, ExactBytes) {
  sql::DefineConfigStatement graphql;
  graphql.inner.graphql.tables.kind = sql::TablesConfig::Kind::Auto;
  graphql.if_not_exists = true;
  sql::AuthLimit limit;
  limit.level = sql::Level::from_namespace("n");
  limit.role = sql::Role::Viewer;
  struct Case {
    const char* what;
    std::string got;
    const char* want;
  };
  // Takes any writer whose result can be tested, so a failed encoding is reported here and not
  // just as a difference in the hex text.
  auto bytes = [](auto&& write) {
    Bytes out;
    Encoder e(out);
    EXPECT_TRUE(write(e));
    return to_hex(out);
  };
  // In the first case 8 selects DEFINE and 0x0C, which is 12, selects CONFIG; the last two bytes
  // are IF NOT EXISTS set and OVERWRITE clear. In the second, 2 is the Namespace level, 6E 00 its
  // name, and the role follows as 01 and the four-byte index 0 for Viewer.
  Case cases[] = {
      {"DEFINE CONFIG GRAPHQL TABLES AUTO, IF NOT EXISTS",
       bytes([&](Encoder& e) {
         return encode_statement(e, sql::Statement(sql::boxed<sql::DefineStatement>(sql::DefineStatement(
                                        std::make_shared<const sql::DefineConfigStatement>(graphql)))));
       }),
       "00 00 00 08 00 00 00 0C 00 00 00 00 00 00 00 01 00 00 00 00 01 00"},
      {"authority limit: Namespace n, Viewer", bytes([&](Encoder& e) { return encode_auth_limit(e, limit); }),
       "00 00 00 02 6E 00 01 00 00 00 00"},
      {"Config::Api resource kind", bytes([](Encoder& e) -> EncodeResult<void> {
         // The helper above tests what the writer returns, so this lambda ends with an empty
         // success of its own.
         encode_resource_kind(e, sql::ResourceKind::of_config(sql::ConfigKind::Api));
         return {};
       }),
       "00 00 00 0F 00 00 00 01"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  // Readers of the member types from their bytes.
  auto level = hex("00 00 00 02 6E 73 00");
  Reader rl(level);
  EXPECT_EQ(*decode_level(rl), sql::Level::from_namespace("ns"));
  auto actor = hex("00 00 00 11");
  Reader ra(actor);
  EXPECT_EQ(decode_resource_kind(ra)->tag, sql::ResourceKind::Tag::Actor);
  // Index 15 is followed by a second four-byte index for the config kind. Actor, at 17 above, has
  // nothing after its index. The check for an empty reader shows that both indexes were consumed.
  auto config = hex("00 00 00 0F 00 00 00 01");
  Reader rk(config);
  EXPECT_EQ(*decode_resource_kind(rk), sql::ResourceKind::of_config(sql::ConfigKind::Api));
  EXPECT_TRUE(rk.empty());
  // Index 1 is the edge n-gram filter, followed by its two limits of two bytes each. They are
  // plain numbers: 00 01 is 1, without the flipped top bit that a signed 16-bit value gets in the
  // codec.
  auto edge = hex("00 00 00 01 00 01 00 03");
  Reader re(edge);
  auto f = decode_filter(re);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->kind, sql::Filter::Kind::EdgeNgram);
  EXPECT_EQ(f->min, 1);
  EXPECT_EQ(f->max, 3);
  // 4 is the snowball filter and 0x11 is language 17, the highest index accepted; 18 is refused in
  // the Refusals test.
  auto snow = hex("00 00 00 04 00 00 00 11");
  Reader rs(snow);
  EXPECT_EQ(decode_filter(rs)->language, sql::Language::Turkish);
  auto count = hex("00 00 00 05");
  Reader rc(count);
  EXPECT_EQ(decode_index_kind(rc)->kind, sql::Index::Kind::Count);
  EXPECT_TRUE(rc.empty());
  // Index 13 of DefineStatement is DEFINE API.
  auto api = hex("00 00 00 08 00 00 00 0D 00 01 00 00 00 04 2F 00 01 00 00");
  // After the two indexes, 00 leaves IF NOT EXISTS clear and 01 sets OVERWRITE. The path text is
  // 2F 00, and the 01 after it ends the list of actions before it holds any.
  Reader rp(api);
  auto got = decode_statement(rp);
  ASSERT_TRUE(got) << got.error().text();
  // The first get opens the DEFINE statement and the second asks for the API form; the pointer is
  // checked before its fields are read.
  const auto* def = got->get<sql::DefineStatement>()->get<sql::DefineApiStatement>();
  ASSERT_TRUE(def);
  EXPECT_TRUE(def->overwrite);
  EXPECT_TRUE(def->actions.empty());
}

TEST(DefineKeyForm, Refusals) {
  struct Refusal {
    const char* what;
    std::string got;
    const char* message;
  };
  // Turns one read into text. Accepted bytes give "<ok>", so a case that should have failed shows
  // up as a plain mismatch and no error is taken from a successful result.
  auto read = [](auto decode, const char* bytes) -> std::string {
    auto b = hex(bytes);
    Reader r(b);
    auto got = decode(r);
    if (got) return "<ok>";
    return got.error().text();
  };
  // These wrappers give read a callable that takes just a Reader, so that one helper serves result
  // types that differ.
  auto level = [](Reader& r) { return decode_level(r); };
  auto kind = [](Reader& r) { return decode_resource_kind(r); };
  auto filter = [](Reader& r) { return decode_filter(r); };
  auto index = [](Reader& r) { return decode_index_kind(r); };
  auto statement = [](Reader& r) { return decode_statement(r); };
  auto auth = [](Reader& r) { return decode_auth(r); };
  // LIVE: two zero uuids, the projection *, the value NONE, no WHERE, no
  // FETCH, then the authentication's tag.
  std::string uuid = "00 00 00 00 00 00 00 10";
  for (int i = 0; i < 16; ++i) uuid += " 00";
  // The members before the last byte have to decode cleanly, or the message would come from one of
  // them and not from the option tag 02 at the end.
  const std::string live = "00 00 00 0F " + uuid + " " + uuid + " 00 00 00 00 01 00 00 00 00 00 00 00 02";
  // Most index cases use the first number past the end: five levels run from 0 to 4, so 5 is
  // refused. The others stop short. "Level Database of one text" holds "n" but not the second name
  // it needs. In "DEFINE ACCESS method 3", 61 00 is the name, 2 the base and 3 the refused method.
  Refusal cases[] = {
      {"Level 5", read(level, "00 00 00 05"), "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {"Level Database of one text", read(level, "00 00 00 03 6E 00"), "Encountered unexpected EOF when deserializing UTF8"},
      {"ResourceKind 18", read(kind, "00 00 00 12"), "invalid value: integer `18`, expected variant index 0 <= i < 18"},
      {"ResourceKind short", read(kind, "00 00 00"), "failed to fill whole buffer"},
      {"ConfigKind 2", read(kind, "00 00 00 0F 00 00 00 02"),
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"Role 3", read(auth, "75 00 00 00 00 00 00 00 00 00 00 00 00 03 01"),
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"Filter 7", read(filter, "00 00 00 07"), "invalid value: integer `7`, expected variant index 0 <= i < 7"},
      {"Snowball 18", read(filter, "00 00 00 04 00 00 00 12"),
       "invalid value: integer `18`, expected variant index 0 <= i < 18"},
      {"Index 6", read(index, "00 00 00 06"), "invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {"DefineStatement 14", read(statement, "00 00 00 08 00 00 00 0E"),
       "invalid value: integer `14`, expected variant index 0 <= i < 14"},
      {"DEFINE TABLE ending after its name", read(statement, "00 00 00 08 00 00 00 05 00 74 00"),
       "failed to fill whole buffer"},
      {"DEFINE CONFIG ending after if_not_exists", read(statement, "00 00 00 08 00 00 00 0C 00 00 00 01 00 00 01"),
       "failed to fill whole buffer"},
      {"DEFINE ACCESS method 3", read(statement, "00 00 00 08 00 00 00 0B 61 00 00 00 00 02 00 00 00 03"),
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"LIVE auth option tag 2", read(statement, live.c_str()), "expected `0` or `1` for option tag - found 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.message) << c.what;

}

// The records holding idioms, blocks and views with groups.
TEST(DefineKeyForm, RecordsHoldingIdiomsAndBlocksRoundTrip) {
  // The list holds the forms with nested parts, such as paths, types, default values, function
  // bodies and grouped selects. Each text needs to parse with the capabilities set in dkt_parse,
  // otherwise the case fails before any key is written.
  for (const char* t : {"DEFINE FIELD a ON t", "DEFINE FIELD OVERWRITE a.b[*] ON TABLE t TYPE option<array<int>> "
                        "DEFAULT ALWAYS [] READONLY VALUE $value ASSERT $value != NONE PERMISSIONS FOR update NONE",
                        "DEFINE FIELD r ON t TYPE record<u> REFERENCE ON DELETE CASCADE",
                        "DEFINE FIELD refs ON t TYPE references<u, r> READONLY",
                        "DEFINE INDEX i ON t FIELDS a", "DEFINE INDEX u ON t FIELDS a, b.c UNIQUE COMMENT 'x'",
                        "DEFINE INDEX s ON t FIELDS body SEARCH ANALYZER a BM25(1.2, 0.75) HIGHLIGHTS",
                        "DEFINE INDEX h ON t FIELDS v HNSW DIMENSION 3 DIST COSINE",
                        "DEFINE FUNCTION fn::f() { 1 }",
                        "DEFINE FUNCTION fn::g($a: int, $b: option<string>) -> int { LET $x = $a + 1; RETURN $x; } "
                        "PERMISSIONS WHERE $auth",
                        "DEFINE TABLE v AS SELECT a FROM t GROUP BY a",
                        "DEFINE TABLE e TYPE RELATION FROM a TO b | c ENFORCED"}) {
    SCOPED_TRACE(t);
    // The cuts made in the helper also fall inside these nested parts, so a block or a type that
    // ends early must fail as a whole.
    dkt_round_trip(dkt_parse(t));
  }
}

}  // namespace
}  // namespace qlr::engine::key
