// Who acts: an actor (its own resource and its roles) held by a shared,
// immutable Auth, and the identity module's error. A session and every
// statement run for it share one Auth; sign-in and sign-out replace it
// as a whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/sql/syntax/engine_constants.h"
#include "engine/sql/syntax/level.h"
#include "engine/sql/syntax/resource.h"
#include "engine/sql/syntax/role.h"
#include "platform/result.h"

namespace qlr::engine::iam {

using Action = sql::Action;

// "View", "Edit".
[[nodiscard]] std::string_view action_text(Action a);

// Whether `inner` is `outer` or lies below it (the root above every
// namespace, a namespace above its databases, a database above its
// records). Level No lies within nothing and contains nothing else.
[[nodiscard]] bool level_within(const sql::Level& inner, const sql::Level& outer);

struct Error {
  enum class Kind : uint8_t { InvalidRole, NotAllowed };
  Kind kind = Kind::NotAllowed;
  std::string role;  // InvalidRole: the text as given
  std::string actor, action, resource;  // NotAllowed: carried, not shown

  [[nodiscard]] static Error invalid_role(std::string text);
  [[nodiscard]] static Error not_allowed(std::string actor, std::string action, std::string resource);
  // "Invalid role '...'" or "Not enough permissions to perform this action".
  [[nodiscard]] std::string message() const;
  friend bool operator==(const Error&, const Error&) = default;
};

// EngineError IamError carrying `e`: "IAM error: " + its message.
[[nodiscard]] EngineError to_engine_error(Error e);
// The identity error inside an IamError; nullptr for any other error.
[[nodiscard]] const Error* iam_error_of(const EngineError& e);

struct Actor {
  sql::Resource res;             // kind Actor; id is the user name or record id
  std::vector<sql::Role> roles;  // in the order given, duplicates kept

  [[nodiscard]] static Actor make(std::string id, std::vector<sql::Role> roles, sql::Level level);
  // "Actor::Anonymous" at level No, else /ns:app/db:main/Actor::alice(Editor, Viewer).
  [[nodiscard]] std::string to_string() const;
  friend bool operator==(const Actor&, const Actor&) = default;
};

class Auth {
 public:
  // The anonymous Auth: empty id, no roles, level No.
  Auth() : actor_(Actor::make("", {}, sql::Level())) {}
  explicit Auth(Actor actor) : actor_(std::move(actor)) {}

  // The engine's own actor "system_auth" with one role.
  [[nodiscard]] static Auth for_system(sql::Role role);
  [[nodiscard]] static Auth for_system_namespace(sql::Role role, std::string ns);
  [[nodiscard]] static Auth for_system_database(sql::Role role, std::string ns, std::string db);

  [[nodiscard]] const Actor& actor() const { return actor_; }
  [[nodiscard]] const std::string& id() const { return actor_.res.id; }
  [[nodiscard]] const sql::Level& level() const { return actor_.res.level; }
  [[nodiscard]] const std::vector<sql::Role>& roles() const { return actor_.roles; }

  [[nodiscard]] bool is_anon() const { return level().kind() == sql::Level::Kind::No; }
  [[nodiscard]] bool is_root() const { return level().kind() == sql::Level::Kind::Root; }
  [[nodiscard]] bool is_ns_check(std::string_view ns) const;
  [[nodiscard]] bool is_db_check(std::string_view ns, std::string_view db) const;
  [[nodiscard]] bool has_editor_role() const;
  [[nodiscard]] bool has_viewer_role() const { return !roles().empty(); }

  // The built-in role policies: any role may view, editors may edit the
  // non-IAM kinds, owners everything, each at the actor's level or below.
  // A refusal is NotAllowed naming the actor, the action and the resource.
  [[nodiscard]] Result<void, Error> is_allowed(Action action, const sql::Resource& resource) const;

  friend bool operator==(const Auth&, const Auth&) = default;

 private:
  Actor actor_;
};

}  // namespace qlr::engine::iam
