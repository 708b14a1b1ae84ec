// Parameter capture over parsed statements: walk order, one line per use,
// the deny and allow lists, unset and empty values, and one-line values.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/dbs/context.h"
#include "engine/dbs/param_capture.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/value/value.h"
#include "engine/syn/entry.h"

namespace qlr::engine::visit {
namespace {

using sql::Value;
using Names = std::vector<std::string>;

// Context bindings take shared ownership of a const value, so each test value is wrapped here
// before add_value.
dbs::SharedValue shared(Value v) { return std::make_shared<const Value>(std::move(v)); }

// Gives the first statement of the text when it is a bare value. A text that does not parse also
// fails the running test, while an empty query or another kind of statement quietly yields a
// default Value.
Value parsed_value(const std::string& text) {
  auto q = syn::parse(text);
  EXPECT_TRUE(q) << text;
  return q && !q->statements.empty() && q->statements[0].value() ? *q->statements[0].value() : Value();
}

// A child context whose parent binds `t`, so lookups climb.
struct Fixture {
  dbs::FrozenContext root;
  dbs::Context ctx = dbs::Context::new_root();
  Fixture() {
    dbs::Context r = dbs::Context::new_root();
    r.add_value("t", shared(Value::table("person")));
    root = dbs::Context::freeze(std::move(r));
    // Replaces the placeholder from the member initializer. The child can be made only now,
    // because new_child needs the frozen parent and freezing ends the binding of `t`.
    ctx = dbs::Context::new_child(root);
    ctx.add_value("a", shared(Value(1)));
    ctx.add_value("s", shared(Value::strand("x  y")));
    ctx.add_value("i", shared(Value(2)));
    // Both are bound, unlike `unset`, so the tests can tell a skipped empty value from a failed
    // lookup.
    ctx.add_value("none", shared(Value::none()));
    ctx.add_value("null", shared(Value::null()));
    ctx.add_value("select", shared(Value(true)));
    ctx.add_value("block", shared(parsed_value("{ LET $x = 1;\n  $x + 1 }")));
  }

