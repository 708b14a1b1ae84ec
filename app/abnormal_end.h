// What a run made and must take away however it ends. A failure unwinds
// through the owner of a folder, which removes it itself; an end nothing
// unwinds (an exception escaping a library's thread, a failed allocation
// under a frame that cannot throw) reaches the last-resort handler of the
// program, which removes what is still registered here before it reports.
//
//   RemovedOnAbnormalEnd guard(staging);   // for as long as the run may fail
#pragma once

#include <filesystem>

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

// Removes every folder registered now, allocating nothing, best effort: a
// folder that cannot be removed (a registry held by the failing thread, a
// file the system refuses to remove) stays, as after a crash. For the
// last-resort handler only.
void remove_for_abnormal_end() noexcept;

}  // namespace qlr::app
