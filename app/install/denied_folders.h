// Folders of an installation the runner may not read or change: settling
// refuses on them, named with their mode, before it moves anything.
// Internal to the settling (install_settling.cpp and the files it is split
// into).
//
//   if (auto d = denied(folder, true)) return fail(denied_text(*d));
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qlr::app::install_moves_impl {

namespace fs = std::filesystem;
struct Places;

// A folder of the installation this account may not list and enter
// (`read`), or whose entries it may not change. What it cannot read,
// settling cannot tell from a folder that lost what it held, and a move it
// cannot make would leave it half-way: it refuses before moving anything.
struct Denied {
  fs::path folder;
  bool read = false;
  int error = 0;
  unsigned mode = 0;
};

// None where nothing, or no folder, is at `folder`; `change`: its entries
// must be changeable too.
std::optional<Denied> denied(const fs::path& folder, bool change);

// The first folder of the tree at `folder`, itself first, that cannot be
// read.
std::optional<Denied> unreadable_tree(const fs::path& folder);

// The refusal for `d`, nothing moved, and what to do about it.
std::string denied_text(const Denied& d);

// " ; " + the sentence for the first folder of the installation that the
// account cannot change now; empty when none is found.
std::string denied_now(const Places& places);

}  // namespace qlr::app::install_moves_impl
