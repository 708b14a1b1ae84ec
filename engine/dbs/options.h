// The execution settings that travel beside the Context through every
// evaluation step: who runs the query, where, under which switches, and how
// much computation depth is left. Copies are cheap (shared texts, a shared
// Auth, one more sender on the notification channel) and independent.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dbs/notification.h"
#include "engine/err/engine_error.h"
#include "engine/iam/auth.h"
#include "engine/sql/syntax/base.h"
#include "engine/sql/syntax/resource.h"
#include "platform/uuid.h"

namespace qlr::engine::sql {
struct AuthLimit;
struct DefineTableStatement;
}  // namespace qlr::engine::sql

namespace qlr::engine::dbs {

struct Session;

// Which definitions are processed again even when nothing changed.
struct Force {
  enum class Kind : uint8_t { All, None, Table };
  Kind kind = Kind::None;
  std::shared_ptr<const std::vector<sql::DefineTableStatement>> tables;  // Table

  [[nodiscard]] static Force all() { return Force{Kind::All, nullptr}; }
  [[nodiscard]] static Force none() { return Force{Kind::None, nullptr}; }
  [[nodiscard]] static Force table(std::shared_ptr<const std::vector<sql::DefineTableStatement>> t) {
    return Force{Kind::Table, std::move(t)};
  }
};

// Whether Future values are evaluated. Never is sticky.
enum class Futures : uint8_t { Disabled, Enabled, Never };

using SharedText = std::shared_ptr<const std::string>;

struct Options {
  std::optional<platform::Uuid> node_id;  // "id": the node that runs the request
  SharedText ns_name;
  SharedText db_name;
  std::shared_ptr<const iam::Auth> auth;
  std::optional<NotificationSender> sender;
  uint32_t depth = 0;
  std::optional<uint64_t> version;
  Force force;
  bool auth_enabled = true;
  bool live = false;
  bool perms = true;
  bool strict = false;
  bool import = false;
  Futures futures = Futures::Disabled;

  // Anonymous Auth, the configured computation depth, permissions and
  // authentication on, everything else off or absent.
  Options();

  [[nodiscard]] Options with_ns(SharedText ns) &&;
  [[nodiscard]] Options with_db(SharedText db) &&;
  [[nodiscard]] Options with_auth(std::shared_ptr<const iam::Auth> auth) &&;
  // A copy whose Auth is this one cut down to a stored definition's limit
  // (iam::limit_auth): a limit lowers levels and caps roles, never grants.
  // The caller's Auth itself where the limit lowers nothing, else the cut
  // this thread made last for the same Auth object and limit when there is
  // one.
  [[nodiscard]] Options with_auth_limit(const sql::AuthLimit& limit) const;
  [[nodiscard]] Options with_force(Force force) const;
  [[nodiscard]] Options with_permissions(bool perms) const;
  // Never stays Never; otherwise Enabled for true, Disabled for false.
  [[nodiscard]] Options with_futures(bool futures) const;
  // A copy with `cost` less depth; ComputationDepthExceeded when less is
  // left. Costs: 1 per nested computation, function call or cast, 4 per
  // iterator run.
  [[nodiscard]] EngineResult<Options> dive(uint8_t cost) const;

  // Unreachable naming this check when no node id is set.
  [[nodiscard]] EngineResult<platform::Uuid> id() const;
  [[nodiscard]] EngineResult<std::string_view> ns() const;  // NsEmpty
  [[nodiscard]] EngineResult<std::string_view> db() const;  // DbEmpty
  // Db with both selected, Ns with a namespace only, Root with neither; a
  // database without a namespace is NsEmpty.
  [[nodiscard]] EngineResult<sql::Base> selected_base() const;

  // The statement-level check that the session may view or edit a kind of
  // resource at `base`. Selection errors come first, then the anonymous
  // shortcut of a datastore without authentication, then the policies.
  [[nodiscard]] EngineResult<void> check_action_allowed(iam::Action action, const sql::ResourceKind& kind,
                                                        const sql::Base& base) const;
  // Whether the PERMISSIONS clauses of tables and fields must be evaluated.
  [[nodiscard]] EngineResult<bool> check_perms(iam::Action action) const;
};

}  // namespace qlr::engine::dbs
