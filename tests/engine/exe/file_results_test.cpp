// The executor's collector factory: the file-backed collector for
// TEMPFILES, the built-in choice otherwise.
#include "engine/exe/file_results.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dbs/context.h"
#include "engine/dbs/options.h"
#include "engine/doc/iterator.h"
#include "engine/eval/eval.h"
#include "support/temp_dir.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/syn/entry.h"

namespace qlr::engine::exe {
namespace {

using sql::Value;

// Parses SELECT texts, asks make_results for a collector and checks which kind comes back, then
// takes the file-backed kind from creation to removal. Both tests build a context that names a
// temporary directory, since the choice depends on the context as well as on the statement.
// Records enter by push, and then sort, start_limit and take run in that order. The fixture lends
// the evaluation stack and options that those calls need.
struct Parsed {
  sql::Query query;
  const sql::SelectStatement& select() const { return *query.statements.at(0).get<sql::SelectStatement>(); }
};

// A failed parse is reported with EXPECT, because ASSERT cannot be used in a function that returns
// a value; the caller then gets an empty query.
Parsed parse(std::string_view text) {
  auto q = syn::parse(text);
  EXPECT_TRUE(q) << q.error().message();
  return Parsed{q ? std::move(*q) : sql::Query{}};
}

Value row(int a) {
  sql::Object o;
  o.insert("a", Value(a));
  return Value(std::move(o));
}

class ResultsTest : public ::testing::Test {
 protected:
  eval::Stk stk_;
  dbs::Options opt_;
};

TEST_F(ResultsTest, FactoryTakesFilesOnlyForTempfilesWithADirectory) {
  qlr::test::TempDir tmp;
  dbs::Context c = dbs::Context::new_root();
  c.set_temporary_directory(std::make_shared<const std::string>(tmp.path().string()));
  const dbs::FrozenContext with_dir = dbs::Context::freeze(std::move(c));
  const dbs::FrozenContext without_dir = dbs::Context::freeze(dbs::Context::new_root());
  struct Case {
    std::string_view query;
    bool dir;
    std::optional<uint32_t> limit;
    std::string_view name;
  };
  // TEMPFILES alone is not enough: without a directory it falls back to Memory. GROUP ALL gets the
  // Group collector even when both are present.
  const Case cases[] = {
      {"SELECT * FROM t TEMPFILES", true, {}, "TempFiles"},
      {"SELECT * FROM t TEMPFILES", false, {}, "Memory"},
      {"SELECT * FROM t", true, {}, "Memory"},
      {"SELECT * FROM t ORDER BY a", true, 10, "MemoryOrderedLimit"},
      {"SELECT count() AS n FROM t GROUP ALL TEMPFILES", true, {}, "Group"},
  };
  for (const auto& cs : cases) {
    Parsed p = parse(cs.query);
    doc::StatementRef ref(p.select());
    auto res = make_results(cs.dir ? with_dir : without_dir, ref, std::nullopt, cs.limit);
    ASSERT_TRUE(res) << res.error().message();
    EXPECT_EQ((*res)->name(), cs.name) << cs.query << (cs.dir ? " with a directory" : "");
  }
}

TEST_F(ResultsTest, TempFilesKeepRecordsInAPrivateDirectory) {
  qlr::test::TempDir tmp;
  dbs::Context c = dbs::Context::new_root();
  c.set_temporary_directory(std::make_shared<const std::string>(tmp.path().string()));
  dbs::FrozenContext ctx = dbs::Context::freeze(std::move(c));
  struct Case {
    std::string_view query;
    // Must repeat the START and LIMIT written in the query, because the test hands these to the
    // collector and does not read them from the parsed statement.
    std::optional<uint32_t> start, limit;
    std::string want;
  };
  const Case cases[] = {
      {"SELECT * FROM t TEMPFILES", {}, {}, "5,1,4,2,3"},
      {"SELECT * FROM t LIMIT 2 START 2 TEMPFILES", 2, 2, "4,2"},
      {"SELECT * FROM t ORDER BY a DESC TEMPFILES", {}, {}, "5,4,3,2,1"},
      {"SELECT * FROM t ORDER BY a LIMIT 2 START 1 TEMPFILES", 1, 2, "2,3"},
      {"SELECT * FROM t START 9 TEMPFILES", 9, {}, ""},
  };
  for (const auto& cs : cases) {
    Parsed p = parse(cs.query);
    doc::StatementRef ref(p.select());
    auto res = make_results(ctx, ref, cs.start, cs.limit);
    ASSERT_TRUE(res) << res.error().message();
    // The cast below is unchecked, so a collector of another kind has to stop the test here.
    ASSERT_EQ((*res)->name(), "TempFiles");
    auto* files = static_cast<FileResults*>(res->get());
    const auto dir = files->directory();
    EXPECT_TRUE(dir.filename().string().starts_with("VELDRIN"));
    // Seven characters of prefix and six more that complete the name.
    EXPECT_EQ(dir.filename().string().size(), 13u);
    for (int a : {5, 1, 4, 2, 3}) ASSERT_TRUE((*res)->push(stk_, ctx, opt_, ref, doc::RecordStrategy::KeysAndValues, row(a)));
    EXPECT_TRUE(std::filesystem::exists(dir / "ix") && std::filesystem::exists(dir / "re"));
    // Called for unordered queries too, where it must leave arrival order alone: the first case
    // still gives 5,1,4,2,3.
    ASSERT_TRUE((*res)->sort(stk_, ctx, opt_, ref));
    (*res)->start_limit(cs.start, cs.limit);
    auto vals = (*res)->take();
    ASSERT_TRUE(vals) << vals.error().message();
    std::string out;
    for (const auto& v : *vals) out += (out.empty() ? "" : ",") + v.as_object().get("a")->to_sql();
    EXPECT_EQ(out, cs.want) << cs.query;
    // Destroys the collector, so files dangles from here on; dir is a copy and can still be
    // checked.
    res->reset();
    EXPECT_FALSE(std::filesystem::exists(dir)) << "the directory goes with the collector";
  }
}

}  // namespace
}  // namespace qlr::engine::exe
