// What the pile's judgement reads of a record and of the folders it meets.
#include "app/install/pile_trees.h"

#include <string>
#include <system_error>

#include "app/install/install_moves.h"

namespace qlr::app::install_moves_impl {

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::directory;
}

// The tree of the folder at `folder`; none where no folder is there (a
// link is not followed) or it cannot be read.
std::optional<std::string> tree_at(const fs::path& folder) {
  if (!is_folder(folder)) return std::nullopt;
  Result<std::string> tree = tree_digest(folder);
  if (!tree) return std::nullopt;
  return *tree;
}

bool is(const std::optional<std::string>& tree, const std::string& recorded) {
  return tree && !recorded.empty() && *tree == recorded;
}

bool is_previous(const Store& s, const InstallIntent& i) {
  return is(s.tree, i.previous_store_tree) && (!i.previous_store_state || s.state == i.previous_store_state);
}
bool is_restored(const Store& s, const InstallIntent& i) {
  return is(s.tree, i.restored_store_tree) && (!i.restored_store_state || s.state == i.restored_store_state);
}

std::string stamp_of(const PiledRun& run) {
  return run.intent && !run.intent->backup.empty() ? run.intent->backup.filename().string()
                                                   : run.backup.filename().string();
}

// A record lying elsewhere than in the backup folder it names.
bool named_elsewhere(const fs::path& profile, const PiledRun& run) {
  return run.intent && !run.intent->backup.empty() &&
         (profile / run.intent->backup).lexically_normal() != run.backup.lexically_normal();
}

}  // namespace qlr::app::install_moves_impl
