// Items of a 0.2 bundle for the import tests: an atom and a relation that
// import as they are, for a test to change the one field it is about.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "app/bundle/legacy_bundle.h"

namespace qlr::test {

inline app::LegacyAtom atom(std::string id, std::string scope = "Profile",
                            std::optional<std::string> subject = std::nullopt) {
  app::LegacyAtom a;
  a.id = std::move(id);
  a.scope = std::move(scope);
  a.subject_id = std::move(subject);
  a.title = "Titre";
  a.content = "contenu";
  a.status = "Actif";
  return a;
}

inline app::LegacyRelation relation(std::optional<std::string> id, std::string from, std::string to) {
  app::LegacyRelation r;
  r.id = std::move(id);
  r.from_atom = std::move(from);
  r.to_atom = std::move(to);
  r.relation_type = "Confirms";
  r.status = "Validé";
  return r;
}

}  // namespace qlr::test
