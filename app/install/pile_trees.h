// What the pile's judgement reads of a record and of the folders it meets:
// trees by digest, cognitions by tree and state, and where a record lies.
// Internal to the pile (install_pile.cpp, untold_piles.cpp).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/install/install_pile.h"

namespace qlr::app::install_moves_impl {

namespace fs = std::filesystem;

bool is_folder(const fs::path& path);

// The tree of the folder at `folder`; none where no folder is there (a
// link is not followed) or it cannot be read.
std::optional<std::string> tree_at(const fs::path& folder);

bool is(const std::optional<std::string>& tree, const std::string& recorded);

// A cognition, told by its tree and, where the record gives it, its
// state: one bundle applied twice gives two of one tree.
struct Store {
  std::optional<std::string> tree, state;
};
bool is_previous(const Store& s, const InstallIntent& i);
bool is_restored(const Store& s, const InstallIntent& i);

// The run a record is of: the backup folder it names, else the one it
// lies in.
std::string stamp_of(const PiledRun& run);

// A record lying elsewhere than in the backup folder it names.
bool named_elsewhere(const fs::path& profile, const PiledRun& run);

}  // namespace qlr::app::install_moves_impl
