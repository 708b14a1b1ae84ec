// The combined archive set: BlobArchive followed by ArchiveMaintenance.
// Implementations are held as shared handles.
#pragma once

#include "ports/archive_maintenance.h"
#include "ports/blob_archive.h"

#include <memory>

namespace qlr::ports {

class ArchiveSet : public BlobArchive, public ArchiveMaintenance {
 public:
  ~ArchiveSet() override = default;
};

using ArchiveHandle = std::shared_ptr<ArchiveSet>;

}  // namespace qlr::ports
