/*
 * Checks how Options are copied, narrowed and asked for permission decisions. Calls such as
 * with_auth and dive yield a new Options, so a parent keeps its own depth and authority while its
 * children differ. The permission tests combine a selected namespace and database with an actor,
 * and expect an error for a missing selection or else a decision. The tests at the end cover
 * with_auth_limit: authority may shrink but not grow, and an Auth object is shared only where the
 * outcome is the same.
 */
#include "engine/dbs/options.h"

#include <gtest/gtest.h>

#include "engine/iam/auth.h"
#include "engine/iam/auth_limit.h"
#include "engine/sql/statements/stmt_define.h"

namespace qlr::engine::dbs {
namespace {

using sql::Base;
using sql::Level;
using sql::Role;
using Tag = sql::ResourceKind::Tag;

SharedText text(const char* s) { return std::make_shared<const std::string>(s); }

std::shared_ptr<const iam::Auth> actor(std::vector<Role> roles, Level level) {
  return std::make_shared<const iam::Auth>(iam::Actor::make("u", std::move(roles), std::move(level)));
}

// A null ns or db leaves that part unselected. A db without an ns is accepted here, which lets a
// test provoke NsEmpty.
Options selecting(const char* ns, const char* db, std::shared_ptr<const iam::Auth> auth) {
  Options o = Options().with_auth(std::move(auth));
  if (ns) o = std::move(o).with_ns(text(ns));
  if (db) o = std::move(o).with_db(text(db));
  return o;
}

TEST(Options, DefaultsAreAnonymousWithTheConfiguredDepth) {
  const Options o;
  EXPECT_TRUE(o.auth->is_anon());
  EXPECT_EQ(o.depth, 120u);
  EXPECT_TRUE(o.auth_enabled);
  EXPECT_TRUE(o.perms);
  EXPECT_FALSE(o.live || o.strict || o.import);
  EXPECT_EQ(o.futures, Futures::Disabled);
  EXPECT_EQ(o.force.kind, Force::Kind::None);
  EXPECT_EQ(o.ns().error().message(), "Specify a namespace to use");
  EXPECT_EQ(o.db().error().message(), "Specify a database to use");
  // The message contains a source position that shifts whenever options.cpp is edited, so just its
  // start and end are compared.
  const std::string id = o.id().error().message();
  EXPECT_TRUE(id.starts_with("The database encountered unreachable logic: engine/dbs/options.cpp:")) << id;
  EXPECT_TRUE(id.ends_with("No Node ID is specified")) << id;
}

TEST(Options, DepthIsSpentAlongOnePathOnly) {
  Options o;
  // Spends the default depth exactly: 120 steps of cost 1 reach zero without an error, and the
  // next one is refused, while a step of cost 0 still succeeds.
  for (int i = 0; i < 120; ++i) o = o.dive(1).value();
  EXPECT_EQ(o.depth, 0u);
  auto over = o.dive(1);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "Reached excessive computation depth due to functions, subqueries, or futures");
  EXPECT_TRUE(o.dive(0));

