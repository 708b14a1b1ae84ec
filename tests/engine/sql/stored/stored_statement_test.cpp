/*
 * Pins the exact byte layout of stored statement records and checks that the reader refuses
 * malformed ones with the right error. Statements come from parsed text or are built by hand, go
 * through encode_stored_record, and are compared with literal bytes; expect_round_trip then
 * decodes them, compares the nodes, encodes again and tries each shorter prefix. Layouts written
 * under earlier revisions are fed to decode_stored_record directly, because the writer emits the
 * newest revision. A record opens with its revision, an enum adds a variant index, and nested
 * records repeat the pattern, so {5, 6, 1} is Statement revision 5, index 6, then CommitStatement
 * revision 1.
 */
#include "engine/sql/stored/stored_statement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/statements/query.h"
#include "engine/sql/syntax/relation.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/stored/stored_stmt_admin.h"
#include "engine/sql/stored/stored_stmt_control.h"
#include "engine/syn/entry.h"
#include "stored_bytes.h"

namespace qlr::engine::sql {
namespace {

using test_bytes::cat;
using test_bytes::deser;
using test_bytes::kEof;
using B = std::vector<uint8_t>;

// A failed parse is reported without stopping the test and yields an empty Query. Callers
// therefore assert the statement count before indexing, or use at(0), which throws on an empty
// list instead of reading past its end. The three options switch on syntax that the parser gates
// behind capabilities.
Query parse(const std::string& text) {
  auto q = syn::parse_with_capabilities(text, {.record_references = true, .bearer_access = true, .define_api = true});
  EXPECT_TRUE(q) << text << ": " << (q ? std::string() : q.error().message());
  return q ? std::move(*q) : Query{};
}

// A successful read gives the marker "(read)", which matches no expected error, so a record that
// should have been refused fails the comparison and error() is not called on a value.
std::string stored_statement_test_read_error(const B& bytes) {
  auto r = decode_stored_record<Statement>(bytes);
  return r ? std::string("(read)") : r.error().text();
}

// Written, read back equal, written again to the same bytes; every cut of
// the record fails at the end of input.
void expect_round_trip(const Statement& s, const std::string& what) {
  // The ASSERT macros return from this helper only; the calling test carries on with its next
  // case.
  auto bytes = encode_stored_record(s);
  ASSERT_TRUE(bytes) << what << ": " << bytes.error().text();
  auto back = decode_stored_record<Statement>(*bytes);
  ASSERT_TRUE(back) << what << ": " << back.error().text();
  EXPECT_TRUE(node_eq(*back, s)) << what;
  EXPECT_EQ(encode_stored_record(*back).value(), *bytes) << what;
  // Lengths run from 0 to size - 1, so the empty input is covered and the full record is left out.
  // This holds only while no prefix of a record is itself a complete record: a trailing field that
  // the reader treated as optional would break it.
  for (size_t n = 0; n < bytes->size(); ++n) {
    const B cut(bytes->begin(), bytes->begin() + n);
    EXPECT_EQ(stored_statement_test_read_error(cut), kEof) << what << " cut at " << n;
  }
}

TEST(StoredStatement, ShortStatementsAreFramedByTheWriter) {
  struct Case {
    const char* text;
    B bytes;
  };
  // Three leading bytes are common to these rows: Statement revision, kind index, payload
  // revision. OPTION adds a name as its own record (revision 1, length 6, the letters) and ends
  // with the flag, 1 when no value is written and 0 for "= false". THROW true ends with the Value
  // record {2, 2, 1}, whose last byte is the boolean.
  const Case cases[] = {
      {"BEGIN", {5, 2, 1}},
      {"BREAK", {5, 3, 1}},
      {"CONTINUE", {5, 4, 1}},
      {"CANCEL", {5, 5, 1}},
      {"COMMIT", {5, 6, 1}},
      {"OPTION IMPORT", {5, 16, 1, 1, 6, 'I', 'M', 'P', 'O', 'R', 'T', 1}},
      {"OPTION IMPORT = false", {5, 16, 1, 1, 6, 'I', 'M', 'P', 'O', 'R', 'T', 0}},
      {"SLEEP 2s", {5, 23, 1, 1, 2, 0}},
      {"THROW true", {5, 25, 1, 2, 2, 1}},
  };
  for (const auto& c : cases) {
    const Query q = parse(c.text);
    ASSERT_EQ(q.statements.size(), 1u) << c.text;
    auto bytes = encode_stored_record(q.statements[0]);
    ASSERT_TRUE(bytes) << c.text << ": " << bytes.error().text();
    EXPECT_EQ(*bytes, c.bytes) << c.text;
    expect_round_trip(q.statements[0], c.text);
  }
}

TEST(StoredStatement, LetAndUseLayouts) {
  struct Case {
    const char* text;
    B bytes;
  };
  // LET is at payload revision 2: a bare length and name, the value {2, 2, 1}, then 0 for the
  // absent kind. USE stores two optionals, each a 0 or 1 tag followed by the text when present, so
  // leaving out NS shortens the record by the length byte and the letter but keeps the tag.
  const Case cases[] = {
      {"LET $x = true", {5, 21, 2, 1, 'x', 2, 2, 1, 0}},
      {"USE NS a DB b", {5, 26, 1, 1, 1, 'a', 1, 1, 'b'}},
      {"USE DB b", {5, 26, 1, 0, 1, 1, 'b'}},
  };
  for (const auto& c : cases) {
    const Query q = parse(c.text);
    ASSERT_EQ(q.statements.size(), 1u) << c.text;
    auto bytes = encode_stored_record(q.statements[0]);
    ASSERT_TRUE(bytes) << c.text << ": " << bytes.error().text();
    EXPECT_EQ(*bytes, c.bytes) << c.text;
    expect_round_trip(q.statements[0], c.text);
  }
  // The rows above cover only the absent kind; this one sends a declared kind through both
  // directions.
  expect_round_trip(parse("LET $n: int = 1").statements.at(0), "LET with a kind");

  // Revision 1 of LET had no declared kind.
  auto old = decode_stored_record<SetStatement>(B{1, 1, 'x', 2, 2, 1});
  ASSERT_TRUE(old) << old.error().text();
  EXPECT_EQ(old->name, "x");
  EXPECT_FALSE(old->kind);
  // The rest of this record is a valid revision 2 body, so the refusal rests on the revision byte
  // alone.
  EXPECT_EQ(decode_stored_record<SetStatement>(B{3, 1, 'x', 2, 2, 1, 0}).error().text(),
            deser("Invalid revision `3` for type `SetStatement`"));
  EXPECT_EQ(decode_stored_record<UseStatement>(B{2, 0, 0}).error().text(),
            deser("Invalid revision `2` for type `UseStatement`"));
  // An option tag must be 0 or 1. Here the first optional after the revision carries 2.
  EXPECT_EQ(decode_stored_record<UseStatement>(B{1, 2, 0}).error().text(), deser("Invalid option value 2"));
}

TEST(StoredStatement, RebuildAndAnalyzeLayouts) {
  // Enum revision 1 and index 0, then the inner record: revision 1, the index name (1, 3, "idx"),
  // the table name (1, 6, "person") and the IF EXISTS flag last.
  const B rebuild = {1, 0, 1, 1, 3, 'i', 'd', 'x', 1, 6, 'p', 'e', 'r', 's', 'o', 'n', 1};
  const Query q = parse("REBUILD INDEX IF EXISTS idx ON person");
  ASSERT_EQ(q.statements.size(), 1u);
  EXPECT_EQ(encode_stored_record(q.statements[0]).value(), cat({{5, 27}, rebuild}));
  expect_round_trip(q.statements[0], "REBUILD");
  // Index 27 first exists in Statement revision 2, so the same payload has to read identically
  // under that outer revision.
  auto old = decode_stored_record<Statement>(cat({{2, 27}, rebuild}));
  ASSERT_TRUE(old) << old.error().text();
  const RebuildStatement* r = old->get<RebuildStatement>();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->index.name, "idx");
  EXPECT_EQ(r->index.what, "person");
  EXPECT_TRUE(r->index.if_exists);
  // Each level checks its own header: the first input names a variant that the enum does not have,
  // the second passes the enum and fails on the inner record's revision.
  EXPECT_EQ(stored_statement_test_read_error({5, 27, 1, 1}), deser("Invalid discriminant `1` for enum `RebuildStatement` revision `1`"));
  EXPECT_EQ(stored_statement_test_read_error({5, 27, 1, 0, 2}), deser("Invalid revision `2` for type `RebuildIndexStatement`"));

