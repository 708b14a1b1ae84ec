// Several installations pending, their end not in the trace: a newer one
// that ran over an older one while its run folders were out of the
// profile is undone onto it, newest first.
#include "app/install/ran_over_chain.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/common/profile_files.h"
#include "app/common/unicode_text.h"
#include "app/install/backup_install.h"
#include "app/install/install_moves.h"
#include "app/install/record_copies.h"

namespace qlr::app::install_moves_impl {
namespace {

// What a record says of the folder of `k` of one role: its tree and inode
// (none: a previous archive the profile did not have).
struct Named {
  const std::string& tree;
  std::optional<std::uint64_t> inode;
  const std::optional<std::string>* state = nullptr;  // a cognition's
};
Named named(const InstallIntent& intent, Kind k, bool previous) {
  if (k == kStore)
    return previous ? Named{intent.previous_store_tree, intent.previous_store, &intent.previous_store_state}
                    : Named{intent.restored_store_tree, intent.restored_store, &intent.restored_store_state};
  return previous ? Named{intent.previous_archive_tree, intent.previous_archive}
                  : Named{intent.restored_archive_tree, intent.restored_archive};
}

// Two records naming one folder: by tree where both tell it (a copy of
// the profile and a FUSE mount renumber inodes), and by the cognition's
// state where both give it; else by inode.
bool same_named(const Named& a, const Named& b) {
  if (!a.inode || !b.inode) return !a.inode && !b.inode;
  if (a.state && b.state && *a.state && *b.state && **a.state != **b.state) return false;
  if (!a.tree.empty() && !b.tree.empty()) return a.tree == b.tree;
  return *a.inode == *b.inode;
}

// Whether `newer` ran over `older`: each previous folder it recorded, found
// live, was one of `older`'s folders of that kind, as any state of that
// installation, or of its undoing, leaves them live.
bool ran_over(const InstallIntent& newer, const InstallIntent& older) {
  return std::all_of(kKinds.begin(), kKinds.end(), [&](Kind k) {
    const Named found = named(newer, k, true);
    return same_named(found, named(older, k, true)) || same_named(found, named(older, k, false));
  });
}

// The two run folders of an installation, as a line names them.
std::string run_folders_text(const fs::path& profile, const Pending& p) {
  return display_path(p.backup) + " et " + display_path(profile / "recovery-staging" / p.backup.filename());
}

// The installations' backup folders: "a", "a et b", "a, b et c".
std::string backups_text(const std::vector<Pending>& pending) {
  std::string named;
  for (std::size_t i = 0; i < pending.size(); ++i)
    named += (i == 0 ? "" : i + 1 == pending.size() ? " et " : ", ") + display_path(pending[i].backup);
  return named;
}

// Several installations pending whose order the records do not prove (or
// whose newer one cannot be undone, `why`): each, what each run folder
// holds, and how to go on; nothing moved.
std::vector<fs::path> backups_of(const std::vector<Pending>& pending) {
  std::vector<fs::path> backups;
  for (const Pending& p : pending) backups.push_back(p.backup);
  return backups;
}

std::string unordered_refusal(const fs::path& profile, const std::vector<Pending>& pending, const std::string& why,
                              bool none_moved = true) {
  const std::string named = backups_text(pending);
  std::string held, folders;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    folders += (i ? " ; " : "") + run_folders_text(profile, pending[i]);
    for (const fs::path& folder : {pending[i].backup, profile / "recovery-staging" / pending[i].backup.filename()})
      if (entry_exists(folder)) held += " ; " + held_text(folder);
  }
  return "installation interrompue non résolue : plusieurs installations inachevées attendent dans ce profil, "
         "celles de " + named + ", et " + why + held +
         (none_moved ? " ; rien n'a été déplacé" : " ; rien d'autre n'a été déplacé") +
         " : pour continuer, déplacez hors du profil, sans les supprimer, les dossiers des "
         "installations à laisser de côté (" + folders + "), pour n'en garder qu'une, puis lancez verify, qui la "
         "réglera" + then_verify(profile, backups_of(pending), true);
}

// Said after the refusal of `chain[newer]`, which ran over the one before
// it, each of the chain run over the one before: the older ones still
// pending, and the way that settles the oldest as alone, every later
// one's run folders out of the profile (keeping the refused one would meet
// the same refusal, and one between may have had its previous profile
// taken by the next); and, for a way that keeps the live profile, every
// one of the chain up to it with all their run folders.
OlderPending older_pending_text(const fs::path& profile, const std::vector<Pending>& chain, std::size_t newer) {
  const std::vector<Pending> older(chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(newer));
  const bool one = older.size() == 1;
  // Those of the run folders of chain[newer] down to chain[last] that are
  // there, a group each.
  auto folders_there = [&](std::size_t last) {
    std::string folders;
    for (std::size_t i = newer + 1; i-- > last;) {
      const fs::path run[] = {chain[i].backup, profile / "recovery-staging" / chain[i].backup.filename()};
      std::string there;
      for (const fs::path& folder : run)
        if (entry_exists(folder)) there += (there.empty() ? "" : " et ") + display_path(folder);
      if (!there.empty()) folders += (folders.empty() ? "" : " ; ") + there;
    }
    return folders;
  };
  return {std::string(one ? " ; l'installation inachevée de " : " ; les installations inachevées de ") +
              backups_text(older) + (one ? " attend" : " attendent") + " aussi dans ce profil, et celle de " +
              display_path(chain[newer].backup) + " a été lancée sur le profil " +
              (one ? std::string("qu'elle laissait") : "que laissait celle de " + display_path(older.back().backup)) +
              " : déplacez hors du profil, sans les supprimer, " + folders_there(1) + ", puis lancez verify" +
              then_verify(profile, backups_of({chain.begin() + 1, chain.end()})) + ", qui réglera celle de " +
              display_path(chain.front().backup),
          backups_text({chain.begin(), chain.begin() + static_cast<std::ptrdiff_t>(newer) + 1}), folders_there(0)};
}

}  // namespace

