// A value whose text begins with a name that the statement reads as one of
// its own words (ONLY, FROM, RELATION, IGNORE, INTO, AT) or as the start of a
// custom or script function (FN, FUNCTION) is printed with that name quoted,
// so the text parses back to the same tree.
#include <gtest/gtest.h>

#include "tests/engine/syn/stmt_data/data_test_util.h"

namespace qlr::engine::syn::test {
namespace {

struct TextCase {
  const char* text;
  const char* canonical;
};

const TextCase kQuoted[] = {
    // Record ids, idioms, edges, calls and ranges on a table named ONLY.
    {"CREATE `only`:1", "CREATE `only`:1"},
    {"SELECT * FROM `only`:1", "SELECT * FROM `only`:1"},
    {"UPDATE `only`.x", "UPDATE `only`.x"},
    {"UPDATE `only`[0]", "UPDATE `only`[0]"},
    {"UPSERT `only`->x", "UPSERT `only`->x"},
    {"DELETE `only`:1..3", "DELETE `only`:1..3"},
    {"RELATE `only`:1->likes->b:1", "RELATE `only`:1 -> likes -> b:1"},
    // FROM only matters where DELETE looks for it.
    {"DELETE `from`:1", "DELETE `from`:1"},
    {"DELETE FROM `from`", "DELETE `from`"},
    {"DELETE ONLY `from`:1", "DELETE ONLY from:1"},
    // FN and FUNCTION in any target position, in any case.
    {"CREATE `fn`", "CREATE `fn`"},
    {"CREATE a, `FN`:1", "CREATE a, `FN`:1"},
    {"SELECT * FROM a, `Function`:1", "SELECT * FROM a, `Function`:1"},
    // INSERT data straight after the optional words.
    {"INSERT `relation` + 1", "INSERT `relation` + 1"},
    {"INSERT `ignore`.a", "INSERT `ignore`.a"},
    {"INSERT RELATION `into`", "INSERT RELATION `into`"},
    {"INSERT INTO t `into`", "INSERT INTO t into"},
    // START's optional AT.
    {"SELECT * FROM t START `at`", "SELECT * FROM t START `at`"},
    {"SELECT * FROM t START AT at", "SELECT * FROM t START `at`"},
    // The words themselves keep their meaning.
    {"CREATE fn::f(1)", "CREATE fn::f(1)"},
    {"CREATE function() { return 1; }", "CREATE function() { return 1; }"},
    {"UPDATE ONLY $only", "UPDATE ONLY $only"},
    {"UPDATE type::thing('only', 1)", "UPDATE type::thing('only', 1)"},
};

TEST(LeadingNames, QuotedWhereTheyWouldReadAsAWordAndParseBack) {
  for (const TextCase& c : kQuoted) {
    SCOPED_TRACE(c.text);
    Parsed p = parse_data(c.text);
    ASSERT_TRUE(p.statement) << error_text(p);
    ASSERT_EQ(p.rest, "");
    std::string printed = text_of(*p.statement);
    EXPECT_EQ(printed, c.canonical);
    Parsed again = parse_data(printed);
    ASSERT_TRUE(again.statement) << printed << ": " << error_text(again);
    EXPECT_EQ(again.rest, "");
    EXPECT_TRUE(sql::node_eq(*p.statement, *again.statement)) << printed;
  }
}

// A name called like a function must be a built-in: there is no call of
// `only` or `function` to print.
TEST(LeadingNames, CallsOfNamesThatAreNoBuiltinFail) {
  for (const char* text : {"UPDATE `only`(1)", "UPDATE `function` (1), b", "DELETE nosuch(1)"}) {
    SCOPED_TRACE(text);
    Parsed p = parse_data(text);
    ASSERT_FALSE(p.statement);
    EXPECT_TRUE(error_text(p).starts_with("Invalid function/constant path")) << error_text(p);
  }
}

}  // namespace
}  // namespace qlr::engine::syn::test