  // Unlike REBUILD, no inner record revision follows the index 0. The two names come straight
  // after it, table before index, so swapping them would still decode but give the wrong fields.
  const B analyze = {1, 0, 1, 6, 'p', 'e', 'r', 's', 'o', 'n', 1, 3, 'i', 'd', 'x'};
  auto a = decode_stored_record<AnalyzeStatement>(analyze);
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(a->table, "person");
  EXPECT_EQ(a->index, "idx");
  EXPECT_EQ(encode_stored_record(*a).value(), analyze);
  expect_round_trip(Statement(boxed<AnalyzeStatement>(*a)), "ANALYZE");
}

TEST(StoredStatement, AlterTableLayout) {
  // Built by hand so that one record covers fields in each state: absent, present, and present but
  // cleared.
  AlterStatement alter;
  alter.table.name = "t";
  alter.table.if_exists = true;
  alter.table.drop = true;
  alter.table.changefeed.emplace();  // CHANGEFEED NONE
  // The comment is an optional within an optional: the outer level says whether ALTER touches it,
  // the inner one whether a text is set. That costs two tags, hence the 1, 1 before the string
  // record. The changefeed works alike, with a null pointer as its cleared state.
  alter.table.comment = std::optional<std::string>("x");
  alter.table.kind = TableType{};
  // Enum revision and index, the record's revision, name, if_exists, drop,
  // no FULL, no PERMISSIONS, the changefeed cleared (1, 0), the comment
  // (1, 1, the strand), then the table type Any.
  const B bytes = {1, 0, 1, 1, 1, 't', 1, 1, 1, 0, 0, 1, 0, 1, 1, 1, 1, 'x', 1, 1, 0};
  EXPECT_EQ(encode_stored_record(alter).value(), bytes);
  // Revision 4 is the earliest that knows index 29, so this reads ALTER at its lower bound.
  auto back = decode_stored_record<Statement>(cat({{4, 29}, bytes}));
  ASSERT_TRUE(back) << back.error().text();
  const AlterStatement* a = back->get<AlterStatement>();
  ASSERT_NE(a, nullptr);
  // Both checks are needed: an empty optional would mean the changefeed is left alone, while a
  // present null pointer means it is removed. Mixing them up would silently change what the
  // statement does.
  EXPECT_TRUE(a->table.changefeed.has_value());
  EXPECT_EQ(*a->table.changefeed, nullptr);
  EXPECT_EQ(a->table.comment, alter.table.comment);
  EXPECT_FALSE(a->table.full);
  EXPECT_EQ(a->table.drop, std::optional<bool>(true));
  expect_round_trip(Statement(boxed<AlterStatement>(alter)), "ALTER");
  expect_round_trip(parse("ALTER TABLE person COMMENT 'c'").statements.at(0), "ALTER parsed");
  EXPECT_EQ(stored_statement_test_read_error({5, 29, 1, 0, 2}), deser("Invalid revision `2` for type `AlterTableStatement`"));
  // After the name "t" and a 0 for IF EXISTS comes the optional DROP flag, whose tag 2 is invalid.
  EXPECT_EQ(stored_statement_test_read_error({5, 29, 1, 0, 1, 1, 1, 't', 0, 2}), deser("Invalid option value 2"));
}

// Each Statement revision accepts one more kind than the one before, and the new kind takes the
// next index. The first refused index is therefore 26 plus the revision: 27 for revision 1, up to
// 31 for revision 5. Existing indexes keep their meaning, which lets old records be read without a
// translation table.
TEST(StoredStatement, RevisionsBoundTheKinds) {
  // Older records name the same kinds by the same indexes.
  auto commit = decode_stored_record<Statement>(B{1, 6, 1});
  ASSERT_TRUE(commit) << commit.error().text();
  EXPECT_EQ(commit->kind(), StatementKind::Commit);

  // An ACCESS SHOW record (revision 1, index 1, then the SHOW payload).
  const B access = {1, 1, 1, 1, 1, 'a', 0, 0, 0};
  auto show = decode_stored_record<Statement>(cat({{5, 30}, access}));
  ASSERT_TRUE(show) << show.error().text();
  EXPECT_EQ(show->kind(), StatementKind::Access);

  struct Case {
    B bytes;
    std::string error;
  };
  // The first five rows probe the index just past each revision's range, and the next two the
  // revisions on either side of 1 to 5. The remaining rows pass the outer header and fail further
  // in, except the last: 0xFD announces an eight-byte little-endian integer, here 2^32, which is
  // too large for a 32-bit index.
  const Case cases[] = {
      {{1, 27, 1, 0}, deser("Invalid discriminant `27` for enum `Statement` revision `1`")},
      {{2, 28}, deser("Invalid discriminant `28` for enum `Statement` revision `2`")},
      {{3, 29}, deser("Invalid discriminant `29` for enum `Statement` revision `3`")},
      {cat({{4, 30}, access}), deser("Invalid discriminant `30` for enum `Statement` revision `4`")},
      {{5, 31}, deser("Invalid discriminant `31` for enum `Statement` revision `5`")},
      {{6, 0}, deser("Invalid revision `6` for type `Statement`")},
      {{0, 0}, deser("Invalid revision `0` for type `Statement`")},
      // Revision 2 knows REBUILD: the payload's own reader decides.
      {{2, 27, 2}, deser("Invalid revision `2` for type `RebuildStatement`")},
      {{5, 6, 2}, deser("Invalid revision `2` for type `CommitStatement`")},
      {{5, 2, 0}, deser("Invalid revision `0` for type `BeginStatement`")},
      {{5, 16, 1, 1, 1, 'a', 2}, "InvalidBoolValue(2)"},
      {{5, 0xFD, 0, 0, 0, 0, 1, 0, 0, 0}, "IntegerOverflow"},
  };
  for (const auto& c : cases) {
    auto r = decode_stored_record<Statement>(c.bytes);
    ASSERT_FALSE(r) << c.error;
    // A row may name either form of the error: text() for messages built with deser, or debug()
    // for bare variant names such as IntegerOverflow. Accepting both keeps the two sorts in one
    // table.
    EXPECT_TRUE(r.error().text() == c.error || r.error().debug() == c.error)
        << r.error().text() << " / " << r.error().debug() << " vs " << c.error;
  }
}

// A statement list is a record of its own: revision 1, a count, then that many full Statement
// records, each with its own revision and no separators.
TEST(StoredStatement, StatementLists) {
  const B empty_list = {1, 0};
  Source empty(empty_list);
  auto none = read_statements(empty);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_TRUE(none->empty());

  const Query q = parse("BEGIN; COMMIT; THROW 'x'");
  B bytes;
  ASSERT_TRUE(write_statements(q.statements, bytes));
  // Only the first eight bytes are pinned: the list revision, count 3, then BEGIN and COMMIT at
  // three bytes each. THROW follows and is checked by the read back.
  EXPECT_EQ(B(bytes.begin(), bytes.begin() + 8), (B{1, 3, 5, 2, 1, 5, 6, 1}));
  Source in(bytes);
  auto back = read_statements(in);
  ASSERT_TRUE(back) << back.error().text();
  ASSERT_EQ(back->size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(node_eq((*back)[i], q.statements[i])) << i;
  // The list reader must stop exactly at the end of the last statement, or data stored after a
  // list would be misread.
  EXPECT_EQ(in.remaining(), 0u);

  struct Case {
    B bytes;
    std::string error;
  };
  // The first row promises two statements and holds one, so it ends early. In the last row the
  // second element is bad, and its own error has to come through unchanged even though the first
  // was read.
  const Case cases[] = {
      {{1, 2, 5, 6, 1}, kEof},
      {{2, 0}, deser("Invalid revision `2` for type `Statements`")},
      {{1, 2, 5, 6, 1, 7, 0, 0}, deser("Invalid revision `7` for type `Statement`")},
  };
  for (const auto& c : cases) {
    Source src(c.bytes);
    auto r = read_statements(src);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().text(), c.error);
  }
}

TEST(StoredStatement, ParsedStatementsRoundTrip) {
  // One text for each shape of payload, with optional clauses both given and left out. These rows
  // pin no bytes; they check that writer and reader agree on whatever the parser builds.
  const char* texts[] = {
      "INFO FOR ROOT",
      "INFO FOR NS STRUCTURE",
      "INFO FOR DB VERSION d'2024-01-02T03:04:05Z'",
      "INFO FOR TABLE person STRUCTURE",
      "INFO FOR USER admin ON NAMESPACE",
      "INFO FOR INDEX idx ON person",
      "SHOW CHANGES FOR TABLE person SINCE 3 LIMIT 10",
      "SHOW CHANGES FOR DATABASE SINCE d'2024-01-02T03:04:05Z'",
      "LIVE SELECT * FROM person",
      "IF true THEN 1 ELSE IF false THEN 2 ELSE 3 END",
      "IF true { 1 }",
      "RETURN [1, 2]",
      "FOR $x IN [1, 2] { BREAK; CONTINUE }",
      "REMOVE TABLE IF EXISTS person",
      "REMOVE FUNCTION fn::greet",
      "REMOVE ANALYZER IF EXISTS words",
      "REMOVE PARAM $p",
      "REMOVE DATABASE app",
      "REMOVE NAMESPACE IF EXISTS app",
      "DEFINE NAMESPACE app COMMENT 'x'",
      "REMOVE FIELD name ON person",
      "REMOVE INDEX idx ON person",
      "REMOVE EVENT ev ON person",
      "KILL u'0189d7a2-0000-7000-8000-000000000000'",
      "REMOVE ACCESS a ON DATABASE",
      "DEFINE TABLE person SCHEMALESS",
      "DEFINE PARAM $p VALUE 1",
      "DEFINE DATABASE app",
      "DEFINE ANALYZER words TOKENIZERS blank,class FILTERS lowercase",
      "DEFINE INDEX idx ON person FIELDS name UNIQUE",
      "DEFINE FIELD name ON person TYPE string",
      "ACCESS a ON DATABASE SHOW ALL",
  };
  for (const char* text : texts) {
    const Query q = parse(text);
    // Semicolons inside a block, as in the FOR row, belong to the block, so the outer list must
    // still hold a single statement.
    ASSERT_EQ(q.statements.size(), 1u) << text;
    expect_round_trip(q.statements[0], text);
  }
}

// Revisions of INFO differ in both numbering and fields. Db, for example, is index 5 in revision 2
// but index 2 in revisions 4 and 5, so an index means nothing until the revision has been read.
TEST(StoredStatement, InfoRevisions) {
  const B table = {1, 1, 't'};
  struct Case {
    const char* what;
    B bytes;
    InfoStatement::Kind kind;
    bool structured;
  };
  // Revision 1 rows carry no structured flag and read as false. Revision 2 to 4 rows end with that
  // flag, and the revision 5 rows for Db and Tb add an optional version after it: {5, 2, 1, 0} is
  // Db, structured, no version. In the user row the 0 before the flag is the absent base.
  const Case cases[] = {
      {"r1 root", {1, 0}, InfoStatement::Kind::Root, false},
      {"r1 tb", cat({{1, 3}, table}), InfoStatement::Kind::Tb, false},
      {"r2 root", {2, 1, 1}, InfoStatement::Kind::Root, true},
      {"r2 db", {2, 5, 1}, InfoStatement::Kind::Db, true},
      {"r2 user", cat({{2, 9}, table, {0, 1}}), InfoStatement::Kind::User, true},
      {"r3 index", cat({{3, 10}, table, table, {1}}), InfoStatement::Kind::Index, true},
      {"r4 db", {4, 2, 1}, InfoStatement::Kind::Db, true},
      {"r5 db", {5, 2, 1, 0}, InfoStatement::Kind::Db, true},
      {"r5 tb", cat({{5, 3}, table, {0, 0}}), InfoStatement::Kind::Tb, false},
  };
  for (const auto& c : cases) {
    auto r = decode_stored_record<InfoStatement>(c.bytes);
    ASSERT_TRUE(r) << c.what << ": " << r.error().text();
    EXPECT_EQ(r->kind, c.kind) << c.what;
    EXPECT_EQ(r->structured, c.structured) << c.what;
    EXPECT_FALSE(r->version) << c.what;
    if (c.kind == InfoStatement::Kind::Tb) {
      EXPECT_EQ(r->name, "t") << c.what;
    }
  }

  // The writer uses revision 5, where Root has the flag but no version tag, unlike Db.
  InfoStatement root;
  EXPECT_EQ(encode_stored_record(root).value(), (B{5, 0, 0}));
  root.structured = true;
  EXPECT_EQ(encode_stored_record(root).value(), (B{5, 0, 1}));

  struct Bad {
    B bytes;
    std::string error;
  };
  // Revision 2 leaves gaps: it refuses 0 and 2 although both are valid in revision 5, and 10
  // although revision 3 reads it as Index. Reusing one revision's table for another would turn
  // these errors into wrong kinds.
  const Bad bad[] = {
      {{2, 0}, deser("Invalid discriminant `0` for enum `InfoStatement` revision `2`")},
      {{2, 2}, deser("Invalid discriminant `2` for enum `InfoStatement` revision `2`")},
      {{2, 10}, deser("Invalid discriminant `10` for enum `InfoStatement` revision `2`")},
      {{4, 6}, deser("Invalid discriminant `6` for enum `InfoStatement` revision `4`")},
      {{1, 5}, deser("Invalid discriminant `5` for enum `InfoStatement` revision `1`")},
      {{6, 0}, deser("Invalid revision `6` for type `InfoStatement`")},
      {{5, 0, 2}, "InvalidBoolValue(2)"},
      {{5, 2, 0, 3}, deser("Invalid option value 3")},
  };
  for (const auto& c : bad) {
    auto r = decode_stored_record<InfoStatement>(c.bytes);
    ASSERT_FALSE(r) << c.error;
    EXPECT_TRUE(r.error().text() == c.error || r.error().debug() == c.error) << r.error().text();
  }
}

TEST(StoredStatement, KillLiveAndShowLayouts) {
  KillStatement kill{Value(true)};
  // The record's revision 1, then the Value record for true, {2, 2, 1}.
  EXPECT_EQ(encode_stored_record(kill).value(), (B{1, 2, 2, 1}));

  const Query live = parse("LIVE SELECT * FROM person");
  // The query text gives neither UUID, so only the bytes around them are pinned. Each UUID record
  // is one revision byte plus 16 raw bytes, which puts the records at offsets 1 and 18 and the
  // projection at 35.
  const B bytes = encode_stored_record(*live.statements[0].get<LiveStatement>()).value();
  // Revision, two Uuid records, the all-fields projection, ..., then the
  // four absent optionals.
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes[1], 1);
  EXPECT_EQ(bytes[18], 1);
  EXPECT_EQ(B(bytes.begin() + 35, bytes.begin() + 40), (B{1, 1, 1, 0, 0}));
  EXPECT_EQ(B(bytes.end() - 4, bytes.end()), (B{0, 0, 0, 0}));
  auto back = decode_stored_record<LiveStatement>(bytes);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->id, live.statements[0].get<LiveStatement>()->id);
  EXPECT_EQ(back->node, live.statements[0].get<LiveStatement>()->node);

  // The fields in order are the optional table, the since record (revision 1, index 1 for a
  // versionstamp, 7) and the optional limit. Values this small take one byte.
  ShowStatement show;
  show.since.versionstamp = 7;
  EXPECT_EQ(encode_stored_record(show).value(), (B{1, 0, 1, 1, 7, 0}));
  // 300 does not fit the one-byte form, so the marker 0xFB is followed by two bytes, low one
  // first: 0x2C + 0x01 * 256 = 44 + 256 = 300.
  show.limit = 300;
  EXPECT_EQ(encode_stored_record(show).value(), (B{1, 0, 1, 1, 7, 1, 0xFB, 0x2C, 0x01}));
  show.table = "t";
  const B show_table = {1, 1, 1, 1, 't', 1, 1, 7, 1, 0xFB, 0x2C, 0x01};
  EXPECT_EQ(encode_stored_record(show).value(), show_table);
  auto show_back = decode_stored_record<ShowStatement>(show_table);
  ASSERT_TRUE(show_back) << show_back.error().text();
  EXPECT_EQ(show_back->table, std::optional<std::string>("t"));
  EXPECT_EQ(show_back->limit, std::optional<uint32_t>(300));
  // The limit here is 2^32, one more than a uint32_t can hold. It must be refused, since
  // truncation would turn it into a limit of 0.
  auto overflow = decode_stored_record<ShowStatement>(B{1, 0, 1, 1, 7, 1, 0xFD, 0, 0, 0, 0, 1, 0, 0, 0});
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error().kind(), RevisionError::Kind::IntegerOverflow);
  // The leading byte doubles as the selector: 0 goes to the LIVE reader, anything else to KILL.
  // The LIVE input is that single byte, so getting the revision error and not an end of input
  // shows that the revision is checked before anything more is read.
  for (auto [bytes, type] : {std::pair{B{2, 1, 2, 2, 1}, "KillStatement"}, std::pair{B{0}, "LiveStatement"}}) {
    auto r = bytes[0] == 0 ? decode_stored_record<LiveStatement>(bytes).error()
                           : decode_stored_record<KillStatement>(bytes).error();
    EXPECT_EQ(r.text(), deser("Invalid revision `" + std::to_string(bytes[0]) + "` for type `" + type + "`"));
  }
}

