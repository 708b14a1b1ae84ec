// What `apply` and `verify` need of the memory store and the content
// archive, as a seam: the shipped program plugs the real store, archive and
// archived-store adapter in; tests plug in-memory doubles.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/bundle/bundle_import.h"
#include "ports/port_error.h"

namespace qlr::app {

// A memory store open on one `cognition` folder.
class OpenStore {
 public:
  virtual ~OpenStore() = default;
  virtual ports::NodeStore& nodes() = 0;
  // The orderly shutdown; the folder is free once the last handle is gone.
  virtual ports::Result<void> close() = 0;
};

// A content archive open on one `archive` folder.
class OpenArchive {
 public:
  virtual ~OpenArchive() = default;
  virtual ports::Result<void> close() = 0;
};

// The adapter joining one open store and one open archive. It holds its own
// references to both and gives them back when destroyed; it never closes
// them.
class ImportSession {
 public:
  virtual ~ImportSession() = default;
  virtual ImportPorts ports() = 0;
};

struct StoreFactory {
  // Called after VELDRIN_SYNC_DATA is set, so the real store accepts to open.
  std::function<ports::Result<std::shared_ptr<OpenStore>>(const std::filesystem::path& cognition)> open_store;
  // The same for a check: nothing in the folder is written, and a store
  // that would need a write to open is refused.
  std::function<ports::Result<std::shared_ptr<OpenStore>>(const std::filesystem::path& cognition)>
      open_store_read_only;
  std::function<ports::Result<std::shared_ptr<OpenArchive>>(const std::filesystem::path& archive)> open_archive;
  // The longest absolute path, links resolved, of a folder open_archive can
  // open; 0: any.
  std::size_t longest_archive_path = 0;
  std::function<std::unique_ptr<ImportSession>(std::shared_ptr<OpenStore>, std::shared_ptr<OpenArchive>)> join;
};

}  // namespace qlr::app
