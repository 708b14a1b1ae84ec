// Test seam under every flush to stable storage and every rename the
// program's own file layers make (platform files, the VeldrinKV logs), and
// under the platform layer's folder creations and removals: a power-cut
// test installs an observer that models what a sudden loss of power keeps,
// on a file system with or without the exchange rename, and a crash test
// counts the calls to cut a run at any of them. Unset, each point costs
// one relaxed load.
#pragma once

namespace qlr::platform::sync_seam {

class Observer {
 public:
  // `fd`, an open file or folder, is about to be flushed. True: the
  // observer models the flush, and the real one may be left out.
  virtual bool on_sync(int fd) = 0;
  // `from` is about to be renamed to `to` (or swapped with it, with
  // `exchange`): a point where the power may fail too.
  virtual void on_rename(const char* from, const char* to, bool exchange) = 0;
  // Nonzero: that rename fails with this error number without being made,
  // as on a failing disk (EIO), and on_rename is not called.
  virtual int rename_fault(const char* /*from*/, const char* /*to*/, bool /*exchange*/) { return 0; }
  // False: the file system under test has no atomic exchange, and
  // exchanging two paths fails as the system says then (EINVAL).
  virtual bool exchange_supported() { return true; }
  // False: nor has it a rename that refuses an existing target (EINVAL).
  virtual bool no_replace_supported() { return true; }
  // `path` is about to be made (a folder) or removed (a folder or a file).
  enum class Change { make_dir, remove_dir, remove_file };
  virtual void on_change(Change /*what*/, const char* /*path*/) {}

 protected:
  ~Observer() = default;
};

// None (nullptr) restores the plain calls.
void set_observer(Observer* observer);
Observer* observer();

}  // namespace qlr::platform::sync_seam
