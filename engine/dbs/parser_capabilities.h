// The parser's experimental switches, taken from a datastore's capabilities.
#pragma once

#include "engine/syn/entry.h"

namespace qlr::engine::cnf {
struct Capabilities;
}  // namespace qlr::engine::cnf

namespace qlr::engine::dbs {

// Each switch is on exactly when the capabilities allow its experimental
// target (record references, bearer access, API definitions).
[[nodiscard]] syn::ExperimentalCapabilities parser_capabilities(const cnf::Capabilities& caps);

}  // namespace qlr::engine::dbs
