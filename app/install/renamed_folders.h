// Some file systems give a renamed folder back empty (a FAT stick through
// its FUSE driver): the export builds its output, and the installation
// swaps the profile's folders, by renames. These tell, before the first
// rename, whether renames there keep a folder's contents, and after one,
// whether the folder holds what it held.
//
//   if (!QLR_TRY(renamed_folders_keep_contents(dir, shown))) ...
//   const TreeListing before = QLR_TRY(list_tree(from, from));
//   ... rename ...
//   if (QLR_TRY(list_tree(to, to)) != before) ...
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/common/error.h"

namespace qlr::app {

// Each entry below a folder: its path from there, and its size (-1 for a
// folder, -3 for a symbolic link, -2 for anything else), sorted by path. Error: "lecture de " +
// `shown` + " : " + system text.
using TreeListing = std::vector<std::pair<std::string, std::intmax_t>>;
inline constexpr std::intmax_t kListedFolder = -1;
inline constexpr std::intmax_t kListedOther = -2;
inline constexpr std::intmax_t kListedLink = -3;
Result<TreeListing> list_tree(const std::filesystem::path& dir, const std::filesystem::path& shown);

// The folder, with one empty file, that the probe renames in `dir`, and
// its name once renamed: what a killed run may leave there.
inline constexpr std::string_view kRenameProbe = ".quorin-legacy-recovery.essai";
inline constexpr std::string_view kRenameProbeRenamed = ".quorin-legacy-recovery.essai-renomme";
// The probe's one file.
inline constexpr std::string_view kRenameProbeFile = "essai";

// Whether a folder holding a file still holds it once renamed in `dir`.
// Asked only on FUSE, where the drivers that lose it are, as the probe
// costs a few writes; elsewhere true at once. The probe leaves nothing
// behind. Error: "création de " + `shown` + " : " + system text.
Result<bool> renamed_folders_keep_contents(const std::filesystem::path& dir, const std::filesystem::path& shown);

// Refuses, before anything is made, a profile whose file system loses
// what the folders it renames hold: the installation renames whole
// folders. A probe a killed run left in the profile is taken away first.
// `installing`: what the run would have done there, ending the text's
// first sentence. Error: "le système de fichiers de " + profile + " vide
// les dossiers qu'il renomme : " + `installing` + " y perdrait la mémoire
// du profil ; rien n'a été modifié. Copiez le profil sur un disque de
// l'ordinateur, lancez " + `command` + " sur la copie, puis recopiez-la à la
// place du profil."; or the probe's own failure.
Result<void> refuse_renames_that_empty_folders(const std::filesystem::path& profile, std::string_view installing,
                                               std::string_view command);
// That refusal's text, for a file system known to empty folders without
// asking the probe.
std::string renames_empty_folders_text(const std::filesystem::path& profile, std::string_view installing,
                                       std::string_view command);

}  // namespace qlr::app
