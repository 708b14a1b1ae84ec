// The one writer of the tool's JSON files: indented text, replaced whole,
// flushed to the device before it counts as written.
#pragma once

#include <filesystem>
#include <string>

#include "app/common/error.h"
#include "platform/json.h"

namespace qlr::app {

// The indented JSON text of a record already turned into a value, or the
// serializer's error text. A record whose conversion failed (a path that is
// not UTF-8) passes that failure on.
Result<std::string> to_json_pretty(const Result<json::Value>& record);

// Serialises in memory, then creates or truncates `path`, writes every byte
// and syncs; anything but a regular file at `path` (a link, never followed,
// a pipe, a device, a folder) fails with "création de " + path + " : " +
// entry_kind_text + ", pas un fichier ordinaire", nothing waited on or
// written. Errors: "sérialisation de ", "création de ", "écriture de ",
// "synchronisation de " + path + " : " + cause. A failure while writing can
// leave a partial file; it is not removed.
Result<void> write_json_pretty(const std::filesystem::path& path, const Result<json::Value>& record);

// Written whole under `temp` (what stands there, but a folder, is a
// leftover of an earlier write and goes first), then renamed over `path`,
// whose folder is synced: a crash leaves the old file or the new one. An
// empty folder at `path` holds nothing of anyone's and goes; one that
// holds something fails the rename and stays. Errors: as write_json_pretty's
// for `temp`, or "enregistrement de " + path + " : " + cause.
Result<void> replace_json_file(const std::filesystem::path& path, const std::filesystem::path& temp,
                               const Result<json::Value>& record);

}  // namespace qlr::app
