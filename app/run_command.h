// Dispatch of one command line to the tool's commands and printing of the
// receipt each command returns.
#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/error.h"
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
};

// The three operations, each returning its receipt in serialised form.
struct Commands {
  std::function<Result<json::Value>(const ExportArgs&)> export_command;
  std::function<Result<json::Value>(const BundleArgs&)> apply_command;
  std::function<Result<json::Value>(const BundleArgs&)> verify_command;
};

// The commands the shipped tool runs.
Commands default_commands();

// Runs the command named by args[0] (args exclude the program name) and
// prints the usage text or the receipt on `out`.
Result<void> run_command(const std::vector<std::string>& args, const Commands& commands, std::FILE* out);

}  // namespace qlr::app
