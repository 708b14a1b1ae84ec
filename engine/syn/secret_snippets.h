// A rendered parse error shows the whole source line of each label. Where
// that line may hold a password, the error keeps its message but loses its
// location, so no snippet ever repeats the secret.
#pragma once

#include "engine/syn/parser.h"

namespace qlr::engine::syn {

[[nodiscard]] SyntaxError without_location(const SyntaxError& e);

// Whether the source line of a label of `e` names PASSWORD, in any case.
[[nodiscard]] bool labels_a_password_line(Parser& p, const SyntaxError& e);

// `e`, without its location when a label's line names PASSWORD.
[[nodiscard]] SyntaxError hide_password_lines(Parser& p, SyntaxError e);

}  // namespace qlr::engine::syn
