/*
 * Matches the database name as a prefix, then the exact remainder: `archive.sqlite3-wal` passes,
 * `archive.sqlite3-old` does not.
 */
#include "archive/archive_names.h"

#include "archive/archive_file.h"

namespace qlr::archive {

bool archive_owns(std::string_view path) {
  if (!path.starts_with(kArchiveFileName)) return false;
  const std::string_view rest = path.substr(kArchiveFileName.size());
  return rest.empty() || rest == "-journal" || rest == "-wal" || rest == "-shm";
}

}  // namespace qlr::archive
