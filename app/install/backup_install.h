// Swaps a restored copy into a profile: the live `cognition` and `archive`
// go into a new backup folder, the restored ones take their place, and a
// failed move is rolled back. A record in the backup folder, written before
// the first move, lets the next `apply` or `verify` finish or undo an
// installation that a crash cut short.
//
//   QLR_TRY_VOID(backup_and_install(profile, staging, backup));
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/error.h"
#include "app/install/folder_moves.h"

namespace qlr::app {

class HeldStores;

// Refuses a profile whose `cognition` or `archive` is a symbolic link: the
// installation moves whole folders by renames, and a link moved into the
// backup folder no longer keeps the data it named (a relative one no longer
// even resolves). Error: "lien symbolique refusé dans le profil : " + path
// + ". Remplacez le lien par le dossier qu'il désigne."
Result<void> refuse_linked_profile_folders(const std::filesystem::path& profile);

// The same refusal, with the same text, for the profile's run folders
// `recovery-staging` and `recovery-backups`: what runs create, sweep or
// settle there would be done in the folder the link names. Anything else
// there but a folder (a file, a pipe, a device, a socket) is refused too:
// "dossier de l'outil refusé dans le profil : " + path + " est " +
// entry_kind_text + ", pas un dossier. Déplacez-le hors du profil, sans le
// supprimer ; l'outil recrée ce dossier."
Result<void> refuse_linked_run_folders(const std::filesystem::path& profile);

// Refuses, as the live store's is refused (refuse_odd_store_lock), what
// stands at the lock file of the cognition in either run folder of an
// installation that has a record in either, and is no regular file:
// settling may put that store live, where every later command would refuse
// it. Judged before settling moves anything.
Result<void> refuse_odd_run_store_locks(const std::filesystem::path& profile);

// What a command does with the profile's live `cognition` and `archive`.
enum class LiveFolderUse {
  moved,  // an installation may replace them
  read,   // `cognition` is only read, `archive` left alone
};

// Refuses, before anything reads, locks or settles what they hold, a live
// `cognition` or `archive` (those that are folders) that is a mount point
// or on another file system than the profile, with check_install_moves'
// lines: "mise en sauvegarde de la cognition : " (or "... de l'archive : ")
// + path + " est un point de montage (" + system text for EBUSY + ")", or
// + path + " est sur un autre système de fichiers que le profil " +
// profile + " (" + system text for EXDEV + ")". A bind mount of the
// profile, or of a folder above or inside it, shows the profile's own
// files: judged as a store, they would be called damaged, and a user who
// cleared that folder would clear the profile. For `read`, only
// `cognition` is looked at, and a mount of that folder over itself (a
// read-only view of it) is let through.
Result<void> refuse_mounted_live_folders(const std::filesystem::path& profile, LiveFolderUse use);

// Refuses, before anything is swept, copied or moved, a profile whose
// folder, or its `cognition` or `archive`, this process may not change (no
// write or search right, immutable or append-only, a sticky folder holding
// another owner's entry): the installation renames them. A folder whose
// rights keep the runner out is said with its owner where that is another
// account (other_owner_text: root's, which refuse_other_owner leaves to
// this check), else with its mode: "mise en sauvegarde de la cognition : "
// (or "de l'archive : ") + mode_refusal_text; anything else as
// check_install_moves says it. Links and missing folders are left to their
// own refusals.
Result<void> refuse_unchangeable_live_folders(const std::filesystem::path& profile);

// Refuses, before anything is copied, an installation whose renames the
// system would refuse only once the import is done: a `cognition` or
// `archive` that is a mount point, a run folder (`recovery-staging`,
// `recovery-backups`) on another file system than the profile or mounted
// there from the same one, or a folder whose entries the renames change and
// that this process may not change (no write or search right, immutable or
// append-only, a sticky folder holding another owner's entry). `staging` must exist; `backup` need not.
// The error names the folder at fault after the label of the move that
// would fail, a folder this process may not change as
// refuse_unchangeable_live_folders says it: "<label>" + path + " est sur
// un autre système de fichiers que le profil " + profile; for a mount of
// the profile's own file system (a bind mount), "<label>" + path + " est
// un point de montage (" + system text + ")"; or "<label>" + path + " : "
// + system text.
Result<void> check_install_moves(const std::filesystem::path& profile, const std::filesystem::path& staging,
                                 const std::filesystem::path& backup);

// Each of `cognition` and `archive` is swapped with its restored copy in one
// exchange and the previous folder then moved into `backup`; where the file
// system has no exchange, the previous folder leaves first and the restored
// one follows. Before the first move the restored copies are synced, then
// `backup` is made under a temporary name (its own + ".tmp"), the install
// record written into it, and the folder renamed to `backup` (refused when
// anything is there: "la destination existe déjà : " + backup) and made
// durable: no crash leaves a `backup` that never held its record. Every
// change is the rename of a whole folder inside the profile, apart from
// creating the backup folder, the record, and removing the emptied
// `staging`; a `staging` that is not below the profile (by plain names,
// through no link) is refused before anything is made. A record that
// cannot be made durable is taken back before anything moves; only when
// that fails too does the error say that the next command finishes or
// undoes the installation. When a roll-back move fails too, the record
// stays (the next command resumes the roll-back) and the error names each
// such failure and where the folders now lie; where another program made a
// folder in a live place meanwhile, which this run leaves alone as that
// program may have it open, the error names it and says to close Quorin
// and run again. A moved folder that does not
// hold what it held before the move (a file system that empties the
// folders it renames) fails the move: a restored one is taken back as
// another failed move is; a previous one stops every move there, the
// record kept and saying so, with "installation arrêtée : le système de
// fichiers a vidé " + path + " en le renommant : ..." saying where each copy
// lies; a backup
// folder that loses its record as it takes its name is taken back before
// any move. A folder is only taken for emptied on a file system that still
// answers: once the profile's went away (platform::file_system_gone),
// whatever call met it first, the error is medium_gone_text with where the
// installation stood (gone_known) and that verify settles it once the
// stick is back; `device` is the profile's as the run began, when its
// caller read it (0: read as the installation begins), so that a medium
// gone before then is told too. `hold` is asked before making
// the backup folder, before it takes its name with the record and before
// each move. `unchanged` is asked after it before each move until one is
// made, the last point before the live folders leave: its error (another
// program changed them since they were copied) is the installation's,
// nothing moved, the trace telling it undone, the record taken back (or
// the error adds that the next apply or verify settles it) and the empty
// backup folder removed.
Result<void> backup_and_install(const std::filesystem::path& profile,
                                const std::filesystem::path& staging,
                                const std::filesystem::path& backup,
                                const FolderMoves& moves = platform_moves(),
                                const HoldCheck& hold = {}, std::uint64_t device = 0,
                                const HoldCheck& unchanged = {});

// What a run says once the file system of `profile` went away
// (platform::file_system_gone: a stick pulled out), once, whatever call
// met it first: "le support du profil " + profile + " a été retiré ou ne
// répond plus", then, where `known` is given, " : " + known (what is known
// of the profile) + " ; rebranchez-le, puis lancez verify" + `then`.
std::string medium_gone_text(const std::filesystem::path& profile, const std::string& known = {},
                             std::string_view then = {});
// The install records below the run folders of `profile` (either copy),
// read as a command begins: what settles first. One in a backup folder
// that has not taken its name yet settles nothing and is left out, and so
// is one in another program's copy of a run folder (copy_of_run_folder).
std::vector<std::filesystem::path> install_records(const std::filesystem::path& profile);
// What is known of a profile whose settling of `records` was cut, for
// medium_gone_text; empty when there were none.
std::string settling_cut(const std::vector<std::filesystem::path>& records);

// What is known of a run gone no further than its staging copy `staging`
// (empty when not made), for medium_gone_text: "rien n'a été installé",
// and the copy it could not remove, which the next apply sweeps.
std::string nothing_installed(const std::filesystem::path& staging);

// Settling an installation that a crash cut short is in
// app/install/install_settling.h (settle_interrupted_installs).

// After a failed run: drops what `held` holds in its staging folder, then
// removes the folder and all it holds (remove_folder_tree), unless the
// installation record of `backup`, or its copy in `staging`, is still there, naming the folder for the
// next command to settle (a record that cannot be read keeps it too).
// Returns what the run's line adds, empty when nothing is left: " ; la
// copie de travail " + staging + " n'a pas été entièrement supprimée (" +
// the entry left + " y reste" (or " : " + system text; or "suppression
// interrompue par " + signal) + ") ; le prochain apply la supprimera"; where
// a backup folder of the run holds a restored store set aside, which keeps
// the next apply's sweep from the folder, the end says instead that it
// holds only what is left of the restored copy and may be deleted.
std::string discard_staging(const std::filesystem::path& staging, const std::filesystem::path& backup,
                            HeldStores& held);

// Removes each run folder (named by a run time stamp) of the profile's
// `recovery-staging` that no installation record names: what refused or
// interrupted runs left, and each backup folder still under its temporary
// name (a run time stamp + ".tmp"), whose run stopped before any move. A
// run folder whose time stamp also names an entry of `recovery-backups`
// belongs to a run that reached its installation and may hold the only
// copy of the previous profile (a record deleted by hand): it goes only
// when empty, and so does one holding a copy of an installation record
// (never: its installation has begun); one whose stamp names an entry
// there that is no folder (a link, a file, not followed) stays. A backup
// folder that holds nothing
// is no installation's. Called once the records are settled;
// removes nothing when one cannot be read, or when either run folder is a
// link. Best effort, in the bounded time of remove_folder_tree. Returns
// each run folder of `recovery-staging` it set out to remove, with what
// kept it ("" when it went whole: else the entry left and why, as
// discard_staging words it).
// A run folder of an installation the trace tells undone (last_install.h)
// that still holds a store of its restored copy is no leftover: settling
// put that copy back there, and with the record gone nothing tells
// whether it had been live, holding what Quorin wrote since (the trace
// keeps an installation's last end only). It is set aside beside its
// backup folder (the first free `<stamp>-staging`, as a stale
// installation's is), its line in `kept`, unless it is among `told`: the
// staging folders whose copy this command's own settling left to the
// sweep, with a line that says so.
struct SweptRun {
  std::filesystem::path run;
  std::string left;
  std::string kept;
};
std::vector<SweptRun> remove_unclaimed_staging(const std::filesystem::path& profile,
                                               const std::vector<std::filesystem::path>& told = {});

// The file the apply leaves its receipt in, in the run's backup folder.
inline constexpr const char* kApplyReceiptFile = "apply-receipt.json";

// Refuses as a profile a folder that lies, at any depth, in a profile's
// `recovery-backups` or `recovery-staging`, or is one of these: a backup or
// staging folder holds a `cognition` and an `archive` as a profile does,
// and a run there would swap the backup's folders and make its own run
// folders inside it; so would one in what else lies there, the tool's own
// (`<stamp>-staging`, `appeared-…`) or another program's copy of a run
// folder (`<stamp> 2`). Such a folder is a profile's when the folder above
// `recovery-backups` or `recovery-staging` holds a `cognition` or the run
// lock, so that a profile that merely sits under such names is not taken
// for one. A folder holding an apply receipt or an install record, which
// the tool writes only into backup folders, is one wherever it lies.
// Checked on the resolved path before anything is made. Errors: "profil
// refusé : " + path + " est un dossier de sauvegarde de l'outil, pas un
// profil ; le profil est " + profile for a folder named by a run time
// stamp; "profil refusé : " + path + " est le dossier des sauvegardes de
// l'outil, pas un profil ; le profil est " + profile for
// `recovery-backups` itself ("des copies de travail" for
// `recovery-staging`); "... est dans le dossier de sauvegarde " + folder + " de
// l'outil, pas un profil ; le profil est " + profile; the same with
// "dossier de travail" for `recovery-staging`; "... est dans le dossier des
// sauvegardes " + `recovery-backups` + " de l'outil, pas un profil ; le
// profil est " + profile for a folder under another name, or in one
// ("des copies de travail" for `recovery-staging`); "profil refusé : " +
// path + " est un dossier de sauvegarde de l'outil (il contient " + file +
// "), pas un profil".
Result<void> refuse_run_folder_as_profile(const std::filesystem::path& profile);

// Test seam: called at every point of an installation or of its settling
// that leaves a distinct state on disk (after the backup folder and the
// record are made, after the backup folder takes its name, before and
// after each move, after the record is rewritten or removed), so a test can
// end the process there.
namespace install_seam {
using Hook = void (*)(std::string_view point);
void set_hook(Hook hook);
}  // namespace install_seam

}  // namespace qlr::app
