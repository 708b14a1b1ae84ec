/*
 * Checks the exact display of port errors, one case per kind, and that a model failure crossing
 * into a port result through QLR_TRY arrives as the same typed ModelError.
 */
#include "ports/port_error.h"

#include <gtest/gtest.h>

namespace qlr::ports {
namespace {

TEST(PortError, DisplaysEachVariantAsItsWholeMessage) {
  struct Case {
    PortError error;
    std::string shown;
  };
  // The two ModelError cases convert implicitly and show their text without any prefix, unlike the
  // not-found, duplicate, conflict and store cases.
  const Case cases[] = {
      {model::ModelError::invariant("une relation relie deux nœuds distincts"),
       "une relation relie deux nœuds distincts"},
      {model::ModelError::bound_exceeded("payload", 16384, 16385),
       "payload dépasse la borne de 16384 octets (16385)"},
      {PortError::not_found("nœud 01ARZ3NDEKTSV4RRFFQ69G5FAV"),
       "introuvable : nœud 01ARZ3NDEKTSV4RRFFQ69G5FAV"},
      {PortError::duplicate("clé logique legacy:0.2:memory:x"),
       "déjà présent : clé logique legacy:0.2:memory:x"},
      {PortError::version_conflict("work:01ARZ3NDEKTSV4RRFFQ69G5FAV", 3, 4),
       "conflit de version sur work:01ARZ3NDEKTSV4RRFFQ69G5FAV : attendu 3, trouvé 4"},
      {PortError::store("archive : fermée"), "magasin : archive : fermée"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.shown);
}

TEST(PortError, ModelErrorPassesThroughTryUnchanged) {
  auto inner = []() -> model::Result<int> {
    return fail(model::ModelError::invariant("frontière de parcours vide"));
  };
  // inner fails, so QLR_TRY leaves outer before the addition and hands the model error over as a
  // ports error.
  auto outer = [&]() -> Result<int> { return QLR_TRY(inner()) + 1; };
  auto r = outer();
  ASSERT_FALSE(r.has_value());
  const auto* model_error = r.error().get_if<model::ModelError>();
  ASSERT_NE(model_error, nullptr);
  EXPECT_EQ(*model_error, model::ModelError::invariant("frontière de parcours vide"));
}

}  // namespace
}  // namespace qlr::ports
