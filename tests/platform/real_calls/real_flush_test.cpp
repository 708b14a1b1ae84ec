// The flushes reach the operating system. Every other test of durability
// watches the sync seam, above the system call; this binary defines fsync
// and fdatasync itself, records which file or folder each call was for (and
// its size then) and forwards to the C library, so a flush that stops at the
// seam and never reaches the disk fails here. No power-cut model is set up.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "kv/file.h"
#include "kv/kv_test_util.h"
#include "kv/store.h"
#include "platform/files.h"
#include "platform/sync_seam.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct RealFlush {
  fs::path path;
  ino_t inode = 0;
  off_t size = 0;  // of the file when the flush was asked for
};

// The calls made while a recorder is set; the forwarding itself never stops.
struct Recorder {
  std::mutex mu;
  std::vector<RealFlush> calls;
};
std::atomic<Recorder*> g_recorder{nullptr};

void record(int fd, int rc) {
  Recorder* r = g_recorder.load();
  if (r == nullptr || rc != 0) return;
  RealFlush f;
  std::error_code ec;
  f.path = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  struct stat st;
  if (::fstat(fd, &st) == 0) {
    f.inode = st.st_ino;
    f.size = st.st_size;
  }
  std::lock_guard hold(r->mu);
  r->calls.push_back(std::move(f));
}

