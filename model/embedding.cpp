/*
 * Builds embedding records under validation and converts them to and from JSON. create() and
 * is_valid_query_vector() share one finiteness test and one required length, so stored and query
 * vectors meet the same rule. from_json() fills the fields directly and does not go through
 * create(), so decoding applies none of its checks here.
 */
#include "model/embedding.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "model/serde.h"

namespace qlr::model {

namespace {

// The order matters: from_json() reads fields by position here, so index 3 is "vector". to_json()
// spells the same names itself, so a rename must touch both.
constexpr std::array<std::string_view, 6> kFields{"node",   "model",       "model_version",
                                                  "vector", "computed_at", "content_hash"};

// True for an empty span, so callers must check the length separately.
bool all_finite(std::span<const float> values) {
  return std::all_of(values.begin(), values.end(), [](float f) { return std::isfinite(f); });
}

}  // namespace

Result<Embedding> Embedding::create(NodeId node, std::string model, std::string model_version,
                                    std::vector<float> vector, platform::UtcTime computed_at,
                                    ContentHash content_hash) {
  QLR_TRY_VOID(validate_kebab_key("embedding.model", model));
  QLR_TRY_VOID(validate_kebab_key("embedding.model_version", model_version));
  // Tested before finiteness, so 1023 values including a NaN are reported as a wrong dimension.
  if (vector.size() != kEmbeddingDimension) {
    return fail(ModelError::invariant_string("dimension " + std::to_string(kEmbeddingDimension) +
                                             " attendue, " + std::to_string(vector.size()) +
                                             " reçue"));
  }
  if (!all_finite(vector)) return fail(ModelError::invariant("vecteur avec une valeur non finie"));
  return Embedding{std::move(node),   std::move(model), std::move(model_version),
                   std::move(vector), computed_at,      std::move(content_hash)};
}

bool is_valid_query_vector(std::span<const float> vector) {
  return vector.size() == kEmbeddingDimension && all_finite(vector);
}

json::Value to_json(const Embedding& e) {
  json::Array values;
  values.reserve(e.vector.size());
  for (float f : e.vector) values.push_back(serde::f32_to_json(f));
  serde::ObjectWriter w;
  w.put("node", to_json(e.node))
      .put("model", json::Value(e.model))
      .put("model_version", json::Value(e.model_version))
      .put("vector", json::Value(std::move(values)))
      .put("computed_at", serde::time_to_json(e.computed_at))
      .put("content_hash", to_json(e.content_hash));
  return std::move(w).done();
}

DecodeStatus from_json(const json::Value& v, Embedding& out) {
  auto r = QLR_TRY(serde::RecordReader::open(v, "Embedding", kFields));
  Embedding e;
  QLR_TRY_VOID(serde::req(r, 0, e.node));
  QLR_TRY_VOID(serde::req(r, 1, e.model));
  QLR_TRY_VOID(serde::req(r, 2, e.model_version));
  QLR_TRY_VOID(serde::req(r, 3, e.vector));
  QLR_TRY_VOID(serde::req(r, 4, e.computed_at));
  QLR_TRY_VOID(serde::req(r, 5, e.content_hash));
  // Assigned only after all six reads succeed, so a failed decode leaves the caller's object as it
  // was.
  out = std::move(e);
  return {};
}

}  // namespace qlr::model
