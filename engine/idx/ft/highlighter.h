// Hits of a full-text match in one document, turned into the highlighted
// texts (search::highlight) or into the hit positions (search::offsets).
// Positions count characters, never bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/idx/ft/stores.h"

namespace qlr::engine::sql {
class Value;
}

namespace qlr::engine::idx::ft {

class HitMap {
 public:
  explicit HitMap(bool partial) : partial_(partial) {}
  // Records the hits of one query term of `term_len` characters; hits that
  // start at the same position keep the larger end.
  void add(uint32_t term_len, const OffsetRecords& offsets);
  [[nodiscard]] const std::map<uint32_t, std::map<uint32_t, uint32_t>>& pieces() const { return pieces_; }
  // search::offsets: {"<piece>": [{s, e}, ...]} or NONE without hits.
  [[nodiscard]] sql::Value offsets_value() const;

 private:
  bool partial_;
  std::map<uint32_t, std::map<uint32_t, uint32_t>> pieces_;
};

// The highlighted pieces of `field` (the document's value at the index's
// field): NONE without pieces, one strand, or an array of strands.
// HighlightError when a hit lies beyond its text.
[[nodiscard]] EngineResult<sql::Value> highlight(const sql::Value& field, const std::string& prefix,
                                                 const std::string& suffix, const HitMap& hits);

}  // namespace qlr::engine::idx::ft
