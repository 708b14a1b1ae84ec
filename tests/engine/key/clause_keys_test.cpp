// Key forms of idioms, blocks, subqueries, closures, edges, references,
// queries, data clauses and the data statements: parsed statements and
// values read back as they were written, the exact bytes of the small
// forms, and the refusal of damaged and unwritable keys.
#include "engine/key/clause_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/key/syntax_key_read.h"
#include "engine/key/syntax_keys.h"
#include "engine/key/value_key.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/syntax/data.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/syntax/syntax_nodes.h"
#include "engine/sql/value/value.h"
#include "engine/syn/entry.h"
#include "decode_refusals.h"
#include "key_test_util.h"
#include "support/small_stack.h"

namespace qlr::engine::key {
namespace {

using sql::Value;
using test::hex;
using test::to_hex;

// Sequences in a key end with the byte 01, so an element whose own form starts with 01 would be
// read as the end of the sequence. The writer refuses it with this text.
constexpr const char* kLead = "to be serialized sequence element began with the sequence terminator";
// Strings end with a 00 byte, so one that contains a NUL would be cut short when read back.
constexpr const char* kNulText = "to be serialized string contained a null byte";

// EXPECT is used because the ASSERT macros return without a value and cannot stand in a function
// that returns one. After a parse error the caller gets an empty query and the test is already
// marked as failed.
sql::Query parse_query(const std::string& text) {
  auto q = syn::parse(text);
  EXPECT_TRUE(q) << text << ": " << (q ? std::string() : q.error().message());
  return q ? *q : sql::Query{};
}

std::string text_of(const sql::Query& q) { return Value(q).to_sql(); }

// Writes, reads back, writes again; every cut of the key is refused.
void expect_round_trip(const sql::Query& q, const std::string& what) {
  Bytes bytes;
  Encoder e(bytes);
  auto ok = encode_query(e, q);
  ASSERT_TRUE(ok) << what << ": " << ok.error().text();
  Reader r(bytes);
  auto back = decode_query(r);
  ASSERT_TRUE(back) << what << ": " << back.error().text();
  // The decoder must stop exactly at the end of the key; leftover bytes would mean that writer and
  // reader disagree on some field.
  EXPECT_TRUE(r.empty()) << what;
  EXPECT_EQ(text_of(*back), text_of(q)) << what;
  Bytes again;
  Encoder e2(again);
  ASSERT_TRUE(encode_query(e2, *back)) << what;
  // Comparing the bytes as well as the SQL text catches a field that was lost in reading but does
  // not show in the printed statement.
  EXPECT_EQ(again, bytes) << what;
  // The loop runs from the empty key up to one byte short of the full one, so no proper prefix of
  // a key may decode as a complete query. Each cut is decoded from its start, so the cost grows
  // with the square of the key length and the statements are best kept short.
  for (size_t n = 0; n < bytes.size(); ++n) {
    Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    Reader rc(cut);
    ASSERT_FALSE(decode_query(rc)) << what << " cut at " << n;
  }
}

TEST(ClauseKeys, ParsedStatementsReadBack) {
  // Each text aims at clauses or parts that the others leave out, with optional ones both present
  // and absent. A new clause in the key form needs a text here, since the round trip only covers
  // what these statements contain.
  const char* texts[] = {
      "SELECT * FROM person",
      "SELECT VALUE name FROM ONLY person:1",
      "SELECT name AS n, age, tags FROM person, animal WITH NOINDEX WHERE age > 18 SPLIT ON tags GROUP BY age "
      "ORDER BY name COLLATE DESC, age NUMERIC LIMIT 10 START 2 FETCH friend TIMEOUT 5s PARALLEL TEMPFILES "
      "EXPLAIN FULL",
      "SELECT * OMIT password, secret.key FROM person WITH INDEX a, b ORDER BY RAND() "
      "VERSION d'2024-01-02T03:04:05Z'",
      "SELECT * FROM person GROUP ALL EXPLAIN",
      "CREATE ONLY person:1 CONTENT { name: 'a' } RETURN NONE TIMEOUT 1s PARALLEL",
      "CREATE person SET name = 'a', age += 1, tags -= 'x' RETURN name, age VERSION d'2024-01-02T03:04:05Z'",
      "UPDATE person WITH INDEX idx MERGE { a: 1 } WHERE a = 2 RETURN DIFF EXPLAIN",
      "UPDATE ONLY person:1 UNSET a, b.c RETURN BEFORE",
      "UPSERT person REPLACE { a: 1 } RETURN AFTER",
      "UPSERT person PATCH [{ op: 'add', path: '/a', value: 1 }] WHERE true",
      "DELETE ONLY person:1 WITH NOINDEX WHERE age < 3 RETURN NULL TIMEOUT 2s PARALLEL EXPLAIN FULL",
      "INSERT INTO person { a: 1 } ON DUPLICATE KEY UPDATE a += 1 RETURN NONE",
      "INSERT IGNORE INTO person (a, b) VALUES (1, 2), (3, 4)",
      "INSERT RELATION INTO likes { in: person:1, out: person:2 } VERSION d'2024-01-02T03:04:05Z'",
      "RELATE ONLY person:1->knows->person:2 UNIQUE SET since = 2020 RETURN NONE TIMEOUT 1s PARALLEL",
      "FOR $p IN (SELECT * FROM person) { IF $p.age > 3 { BREAK } ELSE { CONTINUE }; UPDATE $p SET seen = true; "
      "THROW 'x'; LET $y = 1; RETURN $y; }",
      "REMOVE FIELD IF EXISTS address.city ON person",
      "SELECT ->likes->person AS liked, <-(knows WHERE since > 2000 LIMIT 3 START 1) AS known, "
      "<->(likes, knows)<-person FROM person:1",
      "SELECT ->(SELECT a FROM likes WHERE x > 1 SPLIT ON a GROUP BY a ORDER BY a LIMIT 1 START 2 AS l) FROM t",
      "SELECT a.b[0][*][$][WHERE x > 1].c, d[1].e, f.{ g, h: i.j, k.{ l } } FROM t",
      "SELECT a.{3}, a.{1..}, a.{..3+path}, a.{1..3+collect+inclusive}, a.{..+shortest=person:2}, "
      "a.{1..3}(.b[0]), a.{1..3}.name FROM person:1",
      "RETURN { LET $a = 1; SELECT * FROM $a; CREATE t; DELETE t; UPSERT t; RELATE a:1->b->c:2; "
      "INSERT INTO t { a: 1 }; DEFINE NAMESPACE n; REMOVE TABLE t; REBUILD INDEX i ON t; }",
      "RETURN [(SELECT * FROM a), (CREATE a), (UPDATE a), (DELETE a), (UPSERT a), (RELATE a:1->b->c:2), "
      "(INSERT INTO a { x: 1 }), (RETURN 1), (DEFINE NAMESPACE n), (REMOVE TABLE t), (REBUILD INDEX i ON t), "
      "IF true { 1 } ELSE { 2 }]",
      "RETURN <future> { 1 + 1 }",
      "RETURN |$a: int, $b: option<string>| -> string { $b }",
      "LET $f = |$x| $x * 2",
      "LIVE SELECT a AS b FROM person",
  };
  // The statement also serves as the label in messages. A failed ASSERT leaves the helper but not
  // this loop, so the remaining statements are still checked.
  for (const char* t : texts) expect_round_trip(parse_query(t), t);
}

TEST(ClauseKeys, BuiltValuesReadBack) {
  // One subject is a whole table and the other a table limited by an id range. The range sets only
  // its lower bound, so the form of an unset upper bound is exercised too.
  sql::Edges edges;
  edges.dir = sql::Dir::In;
  edges.from = sql::Thing{"person", sql::Id(1)};
  edges.what.push_back(sql::GraphSubject::of_table("likes"));
  sql::IdRange rg;
  rg.beg_kind = sql::BoundKind::Included;
  rg.beg = sql::Id(1);
  edges.what.push_back(sql::GraphSubject::of_range("knows", rg));
  sql::Refs refs;
  // Both entries leave the first field empty, because an entry that names its table cannot be
  // written, as UnwritableTreesAreRefused shows.
  refs.entries.emplace_back(std::nullopt, std::nullopt);
  // The path comes from parsing "a.b" as a statement of its own and taking the idiom out of its
  // value.
  refs.entries.emplace_back(std::nullopt, parse_query("a.b").statements.at(0).value()->as_idiom());
  sql::Kind references(sql::Kind::Tag::References);
  references.names.push_back("person");
  references.ref_path = std::make_shared<const sql::Idiom>(sql::Idiom{{sql::Part::field("friends")}});
  // This recursion fills the path and the instruction together: a range from 1 without an upper
  // bound, a nested path, and a shortest-path search that is inclusive and carries a target
  // record.
  sql::Part recurse = sql::Part::recursion(sql::Recurse{sql::Recurse::Kind::Range, 0, 1, std::nullopt},
                                           sql::Idiom{{sql::Part::field("next")}},
                                           sql::RecurseInstruction{sql::RecurseInstruction::Kind::Shortest, true,
                                                                   {Value(sql::Thing{"person", sql::Id(9)})}});
  // The reference kind is wrapped in a cast because the functions under test take values and not
  // bare kinds.
  const Value values[] = {
      Value(edges),
      Value(refs),
      Value(sql::Cast{references, Value::null()}),
      Value(parse_query("SELECT 1 FROM t; RETURN 2")),
      Value(sql::Idiom{{sql::Part::field("a"), recurse, sql::Part::simple(sql::Part::Kind::RepeatRecurse),
                        sql::Part::method("len", {Value(1)}), sql::Part::simple(sql::Part::Kind::Optional)}}),
  };
  for (const auto& v : values) {
    auto bytes = value_key_bytes(v);
    ASSERT_TRUE(bytes) << v.to_sql() << ": " << bytes.error().text();
    auto back = value_from_key_bytes(*bytes);
    ASSERT_TRUE(back) << v.to_sql() << ": " << back.error().text();
    EXPECT_EQ(back->to_sql(), v.to_sql());
    // Equal text is not enough for a key: the value read back must also produce the same bytes, or
    // a lookup with it would miss the stored entry.
    EXPECT_EQ(value_key_bytes(*back).value(), *bytes) << v.to_sql();
  }
}

// Runs a writer on a fresh buffer and turns either outcome into one string, hex on success or
// "error: " and the message. Tables can then hold expected bytes and expected refusals in the same
// column.
template <class F>
std::string key_of(F&& write) {
  Bytes out;
  Encoder e(out);
  auto ok = write(e);
  if (!ok) return "error: " + ok.error().text();
  return to_hex(out);
}

TEST(ClauseKeys, ExactBytes) {
  const auto value = [](const Value& v) { return key_of([&](Encoder& e) { return encode_value(e, v); }); };
  // Encodes the first statement on its own, without the form of the query around it, so the
  // expected bytes begin with the statement.
  const auto statement = [](const std::string& t) {
    const sql::Query q = parse_query(t);
    return key_of([&](Encoder& e) { return encode_statement(e, q.statements.at(0)); });
  };
  // After the part index 0D this gives 00 00 00 00 for the fixed kind, 00 00 00 03 for the depth,
  // one 00 each for the missing path and instruction, and the 01 that ends the idiom.
  sql::Part fixed = sql::Part::recursion(sql::Recurse{sql::Recurse::Kind::Fixed, 3, {}, {}}, std::nullopt, std::nullopt);
  // The bytes 00 00 00 01 come three times in a row here with different meanings: first the range
  // kind, then two unset bounds, an unset path and the tag of a present instruction, then the
  // index of Collect. The last two bytes are the inclusive flag and the end of the idiom.
  sql::Part open_range =
      sql::Part::recursion(sql::Recurse{sql::Recurse::Kind::Range, 0, std::nullopt, std::nullopt}, std::nullopt,
                           sql::RecurseInstruction{sql::RecurseInstruction::Kind::Collect, true, {}});
  // A bound that is set takes a 01 tag and four bytes, so 1 and 5 become 01 00 00 00 01 and 01 00
  // 00 00 05. An unset bound is a single 00, which makes the length of the form vary.
  sql::Part both_bounds =
      sql::Part::recursion(sql::Recurse{sql::Recurse::Kind::Range, 0, 1, 5}, std::nullopt, std::nullopt);
  sql::Block flow;
  flow.entries.emplace_back(sql::Entry::Kind::Break,
                            std::make_shared<const sql::Statement>(sql::boxed<sql::BreakStatement>()));
  flow.entries.emplace_back(sql::Entry::Kind::Continue,
                            std::make_shared<const sql::Statement>(sql::boxed<sql::ContinueStatement>()));
  // In the expected bytes 61 00 is the name, 00 00 00 08 the int kind, 01 the end of the arguments
  // and 00 the missing return kind. The body follows, and its integer 1 is stored as 80 00 ... 01
  // with the sign bit flipped, so the final 01 belongs to the number and ends no sequence.
  sql::Closure closure;
  closure.args.emplace_back("a", sql::Kind(sql::Kind::Tag::Int));
  closure.body = Value(1);
  sql::Data empty;
  struct Case {
    const char* what;
    std::string got;
    const char* want;
  };
  // These bytes pin the stored format, so a change that alters one of them makes keys already
  // written unreadable or sorts them elsewhere. In REMOVE FIELD the idiom a appears as 00 00 00 04
  // 61 00 01, the same as in the first case but without the value index 00 00 00 0E, because the
  // field's type is already known there.
  const Case cases[] = {
      {"idiom a", value(Value(sql::Idiom{{sql::Part::field("a")}})), "00 00 00 0E 00 00 00 04 61 00 01"},
      {"repeat recurse", value(Value(sql::Idiom{{sql::Part::simple(sql::Part::Kind::RepeatRecurse)}})),
       "00 00 00 0E 00 00 00 0F 01"},
      {"fixed recursion, no path, no instruction", value(Value(sql::Idiom{{fixed}})),
       "00 00 00 0E 00 00 00 0D 00 00 00 00 00 00 00 03 00 00 01"},
      {"open range recursion collecting", value(Value(sql::Idiom{{open_range}})),
       "00 00 00 0E 00 00 00 0D 00 00 00 01 00 00 00 01 00 00 00 01 01 01"},
      {"range recursion with both bounds", value(Value(sql::Idiom{{both_bounds}})),
       "00 00 00 0E 00 00 00 0D 00 00 00 01 01 00 00 00 01 01 00 00 00 05 00 00 01"},
      {"BREAK and CONTINUE entries", value(Value(flow)), "00 00 00 13 00 00 00 0D 00 00 00 0E 01"},
      {"future of an empty block", value(Value(sql::Future{})), "00 00 00 16 01"},
      {"closure |$a: int| 1", value(Value(closure)),
       "00 00 00 1D 61 00 00 00 00 08 01 00 00 00 00 03 00 00 00 00 80 00 00 00 00 00 00 01"},
      {"empty data clause", key_of([&](Encoder& e) { return encode_data(e, empty); }), "00 00 00 00"},
      {"SELECT without clauses", statement("SELECT * FROM t"),
       "00 00 00 14 00 00 00 00 01 00 00 00 00 00 00 0F 74 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"CREATE t", statement("CREATE t"), "00 00 00 07 00 00 00 00 0F 74 00 01 00 00 00 00 00"},
      {"REMOVE FIELD a ON t", statement("REMOVE FIELD a ON t"),
       "00 00 00 13 00 00 00 08 00 00 00 04 61 00 01 74 00 00"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(ClauseKeys, DamagedKeysAreRefused) {
  using Read = DecodeResult<bool> (*)(Reader&);
  // The decoders return different types, so each is wrapped to return a plain bool and fit one
  // function pointer type. QLR_TRY passes a decoding error on; the comma then yields true on
  // success. The lambdas capture nothing, which is what lets them convert to a pointer.
  const Read value = [](Reader& r) -> DecodeResult<bool> { return QLR_TRY(decode_value(r)), true; };
  const Read data = [](Reader& r) -> DecodeResult<bool> { return QLR_TRY(decode_data(r)), true; };
  const Read subquery = [](Reader& r) -> DecodeResult<bool> { return QLR_TRY(decode_subquery(r)), true; };
  // The index cases use the first number past the allowed range and end right there, so the
  // refusal has to come from the index itself and not from a missing payload: part index 00 00 00
  // 10 is 16, while valid ones run from 0 to 15. In the closure case the 01 ends an empty argument
  // list, and 07 then stands where an option tag must be 0 or 1.
  const test::DecodeRefusal cases[] = {
      {"part index 16", "00 00 00 0E 00 00 00 10", value,
       "invalid value: integer `16`, expected variant index 0 <= i < 16"},
      {"recurse bound index 2", "00 00 00 0E 00 00 00 0D 00 00 00 02", value,
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"recursion instruction index 3", "00 00 00 0E 00 00 00 0D 00 00 00 00 00 00 00 01 00 01 00 00 00 03", value,
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"collect without its flag", "00 00 00 0E 00 00 00 0D 00 00 00 00 00 00 00 01 00 01 00 00 00 01", value,
       "failed to fill whole buffer"},
      {"destructure part index 4", "00 00 00 0E 00 00 00 0B 00 00 00 04", value,
       "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"graph subject index 2", "00 00 00 15 00 00 00 00 70 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 02",
       value, "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"edge direction index 3", "00 00 00 15 00 00 00 03", value,
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"block entry index 19", "00 00 00 13 00 00 00 13", value,
       "invalid value: integer `19`, expected variant index 0 <= i < 19"},
      {"ordering index 2", "00 00 00 0E 00 00 00 07 00 00 00 00 00 01 00 00 00 01 00 00 00 02", value, "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"closure return tag 7", "00 00 00 1D 01 07", value, "expected `0` or `1` for option tag - found 7"},
      {"closure ending after its arguments", "00 00 00 1D 01", value, "failed to fill whole buffer"},
      {"data index 10", "00 00 00 0A", data, "invalid value: integer `10`, expected variant index 0 <= i < 10"},
      {"subquery index 14", "00 00 00 0E", subquery,
       "invalid value: integer `14`, expected variant index 0 <= i < 14"},
      {"subquery ALTER of kind 1", "00 00 00 0D 00 00 00 01", subquery,
       "invalid value: integer `1`, expected variant index 0 <= i < 1"},
  };
  test::expect_refusals(cases);
  // The same index reads another statement in a subquery and in a block.
  auto b = hex("00 00 00 02 00 00 00 01 00");
  Reader r(b);
  auto output = decode_subquery(r);
  ASSERT_TRUE(output);
  // Subqueries and blocks number their statements separately, so an index table for one must not
  // be reused for the other.
  EXPECT_EQ(output->statement->kind(), sql::StatementKind::Output);
}

TEST(ClauseKeys, SmallFormsRead) {
  // BREAK and CONTINUE entries take only their index.
  auto block_bytes = hex("00 00 00 0D 00 00 00 0E 01");
  // decode_block is called directly, so the bytes start with the first entry and lack the index a
  // block value has in front. The 01 after the two entries ends the block.
  Reader br(block_bytes);
  auto block = decode_block(br);
  ASSERT_TRUE(block);
  ASSERT_EQ(block->entries.size(), 2u);
  EXPECT_EQ(block->entries[1].statement->kind(), sql::StatementKind::Continue);
  EXPECT_TRUE(br.empty());
  // An empty data clause takes only its index.
  auto data_bytes = hex("00 00 00 00 77");
  // The extra byte 77 must stay unread, which proves that the decoder takes four bytes for an
  // empty clause and does not look ahead.
  Reader dr(data_bytes);
  ASSERT_TRUE(decode_data(dr));
  EXPECT_EQ(dr.remaining(), 1u);
  // A collect instruction whose flag byte is 07 is inclusive.
  auto idiom_bytes = hex("00 00 00 0D 00 00 00 00 00 00 00 02 00 01 00 00 00 01 07 01");
  // The bytes are the recursion part, the fixed kind, depth 2, no path, a present instruction,
  // Collect, the flag 07 and the end of the idiom. A flag accepts 07 as true, unlike an option
  // tag, where 07 is refused.
  Reader ir(idiom_bytes);
  auto idiom = decode_idiom(ir);
  ASSERT_TRUE(idiom);
  const sql::Part& p = idiom->parts.at(0);
  EXPECT_EQ(p.recurse.depth, 2u);
  ASSERT_EQ(p.instruction.size(), 1u);
  EXPECT_EQ(p.instruction[0].kind, sql::RecurseInstruction::Kind::Collect);
  EXPECT_TRUE(p.instruction[0].inclusive);
}

// Damaged keys can nest FOR bodies or recursion paths without end; the
// reader stops instead of exhausting the stack.
TEST(ClauseKeys, DeepNestingIsRefusedNotOverflowed) {
  // The head opens the value once and the step is then repeated, each copy opening one more level
  // inside the last.
  struct Case {
    const char* what;
    const char* head;
    const char* step;
    const char* message;
  };
  // The FOR step is entry index 0F, the variable name a and a four-byte value to loop over, after
  // which the loop body begins, so the next copy is read as its first entry. The recursion step
  // ends with the tag 01 of a present path, so the next copy becomes the first part of that path.
  const Case cases[] = {
      {"FOR in FOR", "00 00 00 13", "00 00 00 0F 61 00 00 00 00 00", "value nested too deeply"},
      {"recursion path in recursion path", "00 00 00 0E", "00 00 00 0D 00 00 00 00 00 00 00 01 01",
       "idiom nested too deeply"},
  };
  for (const auto& c : cases) {
    Bytes bytes = hex(c.head);
    const Bytes step = hex(c.step);
    // No level is ever closed, so a reader without a depth limit would recurse 100000 times before
    // it ran out of input.
    for (int i = 0; i < 100000; ++i) bytes.insert(bytes.end(), step.begin(), step.end());
    auto got = value_from_key_bytes(bytes);
    ASSERT_FALSE(got) << c.what;
    // The exact message matters: a key that merely ended too early would fail as well, but with a
    // different text, and would not show that the depth limit took effect.
    EXPECT_EQ(got.error().text(), c.message) << c.what;
    // The same on an embedder's thread with a small stack.
    auto on_small = qlr::test::on_small_stack([&bytes] {
      // The outcome is reduced to a string, so the check after the call can tell a key that
      // decoded from one refused for another reason.
      auto r = value_from_key_bytes(bytes);
      return r ? std::string("decoded") : r.error().text();
    });
    ASSERT_TRUE(on_small.has_value()) << c.what;
    EXPECT_EQ(*on_small, c.message) << c.what;
  }
}

TEST(ClauseKeys, UnwritableTreesAreRefused) {
  // The explicit length keeps all three characters; built from the literal alone, the string would
  // end at the NUL and hold just "a".
  const std::string nul("a\0b", 3);
  sql::Data unset_empty;
  unset_empty.kind = sql::Data::Kind::UnsetExpression;
  // An empty path writes nothing but its own ending 01. As the first byte of an element in the
  // list of paths, that would read as the end of the list, so the clause is refused.
  unset_empty.paths.emplace_back();
  sql::Data empty_row;
  empty_row.kind = sql::Data::Kind::ValuesExpression;
  // An empty row collides with the end of the list of rows in the same way as an empty path.
  empty_row.rows.emplace_back();
  sql::Refs named;
  // Naming the table puts the option tag 01 at the front of the entry, where it would again be
  // taken for the end of the sequence.
  named.entries.emplace_back(std::string("person"), std::nullopt);
  sql::Closure nul_arg;
  nul_arg.args.emplace_back(nul, sql::Kind(sql::Kind::Tag::Any));
  sql::ForeachStatement loop;
  loop.param = nul;
  const sql::Statement nul_loop(sql::boxed<sql::ForeachStatement>(loop));
  sql::SelectStatement hinted;
  // The NUL sits in the name of an index hint, so the string check has to reach lists nested
  // inside a statement's clauses and not just its top-level names.
  hinted.with = sql::With{sql::With::Kind::Index, {nul}};
  const sql::Statement nul_hint(sql::boxed<sql::SelectStatement>(hinted));
  sql::Block mismatched;
  // The entry's kind decides the index that is written, and the reader picks the statement's form
  // from that index. A Select entry holding a BREAK would yield bytes that do not match their
  // index, so the writer compares the two first.
  mismatched.entries.emplace_back(sql::Entry::Kind::Select,
                                  std::make_shared<const sql::Statement>(sql::boxed<sql::BreakStatement>()));
  struct Case {
    const char* what;
    std::string got;
    std::string want;
  };
  const auto value = [](const Value& v) { return key_of([&](Encoder& e) { return encode_value(e, v); }); };
  const Case cases[] = {
      {"UNSET of an empty path", key_of([&](Encoder& e) { return encode_data(e, unset_empty); }),
       std::string("error: ") + kLead},
      {"VALUES with an empty row", key_of([&](Encoder& e) { return encode_data(e, empty_row); }),
       std::string("error: ") + kLead},
      {"reference naming its table", value(Value(named)), std::string("error: ") + kLead},
      {"field name with NUL", value(Value(sql::Idiom{{sql::Part::field(nul)}})), std::string("error: ") + kNulText},
      {"method name with NUL", value(Value(sql::Idiom{{sql::Part::method(nul, {})}})),
       std::string("error: ") + kNulText},
      {"closure parameter with NUL", value(Value(nul_arg)), std::string("error: ") + kNulText},
      {"loop variable with NUL", key_of([&](Encoder& e) { return encode_statement(e, nul_loop); }),
       std::string("error: ") + kNulText},
      {"entry of the wrong statement", value(Value(mismatched)),
       "error: a block entry does not hold the statement of its kind"},
      {"index hint with NUL", key_of([&](Encoder& e) { return encode_statement(e, nul_hint); }),
       std::string("error: ") + kNulText},
  };
  // A writer that accepted one of these trees would return hex instead of the "error: " text, so a
  // missing refusal shows up here as a plain mismatch with the bytes it wrote.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

}  // namespace
}  // namespace qlr::engine::key
