/*
 * Renders a build status twice from the same fields, as an object and as a trace string. Both show
 * counters only for Indexing and Ready, and the message only for Error; an unset counter is left
 * out of the object but printed as None in the string.
 */
#include "engine/idx/build/build_status.h"

#include "engine/sql/value/value.h"

namespace qlr::engine::idx::build {

namespace {

// Both tables are indexed by the numeric value of Kind, so their order must follow the enum: Ready
// is 3.
constexpr const char* kNames[] = {"started", "cleaning", "indexing", "ready", "aborted", "error"};
constexpr const char* kDebugNames[] = {"Started", "Cleaning", "Indexing", "Ready", "Aborted", "Error"};

std::string opt_debug(const std::optional<uint64_t>& v) {
  return v ? "Some(" + std::to_string(*v) + ")" : std::string("None");
}

}  // namespace

sql::Value IndexBuildStatus::into_value() const {
  sql::Object o;
  o.insert("status", sql::Value::strand(kNames[static_cast<size_t>(kind)]));
  if (kind == Kind::Indexing || kind == Kind::Ready) {
    const std::pair<const char*, const std::optional<uint64_t>*> counters[] = {
        {"initial", &initial}, {"pending", &pending}, {"updated", &updated}};
    for (const auto& [name, v] : counters) {
      // Tests presence, not value: ready(5, 0, nullopt) gives initial 5 and pending 0, without
      // updated.
      if (*v) o.insert(name, sql::Value(static_cast<long long>(**v)));
    }
  }
  if (kind == Kind::Error) o.insert("error", sql::Value::strand(error));
  return sql::Value(std::move(o));
}

std::string IndexBuildStatus::debug() const {
  std::string out = kDebugNames[static_cast<size_t>(kind)];
  if (kind == Kind::Indexing || kind == Kind::Ready) {
    out += " { initial: " + opt_debug(initial) + ", pending: " + opt_debug(pending) +
           ", updated: " + opt_debug(updated) + " }";
  }
  if (kind == Kind::Error) out += "(\"" + error + "\")";
  return out;
}

}  // namespace qlr::engine::idx::build
