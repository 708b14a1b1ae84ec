// A USB stick for the end-to-end tests: an image file formatted FAT or
// exFAT and mounted through the file system's FUSE driver (on a loop
// device for exFAT), unmounted and mounted again on demand, as a user
// unplugs and plugs it in, or pulled out while in use.
#pragma once

#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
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
    return mounted_;
  }

  ~Stick() {
    if (driver_ > 0) ::kill(driver_, SIGCONT);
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
    const pid_t driver = driver_ > 0 ? driver_ : driver_pid();
    driver_ = -1;
    if (driver <= 0) {
      why_ = "no driver process found for " + at_.string();
      return false;
    }
    ::kill(driver, SIGKILL);
    // The driver is the mount's daemon, not a child: its end shows in /proc.
    for (int i = 0; i < 100 && running(driver); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
    driver_ = driver_pid();
    if (driver_ <= 0) {
      why_ = "no driver process found for " + at_.string();
      return false;
    }
    return ::kill(driver_, SIGSTOP) == 0;
  }

  // Plugged in again after pull_out: the image checked and repaired as a
  // desktop does before it mounts a stick that was not ejected, then
  // mounted with the options it had; unless `checked` is false, as where a
  // desktop mounts it at once (check_now checks it later).
  bool plug_in_again(bool checked = true) {
    if (mounted_) return true;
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
    return remount(options_);
  }

 private:
  void take_dead_mount_away() {
    if (!dead_) return;
    const std::string fusermount = program("fusermount");
    if (fusermount.empty() || test::run_program({fusermount, "-u", "-z", at_.string()}, runs_).status != 0)
      ::umount2(at_.c_str(), MNT_DETACH);
    dead_ = false;
  }

  // A process that has not ended: one ended but not yet reaped by its
  // parent (init, which may take its time) is no longer running.
  static bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const std::size_t name_end = line.rfind(')');
    return name_end == std::string::npos || line.compare(name_end + 1, 3, " Z ") != 0;
  }

  // The driver serving this mount: the process started with the mount
  // point and the device among its arguments.
  pid_t driver_pid() const {
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream file(it->path() / "cmdline", std::ios::binary);
      std::vector<std::string> args;
      for (std::string arg; std::getline(file, arg, '\0');) args.push_back(arg);
      if (args.size() < 2 || fs::path(args[0]).filename() != fs::path(mount_).filename()) continue;
      if (std::find(args.begin(), args.end(), device_) != args.end() &&
          std::find(args.begin(), args.end(), at_.string()) != args.end())
        return static_cast<pid_t>(std::stol(name));
    }
    return -1;
  }

  bool step(const std::vector<std::string>& argv) {
    test::Ran ran = test::run_program(argv, runs_);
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
  pid_t driver_ = -1;  // hung
  std::string why_;
};

}  // namespace qlr::test
