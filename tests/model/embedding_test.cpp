/*
 * Pins down which inputs Embedding::create accepts, the exact error text for those it refuses, and
 * the JSON form of the result. The first test runs a table of cases through one helper and also
 * checks is_valid_query_vector on some of the same vectors. The second builds a valid embedding,
 * inspects its compact JSON, then feeds hand-written JSON to the reader. Creation and reading
 * differ in strictness: the reader accepts values that create refuses.
 */
#include "model/embedding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json_support.h"

namespace qlr::model {
namespace {

using testing::compact;
using testing::expect_refused;

// Node, time and hash are fixed, so a differing outcome can only come from the model, version or
// vector.
Result<Embedding> make(std::string model, std::string version, std::vector<float> vector) {
  return Embedding::create(NodeId::from_text_unchecked("n"), std::move(model), std::move(version),
                           std::move(vector), *platform::UtcTime::from_unix_seconds(0),
                           ContentHash::of_text("c"));
}

TEST(EmbeddingTest, ChecksInOrder) {
  const std::vector<float> ok(1024, 0.0f);
  const auto kebab = [](std::string_view field, std::string_view shown) {
    return std::string(field) + " doit être en kebab-case ascii (" + std::string(shown) + ")";
  };
  struct Case {
    std::string model, version;
    std::vector<float> vector;
    std::optional<std::string> error;
  };
  // The NaN sits in the last slot, so a scan that stops early would miss it.
  std::vector<float> last_nan = ok;
  last_nan.back() = NAN;
  std::vector<float> one_inf = ok;
  one_inf[10] = -INFINITY;
  // Negative zero, the largest float and the smallest subnormal are all finite, so they must pass.
  std::vector<float> edges = ok;
  edges[0] = -0.0f;
  edges[1] = std::numeric_limits<float>::max();
  edges[2] = std::numeric_limits<float>::denorm_min();
  // Rows with two faults fix the order of checks: "Model" and "V1" come with an empty vector, yet
  // the name error is expected, not the dimension one. Lengths 128 and 129 straddle the byte
  // limit, as 1023 and 1025 do the dimension.
  const std::vector<Case> cases = {
      {"text-embed.v3_large", "2024.01", ok, std::nullopt},
      {std::string(128, 'm'), "v1", ok, std::nullopt},
      {std::string(129, 'm'), "v1", ok, "embedding.model dépasse la borne de 128 octets (129)"},
      {"Model", "v1", {}, kebab("embedding.model", "\"Model\"")},
      {"-m", "v1", ok, kebab("embedding.model", "\"-m\"")},
      {"m-", "v1", ok, kebab("embedding.model", "\"m-\"")},
      {"m", "V1", {}, kebab("embedding.model_version", "\"V1\"")},
      {"m", std::string(129, 'v'), ok,
       "embedding.model_version dépasse la borne de 128 octets (129)"},
      {"m", "", ok, "embedding.model_version doit être non vide, sans espace aux extrémités"},
      {"m", "v", std::vector<float>(1023), "dimension 1024 attendue, 1023 reçue"},
      {"m", "v", {}, "dimension 1024 attendue, 0 reçue"},
      {"m", "v", std::vector<float>(1025), "dimension 1024 attendue, 1025 reçue"},
      {"m", "v", last_nan, "vecteur avec une valeur non finie"},
      {"m", "v", one_inf, "vecteur avec une valeur non finie"},
      {"m", "v", edges, std::nullopt},
  };
  EXPECT_TRUE(is_valid_query_vector(ok));
  EXPECT_TRUE(is_valid_query_vector(edges));
  EXPECT_FALSE(is_valid_query_vector(std::vector<float>(1023)));
  EXPECT_FALSE(is_valid_query_vector(last_nan));
  EXPECT_FALSE(is_valid_query_vector(one_inf));
  for (const auto& c : cases) {
    auto r = make(c.model, c.version, c.vector);
    if (c.error) {
      // ASSERT leaves the test on failure, so error() is not read from a result that holds a
      // value.
      ASSERT_FALSE(r.has_value()) << c.model << "/" << c.version;
      EXPECT_EQ(r.error().to_string(), *c.error);
    } else {
      EXPECT_TRUE(r.has_value()) << c.model << ": " << r.error().to_string();
    }
  }
}

TEST(EmbeddingTest, SerialisedForm) {
  std::vector<float> v(1024, 0.0f);
  v[0] = 0.7f;
  v[1] = -0.0f;
  v[2] = 1e-7f;
  v[3] = std::numeric_limits<float>::max();
  const Embedding e = *make("m", "v", v);
  const std::string text = compact(to_json(e));
  // The 60 characters end just after "-0", so the sign of negative zero is checked but not how its
  // fraction is printed.
  EXPECT_EQ(text.substr(0, 60), R"({"node":"n","model":"m","model_version":"v","vector":[0.7,-0)");
  EXPECT_NE(text.find(R"(,"computed_at":"1970-01-01T00:00:00Z","content_hash":")"),
            std::string::npos);
  testing::expect_round_trip(e);

  // Reading tolerates an unknown key, reordered fields, uppercase names and a vector of 3.
  EXPECT_EQ(
      testing::read<Embedding>(
          R"({"x":0,"content_hash":"h","computed_at":"2024-01-01T00:00:00Z","vector":[1,2,3],"model_version":"V","model":"M","node":"n"})")
          ->vector.size(),
      3u);
  expect_refused<Embedding>(
      R"({"node":"n","model":"m","model_version":"v","vector":[],"computed_at":"2024-01-01T00:00:00Z"})",
      "missing field `content_hash`");
  // An array is refused here for its length, 5 against 6 fields, whereas null is refused for its
  // type.
  expect_refused<Embedding>(R"([1,2,3,4,5])",
                            "invalid length 5, expected struct Embedding with 6 elements");
  expect_refused<Embedding>(R"(null)", "expected struct Embedding");
}

}  // namespace
}  // namespace qlr::model
