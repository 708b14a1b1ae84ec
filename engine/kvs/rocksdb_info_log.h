// The RocksDB database's own information log (its LOG file), made the way
// the library makes it (same file, same roll to LOG.old.*, same lines) but
// best effort: a write or flush of it that fails drops the text and reports
// success. The library's log writer treats every call after a failed one as
// a broken invariant and, built with assertions, aborts the process; on a
// full disk its free-space recovery logs and so would end the program
// before the failed write could be reported.
#pragma once

#include <memory>
#include <string>

namespace rocksdb {
struct DBOptions;
class Logger;
}  // namespace rocksdb

namespace qlr::engine::kvs {

// The logger for the database in `path` opened with `options` (its env and
// info-log level): never null; when the file cannot be made, a logger that
// writes nothing, as the library goes on without a log then.
std::shared_ptr<rocksdb::Logger> open_info_log(const std::string& path, const rocksdb::DBOptions& options);

// A logger that writes nothing, at `options`' level: a database opened
// read-only keeps no log of its own, so that its directory stays as it is.
std::shared_ptr<rocksdb::Logger> silent_info_log(const rocksdb::DBOptions& options);

}  // namespace qlr::engine::kvs
