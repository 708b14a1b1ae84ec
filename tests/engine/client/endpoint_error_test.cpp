// Endpoints built from paths and addresses, and the client's error texts.
#include <gtest/gtest.h>

#include "engine/client/client_error.h"
#include "engine/client/command.h"
#include "engine/client/endpoint.h"
#include "engine/sql/value/thing.h"
#include "platform/env.h"

namespace qlr::engine::client {
namespace {

// Paths go through tilde expansion, then cleaning, then get the scheme in front. An absolute path
// therefore shows three slashes: two of the scheme and its own.
TEST(Endpoint, PathsAreExpandedAndCleaned) {
  (void)platform::env_set("HOME", "/home/q");
  struct Case {
    const char* path;
    const char* datastore;
  };
  // In `a/./b/../c` the dot goes and `..` takes `b` away, leaving a/c. A leading `..` has nothing
  // to cancel and stays, except at the root, where it is dropped; an empty path becomes a dot.
  for (auto c : {Case{"/data/copy.vkv", "veldrinkv:///data/copy.vkv"}, Case{"a/./b/../c", "veldrinkv://a/c"},
                 Case{"../a", "veldrinkv://../a"}, Case{"/../a", "veldrinkv:///a"}, Case{"", "veldrinkv://."},
                 Case{"~/x/", "veldrinkv:///home/q/x"}, Case{"a//b", "veldrinkv://a/b"},
                 Case{"./..", "veldrinkv://.."}}) {
    auto e = endpoint_from_path(c.path);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->path, c.datastore) << c.path;
    EXPECT_EQ(e->url.scheme, "veldrinkv");
    EXPECT_EQ(e->datastore_path(), c.datastore);
  }
  (void)platform::env_remove("HOME");
  // With HOME unset the tilde gives no absolute folder, and the cleaned result is the relative
  // path x.
  EXPECT_EQ(endpoint_from_path("~/x")->path, "veldrinkv://x");
  // The backslash form looks at HOMEPATH instead and falls back to a dot. expand_tilde does not
  // clean, so the dot stays in its result.
  EXPECT_EQ(expand_tilde("~\\x"), platform::env_get("HOMEPATH").value_or(".") + "\\x");
}

// The style is an argument, so the Windows rules are tested on any platform.
TEST(Endpoint, WindowsRulesOfCleaning) {
  struct Case {
    const char* in;
    const char* out;
  };
  // `C:..\a` keeps its `..` because a drive without a backslash is relative to that drive's
  // current folder, while in `\..\a` the root swallows it.
  for (auto c : {Case{"C:\\data\\copy.vkv", "C:\\data\\copy.vkv"}, Case{"a\\.\\b\\..\\c", "a\\c"},
                 Case{"..\\a", "..\\a"}, Case{"\\..\\a", "\\a"}, Case{"C:..\\a", "C:..\\a"}, Case{"", "."}})
    EXPECT_EQ(clean_path(c.in, PathStyle::Windows), c.out) << c.in;
}

TEST(Endpoint, SchemesAndDefaults) {
  struct Case {
    const char* scheme;
    EndpointKind kind;
  };
  for (auto c : {Case{"http", EndpointKind::Http}, Case{"wss", EndpointKind::Wss}, Case{"fdb", EndpointKind::FoundationDb},
                 Case{"mem", EndpointKind::Memory}, Case{"rocksdb", EndpointKind::RocksDb}, Case{"file", EndpointKind::File},
                 Case{"tikv", EndpointKind::TiKv}, Case{"veldrinkv", EndpointKind::VeldrinKv},
                 Case{"veldrinkv+versioned", EndpointKind::VeldrinKvVersioned},
                 Case{"reduduzid", EndpointKind::ReduduzId}})
    EXPECT_EQ(endpoint_kind_from_scheme(c.scheme).kind, c.kind) << c.scheme;
  // Schemes match by exact case, and an unsupported one keeps its text. The extra parentheses stop
  // the macro from splitting the braces at their comma.
  EXPECT_EQ(endpoint_kind_from_scheme("HTTP"), (SchemeKind{EndpointKind::Unsupported, "HTTP"}));
  EXPECT_TRUE(is_remote(EndpointKind::Ws));
  EXPECT_FALSE(is_remote(EndpointKind::RocksDb));
  // TiKV keeps the whole address; every other kind the endpoint's path.
  auto tikv = endpoint_from_address("tikv://127.0.0.1:2379");
  // Overwriting the path proves that the TiKV address comes from the URL and not from this field.
  tikv.path = "ignored";
  EXPECT_EQ(tikv.datastore_path(), "tikv://127.0.0.1:2379");
  // These defaults hold for an endpoint whose configuration is left alone: not strict, no
  // authentication level, live notifications allowed.
  const ConnectionConfig cfg;
  EXPECT_FALSE(cfg.strict);
  EXPECT_EQ(cfg.auth_level.kind(), sql::Level::Kind::No);
  EXPECT_TRUE(cfg.capabilities.allows_live_query_notifications());
}

TEST(ClientError, MessagesAsWritten) {
  struct Case {
    ApiError error;
    const char* message;
  };
  Case cases[] = {
      {ApiError(ApiErrorKind::ConnectionUninitialised), "Connection uninitialised"},
      {ApiError(ApiErrorKind::RangeOnRecordId), "Tried to add a range to an record-id resource"},
      {ApiError(ApiErrorKind::TableNameWithColon, {"a:b"}),
       "Table name `a:b` contained a colon (:), this is dissallowed to avoid confusion with record-id's try "
       "`Table(\"a:b\")` instead."},
      {ApiError::duplicate_request_id(-7), "Duplicate request ID: -7"},
      {ApiError::internal("sending into a closed channel"), "Internal error: sending into a closed channel"},
      {ApiError::invalid_namespace_name("a\"b\\c\t\x01"), "Invalid namespace name: \"a\\\"b\\\\c\\t\\u{1}\""},
      {ApiError::invalid_database_name(""), "Invalid database name: \"\""},
      {ApiError::value_conversion(sql::Value(sql::Array{sql::Value(1)}), "expected the database to return nothing"),
       "Failed to convert `[1]` to `T`: expected the database to return nothing"},
      {ApiError::not_live_query(3), "Query statement 3 is not a live query"},
      {ApiError(ApiErrorKind::BackupsNotSupported),
       "The protocol or storage engine does not support backups on this architecture"},
      {ApiError::invalid_function_target(true),
       "invalid function target wildcard family, only first part of function can be wildcarded"},
      {ApiError(ApiErrorKind::VersioningUnsupported, {"rocksdb"}),
       "The 'rocksdb' engine does not support data versioning"},
      {ApiError(ApiErrorKind::WriteBufferTooSmall), "The write buffer size is too small"},
  };
  for (auto& c : cases) EXPECT_EQ(c.error.message(), c.message);
  // An engine error reads exactly as itself.
  ClientError e(EngineError::make(ErrorCode::NsEmpty));
  EXPECT_EQ(e.message(), "Specify a namespace to use");
  EXPECT_EQ(ClientError(ApiError(ApiErrorKind::LiveOnEdge)).message(), "Live queries on edges not supported");
}

TEST(ClientError, MultipleResultsKeepsTheResponse) {
  // The error shares ownership of the response, so a caller who asked for a single result can
  // still reach the others through it.
  auto r = std::make_shared<QueryResponse>();
  // An entry pairs the statement's number with its statistics and its outcome, which is a value or
  // an error.
  r->results.emplace_back(0, std::make_pair(Stats{}, QueryResponse::Outcome(sql::Value(1))));
  ApiError e = ApiError::multiple_results(r);
  EXPECT_EQ(e.message(), "Tried to take only a single result from a query that contains multiple");
  EXPECT_EQ(e.response()->results.size(), 1u);
}

TEST(SemVer, ParseAndText) {
  EXPECT_EQ(SemVer::parse("2.6.5"), (SemVer{2, 6, 5, "", ""}));
  EXPECT_EQ(SemVer::parse("1.0.0-alpha.1+build.5")->to_string(), "1.0.0-alpha.1+build.5");
  // Refused are too few or too many parts, an empty part, a leading zero in a number (also in the
  // pre-release), and a hyphen or plus with nothing after it.
  for (const char* bad : {"abc", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1..3", "1.2.3+"})
    EXPECT_FALSE(SemVer::parse(bad)) << bad;
}

TEST(Resource, IntoValuesAndSingleRecords) {
  // into_values consumes its resource, so each check starts from a new one. An unspecified
  // resource gives no values, an array its elements, a table one value of kind Table.
  EXPECT_TRUE(std::move(Resource::unspecified()).into_values().empty());
  auto three = std::move(Resource::array({sql::Value(1), sql::Value(2), sql::Value(3)})).into_values();
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[2].to_sql(), "3");
  EXPECT_EQ(std::move(Resource::table("t")).into_values()[0].kind(), sql::ValueKind::Table);
  EXPECT_TRUE(Resource::record(sql::Thing{"t", sql::Id(int64_t{1})}).is_single_record());
  auto range = Resource::record(sql::Thing{"t", sql::Id(sql::IdRange{})});
  // An id that holds a range turns the record into a Range resource, so it no longer counts as a
  // single record.
  EXPECT_EQ(range.kind, Resource::Kind::Range);
  EXPECT_FALSE(range.is_single_record());
  EXPECT_FALSE(Resource::table("t").is_single_record());
}

TEST(QueryResponse, TakeEmptiesTheEntry) {
  QueryResponse q;
  // Statement 0 holds an array of two, statement 1 a lone value and statement 2 an error, one
  // entry for each way of taking below.
  q.results.emplace_back(0, std::make_pair(Stats{}, QueryResponse::Outcome(sql::Value(sql::Array{sql::Value(1), sql::Value(2)}))));
  q.results.emplace_back(1, std::make_pair(Stats{}, QueryResponse::Outcome(sql::Value(5))));
  q.results.emplace_back(2, std::make_pair(Stats{}, QueryResponse::Outcome(std::unexpected(
                                                         ClientError(EngineError::make(ErrorCode::DbEmpty))))));
  EXPECT_EQ(q.take_values(0)->size(), 2u);
  // The second take finds the entry emptied and gives an empty list, not an error.
  EXPECT_TRUE(q.take_values(0)->empty());
  // A value that is not an array comes back as a list of one.
  EXPECT_EQ(q.take_values(1)->at(0).to_sql(), "5");
  EXPECT_EQ(q.take_values(2).error().message(), "Specify a database to use");
  // A number without an entry, here 7 of three, is also answered with an empty list.
  EXPECT_TRUE(q.take_values(7)->empty());
}

}  // namespace
}  // namespace qlr::engine::client