// Several pending: a newer one whose run folders were out of the profile
// while an older one was cut took that one's folders, found live, as its
// previous profile. Each is undone onto them, newest first, and the
// oldest settles as alone. Where the records do not prove that order,
// one refusal names them all. Backup folders without a record in either
// copy have nothing to settle.
Result<std::vector<RanOver>> order_ran_over(const fs::path& profile, std::vector<Pending>& pending,
                                            const std::vector<std::optional<InstallIntent>>& intents) {
  std::vector<std::size_t> recorded;
  for (std::size_t i = 0; i < pending.size(); ++i)
    if (pending[i].backup.empty() || pending[i].unusable || !pending[i].copy.empty() ||
        entry_exists(pending[i].backup / kInstallIntentFile))
      recorded.push_back(i);
  std::vector<RanOver> over(pending.size());
  if (recorded.size() > 1 && std::all_of(recorded.begin(), recorded.end(), [&](std::size_t i) { return intents[i]; })) {
    std::vector<Pending> named;
    for (std::size_t i : recorded) named.push_back(pending[i]);
    for (std::size_t j = 1; j < recorded.size(); ++j) {
      const std::size_t newer = recorded[j], older = recorded[j - 1];
      if (!ran_over(*intents[newer], *intents[older]))
        return fail(unordered_refusal(profile, named,
                                      "les enregistrements ne disent pas laquelle a été lancée sur le profil que "
                                      "laissait l'autre"));
      over[newer].older = pending[older].backup;
      // Only the newest one is undone before it is tried.
      over[newer].not_back = unordered_refusal(profile, named,
                                               "l'installation de " + display_path(pending[newer].backup) +
                                                   ", lancée sur le profil que laissait celle de " +
                                                   display_path(over[newer].older) +
                                                   ", ne peut le lui rendre : son profil précédent n'est plus entier",
                                               j + 1 == recorded.size());
      over[newer].older_pending = older_pending_text(profile, named, j);
    }
    // Newest first; the folders without a record keep their place after.
    std::vector<std::size_t> order(recorded.rbegin(), recorded.rend());
    for (std::size_t i = 0; i < pending.size(); ++i)
      if (std::find(recorded.begin(), recorded.end(), i) == recorded.end()) order.push_back(i);
    std::vector<Pending> by_order;
    std::vector<RanOver> over_by_order;
    for (std::size_t i : order) {
      by_order.push_back(std::move(pending[i]));
      over_by_order.push_back(std::move(over[i]));
    }
    pending = std::move(by_order);
    over = std::move(over_by_order);
  }
  return over;
}

}  // namespace qlr::app::install_moves_impl
