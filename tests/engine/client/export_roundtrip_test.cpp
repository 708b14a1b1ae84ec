// Random databases carried through an export and an import: every value
// kind and statement form, and code drawn from the grammar (vql_grammar.h)
// in every place a definition or a record keeps it, exported by both
// writers, imported into a fresh store on each endpoint and exported again.
// The second export must equal the first byte for byte, and a fixed set of
// queries must answer the same.
//
// About a minute by default; QLR_ROUNDTRIP_SECONDS sets the budget,
// QLR_ROUNDTRIP_SEED the first seed and QLR_ROUNDTRIP_FAMILIES the families
// of draws (kFamilies). A failure prints its seed, its families and the
// smallest script that still fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>

#include "engine/client/router.h"
#include "engine/cnf/capabilities.h"
#include "engine/dbs/session.h"
#include "engine/exe/query.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/export_job.h"
#include "engine/sql/text/render_debug.h"
#include "engine/sql/value/value.h"
#include "engine/syn/keyword_table.h"
#include "support/temp_dir.h"
#include "vql_grammar.h"

namespace qlr::engine::client {
namespace roundtrip {

namespace fs = std::filesystem;

dbs::Session owner() { return dbs::Session::owner().with_ns("n").with_db("d"); }

struct Store {
  test::TempDir dir;
  std::shared_ptr<const kvs::KvDatastore> ds;
  ConnectionState st;
  bool queues_taken_up = false;  // settle() waited out the appending period once

  // Bearer access, an experimental syntax, is allowed; so are REFERENCE
  // fields with `references`.
  explicit Store(const std::string& scheme, bool references = false) {
    exe::install_seams();
    auto opened = kvs::KvDatastore::open(scheme + (dir.path() / "s").string());
    EXPECT_TRUE(opened) << opened.error().message();
    using enum cnf::ExperimentalTarget;
    cnf::Capabilities caps = opened->get_capabilities();
    caps.allow_experimental = references ? cnf::Targets<cnf::ExperimentalTarget>::some({BearerAccess, RecordReferences})
                                         : cnf::Targets<cnf::ExperimentalTarget>::some({BearerAccess});
    *opened = std::move(*opened).with_capability_set(std::move(caps));
    ds = std::make_shared<const kvs::KvDatastore>(std::move(*opened));
    st.session = owner();
  }
  ~Store() { (void)ds->shutdown(); }

  // One response line per statement; errors are answers too.
  std::string query(const std::string& text) {
    auto r = exe::execute(*ds, text, owner(), std::nullopt);
    if (!r) return "QUERY ERR " + r.error().message() + "\n";
    std::string out;
    for (auto& x : *r) out += (x.result ? x.result->to_sql() : "ERR " + x.result.error().message()) + "\n";
    return out;
  }
  std::string exported(bool v3, bool versions = false) {
    kvs::ExportConfig cfg;
    cfg.version3 = v3;
    cfg.versions = versions;
    auto ch = platform::make_channel<kvs::ExportBytes>(1000000);
    auto job = ds->export_with_config(owner(), std::move(ch.sender), std::move(cfg));
    if (!job) return "EXPORT ERR " + job.error().message();
    auto r = std::move(*job).run();
    if (!r) return "EXPORT ERR " + r.error().message();
    std::string all;
    while (auto m = ch.receiver.try_recv()) all.append(m->begin(), m->end());
    return all;
  }
  // Through the client's command, as a user imports a saved export.
  std::string import(const std::string& text) {
    const fs::path in = dir.path() / "in.export.vql";
    std::ofstream(in, std::ios::binary) << text;
    auto r = dispatch_command(cmd::ImportFile{in}, ds, st);
    return r ? std::string() : r.error().message();
  }
};

std::vector<std::string> lines_starting(const std::string& text, std::string_view prefix) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(prefix)) out.push_back(line);
  return out;
}

// The version-2 text writes an infinity as a float literal beyond the
// float range and a point holding a NaN in the GeoJSON form; the version-3
// text writes the constants and type::point. Their display text stays as
// it was.
TEST(ExportRoundTrip, InfinitiesAndPointsWithoutFiniteCoordinatesReadBack) {
  Store source("veldrinkv://");
  EXPECT_EQ(source.query("DEFINE PARAM $far VALUE -math::inf;"
                         "CREATE t:1 SET x = math::inf, y = -math::inf, w = [math::inf, NaN, { v: -math::inf }], z = -0f;"
                         "CREATE t:2 SET p = type::point([NaN, 1]), q = type::point([-math::inf, 2]),"
                         " r = (-math::inf)..=(math::inf);"
                         "CREATE t:[math::inf, 1] SET k = t:{ v: -math::inf };"),
            "NONE\n"
            "[{ id: t:1, w: [inf, NaN, { v: -inf }], x: inf, y: -inf, z: -0f }]\n"
            "[{ id: t:2, p: (NaN, 1f), q: (-Infinity, 2f), r: -inf..=inf }]\n"
            "[{ id: t:[inf, 1], k: t:{ v: -inf } }]\n");
  const std::string rows = "SELECT * FROM t; RETURN $far;";
  const std::string answers = source.query(rows);
  const std::string v2 = source.exported(false), v3 = source.exported(true);
  EXPECT_EQ(lines_starting(v2, "DEFINE PARAM"),
            std::vector<std::string>{"DEFINE PARAM $far VALUE -1e309f PERMISSIONS FULL;"});
  EXPECT_EQ(lines_starting(v2, "INSERT"),
            std::vector<std::string>{
                "INSERT [ { id: t:1, w: [1e309f, NaN, { v: -1e309f }], x: 1e309f, y: -1e309f, "
                "z: -0f }, { id: t:2, p: { type: 'Point', coordinates: [NaN, 1f] }, "
                "q: (-1e309f, 2f), r: -1e309f..=1e309f }, "
                "{ id: t:[1e309f, 1], k: t:{ v: -1e309f } } ];"});
  EXPECT_EQ(lines_starting(v3, "DEFINE PARAM"),
            std::vector<std::string>{"DEFINE PARAM $far VALUE math::NEG_INF PERMISSIONS FULL;"});
  EXPECT_EQ(lines_starting(v3, "INSERT"),
            std::vector<std::string>{
                "INSERT [{id:t:1,w:[math::INF,NaN,{v:math::NEG_INF}],x:math::INF,y:math::NEG_INF,z:-0f},"
                "{id:t:2,p:{ type: 'Point', coordinates: [NaN, 1f] },q:type::point([math::NEG_INF, 2f]),"
                "r:((math::NEG_INF)..=(math::INF))},{id:t:[math::INF,1],k:t:{v:math::NEG_INF}}];"});
  for (const char* ep : {"veldrinkv://", "veldrinkv+versioned://", "rocksdb://"}) {
    for (const std::string* text : {&v2, &v3}) {
      SCOPED_TRACE(std::string(ep) + (text == &v3 ? " version 3" : " version 2"));
      Store fresh(ep);
      ASSERT_EQ(fresh.import(*text), "");
      EXPECT_EQ(fresh.exported(text == &v3), *text);
      EXPECT_EQ(fresh.query(rows), answers);
    }
  }
}

// An object computed into the shape of a geometry literal stays an object:
// read back as text, it would turn into the geometry it spells.
TEST(ExportRoundTrip, ObjectsShapedLikeGeometriesStayObjects) {
  Store source("veldrinkv://");
  EXPECT_EQ(source.query("CREATE t:1 SET o = object::from_entries([['type', 'Point'], ['coordinates', [1, 2]]]),"
                         " c = object::from_entries([['type', 'GeometryCollection'], ['geometries', [(1, 2)]]]),"
                         " n = object::from_entries([['type', 'Point'], ['coordinates', ['a', 2]]]), g = (1, 2);"),
            "[{ c: { geometries: [(1f, 2f)], type: 'GeometryCollection' }, g: (1f, 2f), id: t:1, "
            "n: { coordinates: ['a', 2], type: 'Point' }, o: { coordinates: [1, 2], type: 'Point' } }]\n");
  const std::string rows = "SELECT * FROM t; SELECT VALUE [type::is::geometry(o), type::is::geometry(c)] FROM t;";
  const std::string answers = source.query(rows);
  ASSERT_EQ(answers.substr(answers.find('\n') + 1), "[[false, false]]\n");
  const std::string v2 = source.exported(false), v3 = source.exported(true);
  EXPECT_EQ(lines_starting(v2, "INSERT"),
            std::vector<std::string>{
                "INSERT [ { c: { geometries: [(1f, 2f)], type: <string> 'GeometryCollection' }, g: (1f, 2f), "
                "id: t:1, n: { coordinates: ['a', 2], type: 'Point' }, o: { coordinates: [1, 2], "
                "type: <string> 'Point' } } ];"});
  EXPECT_EQ(lines_starting(v3, "INSERT"),
            std::vector<std::string>{
                "INSERT [{c:{geometries:[(1f, 2f)],type:<string> 'GeometryCollection'},g:(1f, 2f),id:t:1,"
                "n:{coordinates:['a',2],type:'Point'},o:{coordinates:[1,2],type:<string> 'Point'}}];"});
  for (const std::string* text : {&v2, &v3}) {
    SCOPED_TRACE(text == &v3 ? "version 3" : "version 2");
    Store fresh("rocksdb://");
    ASSERT_EQ(fresh.import(*text), "");
    EXPECT_EQ(fresh.exported(text == &v3), *text);
    EXPECT_EQ(fresh.query(rows), answers);
  }
}

std::vector<std::string> lines_holding(const std::string& text, std::string_view part) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.find(part) != std::string::npos) out.push_back(line);
  return out;
}

