// The vector an embedding model computed for one node's content.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "model/ids.h"
#include "model/lib.h"
#include "model/serde_fwd.h"
#include "platform/time.h"

namespace qlr::model {

inline constexpr size_t kEmbeddingDimension = 1024;

struct Embedding {
  NodeId node;
  std::string model;
  std::string model_version;
  // Any length in memory and when read; create() holds it to 1024 finite values.
  std::vector<float> vector;
  platform::UtcTime computed_at;
  ContentHash content_hash;

  // Checks, in order: model and model_version are kebab keys
  // ("embedding.model", "embedding.model_version"), 1024 values, all finite.
  [[nodiscard]] static Result<Embedding> create(NodeId node, std::string model,
                                                std::string model_version,
                                                std::vector<float> vector,
                                                platform::UtcTime computed_at,
                                                ContentHash content_hash);

  friend bool operator==(const Embedding&, const Embedding&) = default;
};

// Exactly 1024 values, every one finite: the rule a query vector must meet
// before the store searches with it. The store reports a failure itself.
[[nodiscard]] bool is_valid_query_vector(std::span<const float> vector);

[[nodiscard]] json::Value to_json(const Embedding& embedding);
DecodeStatus from_json(const json::Value& value, Embedding& out);

}  // namespace qlr::model
