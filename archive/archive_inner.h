// The state behind a ContentArchive handle, shared by the files that
// implement its operations. Not for use outside archive/.
#pragma once

#include "archive/content_archive.h"
#include "archive/sqlite.h"
#include "platform/poison.h"

#include <filesystem>
#include <optional>

namespace qlr::archive {

struct ContentArchive::Inner {
  std::filesystem::path directory;
  platform::PoisonMutex writer_lock;
  std::optional<sqlite::Connection> writer;  // guarded by writer_lock; empty once closed
  platform::PoisonMutex reader_lock;
  std::optional<sqlite::Connection> reader;  // guarded by reader_lock; empty once closed
};

}  // namespace qlr::archive