// A name holding control characters, a backslash and a backtick, in each
// place a name reaches the text. Between backticks a backspace must be
// written `\b`, the one escape of it such a name reads, in the display text
// as in the export; in double quotes (object keys) it is `\u{8}`.
TEST(ExportRoundTrip, NamesWithControlCharactersReadBack) {
  // U+0001 and U+001F stand for themselves.
  const std::string N = "`a\x01\x1f\\t\\n\\r\\f\\\\\\`\\b`";
  const std::string shown = "`a\x01\x1f\\t\\n\\r\\f\\\\\\`\\b`";
  const std::string K = "\"a\x01\x1f\\t\\n\\r\\f\\\\`\\u{8}\"";
  const std::string hash =
      "$argon2id$v=19$m=19456,t=2,p=1$l2cAEjE6kimucM2JV1kVHQ$ZfAocZb4t3eLgwX3i+nsqA8SUsXez7XrmClDyKhU4eY";
  Store source("veldrinkv://");
  ASSERT_EQ(source.query("DEFINE TABLE " + N + " SCHEMALESS;"
                         "DEFINE TABLE e TYPE RELATION FROM " + N + " TO " + N + ";"
                         "DEFINE FIELD " + N + " ON " + N + " TYPE option<record<" + N + ">>;"
                         "DEFINE FIELD o." + N + " ON " + N + " TYPE option<int>;"
                         "DEFINE INDEX " + N + " ON " + N + " FIELDS " + N + ", o." + N + ";"
                         "DEFINE EVENT " + N + " ON " + N + " THEN (CREATE log:1 SET at = $event);"
                         "DEFINE PARAM $" + N + " VALUE { " + N + ": 1 };"
                         "DEFINE FUNCTION fn::" + N + "($" + N + ": any) { RETURN $" + N + "; };"
                         "DEFINE ANALYZER " + N + " TOKENIZERS blank;"
                         "DEFINE USER " + N + " ON DATABASE PASSHASH '" + hash + "' ROLES VIEWER;"
                         "DEFINE ACCESS " + N + " ON DATABASE TYPE JWT ALGORITHM HS512 KEY 'k';"
                         "DEFINE TABLE v AS SELECT count() AS " + N + " FROM " + N + " GROUP ALL;"
                         "CREATE " + N + ":" + N + " SET " + N + " = " + N + ":" + N + ", o = { " + N + ": 1 };"
                         "RELATE " + N + ":" + N + "->e:" + N + "->" + N + ":" + N + ";"),
            "NONE\nNONE\nNONE\nNONE\nNONE\nNONE\nNONE\nNONE\nNONE\nNONE\nNONE\nNONE\n"
            "[{ " + K + ": " + shown + ":" + shown + ", id: " + shown + ":" + shown + ", o: { " + K + ": 1 } }]\n"
            "[{ id: e:" + shown + ", in: " + shown + ":" + shown + ", out: " + shown + ":" + shown + " }]\n");
  const std::string info = source.query("INFO FOR TABLE " + N + ";");
  EXPECT_NE(info.find("indexes: { " + K + ": 'DEFINE INDEX `a\x01\x1f\\\\t\\\\n\\\\r\\\\f\\\\\\\\\\\\`\\\\b` ON "),
            std::string::npos)
      << info;

  const std::string v2 = source.exported(false), v3 = source.exported(true);
  const std::string user = "DEFINE USER " + N + " ON DATABASE PASSHASH '" + hash +
                           "' ROLES VIEWER DURATION FOR TOKEN 1h, FOR SESSION NONE;";
  const std::string access = " " + N + " ON DATABASE TYPE JWT ALGORITHM HS512 KEY 'k' WITH ISSUER KEY 'k' "
                             "DURATION FOR TOKEN 1h, FOR SESSION NONE;";
  const std::string NN = N + ":" + N;
  EXPECT_EQ(lines_holding(v2, "a\x01"),
            (std::vector<std::string>{
                user,
                "DEFINE ACCESS" + access,
                "DEFINE PARAM $" + N + " VALUE { " + K + ": 1 } PERMISSIONS FULL;",
                "DEFINE FUNCTION fn::" + N + "($" + N + ": any) { RETURN $" + N + "; } PERMISSIONS FULL;",
                "DEFINE ANALYZER " + N + " TOKENIZERS BLANK;",
                "-- TABLE: " + N,
                "DEFINE TABLE " + N + " TYPE ANY SCHEMALESS PERMISSIONS NONE;",
                "DEFINE FIELD " + N + " ON " + N + " TYPE option<record<" + N + ">> PERMISSIONS FULL;",
                "DEFINE FIELD o." + N + " ON " + N + " TYPE option<int> PERMISSIONS FULL;",
                "DEFINE INDEX " + N + " ON " + N + " FIELDS " + N + ", o." + N + ";",
                "DEFINE EVENT " + N + " ON " + N + " WHEN true THEN (CREATE log:1 SET at = $event);",
                "-- TABLE DATA: " + N,
                "INSERT [ { " + K + ": " + NN + ", id: " + NN + ", o: { " + K + ": 1 } } ];",
                "DEFINE TABLE e TYPE RELATION IN " + N + " OUT " + N + " SCHEMALESS PERMISSIONS NONE;",
                "DEFINE FIELD OVERWRITE in ON e TYPE record<" + N + "> PERMISSIONS FULL;",
                "DEFINE FIELD OVERWRITE out ON e TYPE record<" + N + "> PERMISSIONS FULL;",
                "INSERT RELATION [ { __: true, id: e:" + N + ", in: " + NN + ", out: " + NN + " } ];",
                "DEFINE TABLE v TYPE ANY SCHEMALESS AS SELECT count() AS " + N + " FROM " + N +
                    " GROUP ALL PERMISSIONS NONE;",
                "INSERT [ { " + K + ": 1, id: v:[] } ];"}));
  EXPECT_EQ(lines_holding(v3, "a\x01"),
            (std::vector<std::string>{
                user,
                "DEFINE ACCESS " + access,
                "DEFINE PARAM $" + N + " VALUE {" + K + ":1} PERMISSIONS FULL;",
                "DEFINE FUNCTION fn::" + N + "($" + N + ":any){RETURN $" + N + "} PERMISSIONS FULL;",
                "DEFINE ANALYZER " + N + " TOKENIZERS BLANK;",
                "-- TABLE: " + N,
                "DEFINE TABLE " + N + " TYPE ANY SCHEMALESS PERMISSIONS NONE;",
                "DEFINE FIELD " + N + " ON " + N + " TYPE option<record<" + N + ">> PERMISSIONS FULL;",
                "DEFINE FIELD o." + N + " ON " + N + " TYPE option<int> PERMISSIONS FULL;",
                "DEFINE INDEX " + N + " ON " + N + " FIELDS " + N + ", o." + N + ";",
                "DEFINE EVENT " + N + " ON " + N + " WHEN true THEN (CREATE log:1 SET at = $event);",
                "-- TABLE DATA: " + N,
                "INSERT [{" + K + ":" + NN + ",id:" + NN + ",o:{" + K + ":1}}];",
                "DEFINE TABLE e TYPE RELATION IN " + N + " OUT " + N + " SCHEMALESS PERMISSIONS NONE;",
                "DEFINE FIELD OVERWRITE in ON e TYPE record<" + N + "> PERMISSIONS FULL;",
                "DEFINE FIELD OVERWRITE out ON e TYPE record<" + N + "> PERMISSIONS FULL;",
                "INSERT RELATION [{id:e:" + N + ",in:" + NN + ",out:" + NN + "}];",
                "DEFINE TABLE v TYPE ANY SCHEMALESS AS SELECT count() AS " + N + " FROM " + N +
                    " GROUP ALL PERMISSIONS NONE;",
                "INSERT [{" + K + ":1,id:v:[]}];"}));

  const std::string rows = "SELECT * FROM " + N + "; SELECT * FROM v; SELECT * FROM e; RETURN $" + N +
                           "; RETURN fn::" + N + "(2); INFO FOR TABLE " + N + ";";
  const std::string answers = source.query(rows);
  for (const std::string* text : {&v2, &v3}) {
    SCOPED_TRACE(text == &v3 ? "version 3" : "version 2");
    Store fresh("rocksdb://");
    ASSERT_EQ(fresh.import(*text), "");
    EXPECT_EQ(fresh.exported(text == &v3), *text);
    EXPECT_EQ(fresh.query(rows), answers);
  }

  // A deleted record's line names its table as an identifier too.
  Store versioned("veldrinkv+versioned://");
  ASSERT_EQ(versioned.query("CREATE " + NN + "; DELETE " + NN + ";"), "[{ id: " + shown + ":" + shown + " }]\n[]\n");
  for (bool v3 : {false, true}) {
    SCOPED_TRACE(v3 ? "version 3, versions" : "version 2, versions");
    const std::string text = versioned.exported(v3, true);
    EXPECT_EQ(lines_starting(text, "DELETE"), std::vector<std::string>{"DELETE " + NN + ";"});
    Store fresh("veldrinkv+versioned://");
    ASSERT_EQ(fresh.import(text), "");
    EXPECT_EQ(fresh.query("SELECT * FROM " + N + ";"), "[]\n");
  }
}

