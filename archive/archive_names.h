// The names the content archive's files take in its folder, so that the
// archive's own files can be told from what other programs leave beside
// them.
#pragma once

#include <string_view>

namespace qlr::archive {

// Whether `path`, relative to an archive's folder with `/` between its
// parts, is one the archive makes there: its database file and the
// rollback journal, write-ahead log and shared-memory index SQLite keeps
// beside it. Nothing below a folder is.
bool archive_owns(std::string_view path);

}  // namespace qlr::archive
