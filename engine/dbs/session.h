// Who runs a request and where: the selected namespace and database, the
// sign-in details of the client, an expiry and the shared Auth. The
// datastore refuses an expired session and turns the rest into the four
// protected parameters of the request's context.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/iam/auth.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::dbs {

class Context;

struct Session {
  std::optional<int64_t> exp;  // seconds since the Unix epoch
  std::optional<std::string> ip;
  std::optional<std::string> or_;  // the client's origin ("or")
  std::optional<std::string> id;
  std::optional<std::string> ns;
  std::optional<std::string> db;
  std::optional<std::string> ac;
  std::optional<sql::Value> tk;
  std::optional<sql::Value> rd;
  std::shared_ptr<const iam::Auth> au = std::make_shared<const iam::Auth>();
  bool realtime = false;

  // A session acting for the system at `level`: the root, a namespace or a
  // database (which then is also selected); No and Record give the
  // anonymous Auth and nothing else.
  [[nodiscard]] static Session for_level(const sql::Level& level, sql::Role role);
  // Root owner and root editor: the sessions of the engine's own queries.
  [[nodiscard]] static Session owner();
  [[nodiscard]] static Session editor();

  [[nodiscard]] Session with_ns(std::string name) &&;
  [[nodiscard]] Session with_db(std::string name) &&;
  [[nodiscard]] Session with_realtime(bool on) &&;

  // An expiry strictly before the current second; never without one.
  [[nodiscard]] bool expired() const;
  [[nodiscard]] bool expired_at(int64_t now_secs) const { return exp && *exp < now_secs; }

  // Binds "access", "auth", "token" and "session" in the context's own map.
  void attach_to_context(Context& ctx) const;
  // The object bound as "session": its nine keys, NONE where a field is absent.
  [[nodiscard]] sql::Value session_value() const;
};

}  // namespace qlr::engine::dbs