// A versioned export carries each record's history, deletions included:
// read back, every version answers as it did where it was written.
TEST(ExportRoundTrip, DeletedRecordsKeepTheirHistory) {
  Store source("veldrinkv+versioned://");
  ASSERT_EQ(source.query("CREATE t:1 SET v = 'A' VERSION d'2020-01-01T00:00:00Z';"
                         "INSERT { id: t:1, v: 'B' } VERSION d'2020-01-02T00:00:00Z';"
                         "CREATE t:2 SET v = 'kept' VERSION d'2020-01-01T00:00:00Z';"
                         "CREATE t:3 SET v = 'A' VERSION d'2020-01-01T00:00:00Z';"
                         "CREATE a:1, a:2; RELATE a:1->e:1->a:2 SET v = 'A';"),
            "[{ id: t:1, v: 'A' }]\n[{ id: t:1, v: 'B' }]\n[{ id: t:2, v: 'kept' }]\n[{ id: t:3, v: 'A' }]\n"
            "[{ id: a:1 }, { id: a:2 }]\n[{ id: e:1, in: a:1, out: a:2, v: 'A' }]\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  std::string related = source.query("RETURN time::now();");
  related.pop_back();
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(source.query("DELETE t:1; DELETE t:3; DELETE e:1;"), "[]\n[]\n[]\n");
  ASSERT_EQ(source.query("CREATE t:3 SET v = 'D';"), "[{ id: t:3, v: 'D' }]\n");

  const struct {
    std::string query, answer;
  } reads[] = {
      {"SELECT * FROM t:1 VERSION d'2019-12-31T00:00:00Z';", "[]"},
      {"SELECT * FROM t:1 VERSION d'2020-01-01T00:00:00Z';", "[{ id: t:1, v: 'A' }]"},
      {"SELECT * FROM t:1 VERSION d'2020-01-01T12:00:00Z';", "[{ id: t:1, v: 'A' }]"},
      {"SELECT * FROM t:1 VERSION d'2020-01-02T00:00:00Z';", "[{ id: t:1, v: 'B' }]"},
      {"SELECT * FROM t:1 VERSION d'2020-06-01T00:00:00Z';", "[{ id: t:1, v: 'B' }]"},
      {"SELECT * FROM t:1;", "[]"},
      {"SELECT * FROM t:2;", "[{ id: t:2, v: 'kept' }]"},
      {"SELECT * FROM t:3 VERSION d'2020-06-01T00:00:00Z';", "[{ id: t:3, v: 'A' }]"},
      {"SELECT * FROM t:3;", "[{ id: t:3, v: 'D' }]"},
      {"SELECT * FROM e:1 VERSION " + related + ";", "[{ id: e:1, in: a:1, out: a:2, v: 'A' }]"},
      {"SELECT * FROM e:1;", "[]"},
      {"SELECT VALUE ->e->a FROM a:1;", "[[]]"},
  };
  for (bool v3 : {false, true}) {
    SCOPED_TRACE(v3 ? "version 3" : "version 2");
    const std::string text = source.exported(v3, true);
    const std::vector<std::string> t1 =
        v3 ? std::vector<std::string>{"INSERT {id:t:1,v:'A'} VERSION d'2020-01-01T00:00:00Z';",
                                      "INSERT {id:t:1,v:'B'} VERSION d'2020-01-02T00:00:00Z';"}
           : std::vector<std::string>{"INSERT { id: t:1, v: 'A' } VERSION d'2020-01-01T00:00:00Z';",
                                      "INSERT { id: t:1, v: 'B' } VERSION d'2020-01-02T00:00:00Z';"};
    EXPECT_EQ(lines_starting(text, v3 ? "INSERT {id:t:1" : "INSERT { id: t:1"), t1);
    Store fresh("veldrinkv+versioned://");
    ASSERT_EQ(fresh.import(text), "");
    for (const auto& r : reads) {
      EXPECT_EQ(source.query(r.query), r.answer + "\n") << r.query;
      EXPECT_EQ(fresh.query(r.query), r.answer + "\n") << r.query;
    }
    EXPECT_EQ(fresh.exported(v3, true), text);
  }
}

// An edge written twice and then deleted: the import keeps both versions.
TEST(ExportRoundTrip, UpdatedEdgesKeepTheirHistory) {
  Store source("veldrinkv+versioned://");
  ASSERT_EQ(source.query("CREATE a:1, a:2;"
                         "INSERT RELATION { id: e:1, in: a:1, out: a:2, v: 'A' } VERSION d'2020-01-01T00:00:00Z';"
                         "INSERT RELATION { id: e:1, in: a:1, out: a:2, v: 'B' } VERSION d'2020-01-02T00:00:00Z';"
                         "DELETE e:1;"),
            "[{ id: a:1 }, { id: a:2 }]\n[{ id: e:1, in: a:1, out: a:2, v: 'A' }]\n"
            "[{ id: e:1, in: a:1, out: a:2, v: 'B' }]\n[]\n");
  for (bool v3 : {false, true}) {
    SCOPED_TRACE(v3 ? "version 3" : "version 2");
    Store fresh("veldrinkv+versioned://");
    ASSERT_EQ(fresh.import(source.exported(v3, true)), "");
    EXPECT_EQ(fresh.query("SELECT * FROM e:1 VERSION d'2020-01-01T12:00:00Z'; SELECT * FROM e:1 VERSION "
                          "d'2020-01-02T12:00:00Z'; SELECT * FROM e:1;"),
              "[{ id: e:1, in: a:1, out: a:2, v: 'A' }]\n[{ id: e:1, in: a:1, out: a:2, v: 'B' }]\n[]\n");
  }
}

// A name holding a line terminator other than LF and CR, which a name
// between backticks keeps as it is, would end the title comment early.
TEST(ExportRoundTrip, TitleLinesHoldNamesWithLineTerminators) {
  const struct {
    const char* name;
    const char* title;
  } cases[] = {{"`a\u0085b`", "`a\\u{0085}b`"}, {"`a\u2028b`", "`a\\u{2028}b`"}, {"`a\u2029b`", "`a\\u{2029}b`"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Store source("veldrinkv://");
    ASSERT_EQ(source.query(std::string("CREATE ") + c.name + ":1;"),
              std::string("[{ id: ") + c.name + ":1 }]\n");
    for (bool v3 : {false, true}) {
      const std::string text = source.exported(v3);
      EXPECT_EQ(lines_starting(text, "-- TABLE"),
                (std::vector<std::string>{std::string("-- TABLE: ") + c.title, std::string("-- TABLE DATA: ") + c.title}));
      Store fresh("veldrinkv://");
      ASSERT_EQ(fresh.import(text), "");
      EXPECT_EQ(fresh.exported(v3), text);
    }
  }
}

// ---------------------------------------------------------------------------
// The generator: VeldrinQL text for random values and statements.

// A table name with control characters: a backspace, U+0001 and a tab.
constexpr const char* kControl = "`c\\b\x01\\t`";

// Families of draws beyond the basic ones, each named for what it adds. A
// family whose databases do not yet read back whole stays off here, until
// the mend lands; QLR_ROUNDTRIP_FAMILIES=all turns every one on, and a list
// ("regexes,defer,-deep_values") turns those named on or (with "-") off.
enum class Family : uint8_t {
  LateRedefinitions,    // definitions replaced (OVERWRITE) or removed after the data
  ElementFields,        // f[*] fields of other kinds than any
  NestedPaths,          // fields and indexes on a.b paths, a child defined before its parent
  TableValues,          // values that are tables
  Regexes,              // regex values
  NestedRanges,         // ranges of ranges and of record ids, record id ranges
  UnusualNames,         // every keyword, and odd characters, as names of tables, fields, indexes
  ConfigNames,          // GRAPHQL and API configurations naming tables and functions
  RemovedDependencies,  // an analyzer or function removed while an index uses it
  ReservedFields,       // __, in and out as fields of plain tables
  References,           // REFERENCE fields (experimental), their links and deletions
  DeepValues,           // values nested near and past the parser's depth
  Defer,                // DEFER indexes, and an export taken before the builds settle
  InfoStructure,        // INFO FOR DB STRUCTURE and INFO FOR TABLE STRUCTURE in the probe
  PrefixOperators,      // nested prefix operators in field values, events and function bodies
  PathTexts,            // path parts, calls and blocks after texts that could take them, in definitions
  Grammar,              // expressions and statements drawn from the grammar, in every place code is kept
  EmptyBlocks,          // the grammar's blocks holding no statement
  ThenBlocks,           // the grammar's block values as branches of an IF's THEN form
  ClosureCalls,         // the grammar's closure literals called, their bodies ending in `@…`
  CastRegexes,          // the grammar's regexes written as casts (under signs and `!` at range bounds) in futures
};
struct FamilySwitch {
  Family family;
  const char* name;
  bool on;  // in the default run
};
constexpr FamilySwitch kFamilies[] = {
    {Family::LateRedefinitions, "late_redefinitions", true},
    {Family::ElementFields, "element_fields", true},
    {Family::NestedPaths, "nested_paths", true},
    {Family::TableValues, "table_values", true},
    {Family::Regexes, "regexes", true},
    {Family::NestedRanges, "nested_ranges", true},
    {Family::UnusualNames, "unusual_names", true},
    {Family::ConfigNames, "config_names", true},
    {Family::RemovedDependencies, "removed_dependencies", true},
    {Family::ReservedFields, "reserved_fields", true},
    {Family::References, "references", true},
    {Family::DeepValues, "deep_values", true},
    {Family::Defer, "defer", true},
    {Family::InfoStructure, "info_structure", true},
    {Family::PrefixOperators, "prefix_operators", true},
    {Family::PathTexts, "path_texts", true},
    {Family::Grammar, "grammar", true},
    {Family::EmptyBlocks, "empty_blocks", true},
    {Family::ThenBlocks, "then_blocks", true},
    {Family::ClosureCalls, "closure_calls", true},
    {Family::CastRegexes, "cast_regexes", true},
};
constexpr size_t kFamilyCount = std::size(kFamilies);

struct Families {
  std::array<bool, kFamilyCount> on{};
  bool operator()(Family f) const { return on[static_cast<size_t>(f)]; }
  std::string names() const {
    std::string out;
    for (const auto& f : kFamilies)
      if (on[static_cast<size_t>(f.family)]) out += (out.empty() ? "" : ",") + std::string(f.name);
    return out.empty() ? "none" : out;
  }
};

// The defaults, changed by `list` (QLR_ROUNDTRIP_FAMILIES); an unknown name
// is an error, so that a misspelt family does not pass unseen.
std::expected<Families, std::string> families_from(std::string_view list) {
  static_assert([] {
    for (size_t i = 0; i < kFamilyCount; ++i)
      if (static_cast<size_t>(kFamilies[i].family) != i) return false;
    return true;
  }());
  Families out;
  for (const auto& f : kFamilies) out.on[static_cast<size_t>(f.family)] = f.on;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    std::string_view name = list.substr(0, comma);
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (name.empty()) continue;
    const bool off = name.front() == '-';
    if (off) name.remove_prefix(1);
    if (name == "all") {
      out.on.fill(!off);
      continue;
    }
    const auto it = std::find_if(std::begin(kFamilies), std::end(kFamilies),
                                 [&](const FamilySwitch& f) { return name == f.name; });
    if (it == std::end(kFamilies)) return std::unexpected("no family named " + std::string(name));
    out.on[static_cast<size_t>(it->family)] = !off;
  }
  return out;
}

struct Gen {
  std::mt19937_64 rng;
  // Even seeds hold bytes and go through the version-2 text alone: the
  // version-3 text spells them b"..", which this parser does not read.
  bool bytes;
  struct Index {
    std::string name, tb, field;
    // Its analyzer or the analyzer's function is gone: the import cannot
    // rebuild its entries, so its state there is failed, not ready.
    bool orphaned = false;
  };
  std::vector<Index> indexes;
  bool drew_defer = false;
  bool in_definition = false;
  Families fam;
  // Tables named beyond the fixed ones (the probe reads them too).
  std::set<std::string> tables;
  // A REFERENCE field was drawn: the stores allow the experimental syntax.
  bool references = false;
  // Queries the probe adds for what a family drew (the records linking to
  // a target of a REFERENCE field).
  std::vector<std::string> probes;

  Gen(uint64_t seed, Families f) : rng(seed), bytes(seed % 2 == 0), fam(f) {}

  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }
  bool chance(int percent) { return below(100) < static_cast<size_t>(percent); }
  template <class T, size_t N>
  const T& one_of(const T (&items)[N]) {
    return items[below(N)];
  }

  std::string integer() {
    static const char* edges[] = {"0", "-1", "1", "9223372036854775807", "-9223372036854775808", "-9223372036854775807"};
    if (chance(50)) return one_of(edges);
    return std::to_string(static_cast<int64_t>(rng()) >> below(63));
  }
  // An expression kept in a definition: the version-3 text puts a negation
  // in parentheses and this parser keeps them (see value()).
  std::string neg_inf() const { return in_definition && !bytes ? "math::NEG_INF" : "-math::inf"; }
  std::string floating() {
    static const char* edges[] = {"-0f", "0f", "5e-324f", "-5e-324f", "2.2250738585072014e-308f",
                                  "1.7976931348623157e308f", "-1.7976931348623157e308f", "NaN", "math::inf",
                                  "-math::inf", "math::NEG_INF", "0.1f", "1e21f", "1e-7f"};
    if (chance(60)) {
      std::string e = one_of(edges);
      return e == "-math::inf" ? neg_inf() : e;
    }
    double d;
    do d = std::bit_cast<double>(rng()); while (!std::isfinite(d));
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17gf", d);
    return buf;
  }
  std::string decimal() {
    static const char* edges[] = {"79228162514264337593543950335dec", "-79228162514264337593543950335dec",
                                  "0.0000000000000000000000000001dec", "-0.0000000000000000000000000001dec",
                                  "1.50dec", "0dec", "0.000dec", "7.9228162514264337593543950335dec"};
    if (chance(50)) return one_of(edges);
    std::string digits = std::to_string(rng() % 1000000000000ull);
    size_t scale = below(std::min<size_t>(digits.size(), 28) + 1);
    if (scale) digits.insert(digits.size() - scale, ".");
    if (digits.front() == '.') digits.insert(0, "0");
    return (chance(30) ? "-" : "") + digits + "dec";
  }
  std::string text_body() {
    static const char* pieces[] = {"a",  "Z",  " ",      "'",      "\\\"",   "\\\\",   "\\n",      "\\t",
                                   "\\r", "\\b", "\\f",   "\\/",    "é",      "東京",   "😀",       "\\u{1}",
                                   "\\u{7f}", "`", "⟩",   "-- x",   ";",      "$a",     "\\u{2028}", "NaN",
                                   "}",  "{",  ":",      "0"};
    std::string out;
    for (size_t n = below(6); n; --n) out += one_of(pieces);
    return out;
  }
  std::string text() { return "\"" + text_body() + "\""; }
  std::string duration() {
    static const char* edges[] = {"0ns", "duration::MAX", "1w2d3h4m5s6ms7µs8ns", "584y49w23h34m33s709ms551µs615ns", "1ns"};
    if (chance(50)) return one_of(edges);
    return std::to_string(rng() % 100000000000ull) + "ns";
  }
  std::string datetime() {
    static const char* edges[] = {"time::MINIMUM", "time::MAXIMUM", "d'1970-01-01T00:00:00Z'",
                                  "d'-262143-01-01T00:00:00Z'", "d'+262142-12-31T23:59:59.999999999Z'",
                                  "d'1969-12-31T23:59:59.999999999Z'", "d'2024-02-29T12:30:00.123456Z'"};
    if (chance(50)) return one_of(edges);
    char buf[64];
    std::snprintf(buf, sizeof buf, "d'%04zu-%02zu-%02zuT%02zu:%02zu:%02zu.%09zuZ'", 1 + below(9999), 1 + below(12),
                  1 + below(28), below(24), below(60), below(60), below(1000000000));
    return buf;
  }
  std::string uuid() {
    static const char* edges[] = {"u'00000000-0000-0000-0000-000000000000'", "u'ffffffff-ffff-ffff-ffff-ffffffffffff'"};
    if (chance(30)) return one_of(edges);
    char buf[64];
    uint64_t a = rng(), b = rng();
    std::snprintf(buf, sizeof buf, "u'%08llx-%04llx-%04llx-%04llx-%012llx'", (unsigned long long)(a >> 32),
                  (unsigned long long)((a >> 16) & 0xFFFF), (unsigned long long)(a & 0xFFFF),
                  (unsigned long long)(b >> 48), (unsigned long long)(b & 0xFFFFFFFFFFFFull));
    return buf;
  }
  std::string bytes_value() {
    static const char* forms[] = {"<bytes> \"\"", "<bytes> \"é\\n\"", "encoding::base64::decode(\"AAEC/w\")",
                                  "encoding::base64::decode(\"\")"};
    return one_of(forms);
  }
  std::string coordinate() {
    static const char* edges[] = {"0", "-0.0", "180", "-90", "1.5", "1e300", "5e-324"};
    return chance(60) ? one_of(edges) : std::to_string(static_cast<int>(below(360)) - 180) + "." + std::to_string(below(1000));
  }
  std::string pair() { return "[" + coordinate() + ", " + coordinate() + "]"; }
  std::string ring() { return "[[0, 0], " + pair() + ", " + pair() + ", [0, 0]]"; }
  std::string geometry(int depth) {
    switch (below(depth > 0 ? 10 : 9)) {
      case 0: return "(" + coordinate() + ", " + coordinate() + ")";
      case 1: return "{ type: 'LineString', coordinates: [" + pair() + ", " + pair() + "] }";
      case 2: return "{ type: 'Polygon', coordinates: [" + ring() + (chance(30) ? ", " + ring() : "") + "] }";
      case 3: return "{ type: 'MultiPoint', coordinates: [" + pair() + ", " + pair() + "] }";
      case 4: return "{ type: 'MultiLineString', coordinates: [[" + pair() + ", " + pair() + "]] }";
      case 5: return "{ type: 'MultiPolygon', coordinates: [[" + ring() + "]] }";
      case 6: return "type::point([NaN, " + coordinate() + "])";
      case 7: return "type::point([" + coordinate() + ", math::inf])";
      case 8: return "type::point([" + neg_inf() + ", NaN])";
      default: return "{ type: 'GeometryCollection', geometries: [" + geometry(depth - 1) + ", " + geometry(depth - 1) + "] }";
    }
  }
  std::string range_bound() {
    switch (below(3)) {
      case 0: return integer();
      case 1: return "'" + std::string(1, static_cast<char>('a' + below(26))) + "'";
      default: return chance(50) ? "math::inf" : neg_inf();
    }
  }
  std::string range() {
    static const char* opens[] = {"", ">"};
    static const char* closes[] = {"..", "..="};
    const bool from = chance(80), to = chance(80);
    std::string a = from ? "(" + range_bound() + ")" + one_of(opens) : "";
    std::string c = one_of(closes);
    if (!to) c = "..";
    return "(" + a + c + (to ? "(" + range_bound() + ")" : "") + ")";
  }
  std::string key() {
    static const char* keys[] = {"a", "b", "\"a b\"", "\"é\"", "\"1x\"", "SELECT", "\"\"", "\"__\"", "id2", "in_",
                                 "\"k\\b\x01\\u{1f}\""};
    return one_of(keys);
  }
  std::string id(int depth) {
    switch (below(depth > 0 ? 9 : 7)) {
      case 0: return std::to_string(rng() % 1000);
      case 1: return chance(50) ? "9223372036854775807" : "0";
      case 2: return one_of({"abc", "⟨a b⟩", "`a-b`", "⟨123⟩", "⟨NaN⟩", "`é`", "⟨select⟩", "⟨⟩", "`i\\b\x1f\\n`"});
      case 3: return uuid();
      case 4: return one_of({"rand()", "ulid()", "uuid()"});
      case 5: return "[" + integer() + ", " + text() + "]";
      case 6: return "{ a: " + integer() + ", \"b c\": " + text() + " }";
      case 7: return "[" + value(depth - 1) + "]";
      default: return "{ k: " + value(depth - 1) + " }";
    }
  }
  // An id written as a value, where rand() and its kin are no generators:
  // their function forms instead.
  std::string id_value(int depth) {
    std::string v = id(depth);
    if (v == "rand()") return "rand::int()";
    if (v == "ulid()") return "rand::ulid()";
    if (v == "uuid()") return "rand::uuid()";
    return v;
  }
  std::string link(int depth) {
    if (fam(Family::UnusualNames) && chance(10)) return table_name() + ":" + id(depth);
    return one_of({"t", "u", "e", "`a-b`", kControl}) + std::string(":") + id(depth);
  }
  // The families' values; each draw is taken only when its family is on,
  // so that the basic sequence stays the same without them.
  std::string family_value(int depth) {
    if (fam(Family::Regexes) && chance(4))
      return one_of({"/a.b/", "/\\//", "/é|東/", "<regex> \"a+\"", "/[a-z]+\\d*/", "/a b/", "/^\\$x\\.y$/",
                     "/😀|\\n/", "<regex> \"\\\\\\\\\"", "<regex> \"\\n\"", "<regex> \"a/b\"", "/\"'`/"});
    // The version-3 text writes table values bare, which read as fields.
    if (fam(Family::TableValues) && bytes && chance(4))
      return one_of({"type::table(\"t\")", "type::table(\"a-b\")", "type::table(\"select\")",
                     "type::table(\"é x\")", "type::table(\"\")", "type::table(\"k\\u{8}\")"});
    // In parentheses the version-3 text keeps, as ranges above.
    if (fam(Family::NestedRanges) && !(in_definition && !bytes) && chance(5)) {
      switch (below(6)) {
        case 0: return "(" + range() + ")..(" + range() + ")";
        case 1: return "(" + range() + ")..=(" + range() + ")";
        case 2: return "(" + link(0) + ")" + one_of({"..", "..=", ">..", ">..="}) + "(" + link(0) + ")";
        case 3: return "(" + link(0) + ")..";
        case 4: return table_name() + ":" + one_of({"1..5", "..5", "1..", "[1]..=[5]", "..", "[1, 'a']..[2]"});
        default: return "(" + range() + ")..";
      }
    }
    if (fam(Family::DeepValues) && depth > 0 && chance(3)) return deep(20 + below(70));
    return {};
  }
  // A value `levels` arrays and objects deep.
  std::string deep(size_t levels) {
    std::string open, close;
    for (size_t i = 0; i < levels; ++i) {
      if (chance(50)) {
        open += "[";
        close = "]" + close;
      } else {
        open += "{ " + key() + ": ";
        close = " }" + close;
      }
    }
    return open + (chance(50) ? integer() : text()) + close;
  }
  std::string value(int depth = 2) {
    if (std::string v = family_value(depth); !v.empty()) return v;
    const size_t kinds = depth > 0 ? 17 : 15;
    switch (below(kinds)) {
      case 0: return chance(50) ? "NONE" : "NULL";
      case 1: return chance(50) ? "true" : "false";
      case 2: return integer();
      case 3: return floating();
      case 4: return decimal();
      case 5: return text();
      case 6: return duration();
      case 7: return datetime();
      case 8: return uuid();
      case 9: return bytes ? bytes_value() : text();
      case 10: return geometry(1);
      // Kept out of definitions read back from the version-3 text, where an
      // expression stays unevaluated: the text puts each range bound and
      // each operation in parentheses, and this parser keeps them, so each
      // round adds a pair.
      case 11: return in_definition && !bytes ? integer() : range();
      case 12: return link(depth > 0 ? 1 : 0);
      case 13: return floating();
      case 14: return chance(50) ? "[]" : "{}";
      case 15: {
        std::string out = "[";
        for (size_t n = 1 + below(4); n; --n) out += value(depth - 1) + (n > 1 ? ", " : "");
        return out + "]";
      }
      default: {
        std::string out = "{ ";
        for (size_t n = 1 + below(4); n; --n) out += key() + ": " + value(depth - 1) + (n > 1 ? ", " : "");
        return out + " }";
      }
    }
  }
  // Field assignments of a record: the same few names, so indexes find them.
  std::string field_name() {
    static const char* names[] = {"f", "g", "h", "`x y`", "nested", "`x\\b\x01`"};
    if (fam(Family::UnusualNames) && chance(15)) return unusual_name();
    if (fam(Family::ReservedFields) && chance(15)) return one_of({"`__`", "__", "in", "out", "`in`", "`out`", "__x"});
    if (fam(Family::NestedPaths) && chance(15)) return one_of({"nested.a", "nested.a.b", "o.k", "`x y`.c"});
    return one_of(names);
  }
  std::string fields() {
    std::string out;
    for (size_t n = 1 + below(3); n; --n) {
      out += field_name() + std::string(" = ") + value() + (n > 1 ? ", " : "");
    }
    return out;
  }
  // Every keyword, in either case, or a name of odd characters.
  std::string unusual_name() {
    if (chance(60)) {
      const auto words = syn::keyword_words();
      std::string w(words[below(words.size())].word);
      if (chance(50)) std::transform(w.begin(), w.end(), w.begin(), [](unsigned char c) { return std::tolower(c); });
      return "`" + w + "`";
    }
    return one_of({"`a b`", "⟨x-y⟩", "`1x`", "`é東`", "`-`", "`a.b`", "`a:b`", "`$p`", "`x\\`y`", "`0`", "`_`",
                   "`NaN`", "`true`", "`none`", "`∞`"});
  }
  std::string table_name() {
    if (fam(Family::UnusualNames) && chance(15)) {
      std::string name = unusual_name();
      tables.insert(name);
      return name;
    }
    return one_of({"t", "u", "`a-b`", kControl});
  }
  std::string table() { return table_name(); }
  // `usual`, or with unusual names on now and then an unusual name.
  std::string name_or(std::string usual) {
    return fam(Family::UnusualNames) && chance(20) ? unusual_name() : usual;
  }

  std::string index(const std::string& tb, const std::string& f) {
    const std::string name =
        fam(Family::UnusualNames) && chance(15) ? unusual_name() : "ix" + std::to_string(below(100));
    indexes.push_back({name, tb, f});
    static const char* kinds[] = {"", "", " UNIQUE", " UNIQUE", " SEARCH ANALYZER an BM25", " MTREE DIMENSION 2"};
    // DEFER only with the defer family: a deferred build that fails on a
    // queued change reads ready first, so where the export writes it
    // depends on the moment.
    static const char* builds[] = {"", "", " CONCURRENTLY"};
    static const char* deferred[] = {" DEFER", " DEFER CONCURRENTLY"};
    std::string kind = one_of(kinds);
    // The version-3 text calls it FULLTEXT, which this parser does not read.
    if (!bytes && kind.find("SEARCH") != std::string::npos) kind = "";
    // A unique index takes no DEFER, and the version-3 text leaves the
    // clause out.
    const bool defer = fam(Family::Defer) && bytes && kind.find("UNIQUE") == std::string::npos && chance(30);
    std::string build = defer ? one_of(deferred) : one_of(builds);
    drew_defer |= defer;
    // The analyzer comes first: a deferred build over a missing one fails some
    // time after it reads ready, and the answers would depend on that moment.
    const std::string analyzer = kind.find("SEARCH") != std::string::npos ? "DEFINE ANALYZER an TOKENIZERS blank;\n" : "";
    return analyzer + "DEFINE INDEX " + name + " ON " + tb + " FIELDS " + f + kind + build;
  }
  // The families' definitions, each drawn only when its family is on.
  std::string family_definition() {
    if (fam(Family::ElementFields) && chance(12))
      return "DEFINE FIELD " + std::string(one_of({"f", "g", "nested"})) + "[*] ON " + table() + " TYPE " +
             one_of({"int", "string", "option<int>", "number", "bool", "record<t>", "array<int>", "object",
                     "option<string>", "float", "datetime", "int | string", "record<t | u>", "option<array<string>>"});
    if (fam(Family::NestedPaths) && chance(15)) {
      const std::string tb = table();
      const std::string path = one_of({"nested.a", "nested.a.b", "nested.b", "`x y`.c", "o.k", "nested[*].a"});
      if (chance(30)) return index(tb, path);
      std::string out = "DEFINE FIELD " + path + " ON " + tb + " TYPE " +
                        one_of({"option<int>", "any", "option<object>", "int", "option<string>", "string"});
      // The child first, its parent after it.
      if (chance(50)) out += ";\nDEFINE FIELD " + path.substr(0, path.find_first_of(".[")) + " ON " + tb + " TYPE " +
                             one_of({"option<object>", "object", "any", "option<array<object>>", "array<object>"});
      return out;
    }
    // The version-3 text writes middleware and GraphQL table names in forms
    // this parser does not read.
    if (fam(Family::ConfigNames) && bytes && chance(8)) {
      if (chance(30)) return one_of({"DEFINE CONFIG API MIDDLEWARE api::timeout(1s) PERMISSIONS NONE",
                                     "DEFINE CONFIG OVERWRITE API MIDDLEWARE api::req::max_body('1kb')",
                                     "DEFINE CONFIG API PERMISSIONS FULL"});
      std::string tables_part = one_of({" TABLES AUTO", " TABLES NONE", ""});
      if (tables_part.empty()) {
        tables_part = " TABLES INCLUDE " + table();
        for (size_t n = below(3); n; --n) tables_part += ", " + table();
      }
      std::string functions = one_of({" FUNCTIONS AUTO", " FUNCTIONS NONE", ""});
      if (functions.empty()) functions = std::string(" FUNCTIONS ") + one_of({"INCLUDE", "EXCLUDE"}) + " [f0, " +
                                         (fam(Family::UnusualNames) ? unusual_name() : "f1") + "]";
      return std::string("DEFINE CONFIG ") + one_of({"", "OVERWRITE "}) + "GRAPHQL" + tables_part + functions;
    }
    if (fam(Family::ReservedFields) && chance(8))
      return "DEFINE FIELD " + std::string(one_of({"in", "out", "__", "`__`", "`in`"})) + " ON " +
             (chance(30) ? std::string("e") : table()) + " TYPE " +
             one_of({"option<record<u>>", "any", "option<int>", "record<t>", "option<record<t | u>>"});
    if (fam(Family::References) && chance(12)) {
      // A field and records that link through it, then a deletion of a
      // target: each strategy leaves its mark on the records.
      references = true;
      const std::string target = table(), from = table();
      const bool many = chance(40);
      const std::string field = many ? "rs" : "r";
      std::string out = "DEFINE FIELD " + field + " ON " + from + " TYPE " +
                        (many ? "option<array<record<" + target + ">>>" : "option<record<" + target + ">>") +
                        " REFERENCE ON DELETE " +
                        one_of({"REJECT", "IGNORE", "CASCADE", "UNSET", "THEN { CREATE log SET at = $this }"});
      const std::string a = target + ":" + id(0), b = target + ":" + id(0);
      probes.push_back("RETURN record::refs(" + a + ")");
      probes.push_back("RETURN record::refs(" + b + ")");
      out += ";\nCREATE " + a + ";\nCREATE " + b + ";\nCREATE " + from + ":" + id(0) + " SET " + field + " = " +
             (many ? "[" + a + ", " + b + "]" : a);
      if (chance(40)) out += ";\nDELETE " + (chance(50) ? a : b);
      return out;
    }
    // The version-3 text puts each operation in parentheses, which this
    // parser keeps: version-2 text alone.
    if (fam(Family::PrefixOperators) && bytes && chance(10)) {
      const std::string e = prefixed();
      switch (below(3)) {
        case 0: return "DEFINE FIELD n ON " + table() + " VALUE " + e;
        case 1: return "DEFINE EVENT pe ON " + table() + " WHEN " + prefixed() + " THEN (CREATE log SET at = " + e + ")";
        default:
          probes.push_back("RETURN fn::pf()");
          return "DEFINE FUNCTION fn::pf() { RETURN " + e + "; }";
      }
    }
    // Version-2 text alone, as above.
    if (fam(Family::PathTexts) && bytes && chance(10)) {
      // Each text once printed as another that reads otherwise: a part run
      // into an open record range (`u:1...len()`), a flatten into a negative
      // key, `??` for two `?`, a closure's call into its body, a block as an
      // object, a closure or a regex cast taking the range after it. A regex
      // the export writes as a cast reads back in code as that cast, so
      // regexes stand in parameter values alone.
      static const char* const kCode[] = {
          "u:1.. .len()", "s:.. .out", "a:.. .*", "a:.. [0]", "a:.. .{ a, b }", "a:.. .{..}", "a:.. .@",
          "a:.. [WHERE x]", "t:1.. [0]", "a:-1...", "a:1..-1...", "$a.{..+collect}->(?)?", "$a<->(?)?", "@a(b)..c",
      };
      static const char* const kAnswers[] = {
          "|$x| $x (5)", "|$n| (1) (2)", "$a? ?(2)", "{ r'person:ann' }", "{ r'person:ann'; $a }",
          "(<regex> '').to_string()",
      };
      static const char* const kParams[] = {
          "(|$x| $x)..5", "(|| 1..)..2", "{ LET $r = <regex> ''; RETURN [$r..5, $r] }",
          "{ LET $s = /a\\\\/; RETURN $s..5 }",
      };
      switch (below(4)) {
        case 0:
          return "DEFINE FIELD pt ON " + table() + " VALUE " + one_of(kAnswers);
        case 1:
          return "DEFINE EVENT pe ON " + table() + " WHEN false THEN { LET $x = [" + one_of(kCode) + ", " + one_of(kCode) + "]; }";
        case 2:
          probes.push_back("RETURN fn::pt(|$y| $y * 2)");
          return std::string("DEFINE FUNCTION fn::pt($a: any) { LET $x = [") + one_of(kCode) + "]; RETURN [" +
                 one_of(kAnswers) + ", " + one_of(kAnswers) + "]; }";
        default:
          probes.push_back("RETURN $pt");
          return std::string("DEFINE PARAM $pt VALUE ") + one_of(kParams);
      }
    }
    return {};
  }
  // Grammar draws: `runs` for text that the engine runs.
  std::string grammar_literal(bool runs) {
    for (;;) {
      std::string v = value(0);
      if (!runs) return v;
      // A record id made by a generator differs on each run; a range would
      // let a loop or a cast walk billions of numbers.
      if (v.find("..") == std::string::npos && v.find("rand()") == std::string::npos &&
          v.find("ulid()") == std::string::npos && v.find("uuid()") == std::string::npos)
        return v;
    }
  }
  Grammar grammar(bool runs, bool cast_regexes = false) {
    return Grammar(rng, [this, runs] { return grammar_literal(runs); },
                   {fam(Family::EmptyBlocks), fam(Family::ThenBlocks), fam(Family::ClosureCalls), cast_regexes}, runs);
  }
  std::string grammar_expression(bool runs) { return grammar(runs).expression(1 + static_cast<int>(below(3))); }
  std::string grammar_block(bool runs) { return grammar(runs).block(1 + static_cast<int>(below(3))); }
  int grammar_names = 0;  // names taken by grammar definitions
  std::string grammar_name(const char* prefix) {
    const std::string name = prefix + std::to_string(grammar_names++);
    return name;
  }
  // Writes to gx run inside a statement that fails, so that nothing they
  // do stays: the error carries what they answered.
  void probe_gx() {
    tables.insert("gx");
    const std::string p =
        "RETURN { LET $c = (CREATE gx:p SET f = 1, g = 'a'); LET $u = (UPDATE gx:p SET f = 2);"
        " LET $d = (DELETE gx:p RETURN BEFORE); THROW <string> [$c, $u, $d]; }";
    if (std::find(probes.begin(), probes.end(), p) == probes.end()) probes.push_back(p);
  }
  std::string grammar_definition();
  std::string future_record() {
    tables.insert("gf");
    return "CREATE gf:" + std::to_string(grammar_names++) + " SET f = <future> " + grammar_block(true) +
           (chance(30) ? ", o = { k: <future> " + grammar_block(true) + " }" : "");
  }
  // A future whose expressions, ranges half of them, may hold regexes
  // written as casts. In code such a cast reads back as a cast, which INFO
  // would show as such: a record's future shows only what it gives.
  std::string cast_regex_record() {
    tables.insert("gf");
    Grammar g = grammar(true, true);
    std::string out = "CREATE gf:" + std::to_string(grammar_names++) + " SET f = <future> { [";
    for (size_t n = 1 + below(4); n; --n) {
      const int depth = 1 + static_cast<int>(below(3));
      out += (chance(50) ? g.draw("range", depth).s : g.expression(depth)) + (n > 1 ? ", " : "");
    }
    return out + "] }";
  }
  // A number under one to three signs, then perhaps negated: `- -1`,
  // `!- - 0`, `+ -0.5f`. A sign stands apart from a sign after it, which
  // would start a comment.
  std::string prefixed() {
    std::string out = one_of({"1", "-1", "0", "-0.5f", "2dec", "-2dec", "0dec"});
    for (size_t n = 1 + below(3); n; --n) out = std::string(one_of({"- ", "+ ", "-"})) + (out[0] == '-' ? " " : "") + out;
    if (chance(30)) out = "!" + out;
    return out;
  }
  std::string definition() {
    if (std::string d = family_definition(); !d.empty()) return d;
    switch (below(16)) {
      case 0:
        // 3.0 has no DROP tables: the version-3 text leaves the clause out.
        return "DEFINE TABLE " + table() +
               one_of({" SCHEMALESS", "", " COMMENT 'une table'", " TYPE NORMAL", " CHANGEFEED 1h INCLUDE ORIGINAL", bytes ? " DROP" : ""});
      case 1: return one_of({"DEFINE TABLE e TYPE RELATION", "DEFINE TABLE e TYPE RELATION IN t OUT u", "DEFINE TABLE e TYPE RELATION FROM t | u TO `a-b` ENFORCED"});
      case 2: return "DEFINE PARAM $" + name_or("p" + std::to_string(below(3))) + " VALUE " + value();
      case 3:
      case 4: return index(table(), one_of({"f", "g"}));
      case 5: return "DEFINE FIELD " + std::string(one_of({"f", "g", "h"})) + " ON " + table() +
                     (bytes ? one_of({" TYPE any", " TYPE option<int>", " FLEXIBLE TYPE option<object>", " TYPE array<any>",
                                      " READONLY", " TYPE string ASSERT $value != ''", " VALUE $value OR 0"})
                            // The version-3 text puts each operation in parentheses, which this parser keeps.
                            // and keeps FLEXIBLE for object types alone.
                            : one_of({" TYPE any", " TYPE option<int>", " FLEXIBLE TYPE object",
                                      " TYPE array<any>", " READONLY", " TYPE string", " VALUE $value"}));
      case 6: return "DEFINE FIELD " + std::string(one_of({"f", "g"})) + "[*] ON " + table() + " TYPE any";
      case 7: return "DEFINE ANALYZER " + name_or("an") + " TOKENIZERS " + std::string(one_of({"blank", "blank,class", "camel,punct"})) +
                     " FILTERS " + one_of({"lowercase", "ascii,edgengram(1,5)", "snowball(french)", "ngram(2,3),uppercase"});
      case 8: {
        in_definition = true;
        std::string out = "DEFINE FUNCTION fn::" + name_or("f" + std::to_string(below(2))) + "($a: any, $b: option<int>) -> any { RETURN [$a, $b, " + value() + "]; } COMMENT 'une fonction'";
        in_definition = false;
        return out;
      }
      case 9: return "DEFINE EVENT " + name_or("ev" + std::to_string(below(2))) + " ON " + table() + (bytes ? " WHEN $event = 'CREATE' THEN (CREATE log SET at = $after.id)" : " THEN (CREATE log SET at = $event)");
      case 10: {
        const std::string by = one_of({"f", "g"});
        return "DEFINE TABLE v AS SELECT count() AS n, " + by + " FROM " + table() + " GROUP BY " + by;
      }
      case 11: return "DEFINE USER " + name_or(one_of({"ana", "`bob b`"})) + " ON DATABASE PASSWORD 'secret' ROLES " + one_of({"VIEWER", "EDITOR", "OWNER"}) + " DURATION FOR TOKEN 1h";
      case 12: return one_of({"DEFINE ACCESS jwt ON DATABASE TYPE JWT ALGORITHM HS512 KEY 'la-clé' DURATION FOR SESSION 2h",
                              bytes ? "DEFINE ACCESS acc ON DATABASE TYPE RECORD SIGNIN (SELECT * FROM u WHERE f = $f) WITH JWT ALGORITHM HS256 KEY 'k'"
                                    : "DEFINE ACCESS acc ON DATABASE TYPE RECORD SIGNIN (SELECT * FROM u) WITH JWT ALGORITHM HS256 KEY 'k'",
                              "DEFINE ACCESS bearer ON DATABASE TYPE BEARER FOR USER DURATION FOR GRANT 30d"});
      default: {
        in_definition = true;
        std::string out = below(2) ? "DEFINE FIELD " + std::string(one_of({"d1", "d2"})) + " ON " + table() + " DEFAULT " + value()
                                   : "DEFINE FIELD " + std::string(one_of({"f", "g"})) + " ON " + table() + " TYPE any DEFAULT ALWAYS " + value();
        in_definition = false;
        return out;
      }
    }
  }
  // The families' data statements, each drawn only when its family is on.
  std::string family_data() {
    if (fam(Family::Grammar) && bytes && chance(10)) return future_record();
    if (fam(Family::CastRegexes) && bytes && chance(10)) return cast_regex_record();
    if (fam(Family::DeepValues) && chance(8)) {
      // Deepened past what a literal may nest: only the export writes it.
      const std::string rid = table() + ":deep";
      std::string out = "UPSERT " + rid + " SET d = " + deep(60 + below(40));
      for (size_t n = below(40); n; --n) out += ";\nUPDATE " + rid + " SET d = " + (chance(50) ? "[d]" : "{ a: d }");
      return out;
    }
    // A plain record that holds what marks an edge.
    if (fam(Family::ReservedFields) && chance(8))
      return "CREATE " + link(0) + " SET __ = true, in = " + link(0) + ", out = " + link(0);
    if (fam(Family::References) && references && chance(25)) {
      const std::string target = link(0);
      if (chance(30)) return "DELETE " + target;
      return "UPDATE " + link(0) + " SET " + (chance(60) ? "r = " + target : "rs = [" + target + ", " + link(0) + "]");
    }
    return {};
  }
  std::string data() {
    if (std::string d = family_data(); !d.empty()) return d;
    switch (below(10)) {
      case 0: return "CREATE " + link(1) + " SET " + fields();
      case 1: return "CREATE " + table() + " CONTENT " + value_object();
      case 2: {
        std::string out = "INSERT INTO " + table() + " [";
        for (size_t n = 1 + below(3); n; --n) out += "{ id: " + id_value(1) + ", f: " + value() + " }" + (n > 1 ? ", " : "");
        return out + "]";
      }
      case 3: return "UPSERT " + link(1) + " SET " + fields();
      case 4: return "RELATE " + link(0) + "->e:" + id(0) + "->" + link(0) + " SET " + fields();
      case 7: return "INSERT RELATION INTO e { in: " + link(0) + ", out: " + link(0) + ", f: " + value() + " }";
      case 8: return "UPDATE " + link(0) + " UNSET f";
      case 9: return "DELETE " + link(0);
      case 5: return "UPDATE " + table() + " SET " + fields();
      default: return "UPDATE " + link(0) + " MERGE " + value_object();
    }
  }
  std::string value_object() { return "{ f: " + value() + ", g: " + value() + " }"; }

  // A definition stated again over itself or another after the data, or
  // what was defined removed.
  std::string late_redefinition() {
    if (!indexes.empty() && chance(25)) {
      const Index& ix = indexes[below(indexes.size())];
      return "DEFINE INDEX OVERWRITE " + ix.name + " ON " + ix.tb + " FIELDS " + one_of({"f", "g", "h"}) +
             one_of({"", " UNIQUE", " CONCURRENTLY"});
    }
    switch (below(6)) {
      case 0: return "REMOVE FIELD " + std::string(one_of({"f", "g", "h", "d1"})) + " ON " + table();
      case 1: return "REMOVE INDEX " + (indexes.empty() ? std::string("ix1") : indexes[below(indexes.size())].name) +
                     " ON " + table();
      case 2: return "DEFINE TABLE OVERWRITE " + table() + one_of({" SCHEMAFULL", " SCHEMALESS", " TYPE NORMAL SCHEMAFULL"});
      case 3: return "DEFINE FIELD OVERWRITE " + std::string(one_of({"f", "g", "h"})) + " ON " + table() + " TYPE " +
                     one_of({"int", "string", "option<int>", "array<int>", "object", "record<u>"});
      default: {
        // Any definition again, in place.
        std::string d = definition();
        if (d.starts_with("DEFINE ")) {
          const size_t kind_end = d.find(' ', 7);
          if (kind_end != std::string::npos && d.compare(kind_end, 10, " OVERWRITE") != 0)
            d.insert(kind_end, " OVERWRITE");
        }
        return d;
      }
    }
  }

  std::vector<std::string> script() {
    std::vector<std::string> out;
    // An analyzer and a function that an index uses, removed once there is
    // data. The version-3 text calls a search index FULLTEXT (see index()):
    // its seeds remove the function of an analyzer alone.
    const bool removals = fam(Family::RemovedDependencies) && chance(40);
    if (removals) {
      out.push_back("DEFINE FUNCTION fn::low($s: string) { RETURN string::lowercase($s); }");
      out.push_back("DEFINE ANALYZER low FUNCTION fn::low TOKENIZERS blank FILTERS lowercase");
      if (bytes) {
        const std::string tb = table();
        indexes.push_back({"sl", tb, "f"});
        out.push_back("DEFINE INDEX sl ON " + tb + " FIELDS f SEARCH ANALYZER low BM25");
      }
    }
    for (size_t n = below(4); n; --n) out.push_back(definition());
    for (size_t n = 2 + below(10); n; --n) out.push_back(data());
    for (size_t n = below(3); n; --n) out.push_back(definition());
    // Version-2 text alone: the version-3 text puts each operation in
    // parentheses, which this parser keeps.
    if (fam(Family::Grammar) && bytes)
      for (size_t n = 1 + below(4); n; --n) out.push_back(grammar_definition());
    if (fam(Family::LateRedefinitions))
      for (size_t n = below(4); n; --n) out.push_back(late_redefinition());
    if (removals) {
      const size_t before = out.size();
      if (chance(70)) out.push_back("REMOVE ANALYZER low");
      if (chance(70)) out.push_back("REMOVE FUNCTION fn::low");
      if (out.size() != before)
        for (auto& ix : indexes)
          if (ix.name == "sl") ix.orphaned = true;
    }
    return out;
  }
};

