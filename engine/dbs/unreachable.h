// Unreachable errors that name the place of the failed check.
#pragma once

#include <source_location>
#include <string_view>

#include "engine/err/engine_error.h"

namespace qlr::engine::dbs {

// Unreachable with "file:line:column: " + what; the file is given from the
// source tree's root so the text does not depend on where it was built.
[[nodiscard]] EngineError unreachable_at(std::string_view what,
                                         std::source_location where = std::source_location::current());

}  // namespace qlr::engine::dbs
