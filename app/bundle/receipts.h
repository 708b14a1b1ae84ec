// The records the commands hand back to the user: the export receipt and its
// manifest items, the import report, and the apply and verify receipts.
// Written only, never read back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/error.h"
#include "platform/json.h"
#include "platform/time.h"

namespace qlr::app {

// A legacy record that the import passed over.
struct Skipped {
  std::string_view kind;  // "memory_atom", "memory_edge" or "subject_relation"
  std::string legacy_id;
  std::string reason;
};

struct ImportReport {
  std::uint64_t workspaces_created = 0;
  std::uint64_t workspaces_existing = 0;
  std::uint64_t subjects_created = 0;
  std::uint64_t subjects_existing = 0;
  std::uint64_t knowledge_created = 0;
  std::uint64_t knowledge_existing = 0;
  std::uint64_t relations_created_or_existing = 0;
  std::uint64_t requires_reprocessing = 0;
  std::vector<Skipped> skipped;
  // Found notes whose content the archive lacked, put back from the
  // bundle; the apply receipt writes the key only when there is one.
  std::uint64_t knowledge_contents_restored = 0;
};

struct ApplyReceipt {
  platform::UtcTime applied_at;
  std::string bundle;
  std::string bundle_sha256;
  std::string backup;
  ImportReport report;
};

// A bundle item that the installed profile does not hold.
struct Missing {
  std::string_view kind;  // "workspace", "subject" or "memory_atom"
  std::string legacy_id;
};

struct VerifyReceipt {
  platform::UtcTime verified_at;
  std::string bundle;
  std::string bundle_sha256;
  std::uint64_t workspaces_expected = 0;
  std::uint64_t workspaces_found = 0;
  std::uint64_t subjects_expected = 0;
  std::uint64_t subjects_found = 0;
  std::uint64_t knowledge_expected = 0;
  std::uint64_t knowledge_found = 0;
  std::uint64_t requires_reprocessing = 0;
  std::vector<Missing> missing;
  bool verified = false;
};

struct ExportReceipt {
  std::string bundle;
  std::string bundle_sha256;
  std::string source_copy;
  std::uint64_t workspaces = 0;
  std::uint64_t subjects = 0;
  std::uint64_t atoms = 0;
  std::uint64_t relations = 0;
  std::uint64_t directly_restorable_atoms = 0;
  std::uint64_t requires_reprocessing = 0;
  std::uint64_t preserved_without_direct_mapping = 0;
  // What opening the copy cut from a torn end of its log; the key is
  // written only when there was a repair.
  std::optional<std::string> source_repair;
  // What other programs left in the 0.2 store, not copied: paths relative
  // to the store, a folder's ended by "/"; the key is written only when
  // there is one.
  std::vector<std::string> source_entries_left_out;
};

// One atom listed in a manifest of the export.
struct ReprocessingItem {
  std::string legacy_id;
  std::optional<std::string> atom_type;
  std::string title;
  std::string reason;
};

// Keys in declaration order. The apply and verify receipts give their paths
// in the display form of messages (display_path), as the bundle gives its
// source: they come after the work is done, and refusing a path then would
// report a done run as failed. The export receipt's paths that are not
// UTF-8 fail with "path contains invalid UTF-8 characters".
Result<json::Value> to_json(const ApplyReceipt& receipt);
Result<json::Value> to_json(const VerifyReceipt& receipt);
Result<json::Value> to_json(const ExportReceipt& receipt);
json::Value to_json(const std::vector<ReprocessingItem>& manifest);

}  // namespace qlr::app
