// The profile's trace of its installations: the newest one begun, from its
// start to its end, and the last one that completed (an apply's, or one a
// later command settled forward). It lies beside the stores, out of the run
// folders, so that it stays when a file manager or a sync client takes
// those folders out of the profile: an installation whose record went with
// them is still known to be unfinished, and an older record brought back
// after that cannot take what a later installation left live for its own.
//
//   if (const std::optional<std::string> stamp = last_install(profile)) ...
//   QLR_TRY_VOID(note_install_begun(profile, stamp));  // record written, nothing moved yet
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/common/error.h"
#include "app/install/install_intent.h"

namespace qlr::app {

inline constexpr const char* kLastInstallFile = "recovery-last-install.json";

// What a line after which the profile may lack notes or their contents
// adds: verify never opens the archive, so it would not tell.
inline constexpr const char* kApplyPutsBack = ", qu'un apply du paquet remet là où le paquet les a";

// How an installation ended, as the trace keeps it.
enum class InstallEnd { completed, undone, stale, abandoned };

// A profile of the begun installation as its record gives it: its
// folders' tree digests and its cognition's state (install_intent.h), so
// that with both run folders gone a live pair can still be told whole.
struct TracedPair {
  std::string store, archive;               // archive empty: the profile had none
  std::optional<std::string> store_state;
};

struct InstallTrace {
  std::optional<std::string> completed;  // the last installation that completed
  std::optional<std::string> begun;      // the newest one begun
  std::optional<InstallEnd> end;         // none while `begun` has not ended
  // `begun` was taken as ended while its record was out of the profile
  // with its run folders, not by its record's removal.
  bool ended_out = false;
  std::optional<TracedPair> restored, previous;  // of `begun`
  std::vector<std::string> abandoned;    // those the user said were lost, oldest first
  // One of them whose line its command may not have said: its medium went
  // (a stick pulled out) once the abandon was on its way to the trace.
  std::optional<std::string> abandon_unsaid;
  // Every installation the trace saw end, and how, in the order they ended
  // (the last completed and the newest begun among them): only the one
  // begun and not ended may still move anything live.
  std::vector<std::pair<std::string, InstallEnd>> ended;
  bool unended() const { return begun && !end; }
  bool gave_up(const std::string& stamp) const;  // `stamp` is among the abandoned
  std::optional<InstallEnd> end_of(const std::string& stamp) const;
};

// The trace, none where nothing, or anything but a regular file holding a
// trace, stands at its name (never opened then, nor waited on). Traces of
// earlier builds give `completed` alone.
std::optional<InstallTrace> read_install_trace(const std::filesystem::path& profile);

// `stamp` begun and not ended, the rest kept; replaced whole, synced.
// Written once the installation's record is and before its first move.
// Errors: as note_last_install's.
Result<void> note_install_begun(const std::filesystem::path& profile, const std::string& stamp,
                                const InstallIntent& intent);

// As note_install_begun, for a settling about to move the folders of the
// installation `stamp` whose start the trace does not tell (cut before it
// was noted, or an earlier build's): nothing written where the trace names
// it as begun, or names another as begun and not ended.
Result<void> note_settling_begun(const std::filesystem::path& profile, const std::string& stamp,
                                 const InstallIntent& intent);

// The end of `stamp`, written before its record goes. Where the trace names
// `stamp` as begun and not ended, a failure is returned and the record must
// stay: removed, the next command would take the installation for one whose
// run folders were taken away. Otherwise best effort (a completed one is
// still noted as the last one that completed), and never a failure. An
// installation that ends again keeps its last end only: the trace never
// gives as the last completed one an installation it says ended otherwise.
// `record_out`: its record is out of the profile, and stays there.
Result<void> note_install_ended(const std::filesystem::path& profile, const std::string& stamp, InstallEnd how,
                                bool record_out = false);

// `stamp`, begun and not ended, said lost by the user: abandoned, so that
// its record, should it come back, settles nothing. Noted as unsaid until
// note_abandon_said.
Result<void> note_install_abandoned(const std::filesystem::path& profile, const std::string& stamp);

// The abandon's line said: the trace no longer keeps it for the next
// command. Best effort: kept, it is only said again.
void note_abandon_said(const std::filesystem::path& profile);

// The line an apply or a verify says first where the trace keeps an
// abandon its command may not have said (its stick pulled out once the
// abandon was on its way to the trace): that installation abandoned, the
// profile taken as it stands. None otherwise; said, it goes with
// note_abandon_said.
std::optional<std::string> unsaid_abandon(const std::filesystem::path& profile);

// The run stamp the trace gives as the last completed; none where nothing, or anything but a
// regular file holding a trace, stands at its name (never opened then,
// nor waited on).
std::optional<std::string> last_install(const std::filesystem::path& profile);

// Writes `stamp` as the last installation that completed, the one that
// ended last whatever the stamps' order; replaced whole, synced. Fails, nothing written, where
// anything but a regular file the account reads stands at its name (see
// refused_last_install). Errors: as write_json_pretty's, or
// "enregistrement de " + trace + " : " + cause.
Result<void> note_last_install(const std::filesystem::path& profile, const std::string& stamp);

// The refusal settling gives before anything moves where what stands at
// the trace's name, or at its temporary name, is no regular file, which only another program put
// there, or is one a mode keeps from being read ("lecture de " + trace +
// " : " + the mode's sentence); none otherwise.
std::optional<std::string> refused_last_install(const std::filesystem::path& profile);

// What a line says of `cause`, the trace's write failure, once the folders
// moved: never that nothing moved. `kept`: the installation's end was not
// written and its record stays; then the next verify ends it (`undone`:
// ends its undoing), once whatever stands at the trace's name is moved away.
std::string end_not_written(const std::filesystem::path& profile, const ErrorText& cause, bool kept,
                            bool undone = false);

// Whether a record of the installation `stamp` stands in either of its run
// folders (whatever it holds, for settling to judge), through no link or
// file at a run folder's name, which settling never follows either.
bool record_in_run_folders(const std::filesystem::path& profile, const std::string& stamp);

// An installation the trace names as begun and not ended whose record is
// in neither of its run folders (both taken out of the profile, most
// often). Where the live pair is exactly its restored or its previous
// profile, whole, it ended so: written in the trace, none returned. Else
// the refusal `apply` and `verify` give before anything moves, as nothing
// tells which half of which profile is live: one line naming the folders,
// what they hold and the two ways on. None where there is no such one.
// Errors: the trace's write failures. `completed_now`: the one this call
// wrote as completed, which no later line may give the trace as telling.
Result<std::optional<std::string>> unfinished_out_of_profile(const std::filesystem::path& profile,
                                                             std::optional<std::string>* completed_now = nullptr);

// The user's word that the unfinished installation `stamp`, refused as
// above, lost its run folders for good: noted in the trace, after which the
// profile is taken as it stands. Returns the line that says so. Errors:
// "--abandon-install " + stamp + " refusé : " + why + " ; rien n'a été
// écrit", and the trace's write failures.
Result<std::string> abandon_install(const std::filesystem::path& profile, const std::string& stamp);

// What a way out that moves the run folders of the installations of
// `backups` out of the profile, then runs verify, adds where one of them is
// the one the trace names as begun and not ended: the step that says it is
// left aside (" avec --abandon-install " + stamp, after "puis lancez
// verify"), without which that verify would refuse it. `choosing`: the user
// leaves aside some of them, and the step is said for that one alone ("
// ; si vous laissez de côté celle de " + backup + ", ajoutez-y
// --abandon-install " + stamp). Empty otherwise.
std::string then_verify(const std::filesystem::path& profile, const std::vector<std::filesystem::path>& backups,
                        bool choosing = false);

}  // namespace qlr::app
