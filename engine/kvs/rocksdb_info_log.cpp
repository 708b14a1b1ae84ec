#include "engine/kvs/rocksdb_info_log.h"

#include <rocksdb/env.h>
#include <rocksdb/file_system.h>
#include <rocksdb/options.h>

namespace qlr::engine::kvs {

namespace {

using rocksdb::IODebugContext;
using rocksdb::IOOptions;
using rocksdb::IOStatus;
using rocksdb::Slice;

// Each failed call loses its text only: the writer above never sees an
// error, so it keeps accepting lines, and those that fit are written.
class BestEffortFile final : public rocksdb::FSWritableFileOwnerWrapper {
 public:
  using FSWritableFileOwnerWrapper::FSWritableFileOwnerWrapper;

  IOStatus Append(const Slice& data, const IOOptions& o, IODebugContext* dbg) override {
    return dropped(target()->Append(data, o, dbg));
  }
  IOStatus Append(const Slice& data, const IOOptions& o, const rocksdb::DataVerificationInfo& v,
                  IODebugContext* dbg) override {
    return dropped(target()->Append(data, o, v, dbg));
  }
  IOStatus PositionedAppend(const Slice& data, uint64_t offset, const IOOptions& o, IODebugContext* dbg) override {
    return dropped(target()->PositionedAppend(data, offset, o, dbg));
  }
  IOStatus PositionedAppend(const Slice& data, uint64_t offset, const IOOptions& o,
                            const rocksdb::DataVerificationInfo& v, IODebugContext* dbg) override {
    return dropped(target()->PositionedAppend(data, offset, o, v, dbg));
  }
  IOStatus Truncate(uint64_t size, const IOOptions& o, IODebugContext* dbg) override {
    return dropped(target()->Truncate(size, o, dbg));
  }
  IOStatus Flush(const IOOptions& o, IODebugContext* dbg) override { return dropped(target()->Flush(o, dbg)); }
  IOStatus Sync(const IOOptions& o, IODebugContext* dbg) override { return dropped(target()->Sync(o, dbg)); }
  IOStatus Fsync(const IOOptions& o, IODebugContext* dbg) override { return dropped(target()->Fsync(o, dbg)); }
  IOStatus RangeSync(uint64_t offset, uint64_t n, const IOOptions& o, IODebugContext* dbg) override {
    return dropped(target()->RangeSync(offset, n, o, dbg));
  }
  IOStatus Close(const IOOptions& o, IODebugContext* dbg) override { return dropped(target()->Close(o, dbg)); }

 private:
  static IOStatus dropped(IOStatus s) {
    s.PermitUncheckedError();
    return IOStatus::OK();
  }
};

// The database's file system, with the log's files made best effort. Only
// the logger is created through it; the library's own way to make a logger
// opens its file below any wrapper, so the logger is made here, the same
// way, over this file system's files.
class LogFileSystem final : public rocksdb::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  static const char* kClassName() { return "QlrInfoLogFileSystem"; }
  const char* Name() const override { return kClassName(); }

  // The environment this file system serves in, which the logger reads
  // its clock from.
  void serve(rocksdb::Env* env) { env_ = env; }

  IOStatus NewLogger(const std::string& f, const IOOptions&, std::shared_ptr<rocksdb::Logger>* r,
                     IODebugContext*) override {
    return status_of(rocksdb::NewEnvLogger(f, env_, r));
  }

  IOStatus NewWritableFile(const std::string& f, const rocksdb::FileOptions& o,
                           std::unique_ptr<rocksdb::FSWritableFile>* r, IODebugContext* dbg) override {
    IOStatus s = target()->NewWritableFile(f, o, r, dbg);
    if (s.ok()) *r = std::make_unique<BestEffortFile>(std::move(*r));
    return s;
  }

 private:
  static IOStatus status_of(const rocksdb::Status& s) {
    return s.ok() ? IOStatus::OK() : IOStatus::IOError(s.ToString());
  }
  rocksdb::Env* env_ = nullptr;
};

class SilentLogger final : public rocksdb::Logger {
 public:
  using Logger::Logv;
  void Logv(const char*, va_list) override {}
};

// Keeps the environment the log was made through alive as long as the log.
class OwningLogger final : public rocksdb::LoggerWrapper {
 public:
  OwningLogger(std::unique_ptr<rocksdb::Env> env, std::shared_ptr<rocksdb::Logger> log)
      : LoggerWrapper(log.get()), env_(std::move(env)), log_(std::move(log)) {}

 private:
  std::unique_ptr<rocksdb::Env> env_;
  std::shared_ptr<rocksdb::Logger> log_;
};

}  // namespace

std::shared_ptr<rocksdb::Logger> open_info_log(const std::string& path, const rocksdb::DBOptions& options) {
  rocksdb::Env* base = options.env != nullptr ? options.env : rocksdb::Env::Default();
  auto fs = std::make_shared<LogFileSystem>(base->GetFileSystem());
  std::unique_ptr<rocksdb::Env> env = rocksdb::NewCompositeEnv(fs);
  fs->serve(env.get());
  rocksdb::DBOptions made = options;
  made.env = env.get();
  made.info_log.reset();
  std::shared_ptr<rocksdb::Logger> log;
  rocksdb::Status s = rocksdb::CreateLoggerFromOptions(path, made, &log);
  if (!s.ok() || log == nullptr) return silent_info_log(options);
  return std::make_shared<OwningLogger>(std::move(env), std::move(log));
}

std::shared_ptr<rocksdb::Logger> silent_info_log(const rocksdb::DBOptions& options) {
  auto silent = std::make_shared<SilentLogger>();
  silent->SetInfoLogLevel(options.info_log_level);
  return silent;
}

}  // namespace qlr::engine::kvs
