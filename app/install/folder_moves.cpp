/*
 * Hands out the platform's two folder moves, bound by position: swapped lambdas would still
 * compile, since both members share one type.
 */
#include "app/install/folder_moves.h"

namespace qlr::app {

namespace fs = std::filesystem;

FolderMoves platform_moves() {
  return {[](const fs::path& from, const fs::path& to) { return platform::rename_no_replace(from, to); },
          [](const fs::path& a, const fs::path& b) { return platform::exchange_paths(a, b); }};
}

}  // namespace qlr::app