// Every place a definition keeps code, one row each: whether the engine runs
// it, and the definition built around drawn text.
struct GrammarContext {
  const char* name;
  std::string (*build)(Gen&);
};
const GrammarContext kGrammarContexts[] = {
    {"field VALUE", [](Gen& g) {
       g.probe_gx();
       return "DEFINE FIELD " + g.grammar_name("g") + " ON gx VALUE " + g.grammar_expression(true);
     }},
    {"field DEFAULT", [](Gen& g) {
       g.probe_gx();
       return "DEFINE FIELD " + g.grammar_name("g") + " ON gx DEFAULT " + std::string(g.chance(40) ? "ALWAYS " : "") +
              g.grammar_expression(true);
     }},
    {"field ASSERT", [](Gen& g) {
       g.probe_gx();
       return "DEFINE FIELD " + g.grammar_name("g") + " ON gx ASSERT " + g.grammar_expression(true);
     }},
    {"field PERMISSIONS", [](Gen& g) {
       g.probe_gx();
       return "DEFINE FIELD " + g.grammar_name("g") + " ON gx PERMISSIONS FOR select WHERE " + g.grammar_expression(false) +
              ", FOR create, update WHERE " + g.grammar_expression(false);
     }},
    {"table PERMISSIONS", [](Gen& g) {
       g.probe_gx();
       return "DEFINE TABLE OVERWRITE gx PERMISSIONS FOR select WHERE " + g.grammar_expression(false) +
              ", FOR create, update, delete WHERE " + g.grammar_expression(false);
     }},
    {"event", [](Gen& g) {
       g.probe_gx();
       return "DEFINE EVENT " + g.grammar_name("ge") + " ON gx WHEN " + g.grammar_expression(true) + " THEN " +
              (g.chance(70) ? g.grammar_block(true) : g.grammar_expression(true));
     }},
    {"function", [](Gen& g) {
       const std::string name = g.grammar_name("fn::gf");
       g.probes.push_back("RETURN " + name + "(" + g.value(1) + ", " + g.one_of({"NONE", "1", "-2"}) + ")");
       return "DEFINE FUNCTION " + name + "($a: any, $b: option<int>) " + g.grammar_block(true) +
              (g.chance(30) ? " PERMISSIONS WHERE " + g.grammar_expression(false) : std::string());
     }},
    {"parameter", [](Gen& g) {
       const std::string name = g.grammar_name("$gp");
       g.probes.push_back("RETURN " + name);
       return "DEFINE PARAM " + name + " VALUE " + g.grammar_expression(true);
     }},
    {"closure parameter", [](Gen& g) {
       const std::string name = g.grammar_name("$gc");
       g.probes.push_back("RETURN " + name);
       g.probes.push_back("RETURN " + name + "(" + g.value(1) + ")");
       // A body that starts with an arrow would read as the return kind.
       const std::string body = g.grammar_expression(true);
       return "DEFINE PARAM " + name + " VALUE |$x| " + (body.starts_with("->") ? "(" + body + ")" : body);
     }},
    {"view", [](Gen& g) {
       g.probe_gx();
       const std::string name = g.grammar_name("gv");
       g.tables.insert(name);
       return "DEFINE TABLE " + name + " AS SELECT " + g.grammar_expression(true) + " AS x FROM gx WHERE " +
              g.grammar_expression(true);
     }},
    {"access", [](Gen& g) {
       return "DEFINE ACCESS " + g.grammar_name("ga") + " ON DATABASE TYPE RECORD SIGNUP " + g.grammar_expression(false) +
              " SIGNIN " + g.grammar_expression(false) + " WITH JWT ALGORITHM HS256 KEY 'k' AUTHENTICATE " +
              g.grammar_expression(false);
     }},
};

