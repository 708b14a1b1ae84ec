// What a run made and must take away however it ends. A failure unwinds
// through the owner of a folder, which removes it itself; an end nothing
// unwinds (an exception escaping a library's thread, a failed allocation
// under a frame that cannot throw) reaches the last-resort handler of the
// program, which removes what is still registered here before it reports.
//
//   RemovedOnAbnormalEnd guard(staging);   // for as long as the run may fail
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace qlr::app {

class RemovedOnAbnormalEnd {
 public:
  explicit RemovedOnAbnormalEnd(std::filesystem::path folder);
  ~RemovedOnAbnormalEnd();
  RemovedOnAbnormalEnd(const RemovedOnAbnormalEnd&) = delete;
  RemovedOnAbnormalEnd& operator=(const RemovedOnAbnormalEnd&) = delete;

 private:
  std::filesystem::path folder_;
};

// What the run says, in place of an abnormal end, once the file system of
// `path` (`device` as the run began, 0 when it could not be read) went
// away: an engine that aborts because its medium is gone ends with the
// line a failure would give then. `say` gives the line where the run now
// stands.
class SaidIfMediumGone {
 public:
  SaidIfMediumGone(std::filesystem::path path, std::uint64_t device, std::string line);
  ~SaidIfMediumGone();
  SaidIfMediumGone(const SaidIfMediumGone&) = delete;
  SaidIfMediumGone& operator=(const SaidIfMediumGone&) = delete;
  void say(std::string line);

 private:
  friend const char* gone_line_held() noexcept;
  std::filesystem::path path_;
  std::uint64_t device_;
  std::string line_;
};

// The line of the first medium registered now whose file system went away,
// or else of the run's media already unwound (an abort on another thread
// while the run returns), allocating nothing; null when none did. For the
// last-resort handler only.
const char* medium_gone_line() noexcept;

// Whether a medium registered now, or one of the run's already unwound,
// went away; allocating nothing and keeping no lock. The tool's own
// `__assert_fail`, which stands in for the C library's in the whole
// process, asks it: a library's assertion on a call its gone medium failed
// then says nothing and aborts, for the abort's handler to say the
// medium's line alone; any other prints what the C library prints.
bool medium_gone() noexcept;

// Removes every folder registered now, allocating nothing, best effort: a
// folder that cannot be removed (a registry held by the failing thread, a
// file the system refuses to remove) stays, as after a crash. For the
// last-resort handler only.
void remove_for_abnormal_end() noexcept;

}  // namespace qlr::app
