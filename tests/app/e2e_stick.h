// A USB stick for the end-to-end tests: an image file formatted FAT or
// exFAT and mounted through the file system's FUSE driver (on a loop
// device for exFAT), unmounted and mounted again on demand, as a user
// unplugs and plugs it in.
#pragma once

#include <sys/mount.h>
#include <unistd.h>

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
      : scratch_(scratch), image_(scratch / (name + ".img")), at_(scratch / name) {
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
    {
      std::ofstream image(image_, std::ios::binary);
    }
    fs::resize_file(image_, 96 << 20);
    if (!step({mkfs, image_.string()})) return;
    std::string device = image_.string();
    if (!fat) {
      test::Ran attached = test::run_program({losetup, "-f", "--show", image_.string()}, scratch_);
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
    remount(options);
  }

  // Mounts the image again with `options` (the exFAT driver's).
  bool remount(const std::vector<std::string>& options) {
    if (mounted_ && !unmount()) return false;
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
    if (mounted_ && !unmount()) ::umount2(at_.c_str(), MNT_DETACH);
    if (!loop_.empty()) (void)test::run_program({program("losetup"), "-d", loop_}, scratch_);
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
      mounted_ = test::run_program({fusermount, "-u", at_.string()}, scratch_).status != 0;
      if (mounted_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return !mounted_;
  }
  const std::string& why() const { return why_; }
  const fs::path& at() const { return at_; }

 private:
  bool step(const std::vector<std::string>& argv) {
    test::Ran ran = test::run_program(argv, scratch_);
    if (ran.status == 0) return true;
    why_ = argv[0] + " failed: " + ran.err;
    return false;
  }

  fs::path scratch_;
  fs::path image_;
  fs::path at_;
  std::string mount_;
  std::string device_;
  std::string loop_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace qlr::test
