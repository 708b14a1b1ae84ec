// vql-run's verification: every statement a case parses is printed in each
// of the printer's forms, read back and compared with the tree it came
// from, so that a printer rule is tested by every statement of the corpus
// and not only by the cases written for it.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/syn/entry.h"

namespace qlr::engine::sql {
struct Query;
}  // namespace qlr::engine::sql

namespace qlr::tools {

// One line per statement whose printed text does not read back as the same
// tree (the statement's number, the form, the printed text and what went
// wrong); none when every form reads back.
[[nodiscard]] std::vector<std::string> verify_statements(const engine::sql::Query& query,
                                                         engine::syn::ExperimentalCapabilities caps);

// The statements of an export's text (definitions in the form they were
// stored in, records with what they hold), each checked as above; texts in
// `seen` are skipped and every text checked is added to it. One line per
// failure.
[[nodiscard]] std::vector<std::string> verify_export_text(std::string_view text,
                                                          engine::syn::ExperimentalCapabilities caps,
                                                          std::set<std::string>& seen);

}  // namespace qlr::tools