  const Options parent;
  // Both paths start from the same parent: 120 - 4 - 4 = 112 and 120 - 1 = 119. A counter shared
  // between them would leave 111 for the second.
  const Options first = parent.dive(4).value().dive(4).value();
  const Options second = parent.dive(1).value();
  EXPECT_EQ(first.depth, 112u);
  EXPECT_EQ(second.depth, 119u);
  EXPECT_FALSE(parent.with_permissions(false).dive(1).value().perms);
}

TEST(Options, NeverFuturesStayNever) {
  Options o;
  EXPECT_EQ(o.with_futures(true).futures, Futures::Enabled);
  EXPECT_EQ(o.with_futures(true).with_futures(false).futures, Futures::Disabled);
  o.futures = Futures::Never;
  EXPECT_EQ(o.with_futures(true).futures, Futures::Never);
  EXPECT_EQ(o.with_futures(false).futures, Futures::Never);
}

TEST(Options, SelectedBase) {
  auto anon = std::make_shared<const iam::Auth>();
  EXPECT_EQ(selecting("a", "b", anon).selected_base()->kind, Base::Kind::Db);
  EXPECT_EQ(selecting("a", nullptr, anon).selected_base()->kind, Base::Kind::Ns);
  EXPECT_EQ(selecting(nullptr, nullptr, anon).selected_base()->kind, Base::Kind::Root);
  // A database without a namespace is an error and does not fall back to Root.
  EXPECT_EQ(selecting(nullptr, "b", anon).selected_base().error().code(), ErrorCode::NsEmpty);
}

TEST(Options, ActionChecks) {
  const Base root{Base::Kind::Root, {}}, ns{Base::Kind::Ns, {}}, db{Base::Kind::Db, {}}, sc{Base::Kind::Sc, "s"};
  auto anon = std::make_shared<const iam::Auth>();
  auto editor = actor({Role::Editor}, Level::from_namespace("app"));

  // Selection errors first, even without authentication.
  Options open_anon = selecting(nullptr, nullptr, anon);
  // With authentication off the anonymous actor passes as soon as the selection fits: Root needs
  // none, while Db fails for lack of a namespace.
  open_anon.auth_enabled = false;
  EXPECT_EQ(open_anon.check_action_allowed(iam::Action::Edit, Tag::Table, db).error().code(), ErrorCode::NsEmpty);
  EXPECT_TRUE(open_anon.check_action_allowed(iam::Action::Edit, Tag::Actor, root));
  EXPECT_EQ(open_anon.check_action_allowed(iam::Action::Edit, Tag::Table, sc).error().message(),
            "There was a problem with authentication");
  // Authentication is on here, yet the missing database is reported rather than the anonymous
  // actor's lack of rights.
  EXPECT_EQ(selecting("app", nullptr, anon).check_action_allowed(iam::Action::View, Tag::Table, db).error().code(),
            ErrorCode::DbEmpty);

  // With authentication the anonymous actor is refused, and the policies decide for the rest.
  auto refused = selecting(nullptr, nullptr, anon).check_action_allowed(iam::Action::View, Tag::Table, root);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "IAM error: Not enough permissions to perform this action");
  EXPECT_TRUE(selecting("app", "main", editor).check_action_allowed(iam::Action::Edit, Tag::Table, db));
  EXPECT_TRUE(selecting("app", nullptr, editor).check_action_allowed(iam::Action::Edit, Tag::Table, ns));
  // An Editor may edit tables in its own namespace but not Access. Its rights also end at that
  // namespace: neither Root above it nor "other" beside it can be viewed.
  EXPECT_FALSE(selecting("app", nullptr, editor).check_action_allowed(iam::Action::Edit, Tag::Access, ns));
  EXPECT_FALSE(selecting("app", nullptr, editor).check_action_allowed(iam::Action::View, Tag::Table, root));
  EXPECT_FALSE(selecting("other", nullptr, editor).check_action_allowed(iam::Action::View, Tag::Table, ns));
}

