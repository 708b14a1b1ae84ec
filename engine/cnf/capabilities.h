// What a datastore lets its queries do: four switches, then for each kind of
// target an allow setting and a deny setting. A deny entry wins over an
// allow entry; a name is allowed only when the allow side admits it and the
// deny side does not refuse it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qlr::engine::cnf {

// A function family, or one member of it. A family target covers every
// name whose part before the first "::" is the family (and the bare family
// name); a member target covers exactly family::member.
struct FuncTarget {
  std::string family;
  std::optional<std::string> member;

  [[nodiscard]] bool matches(std::string_view name) const;
  friend bool operator==(const FuncTarget&, const FuncTarget&) = default;
};

// Features that are off unless a datastore opts in; each gates a statement
// form or a function.
enum class ExperimentalTarget : uint8_t { RecordReferences, BearerAccess, DefineApi };
// "record_references", "bearer_access", "define_api".
[[nodiscard]] std::string_view experimental_target_text(ExperimentalTarget t);

// Network, RPC-method, HTTP-route and arbitrary-query targets are held as
// the names they were configured with and compared by equality.
struct NetTarget {
  std::string name;
  friend bool operator==(const NetTarget&, const NetTarget&) = default;
};
struct MethodTarget {
  std::string name;
  friend bool operator==(const MethodTarget&, const MethodTarget&) = default;
};
struct RouteTarget {
  std::string name;
  friend bool operator==(const RouteTarget&, const RouteTarget&) = default;
};
struct ArbitraryQueryTarget {
  std::string name;
  friend bool operator==(const ArbitraryQueryTarget&, const ArbitraryQueryTarget&) = default;
};

// Debug forms of one target: the name as configured, quoted.
[[nodiscard]] std::string target_debug(const FuncTarget& t);
[[nodiscard]] std::string target_debug(ExperimentalTarget t);
[[nodiscard]] std::string target_debug(const NetTarget& t);
[[nodiscard]] std::string target_debug(const MethodTarget& t);
[[nodiscard]] std::string target_debug(const RouteTarget& t);
[[nodiscard]] std::string target_debug(const ArbitraryQueryTarget& t);

// One allow or deny setting: nothing, a set of targets, or everything.
template <class T>
class Targets {
 public:
  enum class Kind : uint8_t { None, Some, All };

  Targets() = default;  // None
  [[nodiscard]] static Targets none() { return Targets(Kind::None, {}); }
  [[nodiscard]] static Targets all() { return Targets(Kind::All, {}); }
  // Duplicates are dropped: the members form a set.
  [[nodiscard]] static Targets some(std::vector<T> members) {
    std::vector<T> set;
    for (auto& m : members) {
      bool seen = false;
      for (const auto& s : set) seen = seen || s == m;
      if (!seen) set.push_back(std::move(m));
    }
    return Targets(Kind::Some, std::move(set));
  }

  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] const std::vector<T>& members() const { return members_; }

  // "None", "All", or "Some" with the set: Some({"a", "b"}).
  [[nodiscard]] std::string debug() const {
    if (kind_ == Kind::None) return "None";
    if (kind_ == Kind::All) return "All";
    std::string out = "Some({";
    for (size_t i = 0; i < members_.size(); ++i) {
      if (i != 0) out += ", ";
      out += target_debug(members_[i]);
    }
    return out + "})";
  }

  friend bool operator==(const Targets&, const Targets&) = default;

 private:
  Targets(Kind k, std::vector<T> m) : kind_(k), members_(std::move(m)) {}
  Kind kind_ = Kind::None;
  std::vector<T> members_;
};

struct Capabilities {
  bool scripting = false;
  bool guest_access = false;
  bool live_query_notifications = true;
  bool insecure_storable_closures = false;
  Targets<FuncTarget> allow_funcs = Targets<FuncTarget>::all();
  Targets<FuncTarget> deny_funcs;
  Targets<NetTarget> allow_net;
  Targets<NetTarget> deny_net;
  Targets<MethodTarget> allow_rpc = Targets<MethodTarget>::all();
  Targets<MethodTarget> deny_rpc;
  Targets<RouteTarget> allow_http = Targets<RouteTarget>::all();
  Targets<RouteTarget> deny_http;
  Targets<ExperimentalTarget> allow_experimental;
  Targets<ExperimentalTarget> deny_experimental;
  Targets<ArbitraryQueryTarget> allow_arbitrary_query = Targets<ArbitraryQueryTarget>::all();
  Targets<ArbitraryQueryTarget> deny_arbitrary_query;

  // Every function, RPC method, HTTP route and arbitrary query; no network
  // target and no experimental feature; live-query notifications on.
  [[nodiscard]] static Capabilities default_capabilities() { return Capabilities{}; }

  [[nodiscard]] bool allows_experimental(ExperimentalTarget target) const;
  [[nodiscard]] bool allows_function_name(std::string_view name) const;
  [[nodiscard]] bool allows_live_query_notifications() const { return live_query_notifications; }

  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

}  // namespace qlr::engine::cnf
