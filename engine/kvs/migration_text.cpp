/*
 * Escapes a path one `::` segment at a time, so the separators stay outside any backticks
 * plain_ident adds.
 */
#include "engine/kvs/migration_text.h"

namespace qlr::engine::kvs::migration_text {

std::string escape_path(std::string_view path) {
  std::string out;
  while (true) {
    size_t sep = path.find("::");
    out += plain_ident(path.substr(0, sep));
    if (sep == std::string_view::npos) return out;
    out += "::";
    path.remove_prefix(sep + 2);
  }
}

}  // namespace qlr::engine::kvs::migration_text
