// A USB stick for the end-to-end tests: an image file formatted FAT or
// exFAT and mounted through the file system's FUSE driver (on a loop
// device for exFAT), unmounted and mounted again on demand, as a user
// unplugs and plugs it in, or pulled out while in use.
#pragma once

#include <signal.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "e2e_fixture.h"

namespace qlr::test {

// The program's absolute path, from the usual folders; empty when missing.
inline std::string program(const char* name) {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    const fs::path p = fs::path(dir) / name;
    if (::access(p.c_str(), X_OK) == 0) return p.string();
  }
  return {};
}

// A stick image formatted and mounted at `at` while the object lives;
// unmounted and detached however the test ends.
class Stick {
 public:
  enum class Format { fat, exfat };

  // `options`: the exFAT driver's mount options, as a desktop gives them
  // unless told.
  Stick(Format format, const fs::path& scratch, const std::string& name,
        std::vector<std::string> options = {"-o", "umask=022"})
      : runs_(scratch / (name + "-runs")), image_(scratch / (name + ".img")), at_(scratch / name) {
    const bool fat = format == Format::fat;
    const std::string mkfs = program(fat ? "mkfs.vfat" : "mkfs.exfat");
    const std::string mount = program(fat ? "fusefat" : "mount.exfat-fuse");
    const std::string losetup = program("losetup");
    if (mkfs.empty() || mount.empty() || (!fat && losetup.empty())) {
      why_ = fat ? "mkfs.vfat or fusefat is missing (dosfstools, fusefat)"
                 : "mkfs.exfat, mount.exfat-fuse or losetup is missing (exfatprogs, exfat-fuse)";
      return;
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      why_ = "no /dev/fuse here";
      return;
    }
    fs::create_directories(at_);
    fs::create_directories(runs_);
    {
      std::ofstream image(image_, std::ios::binary);
    }
    fs::resize_file(image_, 96 << 20);
    if (!step({mkfs, image_.string()})) return;
    std::string device = image_.string();
    if (!fat) {
      test::Ran attached = test::run_program({losetup, "-f", "--show", image_.string()}, runs_);
      if (attached.status != 0) {
        why_ = "no loop device: " + attached.err;
        return;
      }
      loop_ = attached.out.substr(0, attached.out.find('\n'));
      device = loop_;
    }
    // exFAT as a desktop mounts a stick for its user by default: folders
    // 0755, files 0644. With the driver's default (everything 0777) any
    // account could change the profile, and the tool refuses it.
    if (fat) options = {"-o", "rw+"};
    mount_ = mount;
    device_ = device;
    fsck_ = program(fat ? "fsck.vfat" : "fsck.exfat");
    remount(options);
  }

