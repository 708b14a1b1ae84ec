// The cut of a score-ordered full-text read whose next ORDER item is the
// record id: the first `k` rows of the statement's order are the hits with
// the best scores, equal scores in record-id order. top_matches(docs, k,
// ascending) makes this cut itself from the scores it ranked; this plain
// form, which scores the hits again, is what it is checked against.
//
//   auto hits = QLR_TRY(fti.top_matches(docs, k));
//   QLR_TRY_VOID(cut_ties_by_id(fti, docs, k, ascending, hits));
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/idx/ft/ft_index.h"

namespace qlr::engine::idx {

// Keeps the first `k` of `hits` by (score descending, record id ascending or
// descending), in their given order. Every hit must have its record (the
// index and the table agree); hits are left whole when there is nothing to
// cut or a score is missing or not a number.
[[nodiscard]] EngineResult<void> cut_ties_by_id(ft::FullTextIndex& index, const ft::QueryDocs& docs, size_t k,
                                                bool ascending,
                                                std::vector<std::pair<ft::DocId, sql::Thing>>& hits);

}  // namespace qlr::engine::idx
