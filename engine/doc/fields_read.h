// Which top-level fields of a record a statement reads, when it can be
// known from its text alone: a scan then builds only those fields of each
// record and steps over the others.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qlr::engine::dbs {
class Context;
}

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

// The same for a SELECT that ranks full-text hits, which select_fields_read
// refuses: it may also hold search::score(<literal>), which reads the
// record's id only, MATCHES, which the index answers by record id (its
// operands still count as read), and parameters `ctx` binds to values that
// read nothing else. Nullopt for a statement holding neither of the two, and
// while `ctx`'s ranking shortcuts are off (the whole record is read).
[[nodiscard]] std::optional<std::vector<std::string>> scored_select_fields_read(const StatementRef& stm,
                                                                                const dbs::Context& ctx);

// select_fields_read, where a parameter `ctx` binds to a value that reads
// nothing else counts as that value (as the statement sees it: an unbound
// name, $this and $self stay refused). Ranking statements are left to
// scored_select_fields_read. With `ctx`'s row pipeline shortcuts off, the
// one-argument form's answer.
[[nodiscard]] std::optional<std::vector<std::string>> select_fields_read(const StatementRef& stm,
                                                                         const dbs::Context& ctx);

}  // namespace qlr::engine::doc
