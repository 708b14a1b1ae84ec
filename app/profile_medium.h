// What apply and verify say when the medium of their profile goes away
// during the run (a stick pulled out), by a failure or by an abort.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/abnormal_end.h"
#include "app/install/folder_moves.h"

namespace qlr::app {

// The profile of an apply or a verify, and the device of its file system
// as the run began (0 when it no longer answered), for telling a stick
// pulled out during the run, by a failure or an abort: before the run has
// settled the installations `records` names, settling_cut of those still
// pending as settling removes their records (told); after, `known`, which
// the run changes as it goes (stands).
class ProfileMedium {
 public:
  ProfileMedium(std::filesystem::path profile, std::string known);
  bool gone() const;
  std::uint64_t device() const { return device_; }
  std::string line() const;
  void settled() {
    settled_ = true;
    said_.say(line());
  }
  void stands(std::string known) {
    known_ = std::move(known);
    said_.say(line());
  }
  // A line of the run's own from here on (the installation's).
  void says(std::string line) { said_.say(std::move(line)); }
  // For settling, which tells each record it removes as it goes.
  RecordRemoval told() {
    return [this](const std::filesystem::path& backup, const std::filesystem::path& staging, RecordStep step) {
      removing(backup, staging, step);
    };
  }

 private:
  std::filesystem::path profile_;
  std::uint64_t device_;
  void removing(const std::filesystem::path& backup, const std::filesystem::path& staging, RecordStep step);

  std::vector<std::filesystem::path> records_;
  // The backup folder's copy whose removal was under way: it may be back
  // with the medium, or not.
  std::optional<std::filesystem::path> unsure_;
  std::string known_;
  bool settled_ = false;
  SaidIfMediumGone said_;
};

}  // namespace qlr::app
