/*
 * Feeds check_query_vector vectors of right and wrong length, and with finite and non-finite
 * values, and expects one shared refusal text.
 */
#include "ports/query_vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace qlr::ports {
namespace {

TEST(QueryVector, CountAndFinitenessShareOneText) {
  std::vector<float> edge(1024, 0.0f);
  // Negative zero and the largest float are still finite, so this vector must pass.
  edge[0] = -0.0f;
  edge[1] = std::numeric_limits<float>::max();
  std::vector<float> nan(1024, 0.5f);
  nan[512] = std::nanf("");
  std::vector<float> inf(1024, 0.5f);
  // The bad value sits in the last slot, so a scan that stops early would miss it.
  inf[1023] = -std::numeric_limits<float>::infinity();
  struct Case {
    std::vector<float> vector;
    bool ok;
  };
  const Case cases[] = {
      {std::vector<float>(1024, 0.0f), true}, {edge, true},  {std::vector<float>(1023, 0.0f), false},
      {std::vector<float>(1025, 0.0f), false}, {nan, false}, {inf, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    auto r = check_query_vector(c.vector);
    EXPECT_EQ(r.has_value(), c.ok) << c.vector.size();
    if (!r) {
      EXPECT_EQ(r.error().to_string(), "magasin : vecteur attendu : 1024 valeurs finies");
    }
  }
}

}  // namespace
}  // namespace qlr::ports
