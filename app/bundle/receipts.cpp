/*
 * Turns the records that the commands hand back into JSON values, building each object with
 * json::write_record. Nested lists are made into arrays of small objects first and then moved into
 * the outer object, and keys that appear only in some runs are inserted afterwards. The overloads
 * part ways on paths: apply and verify use a display form that yields plain text, while export
 * uses a conversion that can fail and end the whole call.
 */
#include "app/bundle/receipts.h"

#include "app/common/unicode_text.h"
#include "platform/record.h"

namespace qlr::app {

using json::Value;

// The nested ImportReport is flattened: its counters stand beside the receipt's own keys. No step
// here returns a failure; the Result return type lets the value go straight to to_json_pretty or
// write_json_pretty, which take one.
Result<json::Value> to_json(const ApplyReceipt& r) {
  std::string bundle = display_path(r.bundle);
  std::string backup = display_path(r.backup);
  json::Array skipped;
  // The array is passed on even when nothing was skipped, unlike the optional key below.
  for (const Skipped& s : r.report.skipped)
    skipped.push_back(json::write_record(
        {{"kind", Value(s.kind)}, {"legacy_id", s.legacy_id}, {"reason", s.reason}}));
  const ImportReport& i = r.report;
  json::Value out = json::write_record({{"applied_at", platform::format_rfc3339(r.applied_at)},
                             {"bundle", std::move(bundle)},
                             {"bundle_sha256", r.bundle_sha256},
                             {"backup", std::move(backup)},
                             {"workspaces_created", i.workspaces_created},
                             {"workspaces_existing", i.workspaces_existing},
                             {"subjects_created", i.subjects_created},
                             {"subjects_existing", i.subjects_existing},
                             {"knowledge_created", i.knowledge_created},
                             {"knowledge_existing", i.knowledge_existing},
                             {"relations_created_or_existing", i.relations_created_or_existing},
                             {"requires_reprocessing", i.requires_reprocessing},
                             {"skipped", Value(std::move(skipped))}});
  // Readers must take a missing key as 0: a run that restored 3 contents carries the key with 3, a
  // run that restored none has no such key.
  if (i.knowledge_contents_restored != 0)
    out.insert("knowledge_contents_restored", Value(i.knowledge_contents_restored));
  return out;
}

Result<json::Value> to_json(const VerifyReceipt& r) {
  std::string bundle = display_path(r.bundle);
  json::Array missing;
  for (const Missing& m : r.missing)
    missing.push_back(json::write_record({{"kind", Value(m.kind)}, {"legacy_id", m.legacy_id}}));
  // The verdict is copied, not worked out from `missing` or from the expected and found counts, so
  // whoever fills the receipt has to keep them in agreement.
  return json::write_record({{"verified_at", platform::format_rfc3339(r.verified_at)},
                             {"bundle", std::move(bundle)},
                             {"bundle_sha256", r.bundle_sha256},
                             {"workspaces_expected", r.workspaces_expected},
                             {"workspaces_found", r.workspaces_found},
                             {"subjects_expected", r.subjects_expected},
                             {"subjects_found", r.subjects_found},
                             {"knowledge_expected", r.knowledge_expected},
                             {"knowledge_found", r.knowledge_found},
                             {"requires_reprocessing", r.requires_reprocessing},
                             {"missing", Value(std::move(missing))},
                             {"verified", r.verified}});
}

Result<json::Value> to_json(const ExportReceipt& r) {
  // Both paths are converted before the object is built, so a refused path ends the call here with
  // no partial value.
  std::string bundle = QLR_TRY(path_json_text(r.bundle));
  std::string copy = QLR_TRY(path_json_text(r.source_copy));
  json::Value out = json::write_record({{"bundle", std::move(bundle)},
                             {"bundle_sha256", r.bundle_sha256},
                             {"source_copy", std::move(copy)},
                             {"workspaces", r.workspaces},
                             {"subjects", r.subjects},
                             {"atoms", r.atoms},
                             {"relations", r.relations},
                             {"directly_restorable_atoms", r.directly_restorable_atoms},
                             {"requires_reprocessing", r.requires_reprocessing},
                             {"preserved_without_direct_mapping", r.preserved_without_direct_mapping}});
  // Presence decides, not content: a repair text that is set but empty would still be written.
  if (r.source_repair) out.insert("source_repair", Value(*r.source_repair));
  if (!r.source_entries_left_out.empty()) {
    json::Array left_out;
    for (const std::string& entry : r.source_entries_left_out) left_out.push_back(Value(entry));
    out.insert("source_entries_left_out", Value(std::move(left_out)));
  }
  return out;
}

// Returns a plain Value, as an item holds no path that could be refused. The items keep the order
// of the manifest, and an empty manifest gives an empty array.
json::Value to_json(const std::vector<ReprocessingItem>& manifest) {
  json::Array items;
  // An absent atom_type is passed as a default Value instead of being dropped, so each item is
  // built from the same four keys.
  for (const ReprocessingItem& m : manifest)
    items.push_back(json::write_record({{"legacy_id", m.legacy_id},
                                        {"atom_type", m.atom_type ? Value(*m.atom_type) : Value()},
                                        {"title", m.title},
                                        {"reason", m.reason}}));
  return Value(std::move(items));
}

}  // namespace qlr::app
