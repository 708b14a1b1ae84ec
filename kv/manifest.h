// Manifest records and the manifest log: frames of a 4-byte big-endian
// length and one encoded Manifest, appended in the store's `manifest` folder.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kv/aol.h"
#include "kv/error.h"
#include "kv/options.h"

namespace qlr::kv {

struct ManifestChange {
  enum class Kind : uint8_t { Options = 0, CompactedSegmentId = 1 };
  Kind kind = Kind::Options;
  Options options;          // Kind::Options
  uint64_t segment_id = 0;  // Kind::CompactedSegmentId

  static ManifestChange of_options(Options o);
  static ManifestChange compacted(uint64_t id);
  void serialize_revisioned(RevWriter& out) const;
  static Result<ManifestChange, std::string> deserialize_revisioned(RevReader& in);
};

struct Manifest {
  std::vector<ManifestChange> changes;

  void serialize_revisioned(RevWriter& out) const;
  static Result<Manifest, std::string> deserialize_revisioned(RevReader& in);
  std::string to_frame() const;
};

// The manifest log of a store directory (dir/manifest), created when missing.
KvResult<std::unique_ptr<Aol>> open_manifest_log(const std::string& store_dir);

struct LoadedManifest {
  std::vector<ManifestChange> changes;
  // Where a frame cut off by a crash starts in the last segment (its record
  // region offset); the frames before it are complete.
  std::optional<uint64_t> torn_frame_at;
  uint64_t last_segment_id = 0;
};

// Every change of the log in order. A last frame cut short inside its body is
// a crash leftover and ends the log like a cut length does.
KvResult<LoadedManifest> load_manifest_log(const std::string& store_dir);
KvResult<std::vector<ManifestChange>> load_manifest(const std::string& store_dir);

}  // namespace qlr::kv