inline std::array<uint64_t, std::size(kGrammarContexts)>& context_hits() {
  static std::array<uint64_t, std::size(kGrammarContexts)> hits{};
  return hits;
}

std::string Gen::grammar_definition() {
  const size_t i = below(std::size(kGrammarContexts));
  ++context_hits()[i];
  return kGrammarContexts[i].build(*this);
}

// What the grammar draws reached over the run.
std::string grammar_reach() {
  std::string reached, missed, contexts;
  for (size_t i = 0; i < kProductionCount; ++i)
    (production_hits()[i] ? reached : missed) +=
        std::string(reached.empty() && production_hits()[i] ? "" : ", ") + kProductions[i].name +
        (production_hits()[i] ? " " + std::to_string(production_hits()[i]) : "");
  for (size_t i = 0; i < std::size(kGrammarContexts); ++i)
    contexts += (i ? ", " : "") + std::string(kGrammarContexts[i].name) + " " + std::to_string(context_hits()[i]);
  return "productions: " + reached + "\n  not drawn: " + (missed.empty() ? "none" : missed.substr(2)) +
         "\n  places: " + contexts + "\n";
}

// ---------------------------------------------------------------------------
// The check: what goes wrong for one script, or "" when nothing does.

std::string joined(const std::vector<std::string>& script) {
  std::string out;
  for (const auto& s : script) out += s + ";\n";
  return out;
}

