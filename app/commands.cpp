/*
 * Builds the default command set from the engine connector and store factory.
 */
#include "app/real_ports.h"
#include "app/recovery_commands.h"

namespace qlr::app {

Commands default_commands() { return recovery_commands(engine_connector(), store_factory()); }

}  // namespace qlr::app
