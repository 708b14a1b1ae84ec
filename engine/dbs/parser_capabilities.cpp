/*
 * Fills the parser's three experimental switches by asking the datastore's capabilities about one
 * target for each; the result is plain flags that do not follow later changes.
 */
#include "engine/dbs/parser_capabilities.h"

#include "engine/cnf/capabilities.h"

namespace qlr::engine::dbs {

syn::ExperimentalCapabilities parser_capabilities(const cnf::Capabilities& caps) {
  using cnf::ExperimentalTarget;
  return syn::ExperimentalCapabilities{
      .record_references = caps.allows_experimental(ExperimentalTarget::RecordReferences),
      .bearer_access = caps.allows_experimental(ExperimentalTarget::BearerAccess),
      .define_api = caps.allows_experimental(ExperimentalTarget::DefineApi),
  };
}

}  // namespace qlr::engine::dbs
