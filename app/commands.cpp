#include "app/run_command.h"

namespace qlr::app {

// The import and export roads are not part of this build yet; each command
// refuses plainly instead of pretending to work.
Commands default_commands() {
  Commands c;
  c.export_command = [](const ExportArgs&) -> Result<json::Value> {
    return fail(ErrorText("export : commande indisponible dans cette version"));
  };
  c.apply_command = [](const BundleArgs&) -> Result<json::Value> {
    return fail(ErrorText("apply : commande indisponible dans cette version"));
  };
  c.verify_command = [](const BundleArgs&) -> Result<json::Value> {
    return fail(ErrorText("verify : commande indisponible dans cette version"));
  };
  return c;
}

}  // namespace qlr::app
