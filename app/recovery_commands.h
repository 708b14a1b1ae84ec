// The three commands of the tool, each behind the seam it needs, and the
// dispatch table that runs them.
#pragma once

#include "app/bundle/receipts.h"
#include "app/engine_seam.h"
#include "app/run_command.h"
#include "app/store_seam.h"

namespace qlr::app {

// Shows a command's receipt to its reader (the shipped tool prints it on
// the standard output).
template <class Receipt>
using ShowReceipt = std::function<Result<void>(const Receipt&)>;

// Reads a 0.2 store through a copy and writes the bundle, both manifests,
// the inventory and the export receipt into a new output folder. `show`,
// when given, runs last: a receipt it could not show fails the export,
// which then removes its output folder as any failed export does. A mode
// that keeps the 0.2 store from being read (unreadable_legacy_store) is said
// before anything is made; where no store is found, a folder it would be
// in that is missing (the profile, for the profile's own store:
// missing_folder_text) is said instead of the store being lost.
Result<ExportReceipt> export_command(const ExportArgs& args, const EngineConnector& engine,
                                     const ShowReceipt<ExportReceipt>& show = {});

// Imports the bundle into a staging copy of the profile, keeps the live
// store and archive in a backup folder and installs the copy. Before the
// installation the live profile is never touched. `show`, when given, runs
// once the receipt file is written: a receipt it could not show fails the
// command with a text saying that the copy is installed.
Result<ApplyReceipt> apply_command(const BundleArgs& args, const StoreFactory& stores,
                                   const ShowReceipt<ApplyReceipt>& show = {});

// Looks every workspace, subject and importable atom of the bundle up in
// the installed profile. Writes nothing of its own.
Result<VerifyReceipt> verify_command(const BundleArgs& args, const StoreFactory& stores);

// The one query of four statements that reads the 0.2 tables.
std::string_view legacy_export_query();

// The dispatch table over the three commands, receipts as JSON values. The
// shipped program passes the engine client's connector and a factory over
// the memory store, the content archive and the archived-store adapter.
Commands recovery_commands(EngineConnector engine, StoreFactory stores);

}  // namespace qlr::app
