#include <filesystem>
#include <optional>
#include <vector>

#include "app/abnormal_end.h"
#include "app/backup_install.h"
#include "app/interruption.h"
#include "app/inventory.h"
#include "app/json_file.h"
#include "app/legacy_bundle.h"
#include "app/legacy_mapping.h"
#include "app/profile_files.h"
#include "app/recovery_commands.h"
#include "app/unicode_text.h"
#include "platform/files.h"
#include "platform/interrupts.h"

namespace qlr::app {

namespace {

constexpr std::string_view kLegacyQuery =
    "SELECT record::id(id) AS id, name, icon, color, created_at, updated_at FROM workspace ORDER BY id;"
    "SELECT record::id(id) AS id, subject_type, workspace_id, parent_subject_id, name, objective, description, "
    "icon, color, (tags ?? []) AS tags, origin, lifecycle, (archived ?? false) AS archived, created_at, "
    "updated_at FROM subject ORDER BY id;"
    "SELECT record::id(id) AS id, logical_id, atom_type, memory_role, scope, subject_id, title, content, "
    "version, content_hash, assimilation_key, status, (provenance ?? {}) AS provenance, (merged_sources ?? []) "
    "AS merged_sources, (tags ?? []) AS tags, created_at, updated_at, resolved_at, resolved_by, memory_level, "
    "memory_health FROM memory_atom ORDER BY id;"
    "SELECT record::id(id) AS id, from_atom, to_atom, relation_type, score, reason, status, created_by, "
    "created_at, last_confirmed_at FROM memory_edge ORDER BY id;";

// The rows of one statement turned into records; the first row that does
// not decode fails the whole list with the statement's label.
template <class T, class F>
Result<std::vector<T>> take_records(QueryResponse& response, std::size_t index, const std::string& label,
                                    F decode) {
  auto rows = take_rows(response, index);
  if (!rows) return fail(label + rows.error());
  std::vector<T> out;
  out.reserve(rows->size());
  for (const json::Value& row : *rows) {
    auto record = decode(row);
    if (!record) return fail(label + record.error().message);
    out.push_back(std::move(*record));
  }
  return out;
}

// Whether `path` (which need not exist yet) is `folder` or lies below it,
// once links and relative parts are resolved.
bool lies_within(const fs::path& path, const fs::path& folder) {
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) return false;
  const fs::path f = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec) return false;
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (fi->empty()) continue;  // trailing separator
    if (pi == p.end() || *pi != *fi) return false;
  }
  return true;
}

// A repair that removed records before the end of the log, or that may have
// kept half a commit, lost or broke what the 0.2 store had committed: a
// bundle made from it would pass for the whole memory.
std::optional<std::string> lossy_repair_text(const CopyRepair& r) {
  // Nothing of the log could be read: a store cut short would pass for an
  // empty memory.
  if (r.header_cut && r.sole_segment)
    return "ouverture de la copie VeldrinKV : le journal ne garde aucun enregistrement : son seul segment (segment " +
           std::to_string(r.segment_id) + ") s'arrête dans son en-tête, après " + std::to_string(r.bytes_removed) +
           " octets. L'ancien magasin est intact ; aucun bundle n'a été écrit.";
  const std::string where = "segment " + std::to_string(r.segment_id) + ", octet " +
                            std::to_string(r.damage_offset) + " (" + r.damage + ") : " +
                            std::to_string(r.bytes_removed) + " octets retirés";
  std::string what;
  if (!r.cut_off_at_end)
    what = "des enregistrements ont été retirés avant la fin du journal, au " + where;
  else if (r.last_commit_may_be_partial)
    what = "la dernière transaction gardée est peut-être incomplète, au " + where;
  else
    return std::nullopt;
  return "ouverture de la copie VeldrinKV : réparation avec perte de données : " + what +
         ". L'ancien magasin est intact ; aucun bundle n'a été écrit.";
}

// The nearest folder at or above `path` that exists: those below it on the
// way are new.
fs::path existing_ancestor(const fs::path& path) {
  std::error_code ec;
  fs::path p = fs::absolute(path, ec);
  while (p.has_relative_path() && !fs::exists(fs::symlink_status(p, ec))) p = p.parent_path();
  return p;
}

// The output folder's files, each synced as written, last only once every
// new folder from `output` up to `existing` is synced into its parent.
Result<void> sync_output_folders(const fs::path& output, const fs::path& existing) {
  std::error_code ec;
  std::vector<fs::path> dirs;
  for (fs::path dir = fs::absolute(output, ec);; dir = dir.parent_path()) {
    dirs.push_back(dir);
    if (dir == existing || !dir.has_relative_path()) return sync_folders(dirs);
  }
}

