// The client over each embedded endpoint on temporary folders: connect,
// queries with bound parameters, typed results, errors, reopening, a
// damaged VeldrinKV copy whose repair report is read back, and the router's
// session commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <unistd.h>

#include "engine/client/client.h"
#include "engine/sql/value/thing.h"
#include "support/trace_capture.h"

namespace qlr::engine::client {
namespace {

namespace fs = std::filesystem;
using sql::Value;

// Named by process too: suites of several worktrees run at once on one
// machine, and a shared folder let one run remove another's store.
fs::path temp_dir(const std::string& name) {
  // getenv gives null when the variable is unset, and /tmp takes its place: temp_dir("router") in
  // process 4321 is then /tmp/client-router-4321. A name may be used once per binary, as a second
  // call would remove the folder of a store that may still be open.
  const char* base = std::getenv("QLR_TEST_TMP");
  fs::path p = fs::path(base ? base : "/tmp") / ("client-" + name + "-" + std::to_string(::getpid()));
  // Each folder goes when the test binary ends.
  static struct Made {
    // The static local is built on the first call and destroyed at normal exit, so one list
    // gathers the folders of the tests that ran.
    std::vector<fs::path> paths;
    ~Made() {
      // With an error_code, remove_all reports a failure through it; an exception leaving this
      // destructor would end the process.
      std::error_code ignored;
      for (const fs::path& made : paths) fs::remove_all(made, ignored);
    }
  } made;
  made.paths.push_back(p);
  // Process numbers come round again, so a run that crashed may have left a folder of this very
  // name, and its records would break the tests that count rows.
  fs::remove_all(p);
  // Just the parent is made; the returned folder does not exist until a store is opened in it.
  fs::create_directories(p.parent_path());
  return p;
}

// ASSERT cannot stand in a function that returns a value, so a failed connect is recorded with
// EXPECT. The caller then gets an unconnected handle, whose calls answer "Connection
// uninitialised".
ClientHandle open(const std::string& address) {
  auto db = connect_address(address).wait();
  EXPECT_TRUE(db) << (db ? "" : db.error().message());
  return db ? std::move(*db) : ClientHandle();
}

struct Store {
  const char* name;
  // A plain function pointer, which the lambdas of the instantiation below convert to because they
  // capture nothing.
  std::string (*address)(const fs::path&);
};

class EachStore : public ::testing::TestWithParam<Store> {};

// One handle writes a record, reads it as values and as host records and meets two kinds of
// failure; a second handle on the same folder then has to find the record.
TEST_P(EachStore, QueryWithParametersTypedResultsAndReopen) {
  fs::path dir = temp_dir(GetParam().name);
  const std::string address = GetParam().address(dir);
  {
    ClientHandle db = open(address);
    // The state follows the session: a fresh connection has reached Connection, and Database comes
    // once a namespace and a database are selected.
    EXPECT_EQ(db.wait_state(), WaitFor::Connection);
    ASSERT_TRUE(std::move(db.use_ns("quorin")).use_db("vesk").wait());
    EXPECT_EQ(db.wait_state(), WaitFor::Database);
    // Both statements see the same bindings, so $name is written by the first and searched for by
    // the second. Results are numbered from 0, which puts the SELECT's rows at 1.
    auto res = db.query("CREATE person:1 SET name = $name, tags = $tags; SELECT * FROM person WHERE name = $name;")
                   .bind("name", Value::strand("tobie"))
                   .bind_host("tags", std::vector<std::string>{"a", "b"})
                   .wait();
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ(res->num_statements(), 2u);
    auto rows = res->take_values(1);
    ASSERT_TRUE(rows) << rows.error().message();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].to_sql(), "{ id: person:1, name: 'tobie', tags: ['a', 'b'] }");
    // The same rows read as host records through their content form.
    struct Person {
      std::string name;
      size_t tags = 0;
    };
    // The reader passes over keys it does not know, such as `id`, and refuses a record by
    // returning a string.
    auto read = [](const platform::Content& c) -> Result<Person, std::string> {
      Person p;
      for (const auto& e : c.entries()) {
        if (e.key.as_text() == "name") p.name = e.value.as_text();
        if (e.key.as_text() == "tags") p.tags = e.value.items().size();
      }
      // An empty name counts as missing, so the `{}` of the next query fails here and take() puts
      // "Serialization error: " before the text.
      if (p.name.empty()) return fail(std::string("missing field `name`"));
      return p;
    };
    auto again = db.query("SELECT * FROM person; RETURN {};").wait();
    ASSERT_TRUE(again);
    auto people = take<Person>(*again, 0, read);
    ASSERT_TRUE(people) << people.error().message();
    ASSERT_EQ(people->size(), 1u);
    EXPECT_EQ((*people)[0].name, "tobie");
    EXPECT_EQ((*people)[0].tags, 2u);
    EXPECT_EQ(take<Person>(*again, 1, read).error().message(), "Serialization error: missing field `name`");
    // A failing statement is that statement's outcome, not the query's.
    auto bad = db.query("CREATE person:1; RETURN 1;").wait();
    ASSERT_TRUE(bad);
    EXPECT_FALSE(bad->take_values(0));
    EXPECT_EQ(bad->take_values(1)->at(0).to_sql(), "1");
    // A text that does not parse fails when awaited, with the parser's text.
    auto parse = db.query("SELEKT 1").wait();
    ASSERT_FALSE(parse);
    // engine() is tested before it is followed, so an error that did not come from the engine
    // makes the check false.
    EXPECT_TRUE(parse.error().engine() && parse.error().engine()->is(ErrorCode::InvalidQuery));
  }
  // The last handle has gone: the store is closed and opens again.
  ClientHandle db = open(address);
  // The selection was made on the first handle's session, so the new handle selects again before
  // it reads.
  ASSERT_TRUE(std::move(db.use_ns("quorin")).use_db("vesk").wait());
  auto again = db.query("SELECT VALUE name FROM person:1").wait();
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->take_values(0)->at(0).to_sql(), "'tobie'");
  // The store was closed in the ordinary way, so opening it had nothing to repair.
  EXPECT_FALSE(db.repair_report());
}

