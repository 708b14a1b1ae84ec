// Dispatch of one command line to the tool's commands and printing of the
// receipt each command returns.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/common/error.h"
#include "platform/json.h"

namespace qlr::app {

struct ExportArgs {
  std::string profile;
  std::optional<std::string> legacy_store;
  std::string output;
};

struct BundleArgs {
  std::string profile;
  std::string bundle;
  std::optional<std::string> expected_sha256;
  // The stamp of an unfinished installation whose run folders the user
  // says are lost for good.
  std::optional<std::string> abandon_install;
};

// Prints a receipt, in serialised form, for its reader.
using PrintReceipt = std::function<Result<void>(const json::Value&)>;

// The three operations. Export and apply print their receipt themselves,
// while their run can still act on a failure to print it: an export then
// removes its output folder, an apply says that it installed the copy.
// Verify returns its receipt.
struct Commands {
  std::function<Result<void>(const ExportArgs&, const PrintReceipt&)> export_command;
  std::function<Result<void>(const BundleArgs&, const PrintReceipt&)> apply_command;
  std::function<Result<json::Value>(const BundleArgs&)> verify_command;
};

// The commands the shipped tool runs.
Commands default_commands();

// Runs the command named by args[0] (args exclude the program name) and
// prints the usage text or the receipt on `out`.
Result<void> run_command(const std::vector<std::string>& args, const Commands& commands, std::FILE* out);

}  // namespace qlr::app
