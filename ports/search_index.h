// The lexical and vector indexes of the memory store.
#pragma once

#include "ports/port_error.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace qlr::model {
class NodeId;
struct Embedding;
}  // namespace qlr::model

namespace qlr::ports {

struct TextDocument;
struct NodeFilter;
struct Hit;

class SearchIndex {
 public:
  virtual ~SearchIndex() = default;

  // Replaces the node's lexical entry.
  virtual Result<void> upsert_text(TextDocument document) = 0;
  virtual Result<void> delete_text(const model::NodeId& node) = 0;
  // A query empty after trimming, or limit 0, gives an empty list unread.
  virtual Result<std::vector<Hit>> search_text(std::string_view query, const NodeFilter& filter,
                                               std::uint64_t limit) = 0;
  virtual Result<void> upsert_embedding(model::Embedding embedding) = 0;
  virtual Result<std::optional<model::Embedding>> get_embedding(const model::NodeId& node,
                                                                std::string_view model) = 0;
  virtual Result<void> delete_embeddings(const model::NodeId& node) = 0;
  // Nearest by cosine; score is 1 minus the distance. Limit 0: empty, unread.
  virtual Result<std::vector<Hit>> knn(std::string_view model, const std::vector<float>& vector,
                                       const NodeFilter& filter, std::uint64_t limit) = 0;
};

}  // namespace qlr::ports
