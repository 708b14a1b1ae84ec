// The names the RocksDB-backed store gives the files it makes in its
// folder, so that a folder's own files can be told from what other
// programs leave beside them (a file manager's, a sync client's, a user's).
#pragma once

#include <string_view>

namespace qlr::engine::kvs {

// Whether `path`, relative to a store's folder with `/` between its parts,
// is one the store's engine makes with the options this build opens it
// with: CURRENT, IDENTITY, LOCK, LOG, LOG.old.<n>, MANIFEST-<n>,
// OPTIONS-<n>, <n>.log, <n>.sst, <n>.blob, the temporary <n>.dbtmp and
// OPTIONS-<n>.dbtmp it renames into place, and `archive` with the <n>.log
// it moves there when write-ahead logs are kept. <n> is a decimal number,
// of any width: the engine takes any such name for its own.
bool rocksdb_owns(std::string_view path);

}  // namespace qlr::engine::kvs
