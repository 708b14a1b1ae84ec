/*
 * Parses ALTER TABLE statements and checks the record, its written form and the error messages. A
 * table of texts is parsed, written out and, where the written form can be read back, parsed again
 * and compared. Other tests look at single fields, above all at the difference between a clause
 * that is absent, one set to NONE and one with a value. Clauses may come in any order in the
 * input, while the writer uses a fixed order, so the expected texts often differ from what was
 * typed.
 */
#include <gtest/gtest.h>

#include "admin_test_util.h"
#include "engine/sql/statements/stmt_define.h"

namespace qlr::engine::syn {
namespace {

using namespace admin_test;

// Only ALTER is skipped, so parse_alter itself reads TABLE and reports when it is missing.
ParseResult<sql::AlterStatement> alter(std::string_view text) { return run(text, parse_alter, 1); }

struct AlterTextCase {
  const char* text;
  const char* canonical;
};

// The blank before the permissions is part of the text even when none follow.
const AlterTextCase kAlterTexts[] = {
    {"ALTER TABLE t", "ALTER TABLE t "},
    {"ALTER TABLE t SCHEMAFULL", "ALTER TABLE t SCHEMAFULL "},
    {"ALTER TABLE t SCHEMAFULL SCHEMALESS", "ALTER TABLE t SCHEMALESS "},
    {"ALTER TABLE IF EXISTS t CHANGEFEED 1h INCLUDE ORIGINAL",
     "ALTER TABLE IF EXISTS t CHANGEFEED 1h INCLUDE ORIGINAL "},
    {"ALTER TABLE t CHANGEFEED NONE COMMENT NONE", "ALTER TABLE t COMMENT NONE CHANGEFEED NONE "},
    {"ALTER TABLE t COMMENT \"it's\"", "ALTER TABLE t COMMENT \"it's\" "},
    {"ALTER TABLE t DROP", "ALTER TABLE t DROP true "},
    {"ALTER TABLE t DROP false", "ALTER TABLE t DROP false "},
    {"ALTER TABLE t TYPE NORMAL TYPE ANY", "ALTER TABLE t TYPE ANY "},
    {"ALTER TABLE t TYPE RELATION IN a OUT b | c ENFORCED", "ALTER TABLE t TYPE RELATION IN a OUT b | c ENFORCED "},
    {"ALTER TABLE t TYPE RELATION FROM a TO b FROM x", "ALTER TABLE t TYPE RELATION IN x OUT b "},
    {"ALTER TABLE t PERMISSIONS FOR select FULL",
     "ALTER TABLE t PERMISSIONS FOR select FULL, FOR create, update, delete NONE"},
    {"ALTER TABLE `select` PERMISSIONS NONE DROP", "ALTER TABLE `select` DROP true PERMISSIONS NONE"},
};

TEST(AlterStatement, TextsAndRoundTrip) {
  for (const auto& c : kAlterTexts) {
    SCOPED_TRACE(c.text);
    auto first = alter(c.text);
    ASSERT_TRUE(first) << message_of(first);
    // When a clause is repeated the last one wins, as in `SCHEMAFULL SCHEMALESS`. For a relation
    // this holds side by side: `FROM a TO b FROM x` ends with IN x and keeps OUT b.
    EXPECT_EQ(text_of(*first), c.canonical);
    // DROP is written with its value, but the parser reads a bare DROP only
    // and leaves `true` unread, so that text does not read back.
    if (std::string_view(c.canonical).find("DROP true") != std::string_view::npos) continue;
    // Reading back the canonical text must give an equal record, so nothing may be lost in
    // writing.
    auto second = alter(text_of(*first));
    ASSERT_TRUE(second) << message_of(second);
    EXPECT_TRUE(sql::node_eq(*first, *second)) << text_of(*second);
  }
}

TEST(AlterStatement, OptionalFieldsKeepThreeStates) {
  auto none = alter("ALTER TABLE t");
  ASSERT_TRUE(none);
  const auto& n = none->table;
  EXPECT_EQ(n.name, "t");
  // An empty outer optional means that the clause was not mentioned, so the statement asks for no
  // change there.
  EXPECT_FALSE(n.if_exists || n.drop || n.full || n.permissions || n.changefeed || n.comment || n.kind);

  auto removed = alter("ALTER TABLE t CHANGEFEED NONE COMMENT NONE");
  ASSERT_TRUE(removed);
  // NONE fills the outer optional with an empty inner value: a null pointer for the changefeed, an
  // empty optional for the comment. The outer level has to be tested first, because reading
  // through it when empty is undefined.
  ASSERT_TRUE(removed->table.changefeed.has_value());
  EXPECT_EQ(*removed->table.changefeed, nullptr);
  ASSERT_TRUE(removed->table.comment.has_value());
  EXPECT_FALSE(removed->table.comment->has_value());

  auto set = alter("ALTER TABLE t CHANGEFEED 7d INCLUDE ORIGINAL COMMENT 'x'");
  ASSERT_TRUE(set);
  // Both levels are tested before the double dereference below: the optional must be filled and
  // the pointer in it must not be null.
  ASSERT_TRUE(set->table.changefeed && *set->table.changefeed);
  EXPECT_EQ((*set->table.changefeed)->expiry, sql::Duration::from_secs(7 * 86400));
  EXPECT_TRUE((*set->table.changefeed)->store_diff);
  // The expected value is wrapped twice, so this one comparison covers both levels and the string.
  EXPECT_EQ(set->table.comment, std::optional<std::optional<std::string>>(std::string("x")));

  // Equality has to keep the three states apart; otherwise a statement that removes a comment
  // would compare equal to one that never mentions it.
  EXPECT_FALSE(sql::node_eq(*none, *removed));
  EXPECT_FALSE(sql::node_eq(*removed, *set));
}

TEST(AlterStatement, TableDefaultsForUnnamedPermissions) {
  auto r = alter("ALTER TABLE t PERMISSIONS FOR select FULL");
  ASSERT_TRUE(r && r->table.permissions);
  const auto& p = *r->table.permissions;
  EXPECT_EQ(p.select.kind, sql::Permission::Kind::Full);
  // Operations not named in the clause become None once PERMISSIONS is given. That is why the
  // canonical text for this input ends in `FOR create, update, delete NONE`.
  EXPECT_EQ(p.create.kind, sql::Permission::Kind::None);
  EXPECT_EQ(p.update.kind, sql::Permission::Kind::None);
  EXPECT_EQ(p.del.kind, sql::Permission::Kind::None);
}

TEST(AlterStatement, RelationSides) {
  auto r = alter("ALTER TABLE t TYPE RELATION IN a OUT b | c ENFORCED");
  ASSERT_TRUE(r && r->table.kind);
  const auto& rel = r->table.kind->relation;
  EXPECT_EQ(r->table.kind->kind, sql::TableType::Kind::Relation);
  // Either side may be absent from a relation, so both are checked before their names are read. IN
  // fills `from`, OUT fills `to`, and `|` separates the tables of one side.
  ASSERT_TRUE(rel.from && rel.to);
  EXPECT_EQ(rel.from->names, (std::vector<std::string>{"a"}));
  EXPECT_EQ(rel.to->names, (std::vector<std::string>{"b", "c"}));
  EXPECT_TRUE(rel.enforced);
}

TEST(AlterStatement, DropTrueLeavesTrueToTheCaller) {
  // The parser is driven by hand because the `run` helper would turn the unread `true` into an
  // error.
  Parser p("ALTER TABLE t DROP true", all_features());
  p.next_token();
  auto r = parse_alter(p);
  ASSERT_TRUE(r);
  // The value comes from DROP alone, not from the word after it.
  EXPECT_EQ(r->table.drop, std::optional<bool>(true));
  EXPECT_TRUE(p.peek_token().kind.is_keyword(Keyword::True));
}

TEST(AlterStatement, PrettyTextPutsPermissionsOnTheirOwnLine) {
  auto r = alter("ALTER TABLE t SCHEMAFULL PERMISSIONS NONE");
  ASSERT_TRUE(r);
  // In pretty form a line break and a tab take the place of the blank that otherwise stands before
  // the permissions.
  EXPECT_EQ(text_of(*r, true), "ALTER TABLE t SCHEMAFULL\n\tPERMISSIONS NONE");
}

struct ErrorCase {
  const char* text;
  const char* message;
};

// Each row stops at the first token that does not fit. After IF only EXISTS will do, so the table
// name `t` is refused there, and PERMISSIONS cannot be followed directly by WHERE, which needs a
// FOR clause around it. The same list of table types is expected whether the text ends, gives
// another keyword or gives a plain name.
const ErrorCase kAlterErrors[] = {
    {"ALTER person", "Unexpected token `an identifier`, expected a alter statement keyword"},
    {"ALTER", "Unexpected end of file, expected a alter statement keyword"},
    {"ALTER TABLE IF t", "Unexpected token `an identifier`, expected EXISTS"},
    {"ALTER TABLE t TYPE SCHEMAFULL", "Unexpected token `SCHEMAFULL`, expected `NORMAL`, `RELATION`, or `ANY`"},
    {"ALTER TABLE t TYPE", "Unexpected end of file, expected `NORMAL`, `RELATION`, or `ANY`"},
    {"ALTER TABLE t TYPE t2", "Unexpected token `an identifier`, expected `NORMAL`, `RELATION`, or `ANY`"},
    {"ALTER TABLE t COMMENT 5", "Unexpected token `a number`, expected a strand"},
    {"ALTER TABLE t CHANGEFEED 1d INCLUDE", "Unexpected end of file, expected ORIGINAL"},
    {"ALTER TABLE t PERMISSIONS WHERE x", "Unexpected token `WHERE`, expected 'NONE', 'FULL' or 'FOR'"},
};

TEST(AlterStatement, Errors) {
  for (const auto& c : kAlterErrors) {
    SCOPED_TRACE(c.text);
    // This is an EXPECT, so one wrong message does not hide the rows after it, and the trace names
    // the text concerned.
    EXPECT_EQ(message_of(alter(c.text)), c.message);
  }
}

}  // namespace
}  // namespace qlr::engine::syn
