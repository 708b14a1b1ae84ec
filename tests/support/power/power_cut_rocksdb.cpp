// RocksDB over the power-cut disk: a file system wrapper whose writable
// files and folders report their flushes to the disk instead of making them.
#include <fcntl.h>
#include <unistd.h>

#include <rocksdb/env.h>
#include <rocksdb/file_system.h>

#include "engine/kvs/rocksdb_datastore.h"
#include "support/power/power_cut_disk.h"

namespace qlr::test {

namespace {

using rocksdb::IODebugContext;
using rocksdb::IOOptions;
using rocksdb::IOStatus;

// A descriptor of the same file for the disk to read from (RocksDB's own
// may be write-only or an mmap).
class ReadFd {
 public:
  explicit ReadFd(const std::string& path, int flags = 0) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags)) {}
  ~ReadFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadFd(const ReadFd&) = delete;
  ReadFd& operator=(const ReadFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

IOStatus flushed(PowerCutDisk& disk, const ReadFd& fd) {
  if (fd.get() < 0) return IOStatus::IOError("power-cut disk: no reading descriptor");
  disk.on_sync(fd.get());
  return IOStatus::OK();
}

class File final : public rocksdb::FSWritableFileOwnerWrapper {
 public:
  File(std::unique_ptr<rocksdb::FSWritableFile> file, const std::string& path, PowerCutDisk& disk)
      : FSWritableFileOwnerWrapper(std::move(file)), fd_(path), disk_(disk) {}
  IOStatus Sync(const IOOptions&, IODebugContext*) override { return flushed(disk_, fd_); }
  IOStatus Fsync(const IOOptions&, IODebugContext*) override { return flushed(disk_, fd_); }
  // A range write-out promises nothing about a power cut.
  IOStatus RangeSync(uint64_t, uint64_t, const IOOptions&, IODebugContext*) override { return IOStatus::OK(); }

 private:
  ReadFd fd_;
  PowerCutDisk& disk_;
};

class RwFile final : public rocksdb::FSRandomRWFileOwnerWrapper {
 public:
  RwFile(std::unique_ptr<rocksdb::FSRandomRWFile> file, const std::string& path, PowerCutDisk& disk)
      : FSRandomRWFileOwnerWrapper(std::move(file)), fd_(path), disk_(disk) {}
  IOStatus Sync(const IOOptions&, IODebugContext*) override { return flushed(disk_, fd_); }
  IOStatus Fsync(const IOOptions&, IODebugContext*) override { return flushed(disk_, fd_); }

 private:
  ReadFd fd_;
  PowerCutDisk& disk_;
};

class Folder final : public rocksdb::FSDirectoryWrapper {
 public:
  Folder(std::unique_ptr<rocksdb::FSDirectory> dir, const std::string& path, PowerCutDisk& disk)
      : FSDirectoryWrapper(std::move(dir)), fd_(path, O_DIRECTORY), disk_(disk) {}
  IOStatus Fsync(const IOOptions&, IODebugContext*) override { return flushed(disk_, fd_); }
  IOStatus FsyncWithDirOptions(const IOOptions&, IODebugContext*, const rocksdb::DirFsyncOptions&) override {
    return flushed(disk_, fd_);
  }

 private:
  ReadFd fd_;
  PowerCutDisk& disk_;
};

class FileSystem final : public rocksdb::FileSystemWrapper {
 public:
  explicit FileSystem(PowerCutDisk& disk) : FileSystemWrapper(rocksdb::FileSystem::Default()), disk_(disk) {}
  static const char* kClassName() { return "PowerCutFileSystem"; }
  const char* Name() const override { return kClassName(); }

  IOStatus NewWritableFile(const std::string& f, const rocksdb::FileOptions& o,
                           std::unique_ptr<rocksdb::FSWritableFile>* r, IODebugContext* dbg) override {
    IOStatus s = target()->NewWritableFile(f, o, r, dbg);
    if (s.ok()) *r = std::make_unique<File>(std::move(*r), f, disk_);
    return s;
  }
  IOStatus ReopenWritableFile(const std::string& f, const rocksdb::FileOptions& o,
                              std::unique_ptr<rocksdb::FSWritableFile>* r, IODebugContext* dbg) override {
    IOStatus s = target()->ReopenWritableFile(f, o, r, dbg);
    if (s.ok()) *r = std::make_unique<File>(std::move(*r), f, disk_);
    return s;
  }
  IOStatus ReuseWritableFile(const std::string& f, const std::string& old, const rocksdb::FileOptions& o,
                             std::unique_ptr<rocksdb::FSWritableFile>* r, IODebugContext* dbg) override {
    IOStatus s = target()->ReuseWritableFile(f, old, o, r, dbg);
    if (s.ok()) *r = std::make_unique<File>(std::move(*r), f, disk_);
    return s;
  }
  IOStatus NewRandomRWFile(const std::string& f, const rocksdb::FileOptions& o,
                           std::unique_ptr<rocksdb::FSRandomRWFile>* r, IODebugContext* dbg) override {
    IOStatus s = target()->NewRandomRWFile(f, o, r, dbg);
    if (s.ok()) *r = std::make_unique<RwFile>(std::move(*r), f, disk_);
    return s;
  }
  IOStatus RenameFile(const std::string& from, const std::string& to, const IOOptions& o,
                      IODebugContext* dbg) override {
    disk_.on_rename(from.c_str(), to.c_str(), false);
    return target()->RenameFile(from, to, o, dbg);
  }
  IOStatus NewDirectory(const std::string& name, const IOOptions& o, std::unique_ptr<rocksdb::FSDirectory>* r,
                        IODebugContext* dbg) override {
    IOStatus s = target()->NewDirectory(name, o, r, dbg);
    if (s.ok()) *r = std::make_unique<Folder>(std::move(*r), name, disk_);
    return s;
  }

 private:
  PowerCutDisk& disk_;
};

}  // namespace

struct RocksdbLayer {
  std::unique_ptr<rocksdb::Env> env;
};

std::unique_ptr<RocksdbLayer, void (*)(RocksdbLayer*)> install_rocksdb_layer(PowerCutDisk& disk) {
  auto* layer = new RocksdbLayer{rocksdb::NewCompositeEnv(std::make_shared<FileSystem>(disk))};
  engine::kvs::set_test_env(layer->env.get());
  return {layer, [](RocksdbLayer* l) {
            engine::kvs::set_test_env(nullptr);
            delete l;
          }};
}

}  // namespace qlr::test