// The entry's name serves twice: as the test's suffix, where gtest wants unique names of letters,
// digits and underscores, and as part of the folder name in temp_dir.
INSTANTIATE_TEST_SUITE_P(
    Embedded, EachStore,
    ::testing::Values(Store{"veldrinkv", [](const fs::path& d) { return "veldrinkv://" + d.string(); }},
                      Store{"rocksdb", [](const fs::path& d) { return "rocksdb://" + d.string(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Client, EndpointsThisBuildDoesNotEmbed) {
  struct Case {
    const char* address;
    const char* message;
  };
  for (auto c : {Case{"memory", "There was a problem with the underlying datastore: Cannot connect to the `memory` "
                                "storage engine as it is not enabled in this build of VeldrinDB"},
                 Case{"memoryx", "There was a problem with the underlying datastore: Unable to load the specified datastore"},
                 Case{"tikv://127.0.0.1:2379", "There was a problem with the underlying datastore: Cannot connect to the "
                                               "`tikv` storage engine as it is not enabled in this build of VeldrinDB"},
                 Case{"veldrinkvx://a", "There was a problem with the underlying datastore: Invalid start string"},
                 Case{"veldrinkv", "There was a problem with the underlying datastore: Invalid start string"}}) {
    auto db = connect_address(c.address).wait();
    ASSERT_FALSE(db) << c.address;
    EXPECT_EQ(db.error().message(), c.message);
  }
}

// Start-up runs in its "bootstrap" span, the restart of deferred index
// builds in its own span inside it.
TEST(Client, StartUpTracesTheBootstrapSpans) {
  // Declared outside the block so that the lines outlive the capture they are copied from.
  std::vector<std::string> lines;
  {
    // The capture has to stand before the open, because the spans run while the datastore starts;
    // made later, it would miss them.
    qlr::test::TraceCapture cap("veldrindb::core::kvs::ds=trace");
    ClientHandle db = open("veldrinkv://" + temp_dir("bootstrap").string());
    ASSERT_TRUE(db.query("RETURN 1").wait());
    lines = cap.lines();
  }
  // Comparing the end of a line leaves free whatever stands before the level.
  auto seen = [&](std::string_view text) {
    for (const auto& l : lines)
      if (l.ends_with(text)) return true;
    return false;
  };
  EXPECT_TRUE(seen("TRACE veldrindb::core::kvs::ds: bootstrap: enter"));
  // Span names are joined with colons from the outermost inwards, so this text also proves the
  // nesting.
  EXPECT_TRUE(seen("TRACE veldrindb::core::kvs::ds: bootstrap:restart_deferred_indexes: enter"));
  EXPECT_TRUE(seen("TRACE veldrindb::core::kvs::ds: bootstrap:restart_deferred_indexes: Restarting deferred indexes"));
}

TEST(Client, UnconnectedHandle) {
  // A default handle has no router. Each call below hands that one error on through its own result
  // type, without a crash.
  ClientHandle h;
  EXPECT_EQ(h.router().error().message(), "Connection uninitialised");
  EXPECT_EQ(h.query("RETURN 1").wait().error().message(), "Connection uninitialised");
  EXPECT_EQ(std::move(h.use_ns("a")).use_db("b").wait().error().message(), "Connection uninitialised");
  EXPECT_EQ(h.version().error().message(), "Connection uninitialised");
  // Selecting names is inert until awaited; names pass unchecked.
  auto req = h.use_ns("quorin").with_database("vesk");
  EXPECT_EQ(req.ns(), "quorin");
  EXPECT_EQ(req.db(), "vesk");
  EXPECT_EQ(h.use_ns("").with_database("").db(), "");
}

// The copy's last commit cut short: the open repairs it and says so.
TEST(Client, RepairReportOfADamagedCopy) {
  fs::path dir = temp_dir("damaged");
  {
    // The scope closes the store before its log is touched; cutting a file that is still open
    // would not stand for a damaged copy.
    ClientHandle db = open("veldrinkv://" + dir.string());
    ASSERT_TRUE(std::move(db.use_ns("n")).use_db("d").wait());
    ASSERT_TRUE(db.query("CREATE t:1 SET v = 1; CREATE t:2 SET v = 2;").wait());
  }
  // directory_iterator promises no order, so the greatest path among the .clog files is searched
  // for.
  fs::path last;
  for (const auto& e : fs::directory_iterator(dir / "clog"))
    if (e.path().extension() == ".clog" && (last.empty() || e.path() > last)) last = e.path();
  // An empty path would make file_size throw instead of failing the test with a clear line.
  ASSERT_FALSE(last.empty());
  // Three bytes go from the end, so a log of 200 bytes keeps 197 and its last record is
  // incomplete.
  fs::resize_file(last, fs::file_size(last) - 3);

  // This open takes a folder, not an address with a scheme.
  auto db = connect(dir).wait();
  ASSERT_TRUE(db) << db.error().message();
  const auto& report = db->repair_report();
  ASSERT_TRUE(report);
  EXPECT_TRUE(report->cut_off_at_end);
  EXPECT_GT(report->bytes_removed, 0u);
  // The segment's number is its file name read as decimal: a stem of 0001 gives 1.
  EXPECT_EQ(report->segment_id, std::stoull(last.stem().string()));
}

TEST(Client, RouterCommandsAndSession) {
  ClientHandle db = open("veldrinkv://" + temp_dir("router").string());
  auto v = db.version();
  ASSERT_TRUE(v);
  // The version is pinned here, so this line has to change together with the reported version.
  EXPECT_EQ(v->to_string(), "2.6.5");
  EXPECT_TRUE(db.run(cmd::Health{})->is_none());
  EXPECT_EQ(db.run(cmd::ExportMl{}).error().message(),
            "The protocol or storage engine does not support backups on this architecture");
  EXPECT_EQ(db.run(cmd::Run{"ml::model", std::nullopt, {}}).error().message(),
            "tried to call an ML function `ml::model` but the `ml` feature is not enabled");
  // Use with only a database keeps the namespace.
  ASSERT_TRUE(std::move(db.use_ns("n")).use_db("d").wait());
  // The database selected here is checked by the last query of the test, after the sign-out.
  ASSERT_TRUE(db.run(cmd::Use{std::nullopt, std::string("d2")}));
  auto where = db.query("RETURN [$session.ns, $session.db]").wait();
  ASSERT_TRUE(where) << where.error().message();
  // take_values spreads an array result into its elements, so at(0) is the namespace and not the
  // whole array.
  EXPECT_EQ(where->take_values(0)->at(0).to_sql(), "'n'");

  // Parameters: computed when set, removed by NONE, protected names refused.
  ASSERT_TRUE(db.set("x", Value(41)));
  EXPECT_EQ(db.query("RETURN $x + 1").wait()->take_values(0)->at(0).to_sql(), "42");
  // A binding covers the session's parameter for its own query: this one reads 7, and the next
  // reads the stored 41 again.
  auto own = db.query("RETURN $x").bind("x", Value(7)).wait();
  EXPECT_EQ(own->take_values(0)->at(0).to_sql(), "7");
  EXPECT_EQ(db.query("RETURN $x").wait()->take_values(0)->at(0).to_sql(), "41");
  EXPECT_FALSE(db.set("session", Value(1)));
  ASSERT_TRUE(db.set("x", Value::none()));
  EXPECT_TRUE(db.query("RETURN $x").wait()->take_values(0)->at(0).is_none());
  // Removing a parameter that was not set succeeds.
  EXPECT_TRUE(db.unset("never-set"));

  // Data commands answer through take_result.
  auto created = db.run(cmd::Create{Resource::table("person"), Value(sql::Object())});
  ASSERT_TRUE(created) << created.error().message();
  // Creating in a table answers with the new record itself, not with an array around it.
  EXPECT_TRUE(created->is_object());
  auto one = db.run(cmd::Select{Resource::record(sql::Thing{"missing", sql::Id(int64_t{1})})});
  ASSERT_TRUE(one);
  // Selecting one record that does not exist gives NONE, while selecting a table gives an array
  // even for a single row.
  EXPECT_TRUE(one->is_none());
  auto all = db.run(cmd::Select{Resource::table("person")});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->as_array().size(), 1u);

  // Sign-out keeps the namespace and database.
  ASSERT_TRUE(db.invalidate());
  EXPECT_EQ(db.query("RETURN $session.db").wait()->take_values(0)->at(0).to_sql(), "'d2'");
}

TEST(Client, ExportAndImportThroughTheHandle) {
  fs::path dir = temp_dir("export");
  ClientHandle db = open("veldrinkv://" + dir.string());
  ASSERT_TRUE(std::move(db.use_ns("n")).use_db("d").wait());
  // The letter takes two bytes in UTF-8, so the round trip also shows that the text is carried
  // unchanged.
  ASSERT_TRUE(db.query("CREATE t:1 SET v = 'é'").wait());
  auto missing = db.run(cmd::ExportFile{dir / "no" / "such" / "dir" / "out.vql", std::nullopt});
  ASSERT_FALSE(missing);
  // rfind with position 0 asks whether the message starts with this text; the system's own reason
  // after it is left free.
  EXPECT_EQ(missing.error().message().rfind("Failed to open `" + (dir / "no/such/dir/out.vql").string() + "`: ", 0),
            0u);
  ASSERT_TRUE(db.run(cmd::ExportFile{dir / "out.vql", std::nullopt}));
  // The second store lies inside the first one's folder and is removed with it at exit.
  ClientHandle other = open("veldrinkv://" + (dir / "other").string());
  // The import runs in the handle's session, so the namespace and database are selected first.
  ASSERT_TRUE(std::move(other.use_ns("n")).use_db("d").wait());
  ASSERT_TRUE(other.run(cmd::ImportFile{dir / "out.vql"}));
  EXPECT_EQ(other.query("SELECT VALUE v FROM t").wait()->take_values(0)->at(0).to_sql(), "'é'");
}

}  // namespace
}  // namespace qlr::engine::client

namespace qlr::engine::client {
namespace {

TEST(Client, SignupAuthenticateAndInvalidateThroughTheRouter) {
  ClientHandle db = open("veldrinkv://" + temp_dir("auth").string());
  ASSERT_TRUE(std::move(db.use_ns("app")).use_db("main").wait());
  auto def = db.query("DEFINE NAMESPACE app; DEFINE DATABASE main; DEFINE ACCESS acc ON DATABASE TYPE RECORD "
                      "SIGNUP (CREATE user SET name = $name) SIGNIN (SELECT * FROM user WHERE name = $name);")
                 .wait();
  ASSERT_TRUE(def) << def.error().message();
  // The awaited query succeeds even when a statement fails, so the three definitions are checked
  // one by one.
  for (size_t i = 0; i < 3; ++i) ASSERT_TRUE(def->take_values(i)) << i;

  // `ns`, `db` and `ac` name the access method, and the remaining `name` reaches its SIGNUP clause
  // as $name.
  sql::Object creds;
  creds.insert("ns", Value::strand("app"));
  creds.insert("db", Value::strand("main"));
  creds.insert("ac", Value::strand("acc"));
  creds.insert("name", Value::strand("tobie"));
  auto token = db.signup(creds);
  ASSERT_TRUE(token) << token.error().message();
  // Signing up also signs the handle in: $access is set without a call to authenticate.
  auto who = db.query("RETURN [$access, $auth.name]").wait();
  ASSERT_TRUE(who) << who.error().message();
  EXPECT_EQ(who->take_values(0)->at(0).to_sql(), "'acc'");

  ASSERT_TRUE(db.invalidate());
  auto after = db.query("RETURN [$access, $session.ns, $session.db]").wait();
  ASSERT_TRUE(after);
  // Taking a result empties it, so the values are kept in a variable and read from there twice.
  auto items = after->take_values(0);
  ASSERT_TRUE(items);
  EXPECT_TRUE(items->at(0).is_none());
  EXPECT_EQ(items->at(1).to_sql(), "'app'");

  // The sign-out cleared the session but did not spend the token, which signs the handle in again.
  ASSERT_TRUE(db.authenticate(*token));
  EXPECT_EQ(db.query("RETURN $access").wait()->take_values(0)->at(0).to_sql(), "'acc'");
  // The last two characters are replaced, so a token of 200 keeps its first 198 and no longer
  // matches its signature.
  auto forged = db.authenticate(token->substr(0, token->size() - 2) + "xx");
  ASSERT_FALSE(forged);
  EXPECT_EQ(forged.error().message(), "There was a problem with authentication");
  auto missing = db.signup(sql::Object());
  EXPECT_EQ(missing.error().message(), "There was a problem with signing up");
}

// LIVE statements of a query get their streams; statement numbers leave
// out BEGIN and COMMIT.
TEST(Client, LiveQueriesGetStreams) {
  ClientHandle db = open("veldrinkv://" + temp_dir("live").string());
  ASSERT_TRUE(std::move(db.use_ns("n")).use_db("d").wait());
  auto res = db.query("BEGIN; LIVE SELECT * FROM person; COMMIT;").wait();
  ASSERT_TRUE(res) << res.error().message();
  ASSERT_EQ(res->live_streams.size(), 1u);
  EXPECT_EQ(res->live_streams[0].first, 0u);
  auto& stream = res->live_streams[0].second;
  ASSERT_TRUE(stream) << stream.error().message();
  auto id = res->take_values(0);
  ASSERT_TRUE(id);
  // The LIVE statement still returns its id as an ordinary result, and the stream carries the same
  // id, which ties the two together.
  EXPECT_EQ(Value((*stream)->id()).to_sql(), id->at(0).to_sql());
}

}  // namespace
}  // namespace qlr::engine::client

namespace qlr::engine::client {
namespace {

// Root credentials in the configuration: the first root user is made and
// authentication is required from then on.
TEST(Client, RootCredentialsEnableAuthentication) {
  // The endpoint is built apart from connecting because the credentials must be in its
  // configuration before the datastore starts.
  Endpoint ep = endpoint_from_address("veldrinkv://" + temp_dir("rootauth").string());
  ep.config.auth_level = sql::Level::root();
  ep.config.username = "root";
  ep.config.password = "hunter2";
  auto db = connect_endpoint(ep).wait();
  ASSERT_TRUE(db) << db.error().message();
  ASSERT_TRUE(std::move(db->use_ns("n")).use_db("d").wait());
  auto anon = db->query("CREATE t:1").wait();
  // Without a sign-in the query as a whole is refused, unlike a failing statement, which would
  // leave a response to take from.
  ASSERT_FALSE(anon);
  EXPECT_EQ(anon.error().message(), "IAM error: Not enough permissions to perform this action");

  sql::Object wrong;
  wrong.insert("user", Value::strand("root"));
  wrong.insert("pass", Value::strand("nope"));
  EXPECT_EQ(db->signin(wrong).error().message(), "There was a problem with authentication");
  sql::Object creds;
  // Root credentials name no namespace, database or access method; user and password are enough.
  creds.insert("user", Value::strand("root"));
  creds.insert("pass", Value::strand("hunter2"));
  auto token = db->signin(creds);
  ASSERT_TRUE(token) << token.error().message();
  auto ok = db->query("CREATE t:1").wait();
  ASSERT_TRUE(ok);
  // The statement's own outcome is checked too. It also shows that the refused attempt wrote
  // nothing, since a second CREATE of t:1 would fail.
  EXPECT_TRUE(ok->take_values(0)) << "signed in as root";
}

}  // namespace
}  // namespace qlr::engine::client
