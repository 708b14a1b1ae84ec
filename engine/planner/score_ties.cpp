#include "engine/planner/score_ties.h"

#include <algorithm>
#include <cmath>
#include <compare>

#include "engine/sql/value/thing.h"

namespace qlr::engine::idx {

EngineResult<void> cut_ties_by_id(ft::FullTextIndex& index, const ft::QueryDocs& docs, size_t k, bool ascending,
                                  std::vector<std::pair<ft::DocId, sql::Thing>>& hits) {
  if (k == 0 || hits.size() <= k) return {};
  // The scores of these hits come from what top_matches kept of them: the
  // same values search::score gives their rows.
  std::vector<std::pair<float, size_t>> ranked;
  ranked.reserve(hits.size());
  for (size_t i = 0; i < hits.size(); ++i) {
    const std::optional<float> s = QLR_TRY(index.score(docs, hits[i].first));
    if (!s || std::isnan(*s)) return {};
    ranked.emplace_back(*s, i);
  }
  // As the statement orders rows: an id pair that does not compare is equal.
  auto before = [&](const std::pair<float, size_t>& x, const std::pair<float, size_t>& y) {
    if (x.first != y.first) return x.first > y.first;
    const auto c = sql::node_cmp(hits[x.second].second, hits[y.second].second).value_or(std::strong_ordering::equal);
    if (c != 0) return ascending ? c < 0 : c > 0;
    return x.second < y.second;
  };
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(k), ranked.end(), before);
  ranked.resize(k);
  std::sort(ranked.begin(), ranked.end(), [](const auto& x, const auto& y) { return x.second < y.second; });
  std::vector<std::pair<ft::DocId, sql::Thing>> kept;
  kept.reserve(k);
  for (const auto& r : ranked) kept.push_back(std::move(hits[r.second]));
  hits = std::move(kept);
  return {};
}

}  // namespace qlr::engine::idx
