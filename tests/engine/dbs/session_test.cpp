/*
 * Checks when a session expires, which level and selection its factories give it, and what it
 * binds for a request. attach_to_context writes four names into a context: `access`, `auth` and
 * `token` for single fields, and `session` for an object of nine fields. An unset field shows as
 * NONE in both places. The last test reuses one session over many attaches, so a bound value kept
 * from an earlier request would be noticed.
 */
#include "engine/dbs/session.h"

#include <gtest/gtest.h>

#include "engine/dbs/context.h"

namespace qlr::engine::dbs {
namespace {

TEST(Session, ExpiryIsStrictlyBeforeTheCurrentSecond) {
  Session s;
  EXPECT_FALSE(s.expired());
  // Without an expiry no moment is late enough, not even the largest one.
  EXPECT_FALSE(s.expired_at(INT64_MAX));
  s.exp = 1000;
  // The second named by exp still belongs to the session: with exp 1000 it is valid at 1000 and
  // expired at 1001.
  EXPECT_FALSE(s.expired_at(1000));
  EXPECT_TRUE(s.expired_at(1001));
  // Zero is a real expiry at the start of the epoch, not a mark for having none.
  s.exp = 0;
  EXPECT_TRUE(s.expired());
  s.exp = INT64_MAX;
  EXPECT_FALSE(s.expired());
}

TEST(Session, FreshSessionBindsNoneForEveryParameter) {
  Context ctx = Context::new_root();
  // Bound beforehand so that attaching must overwrite it with NONE; skipping unset fields would
  // leave the 1 visible as `auth`.
  ctx.add_value("auth", std::make_shared<const sql::Value>(sql::Value(1)));
  Session().attach_to_context(ctx);
  for (const char* name : {"access", "auth", "token"}) {
    auto v = ctx.lookup_value(name);
    ASSERT_NE(v, nullptr) << name;
    EXPECT_TRUE(v->is_none()) << name;
  }
  EXPECT_EQ(ctx.lookup_value("session")->to_sql(),
            "{ ac: NONE, db: NONE, exp: NONE, id: NONE, ip: NONE, ns: NONE, or: NONE, rd: NONE, tk: NONE }");
}

TEST(Session, LevelSessionsSelectWhereTheyAct) {
  // The level fills both the selection and the authority: ns and db are set, and the actor sits on
  // that same database with the given role.
  Session db = Session::for_level(sql::Level::database("app", "main"), sql::Role::Editor);
  EXPECT_EQ(db.ns, "app");
  EXPECT_EQ(db.db, "main");
  EXPECT_TRUE(db.au->is_db_check("app", "main"));
  EXPECT_EQ(db.au->roles(), std::vector<sql::Role>{sql::Role::Editor});
  const sql::Value v = db.session_value();
  EXPECT_EQ(v.to_sql(), "{ ac: NONE, db: 'main', exp: NONE, id: NONE, ip: NONE, ns: 'app', or: NONE, rd: NONE, tk: NONE }");

  Session ns = Session::for_level(sql::Level::from_namespace("app"), sql::Role::Viewer);
  EXPECT_EQ(ns.ns, "app");
  // A namespace level selects no database.
  EXPECT_FALSE(ns.db);
  EXPECT_TRUE(Session::owner().au->is_root());
  EXPECT_EQ(Session::editor().au->roles(), std::vector<sql::Role>{sql::Role::Editor});
  // A record level yields anonymous authority, and the Owner role passed with it does not change
  // that.
  EXPECT_TRUE(Session::for_level(sql::Level::record("a", "b", "t:1"), sql::Role::Owner).au->is_anon());
}

TEST(Session, BuildersReplaceAndAttachCarriesEveryField) {
  Session s = Session().with_ns("one").with_ns("two").with_db("main").with_realtime(true);
  EXPECT_EQ(s.ns, "two");
  EXPECT_TRUE(s.realtime);
  s.ac = "users";
  s.exp = 42;
  s.or_ = "http://x";
  // The rd field is what a query sees as `$auth`, and tk is what it sees as `$token`.
  s.rd = sql::Value(7);
  s.tk = sql::Value::strand("tok");
  Context ctx = Context::new_root();
  s.attach_to_context(ctx);
  EXPECT_EQ(ctx.lookup_value("access")->to_sql(), "'users'");
  EXPECT_EQ(ctx.lookup_value("auth")->to_sql(), "7");
  EXPECT_EQ(ctx.lookup_value("token")->to_sql(), "'tok'");
  EXPECT_EQ(ctx.lookup_value("session")->to_sql(),
            "{ ac: 'users', db: 'main', exp: 42, id: NONE, ip: NONE, ns: 'two', or: 'http://x', rd: 7, tk: 'tok' }");
}


// Requests of one session share the bound values; each change of a field
// in between must still show in the next request's values.
TEST(Session, EachChangeBetweenRequestsShowsInTheNextAttach) {
  // The changes add up, since each step alters the session left by the one before. The expected
  // texts therefore describe the whole state so far, not just the step's own change.
  struct Step {
    const char* what;
    void (*change)(Session&);
    const char* access;
    const char* auth;
    const char* session;
  };
  const Step steps[] = {
      {"fresh", [](Session&) {}, "NONE", "NONE",
       "{ ac: NONE, db: NONE, exp: NONE, id: NONE, ip: NONE, ns: NONE, or: NONE, rd: NONE, tk: NONE }"},
      {"same again", [](Session&) {}, "NONE", "NONE",
       "{ ac: NONE, db: NONE, exp: NONE, id: NONE, ip: NONE, ns: NONE, or: NONE, rd: NONE, tk: NONE }"},
      {"use ns", [](Session& s) { s.ns = "app"; }, "NONE", "NONE",
       "{ ac: NONE, db: NONE, exp: NONE, id: NONE, ip: NONE, ns: 'app', or: NONE, rd: NONE, tk: NONE }"},
      {"use db", [](Session& s) { s.db = "main"; }, "NONE", "NONE",
       "{ ac: NONE, db: 'main', exp: NONE, id: NONE, ip: NONE, ns: 'app', or: NONE, rd: NONE, tk: NONE }"},
      {"client details", [](Session& s) { s.ip = "::1", s.or_ = "o", s.id = "c1", s.exp = 9; }, "NONE", "NONE",
       "{ ac: NONE, db: 'main', exp: 9, id: 'c1', ip: '::1', ns: 'app', or: 'o', rd: NONE, tk: NONE }"},
      {"signin", [](Session& s) { s.ac = "users", s.rd = sql::Value(7), s.tk = sql::Value::strand("t"); }, "'users'",
       "7", "{ ac: 'users', db: 'main', exp: 9, id: 'c1', ip: '::1', ns: 'app', or: 'o', rd: 7, tk: 't' }"},
      {"token dropped", [](Session& s) { s.rd.reset(), s.tk.reset(); }, "'users'", "NONE",
       "{ ac: 'users', db: 'main', exp: 9, id: 'c1', ip: '::1', ns: 'app', or: 'o', rd: NONE, tk: NONE }"},
      {"ns changed back", [](Session& s) { s.ns = "other", s.exp.reset(); }, "'users'", "NONE",
       "{ ac: 'users', db: 'main', exp: NONE, id: 'c1', ip: '::1', ns: 'other', or: 'o', rd: NONE, tk: NONE }"},
      {"signed out", [](Session& s) { s.ac.reset(); }, "NONE", "NONE",
       "{ ac: NONE, db: 'main', exp: NONE, id: 'c1', ip: '::1', ns: 'other', or: 'o', rd: NONE, tk: NONE }"},
  };
  // One session serves all the steps; a new one per step could not show stale values. The
  // contexts, in contrast, are new each time, so nothing bound earlier can satisfy a lookup.
  Session s;
  for (const Step& st : steps) {
    st.change(s);
    Context ctx = Context::new_root();
    s.attach_to_context(ctx);
    EXPECT_EQ(ctx.lookup_value("access")->to_sql(), st.access) << st.what;
    EXPECT_EQ(ctx.lookup_value("auth")->to_sql(), st.auth) << st.what;
    // The expected token comes from the session itself, with NONE once tk is reset.
    EXPECT_EQ(ctx.lookup_value("token")->to_sql(), s.tk ? s.tk->to_sql() : "NONE") << st.what;
    EXPECT_EQ(ctx.lookup_value("session")->to_sql(), st.session) << st.what;
  }
}

}  // namespace
}  // namespace qlr::engine::dbs