template <class Fn>
Fn real(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int fsync(int fd) {
  static const auto next = real<int (*)(int)>("fsync");
  const int rc = next(fd);
  record(fd, rc);
  return rc;
}

extern "C" int fdatasync(int fd) {
  static const auto next = real<int (*)(int)>("fdatasync");
  const int rc = next(fd);
  record(fd, rc);
  return rc;
}

namespace qlr {
namespace {

// Records the system calls made during its lifetime.
class RealFlushes {
 public:
  RealFlushes() { g_recorder.store(&recorder_); }
  ~RealFlushes() { g_recorder.store(nullptr); }
  std::vector<RealFlush> calls() {
    std::lock_guard hold(recorder_.mu);
    return recorder_.calls;
  }
  std::vector<fs::path> paths() {
    std::vector<fs::path> out;
    for (const RealFlush& f : calls()) out.push_back(f.path);
    return out;
  }

 private:
  Recorder recorder_;
};

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// A scratch tree with its paths as the kernel names them.
struct Tree {
  test::TempDir tmp;
  fs::path root = fs::canonical(tmp.path());
  fs::path dir = root / "d";
  fs::path sub = dir / "sub";
  fs::path a = dir / "a.txt";
  fs::path b = sub / "b.txt";
  Tree() {
    fs::create_directories(sub);
    write_file(a, "a");
    write_file(b, "bb");
  }
};

// Each flush of the platform and of the VeldrinKV file layer, with no
// observer on the seam: exactly the files and folders asked for are flushed
// by the system, in order.
TEST(RealFlush, EachFlushHelperCallsTheSystemForWhatItNames) {
  struct Case {
    const char* name;
    std::function<bool(const Tree&)> run;
    std::function<std::vector<fs::path>(const Tree&)> expected;
    bool listing_order = false;  // folders walked in the order the system lists them
  };
  const std::vector<Case> cases = {
      {"platform sync_file", [](const Tree& t) { return bool(platform::sync_file(t.a)); },
       [](const Tree& t) { return std::vector<fs::path>{t.a}; }},
      {"platform sync_dir", [](const Tree& t) { return bool(platform::sync_dir(t.sub)); },
       [](const Tree& t) { return std::vector<fs::path>{t.sub}; }},
      {"platform sync_open_file",
       [](const Tree& t) {
         const int fd = ::open(t.b.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
         const bool ok = fd >= 0 && ::write(fd, "!", 1) == 1 && platform::sync_open_file(fd, t.b);
         if (fd >= 0) ::close(fd);
         return ok;
       },
       [](const Tree& t) { return std::vector<fs::path>{t.b}; }},
      {"platform sync_dirs, a folder named twice",
       [](const Tree& t) {
         const fs::path dirs[] = {t.sub, t.dir, t.sub};
         return bool(platform::sync_dirs(dirs));
       },
       [](const Tree& t) { return std::vector<fs::path>{t.sub, t.dir}; }},
      {"platform sync_tree", [](const Tree& t) { return bool(platform::sync_tree(t.dir)); },
       [](const Tree& t) { return std::vector<fs::path>{t.b, t.sub, t.a, t.dir}; }, true},
      {"VeldrinKV sync_fd",
       [](const Tree& t) {
         auto fd = kv::open_file(t.a.string(), O_WRONLY);
         return fd && kv::sync_fd(fd->get());
       },
       [](const Tree& t) { return std::vector<fs::path>{t.a}; }},
      {"VeldrinKV sync_dir", [](const Tree& t) { return bool(kv::sync_dir(t.dir.string())); },
       [](const Tree& t) { return std::vector<fs::path>{t.dir}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    RealFlushes flushes;
    ASSERT_TRUE(c.run(tree));
    std::vector<fs::path> got = flushes.paths();
    std::vector<fs::path> want = c.expected(tree);
    if (c.listing_order) {
      // Only the folder's own flush must come after its entries'.
      ASSERT_EQ(got.size(), want.size());
      EXPECT_EQ(got.back(), tree.dir);
      std::sort(got.begin(), got.end());
      std::sort(want.begin(), want.end());
    }
    EXPECT_EQ(got, want);
  }
}

// Sees what the seam is told and lets the real call go on.
struct SeamWitness final : platform::sync_seam::Observer {
  std::mutex mu;
  std::vector<ino_t> asked;
  SeamWitness() { platform::sync_seam::set_observer(this); }
  ~SeamWitness() { platform::sync_seam::set_observer(nullptr); }
  bool on_sync(int fd) override {
    struct stat st;
    if (::fstat(fd, &st) == 0) {
      std::lock_guard hold(mu);
      asked.push_back(st.st_ino);
    }
    return false;
  }
  void on_rename(const char*, const char*, bool) override {}
};

// A new VeldrinKV store taking synced commits over several segments: each
// commit's bytes are in its segment when the system flushes it, the new
// folders are flushed, and every flush the seam hears of reaches the system
// for the same file or folder.
TEST(RealFlush, VeldrinKvCommitsReachTheSystemFlush) {
  test::TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  const fs::path store_dir = root / "store";
  RealFlushes flushes;
  SeamWitness seam;
  std::vector<std::pair<fs::path, off_t>> committed;  // segment and its size after each commit
  {
    kv::Options opts = kvtest::options_for(store_dir.string());
    opts.max_segment_size = 4096;
    auto store = kv::Store::open(opts);
    ASSERT_TRUE(store) << store.error().display();
    for (int i = 0; i < 12; ++i) {
      auto txn = store->begin(kv::TransactionMode::ReadWrite);
      ASSERT_TRUE(txn);
      txn->set_sync_on_commit(true);
      ASSERT_TRUE(txn->set("k" + std::to_string(i), std::string(900, static_cast<char>('a' + i))));
      ASSERT_TRUE(txn->commit());
      fs::path last;
      for (const auto& e : fs::directory_iterator(store_dir / "clog"))
        if (e.path().extension() == ".clog" && e.path() > last) last = e.path();
      committed.emplace_back(last, static_cast<off_t>(fs::file_size(last)));
    }
    ASSERT_TRUE(store->close());
  }
  const std::vector<RealFlush> calls = flushes.calls();
  for (const auto& [segment, size] : committed) {
    SCOPED_TRACE(segment.string() + " at " + std::to_string(size) + " bytes");
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                            [&](const RealFlush& f) { return f.path == segment && f.size >= size; }))
        << "the commit's bytes were never flushed by the system";
  }
  for (const fs::path& folder : {root, store_dir, store_dir / "clog"})
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const RealFlush& f) { return f.path == folder; }))
        << folder << " never flushed";

  std::lock_guard hold(seam.mu);
  ASSERT_FALSE(seam.asked.empty());
  std::vector<ino_t> reached;
  for (const RealFlush& f : calls) reached.push_back(f.inode);
  // In order: the n-th flush the seam hears of for an inode is matched by a
  // later system call for it.
  std::size_t from = 0;
  for (ino_t inode : seam.asked) {
    auto it = std::find(reached.begin() + static_cast<std::ptrdiff_t>(from), reached.end(), inode);
    ASSERT_NE(it, reached.end()) << "a flush of inode " << inode << " stopped at the seam";
    from = static_cast<std::size_t>(it - reached.begin()) + 1;
  }
}

}  // namespace
}  // namespace qlr
