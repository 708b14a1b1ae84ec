/*
 * Checks that the parser's feature switches are read from the experimental targets of the
 * capabilities, and that the flags then decide whether a statement parses at all.
 */
#include "engine/dbs/parser_capabilities.h"

#include <gtest/gtest.h>

#include "engine/cnf/capabilities.h"
#include "engine/sql/statements/query.h"

namespace qlr::engine::dbs {
namespace {

using cnf::ExperimentalTarget;
using Experiments = cnf::Targets<ExperimentalTarget>;

TEST(ParserCapabilities, EachSwitchFollowsItsExperimentalTarget) {
  cnf::Capabilities caps;
  auto flags = parser_capabilities(caps);
  EXPECT_FALSE(flags.record_references || flags.bearer_access || flags.define_api);

  caps.allow_experimental = Experiments::all();
  // A denied target stays off although the allow side covers them all, so bearer_access is false
  // while the other two are true.
  caps.deny_experimental = Experiments::some({ExperimentalTarget::BearerAccess});
  flags = parser_capabilities(caps);
  EXPECT_TRUE(flags.record_references);
  EXPECT_FALSE(flags.bearer_access);
  EXPECT_TRUE(flags.define_api);

  const char* text = "DEFINE FIELD author ON post TYPE references";
  EXPECT_TRUE(syn::parse_with_capabilities(text, flags));
  EXPECT_FALSE(syn::parse_with_capabilities(text, parser_capabilities(cnf::Capabilities())));
}

}  // namespace
}  // namespace qlr::engine::dbs
