#include <filesystem>
#include <vector>

#include "app/bundle/bundle_import.h"
#include "app/bundle/legacy_mapping.h"
#include "app/bundle_input.h"
#include "app/common/error_text.h"
#include "app/common/interruption.h"
#include "app/common/profile_files.h"
#include "app/common/unicode_text.h"
#include "app/install/backup_install.h"
#include "app/profile_medium.h"
#include "app/recovery_commands.h"
#include "app/run_opening.h"
#include "model/node.h"
#include "platform/interrupts.h"
#include "ports/node_store.h"

namespace qlr::app {

namespace {

// One lookup by key; true when a node carries it. No store (a `cognition`
// that never held one) carries none.
Result<bool> holds(OpenStore* store, std::string_view kind, const std::string& legacy_id) {
  QLR_TRY_VOID(stop_if_interrupted("lookup"));
  model::LogicalKey key = QLR_TRY(legacy_logical_key(kind, legacy_id));
  if (store == nullptr) return false;
  auto found = QLR_TRY(as_text(store->nodes().by_logical_key(key)));
  return found.has_value();
}

Result<VerifyReceipt> verify_run(const BundleArgs& args, const StoreFactory& stores, ProfileMedium& medium) {
  BundleRun run = QLR_TRY(open_bundle_run(args, BundleCommand::verify, [&] { medium.settled(); }, medium.told()));
  const fs::path live_store = run.run->profile() / "cognition";
  // Held to the end: Quorin, started meanwhile, finds its profile in use.
  HeldStores& held = run.run->stores();
  const CheckedBundle& input = run.input;
  const LegacyBundle& bundle = input.bundle;
  std::error_code ec;
  if (!fs::is_directory(live_store, ec)) return fail("magasin V3 introuvable : " + display_path(live_store));
  // Opening a folder without a database would make one there: a damaged
  // store is refused, an empty one holds nothing and is not opened.
  const StoreFolder state = QLR_TRY(store_folder_state(live_store));
  QLR_TRY_VOID(prepare_store_environment());

  // A check changes no file of the live store.
  std::shared_ptr<OpenStore> opened;
  if (state == StoreFolder::database) {
    // The store's own read lock joins the held one, which outlasts it.
    QLR_TRY_VOID(held.hand_over(live_store));
    auto store = stores.open_store_read_only(live_store);
    if (!store) return fail("réouverture de la cognition restaurée : " + store.error().to_string());
    opened = std::move(*store);
  }
  OpenStore* store = opened.get();

  VerifyReceipt r;
  for (const LegacyWorkspace& w : bundle.workspaces) {
    if (QLR_TRY(holds(store, "workspace", w.id)))
      ++r.workspaces_found;
    else
      r.missing.push_back({"workspace", w.id});
  }
  for (const LegacySubject& s : bundle.subjects) {
    if (QLR_TRY(holds(store, "subject", s.id)))
      ++r.subjects_found;
    else
      r.missing.push_back({"subject", s.id});
  }
  for (const LegacyAtom& a : bundle.atoms) {
    // What the import passes over, the model's refusals included, is not
    // expected.
    if (!is_importable(a) || atom_refusal(a)) continue;
    ++r.knowledge_expected;
    if (QLR_TRY(holds(store, "memory", a.id)))
      ++r.knowledge_found;
    else
      r.missing.push_back({"memory_atom", a.id});
  }
  if (store != nullptr)
    if (auto closed = store->close(); !closed)
      return fail("fermeture après vérification : " + closed.error().to_string());
  // Let go of the store now: the receipt needs none of it.
  store = nullptr;
  opened.reset();
  QLR_TRY_VOID(stop_if_interrupted("receipt"));

  for (const LegacyAtom& a : bundle.atoms)
    if (reprocessing_reason(a)) ++r.requires_reprocessing;
  r.verified_at = platform::now();
  r.bundle = args.bundle;
  r.bundle_sha256 = input.sha256;
  r.workspaces_expected = bundle.workspaces.size();
  r.subjects_expected = bundle.subjects.size();
  r.verified = r.missing.empty();
  return r;
}

}  // namespace

Result<VerifyReceipt> verify_command(const BundleArgs& args, const StoreFactory& stores) {
  // Read before anything, to tell a stick pulled out during the run.
  ProfileMedium medium(resolved_path(args.profile), "la vérification n'a pas pu aller à son terme");
  Result<VerifyReceipt> verified = verify_run(args, stores, medium);
  if (!verified && medium.gone()) return fail(medium.line());
  if (!verified)
    if (const int sig = platform::stop_signal()) return fail(interrupted_text(sig) + " avant la fin de la vérification");
  return verified;
}

}  // namespace qlr::app