using Indexes = std::vector<Gen::Index>;

// What the probe of a script reads besides the fixed tables, and how its
// stores are opened.
struct Drawn {
  Indexes indexes;
  std::set<std::string> tables;
  bool references = false;
  bool structure = false;  // INFO ... STRUCTURE too
  std::vector<std::string> probes;
  bool unsettled = false;  // the export imported is taken before the builds settle
  bool deferred = false;   // a DEFER index was drawn
};

// Builds run in the background: the answers are compared once each build
// has settled (ready or failed), so that they do not depend on timing.
void settle(Store& s, const Drawn& drawn) {
  auto wait = [&] {
    for (const auto& ix : drawn.indexes) {
      // A deferred index reads ready while its queue still waits to be
      // applied; a plan told to read it says so even where another index
      // of the field would serve.
      const std::string q = "INFO FOR INDEX " + ix.name + " ON " + ix.tb + "; SELECT * FROM " + ix.tb +
                            (drawn.unsettled ? " WITH INDEX " + ix.name : std::string()) + " WHERE " + ix.field +
                            " = 1 EXPLAIN;";
      for (int i = 0; i < 200; ++i) {
        const std::string a = s.query(q);
        const bool building = a.find("'ready'") == std::string::npos && a.find("'error'") == std::string::npos &&
                              a.find("'aborted'") == std::string::npos && !a.starts_with("ERR");
        const bool draining = a.find("'ready'") != std::string::npos && a.find("is not ready") != std::string::npos;
        if (!building && !draining) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  };
  wait();
  if (!drawn.deferred || s.queues_taken_up) return;
  // A queue the plans cannot tell of (a vector index read by `=`) is taken
  // up by its appending task within a period of 100ms: read again after it.
  // The store takes no writes after its first settle, so once is enough.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  wait();
  s.queues_taken_up = true;
}

const char* const kTables[] = {"t", "u", "e", "`a-b`", "v", "log", kControl};

// Every table's rows and count, the catalog, and each index's state and plan.
std::string fixed_queries(Store& s, const Drawn& drawn) {
  const Indexes& indexes = drawn.indexes;
  settle(s, drawn);
  std::string q = drawn.structure ? "INFO FOR DB;\nINFO FOR DB STRUCTURE;\n" : "INFO FOR DB;\n";
  std::vector<std::string> tables(std::begin(kTables), std::end(kTables));
  tables.insert(tables.end(), drawn.tables.begin(), drawn.tables.end());
  for (const auto& tb : tables) {
    q += "INFO FOR TABLE " + tb + ";\n";
    if (drawn.structure) q += "INFO FOR TABLE " + tb + " STRUCTURE;\n";
    q += "SELECT * FROM " + tb + ";\nSELECT * FROM " + tb + " ORDER BY id;\nSELECT count() FROM " + tb +
         " GROUP ALL;\n";
  }
  for (const auto& ix : indexes) q += "SELECT * FROM " + ix.tb + " WHERE " + ix.field + " = 1 EXPLAIN;\n";
  for (const auto& p : drawn.probes) q += p + ";\n";
  std::string out = s.query(q);
  // The state of each build, without the counters of the build that made it.
  for (const auto& ix : indexes) {
    if (ix.orphaned) {
      out += ix.name + " orphaned\n";
      continue;
    }
    const std::string info = s.query("INFO FOR INDEX " + ix.name + " ON " + ix.tb + ";");
    const size_t at = info.find("status: '");
    out += ix.name + " " + (at == std::string::npos ? info : info.substr(at, info.find('\'', at + 9) + 1 - at)) + "\n";
  }
  return out;
}

const char* const kEndpoints[] = {"veldrinkv://", "veldrinkv+versioned://", "rocksdb://"};

std::string first_difference(const std::string& a, const std::string& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  size_t from = i < 40 ? 0 : i - 40;
  return "\n  first: ..." + a.substr(from, 400) + "\n  again: ..." + b.substr(from, 400);
}

std::string check(const std::vector<std::string>& script, const Drawn& drawn, bool v3_too) {
  Store source("veldrinkv://", drawn.references);
  // A script the parser refuses builds nothing: the generator drew wrong.
  if (const std::string ran = source.query(joined(script)); ran.starts_with("QUERY ERR"))
    return "the script does not parse: " + ran;
  // Taken while the builds may still run: imported, it must give what the
  // export of the settled store gives.
  std::string early[2];
  if (drawn.unsettled)
    for (bool v3 : {false, true}) early[v3] = v3 && !v3_too ? std::string() : source.exported(v3);
  const std::string answers = fixed_queries(source, drawn);
  for (bool v3 : {false, true}) {
    if (v3 && !v3_too) continue;
    const char* writer = v3 ? "version-3" : "version-2";
    const std::string first = source.exported(v3);
    if (first.starts_with("EXPORT ERR")) return std::string(writer) + " export failed: " + first;
    const std::string& imported = drawn.unsettled ? early[v3] : first;
    if (imported.starts_with("EXPORT ERR")) return std::string(writer) + " export failed: " + imported;
    for (const char* ep : kEndpoints) {
      Store fresh(ep, drawn.references);
      const std::string where = std::string(writer) + (drawn.unsettled ? " export during the builds" : " export") +
                                " into " + ep + ": ";
      if (std::string e = fresh.import(imported); !e.empty()) return where + "the import failed: " + e;
      settle(fresh, drawn);
      const std::string again = fresh.exported(v3);
      if (again != first) return where + "the second export differs" + first_difference(first, again);
      const std::string after = fixed_queries(fresh, drawn);
      if (after != answers) return where + "the queries answer differently" + first_difference(answers, after);
    }
  }
  return {};
}

// Drops statements one at a time while the script still fails.
std::vector<std::string> smallest(std::vector<std::string> script, const Drawn& drawn, bool v3_too) {
  for (bool shrunk = true; shrunk;) {
    shrunk = false;
    for (size_t i = 0; i < script.size(); ++i) {
      auto fewer = script;
      fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(i));
      if (!check(fewer, drawn, v3_too).empty()) {
        script = std::move(fewer);
        shrunk = true;
        --i;
      }
    }
  }
  return script;
}

uint64_t env_number(const char* name, uint64_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::strtoull(v, nullptr, 10) : fallback;
}

TEST(ExportRoundTrip, RandomDatabasesReadBackAsThemselves) {
  const auto budget = std::chrono::seconds(env_number("QLR_ROUNDTRIP_SECONDS", 60));
  const uint64_t first_seed = env_number("QLR_ROUNDTRIP_SEED", 1);
  const char* list = std::getenv("QLR_ROUNDTRIP_FAMILIES");
  const auto families = families_from(list ? list : "");
  ASSERT_TRUE(families) << "QLR_ROUNDTRIP_FAMILIES: " << families.error();
  const auto start = std::chrono::steady_clock::now();
  uint64_t runs = 0;
  for (uint64_t seed = first_seed; runs == 0 || std::chrono::steady_clock::now() - start < budget; ++seed, ++runs) {
    Gen g(seed, *families);
    const auto script = g.script();
    const bool v3_too = !g.bytes;
    const Drawn drawn{g.indexes, g.tables, g.references, (*families)(Family::InfoStructure), g.probes,
                      (*families)(Family::Defer), g.drew_defer};
    const std::string fault = check(script, drawn, v3_too);
    if (fault.empty()) continue;
    const auto small = smallest(script, drawn, v3_too);
    const std::string again = check(small, drawn, v3_too);
    ADD_FAILURE() << "seed " << seed << " (QLR_ROUNDTRIP_SEED=" << seed << ", families " << families->names()
                  << "): " << (again.empty() ? fault : again) << "\nsmallest failing script:\n" << joined(small);
    return;
  }
  std::cout << "[ round trip ] " << runs << " random databases from seed " << first_seed << ", families "
            << families->names() << "\n";
  if ((*families)(Family::Grammar)) std::cout << "[ round trip ] grammar " << grammar_reach();
}

}  // namespace roundtrip
}  // namespace qlr::engine::client

