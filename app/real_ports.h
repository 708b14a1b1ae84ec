// The shipped program's seams: the engine client on the VeldrinKV copy of
// the 0.2 store, and the memory store, content archive and archived-store
// adapter on a profile's folders.
#pragma once

#include "app/engine_seam.h"
#include "app/store_seam.h"

namespace qlr::app {

// Connects the engine client on "veldrinkv://" + path.
EngineConnector engine_connector();

// MemoryStore on `cognition`, ContentArchive on `archive`, joined by the
// ArchivedStore adapter. The store refuses to open unless
// VELDRIN_SYNC_DATA is "true".
StoreFactory store_factory();

}  // namespace qlr::app
