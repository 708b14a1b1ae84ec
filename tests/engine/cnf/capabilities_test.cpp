/*
 * Checks how allow and deny target sets decide whether a function or an experimental feature may
 * be used. The tests take the default Capabilities or assign the sets on a fresh object, then ask
 * through allows_function_name or allows_experimental. A name passes when the allow side covers it
 * and the deny side does not, so a denial outweighs an allowance. How one FuncTarget matches a
 * name is tested apart from how the two sides combine, so that a failure points to one of the two
 * steps.
 */
#include "engine/cnf/capabilities.h"

#include <gtest/gtest.h>

namespace qlr::engine::cnf {
namespace {

using Funcs = Targets<FuncTarget>;
using Experiments = Targets<ExperimentalTarget>;

// With no member set the target stands for the whole family: family("string") matches string::len
// as well as string::is::alpha.
FuncTarget family(std::string f) { return FuncTarget{std::move(f), std::nullopt}; }
FuncTarget member(std::string f, std::string m) { return FuncTarget{std::move(f), std::move(m)}; }

TEST(Capabilities, DefaultsAllowFunctionsAndQueriesButNoNetworkOrExperiment) {
  const Capabilities c = Capabilities::default_capabilities();
  EXPECT_FALSE(c.scripting);
  EXPECT_FALSE(c.guest_access);
  EXPECT_TRUE(c.live_query_notifications);
  EXPECT_TRUE(c.allows_live_query_notifications());
  EXPECT_FALSE(c.insecure_storable_closures);
  EXPECT_EQ(c.allow_funcs.kind(), Funcs::Kind::All);
  EXPECT_EQ(c.deny_funcs.kind(), Funcs::Kind::None);
  EXPECT_EQ(c.allow_net.kind(), Targets<NetTarget>::Kind::None);
  EXPECT_EQ(c.deny_net.kind(), Targets<NetTarget>::Kind::None);
  EXPECT_EQ(c.allow_rpc.kind(), Targets<MethodTarget>::Kind::All);
  EXPECT_EQ(c.deny_rpc.kind(), Targets<MethodTarget>::Kind::None);
  EXPECT_EQ(c.allow_http.kind(), Targets<RouteTarget>::Kind::All);
  EXPECT_EQ(c.deny_http.kind(), Targets<RouteTarget>::Kind::None);
  EXPECT_EQ(c.allow_experimental.kind(), Experiments::Kind::None);
  EXPECT_EQ(c.deny_experimental.kind(), Experiments::Kind::None);
  EXPECT_EQ(c.allow_arbitrary_query.kind(), Targets<ArbitraryQueryTarget>::Kind::All);
  EXPECT_EQ(c.deny_arbitrary_query.kind(), Targets<ArbitraryQueryTarget>::Kind::None);
  EXPECT_TRUE(c.allows_function_name("string::len"));
  // Neither side names an experiment, and the answer is still no: a target has to be allowed, and
  // the lack of a denial is not enough.
  EXPECT_FALSE(c.allows_experimental(ExperimentalTarget::RecordReferences));
}

// The text before the first "::" is compared with the family and all the rest with the member. For
// "string::is::alpha" that gives "string" and "is::alpha", so a member may itself contain "::".
TEST(FuncTarget, MatchesSplitAtTheFirstDoubleColon) {
  struct Case {
    FuncTarget target;
    const char* name;
    bool matches;
  };
  // Families compare whole and by case, so "strings", "str" and "String" all miss "string". A bare
  // "string" matches the family target but no member target, and "::len" has an empty family,
  // which only a target with an empty family matches.
  const Case cases[] = {
      {family("string"), "string::len", true},
      {family("string"), "string::is::alpha", true},
      {family("string"), "string", true},
      {family("string"), "strings::len", false},
      {family("string"), "str::len", false},
      {family("string"), "String::len", false},
      {member("string", "is::alpha"), "string::is::alpha", true},
      {member("string", "is::alpha"), "string::is", false},
      {member("string", "is::alpha"), "string::is::alpha::x", false},
      {member("string", "len"), "string", false},
      {family(""), "::len", true},
      {family("string"), "::len", false},
      {member("", "len"), "::len", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.target.matches(c.name), c.matches)
        << c.target.family << (c.target.member ? "::" + *c.target.member : "") << " vs " << c.name;
}

// The two names probe opposite sides of some_string: string::len lies in that family and math::abs
// lies outside it.
TEST(Capabilities, FunctionAllowAndDenySidesCombine) {
  const auto some_string = Funcs::some({family("string")});
  struct Case {
    Funcs allow, deny;
    bool string_len, math_abs;
  };
  // A denial may be wider or narrower than the allowance. Denying all empties an allowed family,
  // while denying string::lowercase inside it leaves string::len usable.
  const Case cases[] = {
      {Funcs::none(), Funcs::none(), false, false},
      {Funcs::none(), Funcs::all(), false, false},
      {Funcs::all(), Funcs::none(), true, true},
      {Funcs::all(), Funcs::all(), false, false},
      {Funcs::all(), some_string, false, true},
      {some_string, Funcs::none(), true, false},
      {some_string, Funcs::all(), false, false},
      {some_string, Funcs::some({member("string", "len")}), false, false},
      {some_string, Funcs::some({member("string", "lowercase")}), true, false},
  };
  // Both sets are overwritten in each round, so the values a new Capabilities starts with play no
  // part in the results.
  for (size_t i = 0; i < std::size(cases); ++i) {
    Capabilities c;
    c.allow_funcs = cases[i].allow;
    c.deny_funcs = cases[i].deny;
    EXPECT_EQ(c.allows_function_name("string::len"), cases[i].string_len) << "case " << i;
    EXPECT_EQ(c.allows_function_name("math::abs"), cases[i].math_abs) << "case " << i;
  }
}

TEST(Capabilities, DeniedMemberOfAllowedFamilyIsRefusedAlone) {
  Capabilities c;
  c.allow_funcs = Funcs::some({family("string")});
  c.deny_funcs = Funcs::some({member("string", "len")});
  EXPECT_FALSE(c.allows_function_name("string::len"));
  EXPECT_TRUE(c.allows_function_name("string::lowercase"));
  // The member here is "len::x", which is not equal to the denied "len", so only the family
  // allowance applies. A denied member does not cover longer names that begin with it.
  EXPECT_TRUE(c.allows_function_name("string::len::x"));
}

TEST(Capabilities, ExperimentalTargetsAreComparedByEquality) {
  Capabilities c;
  c.allow_experimental = Experiments::all();
  c.deny_experimental = Experiments::some({ExperimentalTarget::BearerAccess});
  EXPECT_TRUE(c.allows_experimental(ExperimentalTarget::RecordReferences));
  EXPECT_FALSE(c.allows_experimental(ExperimentalTarget::BearerAccess));

  // The set drops duplicates: the same target given twice leaves one member.
  c.allow_experimental = Experiments::some({ExperimentalTarget::DefineApi, ExperimentalTarget::DefineApi});
  c.deny_experimental = Experiments::none();
  EXPECT_EQ(c.allow_experimental.members().size(), 1u);
  EXPECT_TRUE(c.allows_experimental(ExperimentalTarget::DefineApi));
  EXPECT_FALSE(c.allows_experimental(ExperimentalTarget::RecordReferences));
  EXPECT_EQ(experimental_target_text(ExperimentalTarget::RecordReferences), "record_references");
}

TEST(Targets, DebugForm) {
  EXPECT_EQ(Funcs::none().debug(), "None");
  EXPECT_EQ(Funcs::all().debug(), "All");
  EXPECT_EQ(Funcs::some({family("http"), member("string", "len")}).debug(), "Some({\"http\", \"string::len\"})");
  // A set built from an empty list stays a Some and prints differently from None.
  EXPECT_EQ(Funcs::some({}).debug(), "Some({})");
  EXPECT_EQ(Experiments::some({ExperimentalTarget::DefineApi}).debug(), "Some({\"define_api\"})");
  // A quote inside a member is escaped, so the three characters a"b print as a\"b between the
  // outer quotes.
  EXPECT_EQ(Targets<NetTarget>::some({NetTarget{"a\"b"}}).debug(), "Some({\"a\\\"b\"})");
}

}  // namespace
}  // namespace qlr::engine::cnf
