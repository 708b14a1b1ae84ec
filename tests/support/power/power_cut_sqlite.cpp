// SQLite over the power-cut disk: a VFS shim, made the default, that hands
// every file's flushes to the disk instead of making them. It also reports
// the folder flushes the unix VFS makes on its own: after the first flush of
// a journal or write-ahead log it created, and on a delete asked to sync.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "support/power/power_cut_disk.h"

namespace qlr::test {

namespace {

PowerCutDisk* g_disk = nullptr;
sqlite3_vfs* g_real = nullptr;

struct ShimFile {
  sqlite3_file base;
  sqlite3_file* real;
  int reader;         // a descriptor of the same file for the disk to read
  bool sync_folder;   // the unix VFS flushes the folder at the first flush
  char* folder;       // the file's folder, for that flush
};

sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<ShimFile*>(f)->real; }

void sync_folder(const char* folder) {
  int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  g_disk->on_sync(fd);
  ::close(fd);
}

int shim_close(sqlite3_file* f) {
  auto* s = reinterpret_cast<ShimFile*>(f);
  int rc = s->real->pMethods != nullptr ? s->real->pMethods->xClose(s->real) : SQLITE_OK;
  if (s->reader >= 0) ::close(s->reader);
  sqlite3_free(s->folder);
  return rc;
}
int shim_read(sqlite3_file* f, void* p, int n, sqlite3_int64 at) { return real(f)->pMethods->xRead(real(f), p, n, at); }
int shim_write(sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
  return real(f)->pMethods->xWrite(real(f), p, n, at);
}
int shim_truncate(sqlite3_file* f, sqlite3_int64 size) { return real(f)->pMethods->xTruncate(real(f), size); }
int shim_sync(sqlite3_file* f, int) {
  auto* s = reinterpret_cast<ShimFile*>(f);
  if (s->reader < 0) return SQLITE_IOERR_FSYNC;
  g_disk->on_sync(s->reader);
  if (s->sync_folder) {
    s->sync_folder = false;
    sync_folder(s->folder);
  }
  return SQLITE_OK;
}
int shim_file_size(sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); }
int shim_lock(sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); }
int shim_unlock(sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
int shim_check_lock(sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }
int shim_control(sqlite3_file* f, int op, void* arg) { return real(f)->pMethods->xFileControl(real(f), op, arg); }
int shim_sector(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
int shim_device(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }
int shim_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
}
int shim_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void shim_shm_barrier(sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); }
int shim_shm_unmap(sqlite3_file* f, int remove) { return real(f)->pMethods->xShmUnmap(real(f), remove); }
int shim_fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
  return real(f)->pMethods->xFetch(real(f), at, n, out);
}
int shim_unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) { return real(f)->pMethods->xUnfetch(real(f), at, p); }

const sqlite3_io_methods kShimMethods = {
    3,          shim_close,      shim_read,      shim_write,     shim_truncate,    shim_sync,
    shim_file_size, shim_lock,   shim_unlock,    shim_check_lock, shim_control,    shim_sector,
    shim_device, shim_shm_map,   shim_shm_lock,  shim_shm_barrier, shim_shm_unmap, shim_fetch,
    shim_unfetch,
};

char* folder_of(const char* name) {
  const std::string folder = std::filesystem::path(name).parent_path().string();
  return sqlite3_mprintf("%s", folder.empty() ? "." : folder.c_str());
}

int shim_open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
  auto* s = reinterpret_cast<ShimFile*>(f);
  std::memset(s, 0, sizeof *s);
  s->reader = -1;
  s->real = reinterpret_cast<sqlite3_file*>(s + 1);
  int rc = g_real->xOpen(g_real, name, s->real, flags, out_flags);
  if (rc != SQLITE_OK || s->real->pMethods == nullptr) return rc;
  if (name != nullptr) {
    s->reader = ::open(name, O_RDONLY | O_CLOEXEC);
    s->folder = folder_of(name);
    const int type = flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_WAL);
    s->sync_folder = (flags & SQLITE_OPEN_CREATE) != 0 && type != 0;
  }
  s->base.pMethods = &kShimMethods;
  return SQLITE_OK;
}

int shim_delete(sqlite3_vfs*, const char* name, int sync_dir) {
  int rc = g_real->xDelete(g_real, name, 0);
  if (rc == SQLITE_OK && sync_dir) {
    char* folder = folder_of(name);
    sync_folder(folder);
    sqlite3_free(folder);
  }
  return rc;
}
int shim_access(sqlite3_vfs*, const char* name, int flags, int* out) {
  return g_real->xAccess(g_real, name, flags, out);
}
int shim_full_path(sqlite3_vfs*, const char* name, int n, char* out) {
  return g_real->xFullPathname(g_real, name, n, out);
}
void* shim_dl_open(sqlite3_vfs*, const char* name) { return g_real->xDlOpen(g_real, name); }
void shim_dl_error(sqlite3_vfs*, int n, char* out) { g_real->xDlError(g_real, n, out); }
void (*shim_dl_sym(sqlite3_vfs*, void* lib, const char* sym))(void) { return g_real->xDlSym(g_real, lib, sym); }
void shim_dl_close(sqlite3_vfs*, void* lib) { g_real->xDlClose(g_real, lib); }
int shim_random(sqlite3_vfs*, int n, char* out) { return g_real->xRandomness(g_real, n, out); }
int shim_sleep(sqlite3_vfs*, int us) { return g_real->xSleep(g_real, us); }
int shim_time(sqlite3_vfs*, double* out) { return g_real->xCurrentTime(g_real, out); }
int shim_last_error(sqlite3_vfs*, int n, char* out) { return g_real->xGetLastError(g_real, n, out); }
int shim_time64(sqlite3_vfs*, sqlite3_int64* out) { return g_real->xCurrentTimeInt64(g_real, out); }

sqlite3_vfs g_shim = {};

}  // namespace

struct SqliteLayer {};

std::unique_ptr<SqliteLayer, void (*)(SqliteLayer*)> install_sqlite_layer(PowerCutDisk& disk) {
  sqlite3_initialize();
  g_disk = &disk;
  g_real = sqlite3_vfs_find(nullptr);
  g_shim = sqlite3_vfs{};
  g_shim.iVersion = 2;
  g_shim.szOsFile = static_cast<int>(sizeof(ShimFile)) + g_real->szOsFile;
  g_shim.mxPathname = g_real->mxPathname;
  g_shim.zName = "power-cut";
  g_shim.xOpen = shim_open;
  g_shim.xDelete = shim_delete;
  g_shim.xAccess = shim_access;
  g_shim.xFullPathname = shim_full_path;
  g_shim.xDlOpen = shim_dl_open;
  g_shim.xDlError = shim_dl_error;
  g_shim.xDlSym = shim_dl_sym;
  g_shim.xDlClose = shim_dl_close;
  g_shim.xRandomness = shim_random;
  g_shim.xSleep = shim_sleep;
  g_shim.xCurrentTime = shim_time;
  g_shim.xGetLastError = shim_last_error;
  g_shim.xCurrentTimeInt64 = shim_time64;
  sqlite3_vfs_register(&g_shim, 1);
  return {new SqliteLayer, [](SqliteLayer* l) {
            sqlite3_vfs_unregister(&g_shim);
            sqlite3_vfs_register(g_real, 1);
            g_disk = nullptr;
            delete l;
          }};
}

}  // namespace qlr::test
