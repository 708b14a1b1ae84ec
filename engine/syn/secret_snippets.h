// A rendered parse error shows the whole source line of each label. Where
// a password stands on that line (the text of a PASSWORD or PASSHASH
// clause, or an argument of a crypto:: generate or compare function), the
// error keeps its message but loses its location, so no snippet ever
// repeats the secret. A line that only mentions the word keeps it.
#pragma once

#include "engine/syn/parser.h"

namespace qlr::engine::syn {

[[nodiscard]] SyntaxError without_location(const SyntaxError& e);

// Whether a password stands on the source line of a label of `e`.
[[nodiscard]] bool labels_a_password_line(Parser& p, const SyntaxError& e);

// `e`, without its location when a password stands on a label's line.
[[nodiscard]] SyntaxError hide_password_lines(Parser& p, SyntaxError e);

}  // namespace qlr::engine::syn
