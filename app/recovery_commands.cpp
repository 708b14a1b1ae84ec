/*
 * Adapts the three typed commands to the dispatch table, whose callables exchange JSON. The engine
 * connector and store factory are copied into the closures, so the table can outlive the arguments
 * it was built from.
 */
#include "app/recovery_commands.h"

namespace qlr::app {

Commands recovery_commands(EngineConnector engine, StoreFactory stores) {
  auto rendered = [](Result<json::Value> value) -> Result<json::Value> {
    if (!value) return fail("rendu du reçu : " + value.error());
    return std::move(*value);
  };
  Commands c;
  auto shown = [rendered](const PrintReceipt& print) {
    // Holds `print` by reference, which is sound because the command runs within the call that
    // received it; this callback must not be kept beyond that.
    return [rendered, &print](const auto& receipt) -> Result<void> {
      json::Value value = QLR_TRY(rendered(to_json(receipt)));
      return print(value);
    };
  };
  c.export_command = [engine, shown](const ExportArgs& a, const PrintReceipt& print) -> Result<void> {
    // The typed receipt is dropped here, having already gone through the callback.
    QLR_TRY_VOID(export_command(a, engine, shown(print)));
    return {};
  };
  c.apply_command = [stores, shown](const BundleArgs& a, const PrintReceipt& print) -> Result<void> {
    QLR_TRY_VOID(apply_command(a, stores, shown(print)));
    return {};
  };
  c.verify_command = [stores, rendered](const BundleArgs& a) -> Result<json::Value> {
    VerifyReceipt r = QLR_TRY(verify_command(a, stores));
    return rendered(to_json(r));
  };
  return c;
}

}  // namespace qlr::app