// ---------------------------------------------------------------------------
// Values read back as they were written. Both sides of the round trip above
// read through the same store, so a value that the store itself changes
// passes there unseen: here each value the generator draws is compared with
// what its write returned, on each endpoint, after a reopen and through the
// version-2 export.

namespace qlr::engine::client::roundtrip {
namespace {

// Patterns holding escaped backslashes beside slashes, cast from texts.
constexpr const char* kEscapedPatterns[] = {
    R"(<regex> 'a\\\\/b')",  R"(<regex> '\\\\/')",  R"(<regex> 'a\\\\\\/b')", R"(<regex> 'x\\\\\\\\/y')",
    R"(<regex> '[\\\\/]+')", R"(<regex> '^\\\\/$')", R"(<regex> 'a\\/b')",       R"(<regex> 'a/b')",
    R"(<regex> '[/\\\\]')",  R"(<regex> '\\\\d\\/')",
};

// The escaped patterns first, then literals and casts built of pieces that
// put escaped backslashes and slashes beside other characters.
std::string regex_value(Gen& g, size_t n) {
  if (n < std::size(kEscapedPatterns)) return kEscapedPatterns[n];
  static const char* in_literal[] = {"a", R"(\\)", R"(\/)", R"(\\\/)", R"([\\\/]+)", R"(\d)", ".", "é", "x*",
                                     "(a|b)", " ", R"(\.)", "^", "$"};
  static const char* in_text[] = {"a", R"(\\\\)", "/", R"(\\/)", R"(\\\\/)", R"([\\\\/]+)", R"(\\d)", ".", "é",
                                  "x*", "(a|b)", "'"};
  const bool literal = g.chance(50);
  std::string body;
  for (size_t k = 1 + g.below(5); k; --k) body += literal ? g.one_of(in_literal) : g.one_of(in_text);
  if (literal) return "/" + body + "/";
  std::string quoted;
  for (size_t i = 0; i < body.size(); ++i) quoted += body[i] == '\'' ? "\\'" : std::string(1, body[i]);
  return "<regex> '" + quoted + "'";
}

struct KindDraw {
  const char* kind;
  std::string (*draw)(Gen&, size_t n);
};
const KindDraw kKinds[] = {
    {"none or null", [](Gen& g, size_t) { return std::string(g.chance(50) ? "NONE" : "NULL"); }},
    {"bool", [](Gen& g, size_t) { return std::string(g.chance(50) ? "true" : "false"); }},
    {"integer", [](Gen& g, size_t) { return g.integer(); }},
    {"float", [](Gen& g, size_t) { return g.floating(); }},
    {"decimal", [](Gen& g, size_t) { return g.decimal(); }},
    {"text", [](Gen& g, size_t) { return g.text(); }},
    {"duration", [](Gen& g, size_t) { return g.duration(); }},
    {"datetime", [](Gen& g, size_t) { return g.datetime(); }},
    {"uuid", [](Gen& g, size_t) { return g.uuid(); }},
    {"bytes", [](Gen& g, size_t) { return g.bytes_value(); }},
    {"geometry", [](Gen& g, size_t) { return g.geometry(1); }},
    {"range", [](Gen& g, size_t) { return g.range(); }},
    {"range of ranges", [](Gen& g, size_t) { return "(" + g.range() + ")..(" + g.range() + ")"; }},
    {"record id", [](Gen& g, size_t) { return g.link(1); }},
    {"table", [](Gen& g, size_t) { return "type::table(" + g.text() + ")"; }},
    {"regex", regex_value},
    {"array", [](Gen& g, size_t) { return "[" + g.value(1) + ", " + g.value(0) + "]"; }},
    {"object", [](Gen& g, size_t) { return "{ " + g.key() + ": " + g.value(1) + " }"; }},
    {"deep", [](Gen& g, size_t) { return g.deep(20 + g.below(50)); }},
    {"any", [](Gen& g, size_t) { return g.value(2); }},
};

// A store that can be closed and opened again where it lies.
struct Reopenable {
  test::TempDir dir;
  std::string address;
  std::optional<kvs::KvDatastore> ds;