// The folders a failed export made go again, so that the same destination
// can be given to the next run: the output folder with all it holds, once
// the export made it, and each new parent above it while it is empty. A
// folder that was there before the run is never touched.
class MadeFolders {
 public:
  // `chain`: the output folder and the parents above it that did not exist.
  explicit MadeFolders(std::vector<fs::path> chain) : chain_(std::move(chain)) {}
  MadeFolders(const MadeFolders&) = delete;
  MadeFolders& operator=(const MadeFolders&) = delete;
  ~MadeFolders() {
    if (kept_) return;
    std::error_code ec;
    if (output_made_ && !chain_.empty()) fs::remove_all(chain_.front(), ec);
    for (std::size_t i = output_made_ ? 1 : 0; i < chain_.size(); ++i)
      if (!fs::remove(chain_[i], ec) && ec) break;  // not empty: held by someone else
  }
  void output_made() {
    output_made_ = true;
    if (!chain_.empty()) unwound_.emplace(chain_.front());
  }
  void keep() {
    kept_ = true;
    unwound_.reset();
  }

 private:
  std::vector<fs::path> chain_;
  std::optional<RemovedOnAbnormalEnd> unwound_;
  bool output_made_ = false;
  bool kept_ = false;
};

// `output` and the folders above it that do not exist yet, deepest first.
std::vector<fs::path> missing_folders(const fs::path& output) {
  std::error_code ec;
  std::vector<fs::path> chain;
  fs::path dir = fs::absolute(output, ec);
  if (ec) return chain;
  if (!dir.has_filename()) dir = dir.parent_path();  // a trailing separator
  for (; dir.has_relative_path(); dir = dir.parent_path()) {
    if (fs::symlink_status(dir, ec).type() != fs::file_type::not_found) break;  // there, or unknown
    chain.push_back(dir);
  }
  return chain;
}

// A torn last append: only a commit that never finished was cut.
std::string torn_tail_text(const CopyRepair& r) {
  std::string t = "fin déchirée du journal coupée (segment " + std::to_string(r.segment_id) + ", " +
                  (r.header_cut ? "en-tête incomplet, " : "") + std::to_string(r.bytes_removed) + " octets retirés";
  if (r.partial_commit_records > 0)
    t += ", dont " + std::to_string(r.partial_commit_records) + " enregistrements d'une transaction inachevée";
  return t + ")";
}