TEST(Options, PermissionClauseDecision) {
  using iam::Action;
  // check_perms answers whether permission clauses must be evaluated; false means that the action
  // goes ahead without them.
  auto anon = std::make_shared<const iam::Auth>();
  auto owner = actor({Role::Owner}, Level::root());
  auto none = actor({}, Level::root());
  auto viewer = actor({Role::Viewer}, Level::root());
  auto ns_editor = actor({Role::Editor}, Level::from_namespace("app"));
  auto db_editor = actor({Role::Editor}, Level::database("app", "main"));
  auto record = actor({Role::Owner}, Level::record("app", "main", "user:1"));

  // Switched-off permissions are decided before the selection is looked at: no namespace is
  // chosen, yet the call gives a value and not NsEmpty.
  EXPECT_FALSE(selecting(nullptr, nullptr, owner).with_permissions(false).check_perms(Action::View).value());
  Options open_anon = selecting(nullptr, nullptr, anon);
  open_anon.auth_enabled = false;
  EXPECT_FALSE(open_anon.check_perms(Action::Edit).value());
  EXPECT_EQ(selecting(nullptr, nullptr, owner).check_perms(Action::View).error().code(), ErrorCode::NsEmpty);
  EXPECT_EQ(selecting("app", nullptr, owner).check_perms(Action::View).error().code(), ErrorCode::DbEmpty);

  struct Case {
    std::shared_ptr<const iam::Auth> auth;
    Action action;
    bool evaluate;
  };
  // A Viewer skips the clauses for View but not for Edit. A record user is evaluated even with the
  // Owner role, and so is the anonymous actor while authentication is on.
  const Case cases[] = {
      {owner, Action::Edit, false},     {none, Action::View, true},       {viewer, Action::View, false},
      {viewer, Action::Edit, true},     {ns_editor, Action::Edit, false}, {db_editor, Action::Edit, false},
      {record, Action::View, true},     {anon, Action::View, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(selecting("app", "main", cases[i].auth).check_perms(cases[i].action).value(), cases[i].evaluate)
        << "case " << i;
  // The Editor role counts inside its own level, so another database or namespace brings the
  // evaluation back.
  EXPECT_TRUE(selecting("app", "other", db_editor).check_perms(Action::Edit).value());
  EXPECT_TRUE(selecting("other", "main", ns_editor).check_perms(Action::Edit).value());
}

TEST(Options, ChannelClosesWithTheLastCopy) {
  auto channel = platform::make_channel<Notification>(2);
  // Optionals let the test destroy the three copies one at a time. The sender is moved into the
  // first, so the local channel keeps no handle that would hold it open.
  std::optional<Options> first{Options()};
  first->sender = std::move(channel.sender);
  std::optional<Options> copy{first->with_permissions(false)};
  std::optional<Options> dived{copy->dive(1).value()};
  first.reset();
  copy.reset();
  EXPECT_EQ(channel.receiver.try_recv().error(), platform::RecvError::empty);
  dived.reset();
  EXPECT_EQ(channel.receiver.try_recv().error(), platform::RecvError::closed);
}

// A stored definition's limit narrows the caller's authority for the time
// the definition runs and never widens it: a caller without roles stays
// without, so table permissions still apply to it.
TEST(Options, AuthLimitCapsAndNeverGrants) {
  const Level db = Level::database("app", "main");
  Options none = selecting("app", "main", actor({}, db));
  // Set to values other than the defaults, so the checks below can tell that they were carried
  // over.
  none.live = true;
  none.node_id = platform::Uuid::v7();
  // The limit lies above the caller in both level and role. Taking it over as it stands would turn
  // a caller without roles into an Owner at root.
  const Options limited = none.with_auth_limit(sql::AuthLimit{Level::root(), Role::Owner});
  EXPECT_TRUE(limited.auth->roles().empty());
  EXPECT_EQ(limited.auth->level(), db);
  EXPECT_TRUE(limited.check_perms(iam::Action::View).value());
  EXPECT_EQ(limited.ns_name, none.ns_name);  // the same shared handles
  EXPECT_TRUE(limited.live);
  EXPECT_EQ(limited.node_id, none.node_id);

  const Options owner = selecting("app", "main", actor({Role::Owner}, Level::root()));
  const Options viewer = owner.with_auth_limit(sql::AuthLimit{db, Role::Viewer});
  EXPECT_EQ(viewer.auth->roles(), std::vector<Role>{Role::Viewer});
  EXPECT_EQ(viewer.auth->level(), db);
  EXPECT_EQ(viewer.auth->id(), "u");
  EXPECT_EQ(owner.auth->roles(), std::vector<Role>{Role::Owner}) << "the caller's Auth is not changed";
  EXPECT_TRUE(owner.with_auth_limit(sql::AuthLimit{Level(), std::nullopt}).auth->is_anon());
}

// Handing the caller's Auth on when a limit lowers nothing answers every
// check as the rebuilt copy does; compared with the switch off over each
// kind of caller and a limit above, equal to and below it.
TEST(Options, UnchangedAuthKeptAnswersAsTheRebuiltCopy) {
  const Level root = Level::root(), ns = Level::from_namespace("app"), db = Level::database("app", "main");
  const Level rec = Level::record("app", "main", "person:1");
  // Repeated roles, several roles at once and an actor whose resource is a Table are included,
  // because a rebuild could alter such forms even where no authority is lowered.
  const std::vector<std::shared_ptr<const iam::Auth>> callers = {
      std::make_shared<const iam::Auth>(),
      actor({Role::Viewer}, rec),
      actor({Role::Owner}, root), actor({Role::Editor}, root), actor({Role::Viewer}, root),
      actor({Role::Owner}, ns), actor({Role::Editor}, db), actor({Role::Viewer}, db), actor({}, db),
      actor({Role::Editor, Role::Viewer, Role::Editor}, ns), actor({Role::Owner, Role::Viewer}, db),
      std::make_shared<const iam::Auth>(iam::Actor{sql::Resource{"t", Tag::Table, db}, {Role::Owner}}),
  };
  std::vector<sql::AuthLimit> limits;
  for (const Level& l : {Level(), root, ns, Level::from_namespace("other"), db, Level::database("app", "x"), rec})
    for (const std::optional<Role> r : {std::optional<Role>(), std::optional(Role::Viewer),
                                         std::optional(Role::Editor), std::optional(Role::Owner)})
      limits.push_back(sql::AuthLimit{l, r});
  const std::vector<std::pair<sql::ResourceKind, Base>> resources = {
      {Tag::Table, Base{Base::Kind::Db, {}}}, {Tag::Actor, Base{Base::Kind::Db, {}}},
      {Tag::Namespace, Base{Base::Kind::Root, {}}}, {Tag::Database, Base{Base::Kind::Ns, {}}}};
  // Collects ten answers as text, five for each action. Errors are kept as their messages, so two
  // Options compare equal only if they also fail in the same way.
  auto answers = [&](const Options& o) {
    std::vector<std::string> out;
    for (const auto action : {iam::Action::View, iam::Action::Edit}) {
      const auto perms = o.check_perms(action);
      out.push_back(perms ? (*perms ? "perms" : "free") : perms.error().message());
      for (const auto& [kind, base] : resources) {
        const auto allowed = o.check_action_allowed(action, kind, base);
        out.push_back(allowed ? "ok" : allowed.error().message());
      }
    }
    return out;
  };
  size_t kept = 0;
  for (const auto& caller : callers) {
    for (const bool auth_enabled : {true, false}) {
      Options o = selecting("app", "main", caller);
      o.auth_enabled = auth_enabled;
      for (const auto& limit : limits) {
        SCOPED_TRACE(caller->actor().to_string() + " under " + sql::level_text(limit.level) +
                     std::to_string(limit.role ? static_cast<int>(*limit.role) : -1));
        // The cut made afresh: what a kept cut must equal.
        Options before = o;
        // Goes around with_auth_limit and its reuse of Auth objects, which makes this the
        // reference for the comparisons below.
        before.auth = std::make_shared<const iam::Auth>(iam::limit_auth(limit, *caller));
        const Options after = o.with_auth_limit(limit);
        const bool same = iam::limit_auth(limit, *caller) == *caller;
        EXPECT_EQ(*after.auth, *before.auth);
        // Compares pointers, not contents: the caller's own object must come back when the cut
        // equals it by value, and a different object otherwise.
        EXPECT_EQ(after.auth == caller, same) << "kept exactly when nothing was lowered";
        EXPECT_EQ(answers(after), answers(before));
        kept += same;
      }
    }
  }
  // Fails a run in which no limit left a caller unchanged, since sharing would then not have been
  // tested.
  EXPECT_GT(kept, 0u);
  // The same limit over changing callers: a reused cut never crosses Auths.
  for (const auto& limit : limits)
    for (const auto& caller : callers)
      EXPECT_EQ(*selecting("app", "main", caller).with_auth_limit(limit).auth, iam::limit_auth(limit, *caller));
}

// A cut is reused only for the very Auth it was made from, also when that
// Auth is dropped and a new one may land at its address.
TEST(Options, LimitedAuthReusedOnlyForTheSameAuth) {
  const sql::AuthLimit limit{Level(), std::nullopt};
  {
    // Once the block ends, the test holds no reference to this Auth or its cut, so a later
    // allocation may get the same address.
    const Options first = selecting("app", "main", actor({Role::Owner}, Level::root()));
    const auto cut = first.with_auth_limit(limit).auth;
    EXPECT_EQ(first.with_auth_limit(limit).auth, cut) << "the same caller and limit share the cut";
    // A limit without a role leaves the roles as they were; its default Level alone makes the
    // result anonymous.
    EXPECT_EQ(cut->roles(), std::vector<Role>{Role::Owner});
    EXPECT_TRUE(cut->is_anon());
  }
  std::vector<std::shared_ptr<const iam::Auth>> later;  // kept, so each lands elsewhere
  for (int i = 0; i < 16; ++i) {
    later.push_back(actor({Role::Viewer}, Level::root()));
    // A cut looked up by address alone could show Owner here instead of Viewer.
    EXPECT_EQ(selecting("app", "main", later.back()).with_auth_limit(limit).auth->roles(),
              std::vector<Role>{Role::Viewer});
  }
}

}  // namespace
}  // namespace qlr::engine::dbs
