// INVENTAIRE.md: the human-readable summary the export leaves beside the
// bundle.
#pragma once

#include <filesystem>
#include <string>

#include "app/common/error.h"

namespace qlr::app {

struct ExportReceipt;

// The 16 lines of the inventory, each ended by a line feed; after the counts,
// a line for a repair of the copy and, for what other programs left in the
// 0.2 store, a line with their number and one line for each.
std::string inventory_text(const ExportReceipt& receipt);

// Replaces `output`/INVENTAIRE.md whole; no sync is asked for.
// Error: "écriture de l'inventaire : " + cause.
Result<void> write_inventory(const std::filesystem::path& output, const ExportReceipt& receipt);

}  // namespace qlr::app
