#include "engine/cnf/capabilities.h"

#include "engine/err/engine_error.h"

namespace qlr::engine::cnf {

bool FuncTarget::matches(std::string_view name) const {
  const size_t p = name.find("::");
  if (!member) return (p == std::string_view::npos ? name : name.substr(0, p)) == family;
  if (p == std::string_view::npos) return false;
  return name.substr(0, p) == family && name.substr(p + 2) == *member;
}

std::string_view experimental_target_text(ExperimentalTarget t) {
  switch (t) {
    case ExperimentalTarget::RecordReferences: return "record_references";
    case ExperimentalTarget::BearerAccess: return "bearer_access";
    case ExperimentalTarget::DefineApi: return "define_api";
  }
  return "";
}

std::string target_debug(const FuncTarget& t) {
  return debug_quote(t.member ? t.family + "::" + *t.member : t.family);
}
std::string target_debug(ExperimentalTarget t) { return debug_quote(experimental_target_text(t)); }
std::string target_debug(const NetTarget& t) { return debug_quote(t.name); }
std::string target_debug(const MethodTarget& t) { return debug_quote(t.name); }
std::string target_debug(const RouteTarget& t) { return debug_quote(t.name); }
std::string target_debug(const ArbitraryQueryTarget& t) { return debug_quote(t.name); }

namespace {

// The allow side must admit and the deny side must not refuse; `in_set`
// says whether one member covers the subject.
template <class T, class In>
bool allowed(const Targets<T>& allow, const Targets<T>& deny, In in_set) {
  auto any = [&](const Targets<T>& t) {
    for (const auto& m : t.members())
      if (in_set(m)) return true;
    return false;
  };
  using K = typename Targets<T>::Kind;
  if (allow.kind() == K::None) return false;
  if (allow.kind() == K::Some && !any(allow)) return false;
  if (deny.kind() == K::None) return true;
  if (deny.kind() == K::All) return false;
  return !any(deny);
}

}  // namespace

bool Capabilities::allows_experimental(ExperimentalTarget target) const {
  return allowed(allow_experimental, deny_experimental, [&](ExperimentalTarget m) { return m == target; });
}

bool Capabilities::allows_function_name(std::string_view name) const {
  return allowed(allow_funcs, deny_funcs, [&](const FuncTarget& m) { return m.matches(name); });
}

}  // namespace qlr::engine::cnf