TEST(StoredStatement, IfelseBranchCountIsNotTrusted) {
  // Revision 1, zero branches, no ELSE.
  EXPECT_EQ(encode_stored_record(IfelseStatement{}).value(), (B{1, 0, 0}));
  // A count far beyond the input fails as a cut record, before reserving.
  auto r = decode_stored_record<IfelseStatement>(B{1, 0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), kEof);
}

TEST(StoredStatement, DefineNumberingByRevision) {
  // DEFINE PARAM $p VALUE true: revision 3 of its record, name, value, no
  // comment, FULL permission, two flags.
  const B param = {3, 1, 1, 'p', 2, 2, 1, 0, 1, 1, 0, 0};
  struct Case {
    B bytes;
    DefineKind kind;
  };
  // Param is index 4 in revisions 2 and 3 but index 6 in revision 1, where 4 and 5 are the token
  // and scope definitions. The payload is the same throughout, so only the index has to be mapped.
  const Case cases[] = {
      {cat({{3, 4}, param}), DefineKind::Param},
      {cat({{2, 4}, param}), DefineKind::Param},
      {cat({{1, 6}, param}), DefineKind::Param},
  };
  for (const auto& c : cases) {
    auto r = decode_stored_record<DefineStatement>(c.bytes);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->kind(), c.kind);
    // Whatever revision was read, writing gives revision 3 with its index, so re-encoding upgrades
    // an old record.
    EXPECT_EQ(encode_stored_record(*r).value(), cat({{3, 4}, param}));
  }

  const Query q = parse("DEFINE CONFIG GRAPHQL AUTO; DEFINE ACCESS a ON DATABASE TYPE JWT ALGORITHM HS512 KEY 'k'");
  ASSERT_EQ(q.statements.size(), 2u);
  const B config = encode_stored_record(*q.statements[0].get<DefineStatement>()).value();
  // Only the header is pinned: enum revision, variant index, payload revision. The loop below
  // covers the bodies.
  EXPECT_EQ(B(config.begin(), config.begin() + 3), (B{3, 12, 1}));
  const B access = encode_stored_record(*q.statements[1].get<DefineStatement>()).value();
  EXPECT_EQ(B(access.begin(), access.begin() + 3), (B{3, 11, 3}));
  for (const Statement& s : q.statements) {
    auto back = decode_stored_record<Statement>(encode_stored_record(s).value());
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_TRUE(node_eq(*back, s));
  }

  struct Bad {
    B bytes;
    std::string error;
  };
  // Index 13 shows why the revision comes first: it is the config definition in revision 1,
  // unknown in revision 2, and the API definition in revision 3. The row {2, 9} names a known
  // variant with no payload, so it ends early and is not reported as an unknown index.
  const Bad bad[] = {
      {{0, 0}, deser("Invalid revision `0` for type `DefineStatement`")},
      {{4, 0}, deser("Invalid revision `4` for type `DefineStatement`")},
      {{3, 14}, deser("Invalid discriminant `14` for enum `DefineStatement` revision `3`")},
      {{2, 13}, deser("Invalid discriminant `13` for enum `DefineStatement` revision `2`")},
      {{1, 14}, deser("Invalid discriminant `14` for enum `DefineStatement` revision `1`")},
      {{1, 13, 2}, deser("Invalid revision `2` for type `DefineConfigStatement`")},
      {{3, 13, 0}, deser("Invalid revision `0` for type `DefineApiStatement`")},
      {{2, 9}, kEof},
      {{1, 4, 3}, deser("Invalid revision `3` for type `DefineTokenStatement`")},
      {{1, 5, 3}, deser("Invalid revision `3` for type `DefineScopeStatement`")},
      {{2, 0xFD, 0, 0, 0, 0, 1, 0, 0, 0}, "IntegerOverflow"},
  };
  for (const auto& c : bad) {
    auto r = decode_stored_record<DefineStatement>(c.bytes);
    ASSERT_FALSE(r) << c.error;
    EXPECT_TRUE(r.error().text() == c.error || r.error().debug() == c.error) << r.error().text();
  }
}

