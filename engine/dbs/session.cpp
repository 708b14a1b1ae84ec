/*
 * Builds sessions for system levels, tests their expiry and binds their details as four parameters
 * of a context. for_level sets the Auth and the selected names together, and the with_ functions
 * adjust a session before use. attach_to_context takes the "session" object from session_value
 * and, when there is neither token nor record data, shares the values kept by the calling thread.
 * Expiry is not tested while attaching, so a caller has to ask expired() itself.
 */
#include "engine/dbs/session.h"

#include <chrono>

#include "engine/dbs/context.h"

namespace qlr::engine::dbs {

namespace {

sql::Value text_or_none(const std::optional<std::string>& t) {
  return t ? sql::Value::strand(*t) : sql::Value::none();
}

sql::Value value_or_none(const std::optional<sql::Value>& v) { return v ? *v : sql::Value::none(); }

}  // namespace

Session Session::for_level(const sql::Level& level, sql::Role role) {
  Session s;
  switch (level.kind()) {
    case sql::Level::Kind::Root:
      s.au = std::make_shared<const iam::Auth>(iam::Auth::for_system(role));
      break;
    case sql::Level::Kind::Namespace:
      s.au = std::make_shared<const iam::Auth>(iam::Auth::for_system_namespace(role, level.ns()));
      s.ns = level.ns();
      break;
    case sql::Level::Kind::Database:
      s.au = std::make_shared<const iam::Auth>(iam::Auth::for_system_database(role, level.ns(), level.db()));
      s.ns = level.ns();
      s.db = level.db();
      break;
    case sql::Level::Kind::No:
    case sql::Level::Kind::Record:
      break;
  }
  return s;
}

Session Session::owner() { return for_level(sql::Level::root(), sql::Role::Owner); }
Session Session::editor() { return for_level(sql::Level::root(), sql::Role::Editor); }

// Moves the session out of itself, so calls chain on a temporary, as in
// Session::owner().with_ns("a").with_db("b"); a named session needs std::move first.
Session Session::with_ns(std::string name) && {
  ns = std::move(name);
  return std::move(*this);
}

Session Session::with_db(std::string name) && {
  db = std::move(name);
  return std::move(*this);
}

Session Session::with_realtime(bool on) && {
  realtime = on;
  return std::move(*this);
}

// The clock is cut to whole seconds: with exp 100 the session still holds at 100.9, since 100 <
// 100 is false, and is expired from 101 on.
bool Session::expired() const {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return expired_at(static_cast<int64_t>(now));
}

sql::Value Session::session_value() const {
  sql::Object o;
  o.insert("ac", text_or_none(ac));
  o.insert("db", text_or_none(db));
  o.insert("exp", exp ? sql::Value(static_cast<long long>(*exp)) : sql::Value::none());
  o.insert("id", text_or_none(id));
  o.insert("ip", text_or_none(ip));
  o.insert("ns", text_or_none(ns));
  // The field carries an underscore because "or" is an operator word in C++; the key does not.
  o.insert("or", text_or_none(or_));
  o.insert("rd", value_or_none(rd));
  o.insert("tk", value_or_none(tk));
  return sql::Value(std::move(o));
}

namespace {

// The four bound values of the last session without token or record data
// that this thread attached, with the fields they were built from. A
// request of the same session shares them instead of rebuilding the
// "session" object; any changed field (USE, SET of the client's details, a
// sign-in) misses and builds afresh. A token or record data always
// rebuilds: its values are not compared here.
struct Attached {
  std::optional<int64_t> exp;
  std::optional<std::string> ip, or_, id, ns, db, ac;
  std::shared_ptr<const sql::Value> access, auth, token, session;
};

// Compares what the bound values are built from when tk and rd are absent. A field added to
// session_value must be added here and to Attached too, or an outdated object would be shared. au
// and realtime are left out because no bound value reads them.
bool same_fields(const Attached& a, const Session& s) {
  return a.exp == s.exp && a.ip == s.ip && a.or_ == s.or_ && a.id == s.id && a.ns == s.ns && a.db == s.db &&
         a.ac == s.ac;
}

}  // namespace

void Session::attach_to_context(Context& ctx) const {
  // One entry per thread needs no lock, but two sessions taking turns on a thread rebuild it at
  // each switch.
  thread_local std::optional<Attached> last;
  if (!tk && !rd) {
    if (!last || !same_fields(*last, *this)) {
      auto none = std::make_shared<const sql::Value>(sql::Value::none());
      // Filled by position, so the order must follow the declarations in Attached: several
      // neighbours have the same type, and a swap would still compile. One NONE serves both "auth"
      // and "token", as rd and tk are absent here.
      last = Attached{exp, ip, or_, id, ns, db, ac, std::make_shared<const sql::Value>(text_or_none(ac)), none, none,
                      std::make_shared<const sql::Value>(session_value())};
    }
    ctx.add_value("access", last->access);
    ctx.add_value("auth", last->auth);
    ctx.add_value("token", last->token);
    ctx.add_value("session", last->session);
    return;
  }
  ctx.add_value("access", std::make_shared<const sql::Value>(text_or_none(ac)));
  ctx.add_value("auth", std::make_shared<const sql::Value>(value_or_none(rd)));
  ctx.add_value("token", std::make_shared<const sql::Value>(value_or_none(tk)));
  ctx.add_value("session", std::make_shared<const sql::Value>(session_value()));
}

}  // namespace qlr::engine::dbs
