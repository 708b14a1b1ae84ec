/*
 * Builds actors from a name, roles and a level, and checks how they print and what they may do. An
 * Auth wraps one Actor; is_allowed weighs it against an action and a resource and gives either
 * success or an error that holds all three as text. That error can be wrapped as an engine error
 * and recovered from it, and a refusal also leaves a trace event.
 */
#include "engine/iam/auth.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/trace.h"
#include "support/trace_capture.h"

namespace qlr::engine::iam {
namespace {

using sql::Level;
using sql::ResourceKind;
using sql::Role;
using Tag = ResourceKind::Tag;

TEST(Auth, AnonymousAndSystemActors) {
  // A default Auth has no id and no roles, so even the viewer check fails.
  const Auth anon;
  EXPECT_TRUE(anon.is_anon());
  EXPECT_EQ(anon.id(), "");
  EXPECT_TRUE(anon.roles().empty());
  EXPECT_EQ(anon.actor().res.kind, ResourceKind(Tag::Actor));
  EXPECT_FALSE(anon.has_viewer_role());

  const Auth root = Auth::for_system(Role::Owner);
  EXPECT_TRUE(root.is_root());
  EXPECT_EQ(root.actor().to_string(), "/Actor::system_auth(Owner)");

  const Auth db = Auth::for_system_database(Role::Viewer, "app", "main");
  EXPECT_TRUE(db.is_db_check("app", "main"));
  EXPECT_FALSE(db.is_db_check("app", "other"));
  // These checks compare the exact level: a database actor inside "app" does not count as an actor
  // of the namespace.
  EXPECT_FALSE(db.is_ns_check("app"));
  EXPECT_TRUE(Auth::for_system_namespace(Role::Editor, "app").is_ns_check("app"));
  EXPECT_TRUE(Auth::for_system_namespace(Role::Editor, "app").has_editor_role());
  EXPECT_FALSE(db.has_editor_role());
}

TEST(Actor, TextForms) {
  EXPECT_EQ(Actor::make("alice", {Role::Editor, Role::Viewer}, Level::database("app", "main")).to_string(),
            "/ns:app/db:main/Actor::alice(Editor, Viewer)");
  // The root level prints as a bare slash, and an empty role list keeps its parentheses.
  EXPECT_EQ(Actor::make("n", {}, Level::root()).to_string(), "/Actor::n()");
  // With the default level the name and roles are dropped from the text, although both were given.
  EXPECT_EQ(Actor::make("x", {Role::Owner}, Level()).to_string(), "Actor::Anonymous");
}

TEST(Auth, PoliciesFollowRolesKindsAndLevels) {
  const auto at = [](std::vector<Role> roles, Level level) { return Auth(Actor::make("u", std::move(roles), level)); };
  const Level app = Level::from_namespace("app");
  const Level main = Level::database("app", "main");
  struct Case {
    Auth auth;
    Action action;
    Tag kind;
    Level level;
    bool allowed;
  };
  // Two things must hold: the actor's level must contain the resource's level, and a role must
  // permit the action on that kind. So an editor of app may edit tables in main but not accesses
  // or actors, and an owner of main cannot reach up to app. Root without roles may not even view,
  // and the default level contains nothing, whatever the role.
  const Case cases[] = {
      {at({Role::Viewer}, app), Action::View, Tag::Table, main, true},
      {at({Role::Viewer}, app), Action::Edit, Tag::Table, main, false},
      {at({Role::Editor}, app), Action::Edit, Tag::Table, main, true},
      {at({Role::Editor}, app), Action::Edit, Tag::Access, main, false},
      {at({Role::Editor}, app), Action::Edit, Tag::Actor, app, false},
      {at({Role::Owner}, app), Action::Edit, Tag::Actor, main, true},
      {at({Role::Owner}, main), Action::Edit, Tag::Table, app, false},
      {at({Role::Owner}, app), Action::View, Tag::Table, Level::database("other", "main"), false},
      {at({}, Level::root()), Action::View, Tag::Table, main, false},
      {at({Role::Owner}, Level::root()), Action::Edit, Tag::Any, Level::root(), true},
      {at({Role::Owner}, Level()), Action::View, Tag::Table, Level::root(), false},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(c.auth.is_allowed(c.action, sql::Resource{"", c.kind, c.level}).has_value(), c.allowed) << "case " << i;
  }
}

TEST(Auth, RefusalNamesActorActionAndResourceBehindTheIamPrefix) {
  const Auth viewer(Actor::make("bob", {Role::Viewer}, Level::from_namespace("app")));
  auto r = viewer.is_allowed(Action::Edit, sql::Resource{"", Tag::Namespace, Level::from_namespace("app")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().actor, "/ns:app/Actor::bob(Viewer)");
  EXPECT_EQ(r.error().action, "Edit");
  // An empty resource id prints as a pair of quotes, so the kind is still followed by a name.
  EXPECT_EQ(r.error().resource, "/ns:app/Namespace:\"\"");
  const EngineError e = to_engine_error(r.error());
  EXPECT_EQ(e.message(), "IAM error: Not enough permissions to perform this action");
  // The message is general and names nobody; the actor, action and resource are recovered from the
  // wrapped error.
  ASSERT_NE(iam_error_of(e), nullptr);
  EXPECT_EQ(*iam_error_of(e), r.error());
  EXPECT_EQ(to_engine_error(Error::invalid_role(" owner")).message(), "IAM error: Invalid role ' owner'");
}

// A refusal leaves one TRACE event under the IAM target; an allowed check
// leaves none.
TEST(Auth, RefusalIsTracedUnderTheIamTarget) {
  // Declared outside the block, so the lines outlive the capture they are copied from.
  std::vector<std::string> lines;
  {
    qlr::test::TraceCapture capture("veldrindb_core::iam=trace");
    const Auth viewer(Actor::make("bob", {Role::Viewer}, Level::from_namespace("app")));
    const sql::Resource ns{"", Tag::Namespace, Level::from_namespace("app")};
    // This allowed check runs under the same capture, so the count of one below proves that it
    // wrote nothing.
    EXPECT_TRUE(viewer.is_allowed(Action::View, ns).has_value());
    EXPECT_FALSE(viewer.is_allowed(Action::Edit, ns).has_value());
    lines = capture.lines();
  }
  // Must stop the test on failure, since the checks after it index the first line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("TRACE"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("veldrindb_core::iam"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("Not enough permissions to perform this action"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace qlr::engine::iam