TEST(StoredStatement, RemoveAndAccessLayouts) {
  const Query q = parse("REMOVE FUNCTION IF EXISTS fn::a; REMOVE USER u ON ROOT; ACCESS a GRANT FOR USER u");
  ASSERT_EQ(q.statements.size(), 3u);
  // Enum revision 1, index 2, payload revision 2, the name record, then IF EXISTS. The fn:: prefix
  // is not stored, only "a".
  EXPECT_EQ(encode_stored_record(*q.statements[0].get<RemoveStatement>()).value(), (B{1, 2, 2, 1, 1, 'a', 1}));
  EXPECT_EQ(encode_stored_record(*q.statements[1].get<RemoveStatement>()).value(),
            (B{1, 10, 2, 1, 1, 'u', 1, 0, 0}));
  // In the ACCESS bytes the 0 after the name "a" is the absent base; the grant's subject, user
  // "u", fills the rest.
  EXPECT_EQ(encode_stored_record(*q.statements[2].get<AccessStatement>()).value(),
            (B{1, 0, 1, 1, 1, 'a', 0, 1, 1, 1, 1, 'u'}));

  struct Bad {
    B bytes;
    bool remove;
    std::string error;
  };
  // The remove flag picks the reader, since both enums are tested with the same kinds of fault: a
  // revision above 1, and the first index past the last known variant.
  const Bad bad[] = {
      {{2, 0}, true, deser("Invalid revision `2` for type `RemoveStatement`")},
      {{1, 12}, true, deser("Invalid discriminant `12` for enum `RemoveStatement` revision `1`")},
      {{2, 0}, false, deser("Invalid revision `2` for type `AccessStatement`")},
      {{1, 4}, false, deser("Invalid discriminant `4` for enum `AccessStatement` revision `1`")},
  };
  for (const auto& c : bad) {
    // error() is taken without a check, so each row has to be one that fails to decode.
    auto r = c.remove ? decode_stored_record<RemoveStatement>(c.bytes).error()
                      : decode_stored_record<AccessStatement>(c.bytes).error();
    EXPECT_EQ(r.text(), c.error);
  }
}

}  // namespace
}  // namespace qlr::engine::sql
