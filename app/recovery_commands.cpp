#include "app/recovery_commands.h"

namespace qlr::app {

Commands recovery_commands(EngineConnector engine, StoreFactory stores) {
  auto rendered = [](Result<json::Value> value) -> Result<json::Value> {
    if (!value) return fail("rendu du reçu : " + value.error());
    return std::move(*value);
  };
  Commands c;
  c.export_command = [engine, rendered](const ExportArgs& a) -> Result<json::Value> {
    ExportReceipt r = QLR_TRY(export_command(a, engine));
    return rendered(to_json(r));
  };
  c.apply_command = [stores, rendered](const BundleArgs& a) -> Result<json::Value> {
    ApplyReceipt r = QLR_TRY(apply_command(a, stores));
    return rendered(to_json(r));
  };
  c.verify_command = [stores, rendered](const BundleArgs& a) -> Result<json::Value> {
    VerifyReceipt r = QLR_TRY(verify_command(a, stores));
    return rendered(to_json(r));
  };
  return c;
}

}  // namespace qlr::app