  // Mounts the image again with `options` (the exFAT driver's).
  bool remount(const std::vector<std::string>& options) {
    if (mounted_ && !unmount()) return false;
    options_ = options;
    std::vector<std::string> argv = {mount_};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {device_, at_.string()});
    // The driver that was just unmounted may hold the device a moment
    // longer: the kernel then says it is busy.
    mounted_ = step(argv);
    for (int i = 0; i < 50 && !mounted_ && why_.find("busy") != std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      mounted_ = step(argv);
    }
    // A mount whose driver gave up once mounted: a test would take its
    // failing calls for the tool's.
    struct statfs sf {};
    if (mounted_ && ::statfs(at_.c_str(), &sf) != 0) {
      why_ = argv[0] + " mounted " + at_.string() + ", which then did not answer: " + std::strerror(errno);
      // What the driver said, and what a check finds of the file system,
      // tell a driver that gave up on it from one that was ended.
      why_ += "; the driver said: " + said_;
      if (!fsck_.empty()) {
        test::Ran checked = test::run_program({fsck_, "-n", device_}, runs_);
        why_ += "; " + fsck_ + " -n exits " + std::to_string(checked.status) + ": " + checked.out + checked.err;
      }
      return false;
    }
    return mounted_;
  }

  ~Stick() {
    if (running(driver_)) ::kill(driver_.pid, SIGCONT);
    take_dead_mount_away();
    if (mounted_ && !unmount()) ::umount2(at_.c_str(), MNT_DETACH);
    if (!loop_.empty()) (void)test::run_program({program("losetup"), "-d", loop_}, runs_);
    std::error_code ec;
    fs::remove(image_, ec);
  }
  Stick(const Stick&) = delete;
  Stick& operator=(const Stick&) = delete;

  bool mounted() const { return mounted_; }
  const fs::path& image() const { return image_; }

  // True once the driver has written all back and let go of the image.
  bool unmount() {
    const std::string fusermount = program("fusermount");
    // The driver may still be busy with the last writes for a moment.
    for (int i = 0; i < 50 && mounted_ && !fusermount.empty(); ++i) {
      mounted_ = test::run_program({fusermount, "-u", at_.string()}, runs_).status != 0;
      if (mounted_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return !mounted_;
  }
  const std::string& why() const { return why_; }
  const fs::path& at() const { return at_; }

  // The stick pulled out while mounted: its driver ends at once, without
  // writing anything back, and every call on the mount then fails
  // (ENOTCONN) until it is taken away, lazily, as the desktop does once
  // it sees the device gone: at once unless `unmounted` is false, else by
  // plug_in_again. True once the driver has ended.
  bool pull_out(bool unmounted = true) {
    const Driver driver = driver_.pid > 0 ? driver_ : serving();
    driver_ = {};
    if (driver.pid <= 0) {
      why_ = "no driver process found for " + at_.string();
      return false;
    }
    ::kill(driver.pid, SIGKILL);
    // The driver is the mount's daemon, not a child: its end shows in /proc.
    // One caught in a write to the device ends only once the write is done,
    // which a loaded machine can stretch; until then it holds the device.
    for (int i = 0; i < 1500 && running(driver); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (running(driver)) {
      why_ = "the driver of " + at_.string() + " did not end within 30 s of its kill";
      return false;
    }
    mounted_ = false;
    dead_ = true;
    if (unmounted) take_dead_mount_away();
    return true;
  }

  // Unmounted, checked and repaired, and mounted again.
  bool check_now() { return unmount() && plug_in_again(); }

  // The driver stops answering for a while, as before a stick's contacts
  // give way: each call on the mount waits, until pull_out ends the driver
  // and the calls waiting fail (ECONNABORTED).
  bool hang() {
    driver_ = serving();
    if (driver_.pid <= 0) {
      why_ = "no driver process found for " + at_.string();
      return false;
    }
    return ::kill(driver_.pid, SIGSTOP) == 0;
  }

  // Plugged in again after pull_out: the image checked and repaired as a
  // desktop does before it mounts a stick that was not ejected, then
  // mounted with the options it had; unless `checked` is false, as where a
  // desktop mounts it at once (check_now checks it later).
  bool plug_in_again(bool checked = true) {
    if (mounted_) return true;
    checked_after_all_ = false;
    take_dead_mount_away();
    if (checked && !fsck_.empty()) {
      // The driver just ended may hold the device a moment longer, more so
      // on a loaded machine: the check then finds it busy.
      test::Ran checked = test::run_program({fsck_, "-y", device_}, runs_);
      for (int i = 0; i < 100 && checked.status != 0 && checked.status != 1 &&
                      (checked.out + checked.err).find("busy") != std::string::npos;
           ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        checked = test::run_program({fsck_, "-y", device_}, runs_);
      }
      // 1: errors found and mended.
      if (checked.status != 0 && checked.status != 1) {
        why_ = fsck_ + " failed: " + checked.out + checked.err;
        return false;
      }
    }
    if (remount(options_)) return true;
    if (checked || !mounted_) return false;
    // The driver may give up at its first request on a file system a pull
    // left unchecked, and the mount no longer answers: its user plugs the
    // stick in again, and it is checked this time.
    mounted_ = false;
    dead_ = true;
    const std::string gave_up = why_;
    if (plug_in_again(true)) {
      checked_after_all_ = true;
      return true;
    }
    why_ = gave_up + "; checked and mounted again: " + why_;
    return false;
  }

  // The last plug_in_again without its check had the stick checked after
  // all, its driver having given up on it unchecked.
  bool checked_after_all() const { return checked_after_all_; }

 private:
  void take_dead_mount_away() {
    if (!dead_) return;
    const std::string fusermount = program("fusermount");
    if (fusermount.empty() || test::run_program({fusermount, "-u", "-z", at_.string()}, runs_).status != 0)
      ::umount2(at_.c_str(), MNT_DETACH);
    dead_ = false;
  }

  // A process, told by its pid and its start time: the pids of a machine
  // that starts many processes come round again within a test.
  struct Driver {
    pid_t pid = -1;
    std::string started;
  };

  // The state and start time /proc gives of `pid`; empty when it is gone.
  static std::pair<std::string, std::string> state_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return {};
    const std::size_t name_end = line.rfind(')');
    if (name_end == std::string::npos) return {};
    // Fields from the third on: the state, then the start time 19 later.
    std::istringstream fields(line.substr(name_end + 2));
    std::vector<std::string> after_name;
    for (std::string field; after_name.size() < 20 && fields >> field;) after_name.push_back(field);
    if (after_name.size() < 20) return {};
    return {after_name[0], after_name[19]};
  }

  // A process that has not ended: one ended but not yet reaped by its
  // parent (init, which may take its time) is no longer running.
  static bool running(const Driver& driver) {
    const auto [state, started] = state_of(driver.pid);
    return !state.empty() && state != "Z" && started == driver.started;
  }

  // The driver serving this mount: the process started with the mount
  // point and the device among its arguments.
  Driver serving() const {
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream file(it->path() / "cmdline", std::ios::binary);
      std::vector<std::string> args;
      for (std::string arg; std::getline(file, arg, '\0');) args.push_back(arg);
      if (args.size() < 2 || fs::path(args[0]).filename() != fs::path(mount_).filename()) continue;
      if (std::find(args.begin(), args.end(), device_) == args.end() ||
          std::find(args.begin(), args.end(), at_.string()) == args.end())
        continue;
      const pid_t pid = static_cast<pid_t>(std::stol(name));
      const auto [state, started] = state_of(pid);
      if (!state.empty() && state != "Z") return {pid, started};
    }
    return {};
  }

  bool step(const std::vector<std::string>& argv) {
    test::Ran ran = test::run_program(argv, runs_);
    said_ = ran.out + ran.err;
    if (ran.status == 0) return true;
    why_ = argv[0] + " failed: " + ran.err;
    return false;
  }

  // Where the stick's own programs write their outputs, apart from those
  // of a program the test runs meanwhile.
  fs::path runs_;
  fs::path image_;
  fs::path at_;
  std::string mount_;
  std::string device_;
  std::string loop_;
  std::string fsck_;
  std::vector<std::string> options_;
  bool mounted_ = false;
  bool dead_ = false;  // pulled out, its mount not yet taken away
  Driver driver_;  // hung
  std::string said_;  // by the last of the stick's own programs
  bool checked_after_all_ = false;
  std::string why_;
};

}  // namespace qlr::test
