// Which top-level fields of a record a statement reads, when it can be
// known from its text alone: a scan then builds only those fields of each
// record and steps over the others.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qlr::engine::doc {

class StatementRef;

// The field names a SELECT reads from each record, or
// nullopt when it may read more than its plain field paths name: `*`, a
// call other than count(), a parameter, a subquery (parentheses around a
// value aside), a computed path step, an index operator, SPLIT, FETCH,
// OMIT, GROUP BY fields, anything not listed. Permissions are the caller's to rule out: they run conditions on
// the whole record.
[[nodiscard]] std::optional<std::vector<std::string>> select_fields_read(const StatementRef& stm);

// The same for a SELECT whose WHERE is known to hold for the record (a
// nearest-neighbour hit checked by its search): the WHERE is not read, and
// vector::distance::knn(), which reads the search's distance by record id,
// reads no field.
[[nodiscard]] std::optional<std::vector<std::string>> knn_select_fields_read(const StatementRef& stm);

}  // namespace qlr::engine::doc
