/*
 * Runs the AUTHENTICATE clauses of access methods and turns token claims into a query value. Both
 * authenticate functions evaluate the clause in the session the caller prepared and differ in the
 * answer they accept: a record for record users, NONE for the rest. A failing clause goes through
 * map_clause_error, which decides how much of the error the client sees, while a wrong answer is
 * always InvalidAuth. claims_to_value builds the object that callers place in a session's tk, so
 * that a clause can read the claims.
 */
#include "engine/iam/signin/access_auth.h"

#include "engine/dbs/session.h"
#include "engine/exe/query.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value_checks.h"
#include "engine/syn/entry.h"
#include "platform/env.h"
#include "platform/trace.h"

namespace qlr::engine::iam::signin {

namespace {

using platform::trace::Level;
constexpr std::string_view kTraceAccess = "veldrindb_core::iam::access";
constexpr std::string_view kTraceToken = "veldrindb_core::iam::token";

// A conflict or storage failure says nothing about the credentials, so these three codes are kept
// apart from a clause that refuses.
bool is_tx_error(const EngineError& e) {
  return e.is(ErrorCode::Tx) || e.is(ErrorCode::TxFailure) || e.is(ErrorCode::TxRetryable);
}

// Thrown passes unchanged; transaction trouble is UnexpectedAuth; anything
// else is masked unless forwarding is on.
EngineError map_clause_error(EngineError e, std::string_view unexpected) {
  if (e.is(ErrorCode::Thrown)) return e;
  // Tested before the forwarding setting, so transaction trouble stays UnexpectedAuth even with
  // forwarding on.
  if (is_tx_error(e)) {
    QLR_EVENT(Level::debug, kTraceAccess, std::string(unexpected) + e.message());
    return EngineError::make(ErrorCode::UnexpectedAuth);
  }
  // The detail is logged before the error is masked; with forwarding off, this debug event is the
  // only place it survives.
  QLR_EVENT(Level::debug, kTraceAccess,
            "Authentication attempt failed due to an error in the AUTHENTICATE clause: " + e.message());
  if (forward_access_errors()) return e;
  return EngineError::make(ErrorCode::InvalidAuth);
}

}  // namespace

bool forward_access_errors() {
  static const bool on = platform::env_get("VELDRIN_INSECURE_FORWARD_ACCESS_ERRORS") == std::optional<std::string>("true");
  return on;
}

EngineResult<sql::Thing> authenticate_record(const kvs::KvDatastore& ds, const dbs::Session& session,
                                             const sql::Value& clause) {
  auto v = exe::evaluate(ds, clause, session, std::nullopt);
  if (!v) return fail(map_clause_error(std::move(v).error(), "Unexpected error found while executing AUTHENTICATE clause: "));
  if (auto rid = sql::record_id(*v)) return std::move(*rid);
  QLR_EVENT(Level::debug, kTraceAccess, "Authentication attempt as record user rejected by AUTHENTICATE clause");
  return fail(EngineError::make(ErrorCode::InvalidAuth));
}

EngineResult<void> authenticate_generic(const kvs::KvDatastore& ds, const dbs::Session& session,
                                        const sql::Value& clause) {
  auto v = exe::evaluate(ds, clause, session, std::nullopt);
  if (!v)
    return fail(map_clause_error(std::move(v).error(), "Unexpected error found while executing an AUTHENTICATE clause: "));
  // Only NONE accepts. A clause that ends in true, or in a record, is refused just like one that
  // ends in false.
  if (v->is_none()) return {};
  QLR_EVENT(Level::debug, kTraceAccess, "Authentication attempt as system user rejected by AUTHENTICATE clause");
  return fail(EngineError::make(ErrorCode::InvalidAuth));
}

sql::Value claims_to_value(const Claims& c) {
  using sql::Value;
  // An absent claim adds no key at all, so a clause can tell a missing claim from an empty one.
  sql::Object o;
  auto text = [&](const char* k, const std::optional<std::string>& v) {
    if (v) o.insert(k, Value::strand(*v));
  };
  auto num = [&](const char* k, const std::optional<int64_t>& v) {
    if (v) o.insert(k, Value(static_cast<long long>(*v)));
  };
  auto list = [](const std::vector<std::string>& items) {
    sql::Array a;
    for (const auto& s : items) a.push_back(Value::strand(s));
    return Value(std::move(a));
  };
  num("iat", c.iat);
  num("nbf", c.nbf);
  num("exp", c.exp);
  text("iss", c.iss);
  text("sub", c.sub);
  // A single audience stays a string and a list stays an array, as the token wrote it.
  if (c.aud) {
    if (const auto* one = std::get_if<std::string>(&*c.aud))
      o.insert("aud", Value::strand(*one));
    else
      o.insert("aud", list(std::get<std::vector<std::string>>(*c.aud)));
  }
  text("jti", c.jti);
  text("NS", c.ns);
  text("DB", c.db);
  text("AC", c.ac);
  text("ID", c.id);
  if (c.roles) o.insert("RL", list(*c.roles));
  // Each custom claim is handled alone: one that cannot be converted is logged and skipped, and
  // the token's other claims still go in.
  for (const auto& [name, json] : c.custom_claims) {
    auto written = json::to_compact(json);
    if (!written) {
      QLR_EVENT(Level::debug, kTraceToken, "Failed to serialize token claim '" + name + "': " + written.error().message);
      continue;
    }
    auto v = syn::json(*written);
    if (!v || name.find('\0') != std::string::npos) {
      QLR_EVENT(Level::debug, kTraceToken,
                "Failed to parse token claim '" + name + "': " + (v ? std::string("NUL in name") : v.error().message()));
      continue;
    }
    o.insert(name, std::move(*v));
  }
  return Value(std::move(o));
}

}  // namespace qlr::engine::iam::signin
