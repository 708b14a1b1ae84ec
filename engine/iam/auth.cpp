/*
 * Decides whether an actor may act on a resource, and turns a refusal into an engine error.
 * Auth::is_allowed gathers what the policy needs, namely the role names and the answer of
 * level_within, and leaves the decision to default_policy_allows. An Error can travel inside an
 * EngineError by way of to_engine_error, and iam_error_of finds it again there by its dynamic
 * type. The message shown stays general, while the actor, action and resource remain in the
 * error's fields.
 */
#include "engine/iam/auth.h"

#include <memory>

#include "platform/trace.h"

namespace qlr::engine::iam {

namespace {

constexpr std::string_view kSystemId = "system_auth";
constexpr std::string_view kTraceIam = "veldrindb_core::iam";

// Adapter that lets an EngineError hold an identity Error behind the ErrorObject interface. text()
// gives the general message, while debug() also spells out the refused actor, action and resource.
class IamErrorObject final : public ErrorObject {
 public:
  explicit IamErrorObject(Error e) : error(std::move(e)) {}
  [[nodiscard]] std::string text() const override { return error.message(); }
  [[nodiscard]] std::string debug() const override {
    if (error.kind == Error::Kind::InvalidRole) return "InvalidRole(" + debug_quote(error.role) + ")";
    return "NotAllowed { actor: " + debug_quote(error.actor) + ", action: " + debug_quote(error.action) +
           ", resource: " + debug_quote(error.resource) + " }";
  }
  Error error;
};

}  // namespace

std::string_view action_text(Action a) { return a == Action::View ? "View" : "Edit"; }

bool level_within(const sql::Level& inner, const sql::Level& outer) {
  using K = sql::Level::Kind;
  switch (outer.kind()) {
    case K::No: return inner.kind() == K::No;
    case K::Root: return inner.kind() != K::No;
    case K::Namespace:
      // The kind is tested before ns() is compared, so a root or anonymous inner level does not
      // match here. With outer namespace app, the database app/main lies within and the database
      // other/main does not.
      return (inner.kind() == K::Namespace || inner.kind() == K::Database || inner.kind() == K::Record) &&
             inner.ns() == outer.ns();
    case K::Database:
      return (inner.kind() == K::Database || inner.kind() == K::Record) && inner.ns() == outer.ns() &&
             inner.db() == outer.db();
    // A record has nothing below it, so only the same record matches.
    case K::Record: return inner == outer;
  }
  return false;
}

Error Error::invalid_role(std::string text) {
  Error e;
  e.kind = Kind::InvalidRole;
  e.role = std::move(text);
  return e;
}

Error Error::not_allowed(std::string actor, std::string action, std::string resource) {
  Error e;
  e.kind = Kind::NotAllowed;
  e.actor = std::move(actor);
  e.action = std::move(action);
  e.resource = std::move(resource);
  return e;
}

std::string Error::message() const {
  if (kind == Kind::InvalidRole) return "Invalid role '" + role + "'";
  return "Not enough permissions to perform this action";
}

EngineError to_engine_error(Error e) {
  return EngineError::make(ErrorCode::IamError, std::make_shared<const IamErrorObject>(std::move(e)));
}

const Error* iam_error_of(const EngineError& e) {
  if (!e.is(ErrorCode::IamError)) return nullptr;
  // dynamic_cast yields null for a null object and for one of another class, so both end in
  // nullptr. The result points into the carried object and is usable only while that object lives.
  auto* obj = dynamic_cast<const IamErrorObject*>(e.object("0"));
  return obj ? &obj->error : nullptr;
}

Actor Actor::make(std::string id, std::vector<sql::Role> roles, sql::Level level) {
  return Actor{sql::Resource{std::move(id), sql::ResourceKind::Tag::Actor, std::move(level)}, std::move(roles)};
}

std::string Actor::to_string() const {
  if (res.level.kind() == sql::Level::Kind::No) return "Actor::Anonymous";
  std::string out = sql::level_text(res.level) + res.kind.to_string() + "::" + res.id + "(";
  for (size_t i = 0; i < roles.size(); ++i) {
    if (i) out += ", ";
    out += sql::role_text(roles[i]);
  }
  out += ")";
  return out;
}

Auth Auth::for_system(sql::Role role) {
  return Auth(Actor::make(std::string(kSystemId), {role}, sql::Level::root()));
}

Auth Auth::for_system_namespace(sql::Role role, std::string ns) {
  return Auth(Actor::make(std::string(kSystemId), {role}, sql::Level::from_namespace(ns)));
}

Auth Auth::for_system_database(sql::Role role, std::string ns, std::string db) {
  return Auth(Actor::make(std::string(kSystemId), {role}, sql::Level::database(std::move(ns), std::move(db))));
}

bool Auth::is_ns_check(std::string_view ns) const {
  return level().kind() == sql::Level::Kind::Namespace && level().ns() == ns;
}

bool Auth::is_db_check(std::string_view ns, std::string_view db) const {
  return level().kind() == sql::Level::Kind::Database && level().ns() == ns && level().db() == db;
}

bool Auth::has_editor_role() const {
  for (auto r : roles())
    if (r == sql::Role::Editor || r == sql::Role::Owner) return true;
  return false;
}

Result<void, Error> Auth::is_allowed(Action action, const sql::Resource& resource) const {
  std::vector<std::string_view> names;
  names.reserve(roles().size());
  for (auto r : roles()) names.push_back(sql::role_text(r));
  // The policy gets the level test as a plain bool, true when the resource lies at or below the
  // actor's level.
  if (sql::default_policy_allows(names, action, resource.kind.to_string(), level_within(resource.level, level())))
    return {};
  Error refused = Error::not_allowed(actor_.to_string(), std::string(action_text(action)), resource.to_string());
  // Only the general message is traced; who was refused what stays in the returned error. The
  // event must come before the move below, which empties the error.
  QLR_EVENT(platform::trace::Level::trace, kTraceIam, refused.message());
  return fail(std::move(refused));
}

}  // namespace qlr::engine::iam