Result<ExportReceipt> export_run(const ExportArgs& args, const EngineConnector& engine,
                                 const ShowReceipt<ExportReceipt>& show) {
  const fs::path profile = resolved_path(args.profile);
  QLR_TRY_VOID(refuse_run_folder_as_profile(profile));
  const fs::path output(args.output);
  const fs::path legacy = args.legacy_store ? resolved_path(*args.legacy_store) : profile / "quorin-vesk.vkv";
  QLR_TRY_VOID(refuse_other_owner({profile, profile / "cognition", legacy}));
  // The lock files go into the profile, `cognition` and the 0.2 store; the
  // bundle and the copy below the output's nearest existing folder.
  QLR_TRY_VOID(refuse_changeable_folders({profile, legacy, output}, {profile}, {profile / "cognition", legacy}));
  // The output holds the store's memory: no wider than the store.
  const platform::NarrowedCreationMask no_wider = narrow_to_folders({profile, legacy});
  // Held to the end: a second run on this profile is refused meanwhile.
  const platform::HeldLock run_lock = QLR_TRY(hold_profile_lock(profile));
  // The stores too: Quorin, started meanwhile, finds its profile in use
  // instead of writing into the store being copied.
  HeldStores stores;
  QLR_TRY_VOID(stores.hold_profile(profile));

  std::error_code ec;
  // A folder without a commit log (empty, unrelated, a V3 database) holds no
  // 0.2 memory: exporting it would report an empty memory as the user's.
  if (!fs::is_directory(legacy, ec) || !holds_commit_log(legacy))
    return fail("ancien magasin introuvable : " + display_path(legacy) + ". Aucun rescan ne peut le recréer.");
  QLR_TRY_VOID(stores.hold_store(legacy));
  // A destination inside the 0.2 store would change the store the export
  // promises to leave alone, and the copy would then copy itself.
  if (lies_within(output, legacy))
    return fail("la destination est dans l'ancien magasin : " + display_path(output));
  // The next apply would copy it into the restored profile as part of the
  // store or archive.
  if (lies_within(output, profile / "cognition"))
    return fail("la destination est dans le magasin V3 du profil : " + display_path(output));
  if (lies_within(output, profile / "archive"))
    return fail("la destination est dans l'archive V3 du profil : " + display_path(output));
  const fs::path existing = existing_ancestor(output);
  MadeFolders made(missing_folders(output));
  QLR_TRY_VOID(create_new_dir(output));
  made.output_made();
  // The files written here take the store's group and default ACL, not the
  // runner's primary group.
  QLR_TRY_VOID(give_audience_of(legacy, output));
  const fs::path copy = output / "legacy-source-copy.vkv";
  QLR_TRY_VOID(copy_to_new_dir(legacy, copy));
  QLR_TRY_VOID(give_writable_access_of(legacy, copy));

  LegacyBundle bundle;
  std::optional<std::string> source_repair;
  {
    // The client owns the datastore opened on the copy; it is released at
    // the end of this block on every path.
    // The client takes the path as text: a lossy form could name another
    // folder than the copy, so such a path is refused.
    if (!is_valid_utf8(copy.native()))
      return fail(ErrorText("ouverture de la copie VeldrinKV : path contains invalid UTF-8 characters"));
    auto client = engine(copy.native());
    if (!client) return fail("ouverture de la copie VeldrinKV : " + client.error());
    if (auto repair = (*client)->repair()) {
      if (auto lossy = lossy_repair_text(*repair)) return fail(std::move(*lossy));
      source_repair = torn_tail_text(*repair);
    }
    if (auto used = (*client)->use_ns_db("quorin", "vesk"); !used)
      return fail("sélection quorin/vesk : " + used.error());
    auto response = (*client)->query(kLegacyQuery);
    if (!response) return fail("lecture de la mémoire 0.2 : " + response.error());
    bundle.workspaces = QLR_TRY(take_records<LegacyWorkspace>(*response, 0, "décodage des espaces 0.2 : ",
                                                              legacy_workspace_from_json));
    bundle.subjects = QLR_TRY(
        take_records<LegacySubject>(*response, 1, "décodage des sujets 0.2 : ", legacy_subject_from_json));
    bundle.atoms =
        QLR_TRY(take_records<LegacyAtom>(*response, 2, "décodage des atomes 0.2 : ", legacy_atom_from_json));
    bundle.relations = QLR_TRY(take_records<LegacyRelation>(*response, 3, "décodage des relations 0.2 : ",
                                                            legacy_relation_from_json));
  }
  QLR_TRY_VOID(stop_if_interrupted("memory read"));
  // The receipt names the copy: it must outlast a power cut as the receipt
  // does, repaired tail included.
  QLR_TRY_VOID(sync_folder_tree(copy));
  bundle.format = std::string(kBundleFormat);
  bundle.exported_at = platform::now();
  // The store as the user named it.
  bundle.source = display_path(args.legacy_store ? fs::path(*args.legacy_store)
                                                 : fs::path(args.profile) / "quorin-vesk.vkv");
  QLR_TRY_VOID(check_bundle_format(bundle));

  const fs::path bundle_path = output / "legacy-memory.bundle.json";
  QLR_TRY_VOID(write_json_pretty(bundle_path, to_json(bundle)));
  std::string digest = QLR_TRY(sha256_file(bundle_path));

  std::vector<ReprocessingItem> reprocessing, preserved;
  for (const LegacyAtom& a : bundle.atoms) {
    if (auto reason = reprocessing_reason(a))
      reprocessing.push_back({a.id, a.atom_type, a.title, std::move(*reason)});
    else if (auto other = preserved_only_reason(a))
      preserved.push_back({a.id, a.atom_type, a.title, std::move(*other)});
  }

  ExportReceipt receipt;
  receipt.bundle = bundle_path.native();
  receipt.bundle_sha256 = std::move(digest);
  receipt.source_copy = copy.native();
  receipt.workspaces = bundle.workspaces.size();
  receipt.subjects = bundle.subjects.size();
  receipt.atoms = bundle.atoms.size();
  receipt.relations = bundle.relations.size();
  receipt.requires_reprocessing = reprocessing.size();
  receipt.preserved_without_direct_mapping = preserved.size();
  receipt.directly_restorable_atoms = receipt.atoms - receipt.requires_reprocessing - receipt.preserved_without_direct_mapping;
  receipt.source_repair = std::move(source_repair);

  QLR_TRY_VOID(write_json_pretty(output / "reprocessing-manifest.json", to_json(reprocessing)));
  QLR_TRY_VOID(write_json_pretty(output / "preserved-only-manifest.json", to_json(preserved)));
  QLR_TRY_VOID(write_inventory(output, receipt));
  QLR_TRY_VOID(write_json_pretty(output / "export-receipt.json", to_json(receipt)));
  // Without it, a power cut after the printed receipt could take away the
  // whole output folder.
  QLR_TRY_VOID(sync_output_folders(output, existing));
  QLR_TRY_VOID(stop_if_interrupted("receipt"));
  // A receipt its reader never got fails the export like any other step:
  // the folder goes too, so that the same destination can be given again.
  if (show) QLR_TRY_VOID(show(receipt));
  made.keep();
  return receipt;
}

}  // namespace

std::string_view legacy_export_query() { return kLegacyQuery; }

Result<ExportReceipt> export_command(const ExportArgs& args, const EngineConnector& engine,
                                     const ShowReceipt<ExportReceipt>& show) {
  Result<ExportReceipt> exported = export_run(args, engine, show);
  // Stopped, the run has ended as a failed one does: the folders it made
  // went with it.
  if (!exported)
    if (const int sig = platform::stop_signal())
      return fail(interrupted_text(sig) + " ; aucun export n'est gardé et l'ancien magasin est intact");
  return exported;
}

}  // namespace qlr::app
