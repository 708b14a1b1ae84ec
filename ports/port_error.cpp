/*
 * Builds port errors through named factories and renders them as text. Each factory wraps its
 * payload in one alternative of the variant, and to_string picks the matching overload through
 * std::visit. The stream operator goes through to_string, so both give the same text.
 */
#include "ports/port_error.h"

#include <ostream>

namespace qlr::ports {

PortError PortError::not_found(std::string what) { return PortError(NotFound{std::move(what)}); }

PortError PortError::duplicate(std::string what) { return PortError(Duplicate{std::move(what)}); }

PortError PortError::version_conflict(std::string subject, std::uint64_t expected,
                                      std::uint64_t found) {
  return PortError(VersionConflict{std::move(subject), expected, found});
}

PortError PortError::store(std::string text) { return PortError(Store{std::move(text)}); }

std::string PortError::to_string() const {
  // std::visit needs a call for every alternative, so one added to Variant without an overload
  // here fails to compile.
  struct Display {
    std::string operator()(const model::ModelError& e) const { return e.to_string(); }
    std::string operator()(const NotFound& e) const { return "introuvable : " + e.what; }
    std::string operator()(const Duplicate& e) const { return "déjà présent : " + e.what; }
    // Subject "s", expected 3 and found 4 give "conflit de version sur s : attendu 3, trouvé 4".
    std::string operator()(const VersionConflict& e) const {
      return "conflit de version sur " + e.subject + " : attendu " + std::to_string(e.expected) +
             ", trouvé " + std::to_string(e.found);
    }
    std::string operator()(const Store& e) const { return "magasin : " + e.text; }
  };
  return std::visit(Display{}, v_);
}

std::ostream& operator<<(std::ostream& out, const PortError& error) {
  return out << error.to_string();
}

}  // namespace qlr::ports
