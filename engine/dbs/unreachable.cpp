/*
 * Builds Unreachable errors that start with a source position, cutting the path at its last
 * "engine/": "/src/engine/dbs/options.cpp" becomes "engine/dbs/options.cpp", and a path without it
 * stays whole.
 */
#include "engine/dbs/unreachable.h"

#include <string>

namespace qlr::engine::dbs {

EngineError unreachable_at(std::string_view what, std::source_location where) {
  std::string_view file = where.file_name();
  if (auto p = file.rfind("engine/"); p != std::string_view::npos) file.remove_prefix(p);
  std::string text(file);
  text += ':' + std::to_string(where.line()) + ':' + std::to_string(where.column()) + ": ";
  text += what;
  return EngineError::make(ErrorCode::Unreachable, std::move(text));
}

}  // namespace qlr::engine::dbs
