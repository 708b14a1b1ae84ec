/*
 * Turns the argument list into a call on the command table. The first word picks the command, the
 * rest is parsed into its argument struct before the command starts, and a parsing error therefore
 * stops the run early. Export and apply get a printer bound to the output stream, whereas verify's
 * receipt is printed here and its verdict decides the result.
 */
#include "app/run_command.h"

#include <array>
#include <cerrno>
#include <string_view>

#include "app/options.h"
#include "platform/os_error.h"

namespace qlr::app {

namespace {

// A receipt that never reached the output (a full disk behind a
// redirection) must not end in exit code 0.
Result<void> write_out(const std::string& text, std::FILE* out) {
  // Cleared so that an older error isn't reported as this one; if the failure sets no errno, EIO
  // is named instead.
  errno = 0;
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  // The flush is part of the check because fwrite may succeed by merely filling the buffer, with a
  // full disk showing up at the flush.
  if (std::fflush(out) != 0 || !written || std::ferror(out))
    return fail("écriture sur la sortie standard : " + platform::system_error_text(errno != 0 ? errno : EIO));
  return {};
}

Result<void> print_receipt(const json::Value& receipt, std::FILE* out) {
  auto text = json::to_pretty(receipt);
  if (!text) return fail("rendu du reçu : " + text.error().message);
  std::string line = std::move(*text);
  line.push_back('\n');
  return write_out(line, out);
}

Result<ExportArgs> export_args(const OptionList& options) {
  static constexpr std::array<std::string_view, 3> kAccepted{"--profile", "--legacy-store", "--output"};
  ExportArgs args;
  args.profile = QLR_TRY(required_option(options, "--profile"));
  args.output = QLR_TRY(required_option(options, "--output"));
  args.legacy_store = QLR_TRY(option_value(options, "--legacy-store"));
  // Comes after the lookups, so a missing required option is reported ahead of an unknown one.
  QLR_TRY_VOID(check_options(options, kAccepted));
  return args;
}

// Shared by apply and verify, which therefore accept the same options.
Result<BundleArgs> bundle_args(const OptionList& options) {
  static constexpr std::array<std::string_view, 4> kAccepted{"--profile", "--bundle", "--expected-sha256",
                                                             "--abandon-install"};
  BundleArgs args;
  args.profile = QLR_TRY(required_option(options, "--profile"));
  args.bundle = QLR_TRY(required_option(options, "--bundle"));
  args.expected_sha256 = QLR_TRY(option_value(options, "--expected-sha256"));
  args.abandon_install = QLR_TRY(option_value(options, "--abandon-install"));
  QLR_TRY_VOID(check_options(options, kAccepted));
  return args;
}

}  // namespace

Result<void> run_command(const std::vector<std::string>& args, const Commands& commands, std::FILE* out) {
  // No command word is a failure carrying the usage text; asking for help writes the same text to
  // `out` and succeeds.
  if (args.empty()) return fail(usage_text());
  const std::string& word = args[0];
  OptionList options(args.begin() + 1, args.end());
  const PrintReceipt print = [out](const json::Value& receipt) { return print_receipt(receipt, out); };

  if (word == "export") {
    ExportArgs a = QLR_TRY(export_args(options));
    return commands.export_command(a, print);
  }
  if (word == "apply") {
    BundleArgs a = QLR_TRY(bundle_args(options));
    return commands.apply_command(a, print);
  }
  if (word == "verify") {
    BundleArgs a = QLR_TRY(bundle_args(options));
    json::Value receipt = QLR_TRY(commands.verify_command(a));
    // Printed before the verdict is tested, so a failed verification still shows its receipt.
    QLR_TRY_VOID(print_receipt(receipt, out));
    const json::Value* verified = receipt.find("verified");
    // Success needs a boolean true: a receipt where "verified" is absent, false or the string
    // "true" fails.
    if (verified == nullptr || !verified->is_bool() || !verified->as_bool())
      return fail("le profil restauré ne contient pas tous les objets attendus");
    return {};
  }
  // Words after the help word are ignored, not checked.
  if (word == "help" || word == "--help" || word == "-h") {
    return write_out(usage_text() + "\n", out);
  }
  return fail("commande inconnue : " + word + "\n" + usage_text());
}

}  // namespace qlr::app