  explicit Reopenable(const std::string& scheme) : address(scheme + (dir.path() / "s").string()) { open(); }
  ~Reopenable() {
    if (ds) (void)ds->shutdown();
  }
  void open() {
    exe::install_seams();
    auto opened = kvs::KvDatastore::open(address);
    ASSERT_TRUE(opened) << opened.error().message();
    ds.emplace(std::move(*opened));
    // Registered as the engine registers it, so that shutting down closes
    // the backend.
    auto node = ds->insert_node(ds->cluster_node_id());
    ASSERT_TRUE(node) << node.error().message();
  }
  void reopen() {
    auto closed = ds->shutdown();
    ASSERT_TRUE(closed) << closed.error().message();
    ds.reset();
    open();
  }
};

// The value of a one-statement query, or its error text.
std::expected<sql::Value, std::string> one_value(const kvs::KvDatastore& ds, const std::string& text) {
  auto r = exe::execute(ds, text, owner(), std::nullopt);
  if (!r) return std::unexpected(r.error().message());
  if (r->size() != 1) return std::unexpected("answers: " + std::to_string(r->size()));
  auto& x = r->front();
  if (!x.result) return std::unexpected(x.result.error().message());
  return std::move(*x.result);
}

struct Written {
  std::string kind, text, record;
  sql::Value value;  // as the write returned it; NONE when the write failed
};

// Fails for each record whose value in `ds` is not the one its write
// returned. The diagnostic form shows every part as it is held (a regex's
// source, a NaN coordinate), where equality and the display text can blur
// them.
void expect_read_back(const kvs::KvDatastore& ds, const std::vector<Written>& written, const char* where) {
  std::string wrong;
  for (const Written& w : written) {
    auto read = one_value(ds, "SELECT VALUE v FROM ONLY " + w.record);
    if (!read) {
      wrong += "  " + w.kind + " " + w.text + ": the read failed: " + read.error() + "\n";
    } else if (sql::debug_form(*read) != sql::debug_form(w.value)) {
      wrong += "  " + w.kind + " " + w.text + ": written " + w.value.to_sql() + ", read " + read->to_sql() + "\n";
    }
  }
  if (!wrong.empty()) ADD_FAILURE() << where << ":\n" << wrong;
}

std::string version2_export(const kvs::KvDatastore& ds) {
  auto ch = platform::make_channel<kvs::ExportBytes>(1000000);
  auto job = ds.export_with_config(owner(), std::move(ch.sender), kvs::ExportConfig{});
  if (!job) return "EXPORT ERR " + job.error().message();
  if (auto r = std::move(*job).run(); !r) return "EXPORT ERR " + r.error().message();
  std::string all;
  while (auto m = ch.receiver.try_recv()) all.append(m->begin(), m->end());
  return all;
}

// Records holding futures drawn from the grammar (and regexes written as
// casts in them), carried through the version-3 text, which writes each
// future as what it gives on its record: every future read on the source
// reads the same after the import. A future that fails on its record stops
// the export with the error the source's read gives.
TEST(ExportRoundTrip, FuturesDrawnFromTheGrammarReadBackAsTheirValuesThroughTheVersion3Text) {
  const auto families = families_from("");
  ASSERT_TRUE(families);
  const uint64_t first = env_number("QLR_ROUNDTRIP_SEED", 1);
  int compared = 0, stopped = 0;
  for (uint64_t seed = first; seed < first + 60; ++seed) {
    Gen g(seed, *families);
    std::string script, reads;
    for (int n = 0; n < 4; ++n) {
      const int id = g.grammar_names;
      script += (n % 2 ? g.cast_regex_record() : g.future_record()) + ";\n";
      reads += "SELECT VALUE [f, o.k] FROM ONLY gf:" + std::to_string(id) + ";\n";
    }
    Store source("veldrinkv://");
    // A record whose future fails as it is created, or that holds what no
    // record may, is not stored: it reads as NONE on both sides.
    (void)source.query(script);
    const std::string answers = source.query(reads);
    const std::string text = source.exported(true);
    if (text.starts_with("EXPORT ERR ")) {
      EXPECT_NE(answers.find("ERR " + text.substr(11) + "\n"), std::string::npos)
          << "seed " << seed << ": " << text << "\n" << script << answers;
      ++stopped;
      continue;
    }
    // The 3.0 dialect's mock range, which this parser does not read (see
    // the README).
    if (std::regex_search(text, std::regex(R"(\|[^|:]+:[0-9]+\.\.=[0-9]+\|)"))) continue;
    Store imported("veldrinkv://");
    ASSERT_EQ(imported.import(text), "") << "seed " << seed << ":\n" << script;
    EXPECT_EQ(imported.query(reads), answers) << "seed " << seed << ":\n" << script << text;
    ++compared;
  }
  std::printf("futures through the version-3 text: %d batches compared, %d stopped the export\n", compared, stopped);
  EXPECT_GT(compared, 30);
}

TEST(ValueReadBack, EveryKindReadsBackAsWrittenOnEveryEndpoint) {
  const auto families = families_from("");
  ASSERT_TRUE(families);
  constexpr size_t kPerKind = 24;
  for (const char* ep : kEndpoints) {
    SCOPED_TRACE(ep);
    Gen g(env_number("QLR_ROUNDTRIP_SEED", 1), *families);
    Reopenable store(ep);
    std::vector<Written> written;
    for (size_t k = 0; k < std::size(kKinds); ++k) {
      for (size_t n = 0; n < kPerKind; ++n) {
        Written w{kKinds[k].kind, kKinds[k].draw(g, n), "r:" + std::to_string(k * 1000 + n), sql::Value()};
        // A value the engine refuses leaves no record, which reads as NONE.
        auto r = one_value(*store.ds, "CREATE ONLY " + w.record + " SET v = " + w.text + " RETURN VALUE v");
        if (r) w.value = std::move(*r);
        written.push_back(std::move(w));
      }
    }
    expect_read_back(*store.ds, written, "read where written");
    store.reopen();
    expect_read_back(*store.ds, written, "read after a reopen");
    const std::string text = version2_export(*store.ds);
    ASSERT_FALSE(text.starts_with("EXPORT ERR")) << text;
    Store imported("veldrinkv://");
    ASSERT_EQ(imported.import(text), "");
    expect_read_back(*imported.ds, written, "read through the version-2 export");
  }
}

}  // namespace
}  // namespace qlr::engine::client::roundtrip
