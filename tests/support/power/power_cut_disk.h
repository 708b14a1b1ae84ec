// A fault-injection disk for power-cut tests. It watches every flush the
// program asks for (the platform files and VeldrinKV logs through the sync
// seam, RocksDB through a file system wrapper, SQLite through a VFS shim)
// and keeps, per file and per folder, what has reached stable storage:
// a file's bytes as of its last flush, a folder's entries as of its last
// flush. A power cut keeps exactly that and loses the rest (unsynced bytes,
// unsynced creations, renames and removals), which is what the image holds.
//
//   PowerCutDisk disk(root);                  // root as it is now: durable
//   disk.at_boundary([&](std::uint64_t n) { if (n == 7) disk.write_image(out, 0); });
//   { PowerCutLayers on(disk); run(); }       // every layer reports to `disk`
//   disk.write_image(out_end, 0);             // the power fails after the run
//
// The real flushes are left out while the layers are installed: the model
// alone says what a cut keeps, and tests do not wait on the disk.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sync_seam.h"

namespace qlr::test {

// Whether the file system swaps two entries in one step and has the rename
// that refuses a target; without them (exFAT) the install falls back to
// plain renames.
enum class Renames { with_exchange, plain_only };

class PowerCutDisk final : public platform::sync_seam::Observer {
 public:
  // Everything below `root` counts as durable from the start.
  explicit PowerCutDisk(const std::filesystem::path& root, Renames renames = Renames::with_exchange);
  ~PowerCutDisk();
  PowerCutDisk(const PowerCutDisk&) = delete;
  PowerCutDisk& operator=(const PowerCutDisk&) = delete;

  // Called, under the disk's lock, at every boundary (each flush of a file
  // or folder, each rename) before it takes effect; `n` counts from 1. The
  // callback may call write_image, which then shows a cut at that point.
  void at_boundary(std::function<void(std::uint64_t n)> fn);

  // Takes `file`'s entry out of its folder's durable listing, as though the
  // folder had not been flushed since the file was made there (a process
  // killed between the two flushes).
  void forget_entry(const std::filesystem::path& file);

  // Writes into `into` (a new folder) the tree below root as a power cut
  // now would leave it. With `tear` above 0, the file whose flush is in
  // flight also keeps that fraction of the bytes it appended since its
  // last flush (a torn write). Returns, per folder inode of the run, the inode
  // of its copy in the image, for records that name folders by inode.
  std::map<std::uint64_t, std::uint64_t> write_image(const std::filesystem::path& into, double tear) const;

  struct Counts {
    std::uint64_t file_syncs = 0;
    std::uint64_t dir_syncs = 0;
    std::uint64_t renames = 0;
    std::uint64_t boundaries() const { return file_syncs + dir_syncs + renames; }
  };
  Counts counts() const;

  bool on_sync(int fd) override;
  void on_rename(const char* from, const char* to, bool exchange) override;
  bool exchange_supported() override { return renames_ == Renames::with_exchange; }
  bool no_replace_supported() override { return renames_ == Renames::with_exchange; }

 private:
  struct Entry {
    ino_t inode;
    bool dir;
  };
  struct Folder {
    std::map<std::string, Entry> entries;
    std::uint64_t recorded_at = 0;  // boundary of the flush it reflects
  };

  // A rename between two folders is one step on disk: it is durable as a
  // whole once either folder is flushed after it.
  struct Move {
    ino_t from_dir, to_dir;
    std::string from_name, to_name;
    ino_t from_inode, to_inode;  // to_inode: 0 when nothing was at `to`
    bool from_is_dir, to_is_dir;
    bool exchange;
  };

  void boundary(int in_flight);
  void record_dir(int fd);
  void record_file(int fd);
  void pin(int dir_fd, const char* name, ino_t inode);
  void walk(int dir_fd);
  void build(ino_t folder, const std::filesystem::path& at, double tear,
             const std::map<ino_t, std::pair<ino_t, std::string>>& home,
             std::map<std::uint64_t, std::uint64_t>& inodes) const;

  mutable std::mutex mu_;
  Renames renames_;
  ino_t root_ = 0;
  std::map<ino_t, Folder> folders_;
  std::map<ino_t, std::string> files_;
  // An O_PATH descriptor per inode seen, so that no inode number is reused
  // by a new file during the run (closing O_PATH descriptors drops no lock).
  std::map<ino_t, int> pins_;
  std::vector<Move> moves_;  // renames not yet durable, in order
  Counts counts_;
  int in_flight_ = -1;
  std::function<void(std::uint64_t)> at_boundary_;
};

// Installs the disk under every layer for its lifetime: the platform and
// VeldrinKV sync seam, the RocksDB environment of databases opened from
// now on, and the default SQLite VFS.
class PowerCutLayers {
 public:
  explicit PowerCutLayers(PowerCutDisk& disk);
  ~PowerCutLayers();
  PowerCutLayers(const PowerCutLayers&) = delete;
  PowerCutLayers& operator=(const PowerCutLayers&) = delete;

 private:
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

// The RocksDB and SQLite layers, each over `disk` (power_cut_rocksdb.cpp,
// power_cut_sqlite.cpp).
struct RocksdbLayer;
std::unique_ptr<RocksdbLayer, void (*)(RocksdbLayer*)> install_rocksdb_layer(PowerCutDisk& disk);
struct SqliteLayer;
std::unique_ptr<SqliteLayer, void (*)(SqliteLayer*)> install_sqlite_layer(PowerCutDisk& disk);

}  // namespace qlr::test
