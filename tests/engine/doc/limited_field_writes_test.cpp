// Fields run with their definer's authority: reusing the caller's Auth, or
// the cut made before, answers each write as building a fresh cut does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dbs/options.h"
#include "engine/dbs/session.h"
#include "engine/sql/syntax/level.h"
#include "support/backend_datastore.h"
#include "support/statement_results.h"
#include "support/switched_answers.h"

namespace qlr::engine::doc {
namespace {

using dbs::Session;
using sql::Level;
using sql::Role;

// Runs the same writes with reuse of the limited Auth switched on and then off, and expects
// identical text, errors included. Two tables get the same field definitions, one set made by the
// owner and one by a database editor, and sessions from root owner down to a default session write
// to both. Each pass ends with the owner reading and emptying the table, so stored records are
// compared along with the answers.
class LimitedFieldWrites : public qlr::test::BackendDatastoreTest {
 protected:
  void restore_switches() override { dbs::set_limited_auth_reused(true); }
  std::string run(const std::string& text, const Session& s) {
    return qlr::test::statement_results_text(*ds_, text, s);
  }
};

TEST_P(LimitedFieldWrites, AnswersAndStoredRecordsAlikeWithTheSwitch) {
  const Level db = Level::database("test", "test");
  const Session db_editor = Session::for_level(db, Role::Editor).with_ns("test").with_db("test");
  EXPECT_EQ(run("DEFINE TABLE hidden PERMISSIONS FOR select NONE; CREATE hidden:1 SET v = 7",
                owner_).find("ERR"),
            std::string::npos);
  // The definitions of `t` carry the owner's authority, those of `u` a
  // database editor's, which cuts a root caller down.
  for (const auto& [table, definer] : {std::pair{"t", &owner_}, std::pair{"u", &db_editor}}) {
    const std::string tb = table;
    // A write of a = 1 comes out as 2. Field b reads a table whose select permission is NONE, so
    // its value depends on the authority the field runs with. Field c lets NONE through but
    // refuses 0 and -1, which puts error texts into the comparison.
    const std::string defs = "DEFINE TABLE " + tb + " PERMISSIONS FULL;"
                             "DEFINE FIELD a ON " + tb + " VALUE ($value OR 0) + 1;"
                             "DEFINE FIELD b ON " + tb + " VALUE (SELECT VALUE v FROM hidden);"
                             "DEFINE FIELD c ON " + tb + " ASSERT $value = NONE OR $value > 0;"
                             "DEFINE FIELD d ON " + tb + " PERMISSIONS FOR update NONE;";
    const std::string defined = run(defs, *definer);
    EXPECT_EQ(defined.find("ERR"), std::string::npos) << defined;
  }
  // The failure message prints an index into this list: caller 4, for example, is the database
  // editor that also defined `u`.
  const std::vector<Session> callers = {
      owner_,
      Session::editor().with_ns("test").with_db("test"),
      Session::for_level(Level::root(), Role::Viewer).with_ns("test").with_db("test"),
      Session::for_level(Level::from_namespace("test"), Role::Owner).with_ns("test").with_db("test"),
      db_editor,
      Session::for_level(db, Role::Viewer).with_ns("test").with_db("test"),
      Session::for_level(Level::record("test", "test", "user:1"), Role::Viewer).with_ns("test").with_db("test"),
      Session().with_ns("test").with_db("test"),
  };
  const std::vector<std::string> writes = {
      "UPSERT {tb}:1 SET a = 1, c = 2, d = 3 RETURN AFTER",
      "CREATE {tb}:2 SET a = 5, c = -1",
      "UPSERT {tb}:1 SET d = 9, c = 4 RETURN AFTER",
      "UPDATE {tb}:1 SET a = a RETURN DIFF",
      "INSERT INTO {tb} [{ id: 3, a: 0 }, { id: 4, c: 0 }]",
      "SELECT * FROM {tb} ORDER BY id",
  };
  for (const std::string tb : {"t", "u"}) {
    for (size_t i = 0; i < callers.size(); ++i) {
      const auto [fast, plain] = qlr::test::answers_on_and_off(dbs::set_limited_auth_reused, [&] {
        std::string out;
        for (std::string w : writes) {
          // The loop copies each text, so the placeholder is still there for the next pass. Every
          // write must contain it, as replace throws when find returns npos.
          w.replace(w.find("{tb}"), 4, tb);
          out += run(w, callers[i]);
        }
        // The owner's read shows what the caller's writes really stored. The DELETE empties the
        // table, or the next pass would find records 1 to 4 left over by this one.
        out += run("SELECT * FROM " + tb + " ORDER BY id; DELETE " + tb, owner_);
        return out;
      });
      EXPECT_EQ(fast, plain) << tb << " by caller " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, LimitedFieldWrites, ::testing::Values("veldrinkv://"));

}  // namespace
}  // namespace qlr::engine::doc
