/*
 * Checks the parsing and printing of DEFINE CONFIG, with its GraphQL and API variants, and of
 * DEFINE API. Wrappers hand each text to run with the matching parser, and table-driven tests
 * compare fields, canonical text or error messages. Both statements share the API configuration of
 * middleware and permissions, so the middleware rules turn up on both sides. Tests that need the
 * parser's position or a token's span build a Parser themselves and first step over the leading
 * keywords.
 */
#include <gtest/gtest.h>

#include "admin_test_util.h"
#include "engine/syn/stmt_admin.h"

namespace qlr::engine::syn {
namespace {

using namespace admin_test;

ParseResult<sql::DefineConfigStatement> config(std::string_view text) { return run(text, parse_define_config, 2); }
// Takes settings because DEFINE API sits behind a feature flag; the config wrapper above always
// uses the defaults of run.
ParseResult<sql::DefineApiStatement> api(std::string_view text, ParserSettings s = all_features()) {
  return run(text, parse_define_api, 2, s);
}
// Begins at token 0: the texts hold the GraphQL settings alone, without DEFINE CONFIG GRAPHQL.
ParseResult<sql::GraphQLConfig> graphql(std::string_view text) { return run(text, parse_graphql_config, 0); }

using TK = sql::TablesConfig::Kind;
using FK = sql::FunctionsConfig::Kind;

TEST(GraphQLConfig, Settings) {
  struct Case {
    const char* text;
    TK tables;
    std::vector<std::string> names;
    FK functions;
  };
  // Settings apply from left to right and later ones replace earlier ones. A bare AUTO or NONE
  // sets tables and functions together, so AUTO TABLES NONE leaves just the functions on Auto, and
  // in TABLES AUTO FUNCTIONS NONE NONE the last NONE also resets the tables. A second TABLES list
  // replaces the first and does not merge with it. Empty text is valid and leaves both at None.
  const Case cases[] = {
      {"", TK::None, {}, FK::None},
      {"AUTO", TK::Auto, {}, FK::Auto},
      {"AUTO TABLES NONE", TK::None, {}, FK::Auto},
      {"TABLES INCLUDE a, b", TK::Include, {"a", "b"}, FK::None},
      {"TABLES EXCLUDE a", TK::Exclude, {"a"}, FK::None},
      {"TABLES INCLUDE a TABLES EXCLUDE b", TK::Exclude, {"b"}, FK::None},
      {"TABLES INCLUDE user", TK::Include, {"user"}, FK::None},
      {"FUNCTIONS AUTO", TK::None, {}, FK::Auto},
      {"TABLES AUTO FUNCTIONS NONE NONE", TK::None, {}, FK::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = graphql(c.text);
    ASSERT_TRUE(r) << message_of(r);
    EXPECT_EQ(r->tables.kind, c.tables);
    std::vector<std::string> names;
    for (const auto& t : r->tables.tables) names.push_back(t.name);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(r->functions.kind, c.functions);
  }
}

// The settings have no end marker, so the parser must leave a token it does not know unread; here
// the semicolon has to remain for the surrounding statement.
TEST(GraphQLConfig, StopsAtTheFirstForeignToken) {
  Parser p("TABLES AUTO; x", all_features());
  auto r = parse_graphql_config(p);
  ASSERT_TRUE(r);
  EXPECT_TRUE(p.peek_token().is(TokenTag::SemiColon));
}

TEST(GraphQLConfig, Errors) {
  // Table lists take no brackets, unlike function lists, and a comma must be followed by another
  // name. INCLUDE without a name fails too.
  const std::pair<const char*, const char*> cases[] = {
      {"TABLES INCLUDE [a]", "Unexpected token `[`, expected a table config"},
      {"TABLES INCLUDE a, ;", "Unexpected token `;`, expected a table config"},
      {"TABLES INCLUDE", "Unexpected end of file, expected a table config"},
      {"TABLES ALL", "Unexpected token `ALL`, expected `NONE`, `AUTO`, `INCLUDE` or `EXCLUDE`"},
      {"FUNCTIONS", "Unexpected end of file, expected `NONE`, `AUTO`, `INCLUDE` or `EXCLUDE`"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(message_of(graphql(text)), message);
  }
}

// Serves both the DEFINE CONFIG and the DEFINE API tables below.
struct ConfigApiTextCase {
  const char* text;
  const char* canonical;
};

// In the API rows middleware names come out in lower case, so API::Req::Max_Body prints as
// api::req::max_body, and an optional comma between clauses is dropped. Permissions that were not
// given are not printed, which keeps DEFINE CONFIG API as short as it was. The GraphQL rows do
// print both parts, with NONE for the one left out.
const ConfigApiTextCase kConfigTexts[] = {
    {"DEFINE CONFIG GRAPHQL AUTO", "DEFINE CONFIG GRAPHQL TABLES AUTO FUNCTIONS AUTO"},
    {"DEFINE CONFIG OVERWRITE GRAPHQL TABLES INCLUDE a, `select`",
     "DEFINE CONFIG OVERWRITE GRAPHQL TABLES INCLUDE a, select FUNCTIONS NONE"},
    // EXCLUDE brings its own leading blank; an empty list keeps its keyword.
    {"DEFINE CONFIG GRAPHQL TABLES EXCLUDE a, b", "DEFINE CONFIG GRAPHQL TABLES  EXCLUDE a, b FUNCTIONS NONE"},
    // Function lists are bracketed, names of reserved words in backticks; the
    // bare list of earlier texts still reads.
    {"DEFINE CONFIG GRAPHQL FUNCTIONS INCLUDE f, g", "DEFINE CONFIG GRAPHQL TABLES NONE FUNCTIONS INCLUDE [f, g]"},
    {"DEFINE CONFIG GRAPHQL FUNCTIONS EXCLUDE [a, `select`]",
     "DEFINE CONFIG GRAPHQL TABLES NONE FUNCTIONS EXCLUDE [a, `select`]"},
    {"DEFINE CONFIG GRAPHQL FUNCTIONS INCLUDE []", "DEFINE CONFIG GRAPHQL TABLES NONE FUNCTIONS INCLUDE []"},
    {"DEFINE CONFIG IF NOT EXISTS API PERMISSIONS FULL", "DEFINE CONFIG IF NOT EXISTS API PERMISSIONS FULL"},
    {"DEFINE CONFIG API", "DEFINE CONFIG API"},
    {"DEFINE CONFIG API MIDDLEWARE api::timeout(1s), PERMISSIONS NONE",
     "DEFINE CONFIG API MIDDLEWARE api::timeout(1s) PERMISSIONS NONE"},
    {"DEFINE CONFIG API MIDDLEWARE API::Req::Max_Body(1024), api::res::headers({ a: 'b' }) PERMISSIONS WHERE $auth",
     "DEFINE CONFIG API MIDDLEWARE api::req::max_body(1024), api::res::headers({ a: 'b' }) PERMISSIONS WHERE $auth"},
};

// The printed text is parsed again and must give an equal node, so the parser has to accept
// whatever spacing, brackets and quoting the printer chooses.
TEST(DefineConfig, TextsAndRoundTrip) {
  for (const auto& c : kConfigTexts) {
    SCOPED_TRACE(c.text);
    auto first = config(c.text);
    ASSERT_TRUE(first) << message_of(first);
    EXPECT_EQ(text_of(*first), c.canonical);
    auto second = config(text_of(*first));
    ASSERT_TRUE(second) << message_of(second);
    EXPECT_TRUE(sql::node_eq(*first, *second)) << text_of(*second);
  }
}

TEST(DefineConfig, PrettyTableListsPutEachTableOnItsOwnLine) {
  auto r = config("DEFINE CONFIG GRAPHQL TABLES INCLUDE a, b FUNCTIONS AUTO");
  ASSERT_TRUE(r);
  const std::string pretty = text_of(*r, true);
  // Pretty mode indents the names with tabs and puts FUNCTIONS on a fresh line after a blank. That
  // layout is plain whitespace to the parser, as the second parse confirms.
  EXPECT_EQ(pretty, "DEFINE CONFIG GRAPHQL TABLES INCLUDE \n\ta,\n\tb\n FUNCTIONS AUTO");
  auto again = config(pretty);
  ASSERT_TRUE(again) << message_of(again);
  EXPECT_TRUE(sql::node_eq(*r, *again));
}

TEST(DefineConfig, PrettyFunctionListsCloseTheirBracketOnANewLine) {
  auto r = config("DEFINE CONFIG GRAPHQL FUNCTIONS INCLUDE [f, g]");
  ASSERT_TRUE(r);
  const std::string pretty = text_of(*r, true);
  EXPECT_EQ(pretty, "DEFINE CONFIG GRAPHQL TABLES NONE FUNCTIONS INCLUDE [\n\tf,\n\tg\n]");
  auto again = config(pretty);
  ASSERT_TRUE(again) << message_of(again);
  EXPECT_TRUE(sql::node_eq(*r, *again));
  // An opening bracket commits the parser to a closing one. Without brackets the same names may
  // simply end with the text.
  EXPECT_FALSE(config("DEFINE CONFIG GRAPHQL FUNCTIONS INCLUDE [f, g"));
}

TEST(DefineConfig, ApiConfigurationParts) {
  auto r = config("DEFINE CONFIG API MIDDLEWARE api::timeout(1s), PERMISSIONS NONE");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->inner.kind, sql::ConfigInner::Kind::Api);
  ASSERT_TRUE(r->inner.api.middleware && r->inner.api.permissions);
  // The comma after api::timeout(1s) separates it from PERMISSIONS and must not be taken as the
  // start of a second middleware.
  ASSERT_EQ(r->inner.api.middleware->size(), 1u);
  // The name keeps its api:: prefix and leaves out the arguments.
  EXPECT_EQ((*r->inner.api.middleware)[0].name, "api::timeout");
  EXPECT_EQ(r->inner.api.permissions->kind, sql::Permission::Kind::None);
  // An empty API configuration is still the Api variant.
  auto empty = config("DEFINE CONFIG API");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->inner.kind, sql::ConfigInner::Kind::Api);
  EXPECT_TRUE(empty->inner.api.is_empty());
}

TEST(DefineConfig, Errors) {
  // A middleware must be a path under api:: with a parenthesised argument list, so api::timeout
  // alone fails at the missing bracket. The fn:: form gets a message of its own instead of the
  // usual unexpected token wording.
  const std::pair<const char*, const char*> cases[] = {
      {"DEFINE CONFIG FOO", "Unexpected token `an identifier`, expected a type of config"},
      {"DEFINE CONFIG", "Unexpected end of file, expected a type of config"},
      {"DEFINE CONFIG API MIDDLEWARE fn::m()", "Custom middlewares are not yet supported"},
      {"DEFINE CONFIG API MIDDLEWARE api foo(1s)", "Unexpected token `an identifier`, expected ::"},
      {"DEFINE CONFIG API MIDDLEWARE api::timeout", "Unexpected end of file, expected ("},
      {"DEFINE CONFIG API PERMISSIONS ALL", "Unexpected token `ALL`, expected 'NONE', 'FULL', or 'WHERE'"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(message_of(config(text)), message);
  }
}

// ---- DEFINE API

TEST(DefineApi, ActionsFallbackAndConfiguration) {
  auto r = api("DEFINE API \"/users\" FOR get, post MIDDLEWARE api::timeout(10s) THEN (1)");
  ASSERT_TRUE(r) << message_of(r);
  ASSERT_EQ(r->actions.size(), 1u);
  const auto& a = r->actions[0];
  // Methods listed in one FOR share a single action with one configuration and one THEN, and keep
  // the order in which they were written.
  EXPECT_EQ(a.methods, (std::vector<sql::Method>{sql::Method::Get, sql::Method::Post}));
  ASSERT_TRUE(a.config && a.config->middleware);
  EXPECT_EQ((*a.config->middleware)[0].name, "api::timeout");
  // MIDDLEWARE alone creates the configuration but leaves the permissions unset, which is not the
  // same as NONE.
  EXPECT_FALSE(a.config->permissions);
  EXPECT_FALSE(r->fallback || r->config);

  // The second FOR any drops the configuration and keeps the fallback.
  auto any = api("DEFINE API \"/x\" FOR any PERMISSIONS FULL THEN 1 FOR any");
  ASSERT_TRUE(any) << message_of(any);
  ASSERT_TRUE(any->fallback);
  EXPECT_EQ(any->fallback->to_sql(), "1");
  EXPECT_FALSE(any->config);

  // Duplicates are kept: get, get gives two entries in one action. Each FOR opens a new action,
  // hence two actions for the two blocks.
  auto dup = api("DEFINE API '/x' FOR get, get THEN 1 FOR delete, trace, put, patch THEN 2");
  ASSERT_TRUE(dup);
  ASSERT_EQ(dup->actions.size(), 2u);
  EXPECT_EQ(dup->actions[0].methods.size(), 2u);
  // With neither MIDDLEWARE nor PERMISSIONS the action has no configuration object, rather than an
  // empty one.
  EXPECT_FALSE(dup->actions[0].config);
}

// MIDDLEWARE is printed before PERMISSIONS even where the input has them the other way round. FOR
// any may carry a configuration without THEN, so the following FOR get starts the next section; a
// method list, by contrast, needs its THEN.
const ConfigApiTextCase kApiTexts[] = {
    {"DEFINE API '/x'", "DEFINE API '/x'"},
    {"DEFINE API OVERWRITE '/x' FOR any THEN 1", "DEFINE API OVERWRITE '/x' FOR any THEN 1"},
    {"DEFINE API IF NOT EXISTS '/x' FOR any MIDDLEWARE api::timeout(1s) FOR get THEN 2",
     "DEFINE API IF NOT EXISTS '/x' FOR any MIDDLEWARE api::timeout(1s) FOR get THEN 2"},
    {"DEFINE API '/users/:id' FOR get, post PERMISSIONS WHERE $auth MIDDLEWARE api::timeout(1s) THEN $request",
     "DEFINE API '/users/:id' FOR get, post MIDDLEWARE api::timeout(1s) PERMISSIONS WHERE $auth THEN $request"},
};

TEST(DefineApi, TextsAndRoundTrip) {
  for (const auto& c : kApiTexts) {
    SCOPED_TRACE(c.text);
    auto first = api(c.text);
    ASSERT_TRUE(first) << message_of(first);
    EXPECT_EQ(text_of(*first), c.canonical);
    auto second = api(text_of(*first));
    ASSERT_TRUE(second) << message_of(second);
    EXPECT_TRUE(sql::node_eq(*first, *second)) << text_of(*second);
  }
}

TEST(DefineApi, PrettyTextPutsEachSectionOnItsOwnLine) {
  auto r = api("DEFINE API '/x' FOR any THEN 0 FOR get THEN 1 FOR post THEN 2");
  ASSERT_TRUE(r);
  // Each FOR section goes on its own line with one tab. A definition without sections, checked
  // next, gets no line break at all.
  EXPECT_EQ(text_of(*r, true), "DEFINE API '/x'\n\tFOR any THEN 0\n\tFOR get THEN 1\n\tFOR post THEN 2");
  auto plain = api("DEFINE API '/x'");
  ASSERT_TRUE(plain);
  EXPECT_EQ(text_of(*plain, true), "DEFINE API '/x'");
}

TEST(DefineApi, GateComesFirst) {
  // Turns off one flag of the full set, so a failure below can be put down to the API gate.
  ParserSettings off = all_features();
  off.define_api_enabled = false;
  // Even text that would not parse fails at the gate, spanning API.
  for (const char* text : {"DEFINE API \"/x\" FOR get THEN 1", "DEFINE API ;;"}) {
    SCOPED_TRACE(text);
    Parser p(text, off);
    p.next_token();
    // Keeps the API keyword token, so that the error's span can be compared with its real position
    // instead of a counted number.
    Token kw = p.next_token();
    auto r = parse_define_api(p);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "Cannot define an API, as the experimental define api capability is not enabled");
    ASSERT_FALSE(r.error().label_spans().empty());
    // For both texts the label must start at API, offset 7, and not at the faulty text behind it.
    EXPECT_EQ(r.error().label_spans().front().offset, kw.span.offset);
  }
  // The API configuration of DEFINE CONFIG has no gate.
  Parser p("DEFINE CONFIG API PERMISSIONS FULL", off);
  // Steps over DEFINE and CONFIG, then parses under the same settings that made DEFINE API fail.
  p.next_token();
  p.next_token();
  EXPECT_TRUE(parse_define_config(p));
}

TEST(DefineApi, Errors) {
  // The word any is allowed only as the first entry of a FOR: the list of choices includes it
  // there, but no longer after get and a comma. A method list must reach THEN, whether the text
  // ends or a number follows. A custom middleware is refused here with the same message as in
  // DEFINE CONFIG.
  const std::pair<const char*, const char*> cases[] = {
      {"DEFINE API \"/x\" FOR get", "Unexpected end of file, expected THEN"},
      {"DEFINE API \"/x\" FOR get 1", "Unexpected token `a number`, expected THEN"},
      {"DEFINE API \"/x\" FOR get, any THEN 1",
       "Expected one of `delete`, `get`, `patch`, `post`, `put` or `trace`, found ANY"},
      {"DEFINE API \"/x\" FOR options THEN 1",
       "Expected one of `any`, `delete`, `get`, `patch`, `post`, `put` or `trace`, found an identifier"},
      {"DEFINE API \"/x\" FOR", "Expected one of `any`, `delete`, `get`, `patch`, `post`, `put` or `trace`, found Eof"},
      {"DEFINE API \"/x\" FOR get MIDDLEWARE fn::m() THEN 1", "Custom middlewares are not yet supported"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(message_of(api(text)), message);
  }
}

}  // namespace
}  // namespace qlr::engine::syn