  // Each call makes its own collector, so params holds the uses of this text alone. The lists hold
  // names without the dollar sign.
  Names capture(const std::string& text, const Names& denied = {}, const Names& allowed = {}) const {
    ParamCollector c(ctx, denied, allowed);
    auto q = syn::parse(text);
    EXPECT_TRUE(q) << text;
    if (q) {
      for (const auto& s : q->statements) EXPECT_FALSE(walk_statement(c, s));
    }
    return c.params;
  }
};

TEST(ParamCapture, InWalkOrderOncePerUse) {
  const Fixture f;
  struct Case {
    const char* text;
    Names params;
  };
  // Names being defined are not uses: `$p` yields no line. Permission clauses are not walked
  // either, so `$t` after PERMISSIONS is missing from the result although the context binds it.
  const Case cases[] = {
      {"SELECT * FROM $t WHERE x = $a OR y = $a", {"$t=person", "$a=1", "$a=1"}},
      {"SELECT $a FROM $t", {"$a=1", "$t=person"}},
      // The loop variable is met before the range and the block.
      {"FOR $i IN [$a] { $i }", {"$i=2", "$a=1", "$i=2"}},
      {"RETURN [$unset, $none, $null, $a]", {"$a=1"}},
      // Runs of blanks inside quoted texts collapse too: the line is for reading.
      {"RETURN $s", {"$s='x y'"}},
      {"DEFINE PARAM $p VALUE $a PERMISSIONS WHERE $t", {"$a=1"}},
      {"DEFINE TABLE x PERMISSIONS FOR select WHERE $a", {}},
      {"DEFINE FIELD f ON x VALUE $a PERMISSIONS FOR select WHERE $t", {"$a=1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(f.capture(c.text), c.params);
  }
}

TEST(ParamCapture, DenyAndAllowLists) {
  const Fixture f;
  const std::string text = "RETURN [$a, $t, $i]";
  struct Case {
    const char* what;
    Names denied;
    Names allowed;
    Names params;
  };
  // The result keeps walk order whatever the order of the allow list: {"i", "a"} still gives `$a`
  // before `$i`. With `a` on both lists and `i` on neither, only `$t` remains. "A" differs in case
  // and "$t" carries the sign, so neither denies anything.
  const Case cases[] = {
      {"no lists", {}, {}, {"$a=1", "$t=person", "$i=2"}},
      {"denied only", {"t"}, {}, {"$a=1", "$i=2"}},
      {"allowed only", {}, {"i", "a"}, {"$a=1", "$i=2"}},
      {"denied wins over allowed", {"a"}, {"a", "t"}, {"$t=person"}},
      {"byte for byte", {"A", "$t"}, {}, {"$a=1", "$t=person", "$i=2"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(f.capture(text, c.denied, c.allowed), c.params) << c.what;
  }
}

TEST(ParamCapture, OneLineValuesAndEscapedNames) {
  const Fixture f;
  ParamCollector c(f.ctx, {}, {});
  // The walk also starts from a value built by hand, without a parsed statement around it.
  EXPECT_FALSE(walk_value(c, Value(sql::Array{Value::param("block"), Value::param("select")})));
  ASSERT_EQ(c.params.size(), 2u);
  EXPECT_EQ(c.params[0].find_first_of("\n\t"), std::string::npos) << c.params[0];
  // The line break and two blanks of the source end up as one blank, and printing adds a semicolon
  // after the last expression. The second name is a keyword, so it is printed in backticks.
  EXPECT_EQ(c.params[0], "$block={ LET $x = 1; $x + 1; }");
  EXPECT_EQ(c.params[1], "$`select`=true");

  // Unicode blanks such as U+3000 and U+00A0 count as white space. Runs at either end vanish
  // instead of leaving a blank.
  EXPECT_EQ(collapse_white_space("\n\t a \r\n  b\u3000c\u00A0\u2003d \v"), "a b c d");
  EXPECT_EQ(collapse_white_space("é→x"), "é→x");
  EXPECT_EQ(collapse_white_space(" \t\n"), "");
}

TEST(ParamCapture, SecretsAreRedactedByWholeWordsAndCryptoArguments) {
  // Names are split at underscores and at changes of case, so `userPassword` and `APIKey` match.
  // `key`, `private` and `api` match only in a pair such as `api_key`, and a word that merely
  // contains `pass`, like `compass`, does not.
  const std::pair<const char*, bool> names[] = {
      {"pass", true},         {"password", true},      {"PASSWD", true},      {"pwd", true},
      {"secret", true},       {"token", true},         {"credentials", true}, {"apikey", true},
      {"api_key", true},      {"private_key", true},   {"user_pass", true},   {"access_token", true},
      {"userPassword", true}, {"apiKey", true},        {"APIKey", true},      {"passhash", true},
      {"passenger", false},   {"passage", false},      {"compass", false},    {"tokenize", false},
      {"secretary", false},   {"key", false},          {"private", false},    {"api", false},
      {"bypass_key", false},  {"keyword", false},      {"", false},           {"_", false},
  };
  for (const auto& [name, secret] : names) EXPECT_EQ(is_secret_param_name(name), secret) << name;

  Fixture f;
  f.ctx.add_value("passenger", shared(Value::strand("ann")));
  f.ctx.add_value("pass", shared(Value::strand("hunter2")));
  // An argument of a crypto function is hidden whatever its name, even when nested in another
  // call: `$a` inside string::len is redacted, while the same `$a` after the call shows 1.
  EXPECT_EQ(f.capture("RETURN [$passenger, $pass, crypto::argon2::compare($s, string::len($a)), $a]"),
            (Names{"$passenger='ann'", "$pass=[REDACTED]", "$s=[REDACTED]", "$a=[REDACTED]", "$a=1"}));
}

}  // namespace
}  // namespace qlr::engine::visit
