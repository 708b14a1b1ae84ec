/*
 * Checks which error the option lookups give first and the fixed parts of the usage text. A helper
 * runs the lookups one after another over a list of words, and a table pairs such lists with the
 * one error expected, or with none.
 */
#include "app/options.h"

#include <gtest/gtest.h>

#include <array>

namespace qlr::app {
namespace {

constexpr std::array<std::string_view, 3> kApplyAccepted{"--profile", "--bundle", "--expected-sha256"};

// Runs the lookups in the order the apply command uses them and returns the
// first error, or "" when all pass.
std::string apply_lookups(const OptionList& options) {
  // The first failure wins, so the order decides which error a list with several faults gets:
  // --output o --profile p stops at the absent --bundle and never reaches check_options.
  if (auto r = required_option(options, "--profile"); !r) return r.error();
  if (auto r = required_option(options, "--bundle"); !r) return r.error();
  if (auto r = option_value(options, "--expected-sha256"); !r) return r.error();
  if (auto r = check_options(options, kApplyAccepted); !r) return r.error();
  return "";
}

TEST(Options, LookupOrderAndErrors) {
  struct Case {
    OptionList options;
    std::string error;
  };
  // A word with one dash, as -p, passes as a value, but one with two does not: in --profile
  // --bundle b the second word leaves --profile without a value.
  const Case cases[] = {
      {{"--bundle", "b.json", "--profile", "p"}, ""},
      {{"--profile", "-p", "--bundle", "-b"}, ""},
      {{"--profile", "p"}, "option requise absente : --bundle"},
      {{"--profile", "p", "--bundle", "b", "--expected-sha256"}, "valeur absente après --expected-sha256"},
      {{"--profile", "--bundle", "b"}, "valeur absente après --profile"},
      {{"--profile", "p", "--profile", "p", "--bundle", "b"}, "option répétée : --profile"},
      {{"--profile", "p", "--bundle", "b", "--output", "o"}, "option inconnue : --output"},
      {{"--profile", "p", "--bundle", "b", "stray"}, "option inconnue : stray"},
      {{"--profile", "p", "--bundle", "b", "--Profile", "x"}, "option inconnue : --Profile"},
      // A missing required option is reported before an unknown one.
      {{"--output", "o", "--profile", "p"}, "option requise absente : --bundle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    EXPECT_EQ(apply_lookups(c.options), c.error);
  }
}

TEST(Options, UsageTextIsExact) {
  std::string usage = usage_text();
  // size() counts bytes, so an edit that changes the length fails here even outside the fragments
  // searched for below.
  EXPECT_EQ(usage.size(), 633u);
  EXPECT_TRUE(usage.starts_with("Usage :\n  quorin-legacy-recovery export --profile"));
  for (const char* command : {"apply", "verify"})
    EXPECT_NE(usage.find(std::string("  quorin-legacy-recovery ") + command +
                         " --profile <profil Quorin> --bundle <legacy-memory.bundle.json> [--expected-sha256 "
                         "<empreinte>]\n"),
              std::string::npos)
        << command;
  EXPECT_NE(usage.find("\n\nFermez Quorin avant chaque commande."), std::string::npos);
  EXPECT_FALSE(usage.ends_with("\n"));
}

}  // namespace
}  // namespace qlr::app
