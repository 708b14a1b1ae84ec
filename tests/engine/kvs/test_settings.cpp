// Settings of the whole test binary, set before any engine setting is read
// (they are read once per process). Page sizes of 0 must fall back to the
// defaults, and every RocksDB datastore runs the background WAL flusher,
// so closing and reopening also proves the flusher stops; each also has a
// disk-space monitor whose limit the tests never reach.
#include <cstdlib>

namespace {

const bool kSettings = [] {
  ::setenv("VELDRIN_NORMAL_FETCH_SIZE", "0", 1);
  ::setenv("VELDRIN_COUNT_BATCH_SIZE", "0", 1);
  ::setenv("VELDRIN_ROCKSDB_BACKGROUND_FLUSH", "true", 1);
  ::setenv("VELDRIN_ROCKSDB_BACKGROUND_FLUSH_INTERVAL", "5", 1);
  ::setenv("VELDRIN_ROCKSDB_SST_MAX_ALLOWED_SPACE_USAGE", "1gib", 1);
  return true;
}();

}  // namespace
