#include "support/power/power_cut_disk.h"

namespace qlr::test {

struct PowerCutLayers::Parts {
  PowerCutDisk& disk;
  std::unique_ptr<RocksdbLayer, void (*)(RocksdbLayer*)> rocksdb;
  std::unique_ptr<SqliteLayer, void (*)(SqliteLayer*)> sqlite;
};

PowerCutLayers::PowerCutLayers(PowerCutDisk& disk)
    : parts_(new Parts{disk, install_rocksdb_layer(disk), install_sqlite_layer(disk)}) {
  platform::sync_seam::set_observer(&disk);
}

PowerCutLayers::~PowerCutLayers() {
  platform::sync_seam::set_observer(nullptr);
  parts_->sqlite.reset();
  parts_->rocksdb.reset();
}

}  // namespace qlr::test
