// Key forms of permissions, RETURN clauses, scoring, languages and small
// statements: the exact bytes, the reading back, and the index refusals.
#include "engine/key/syntax_keys.h"

#include <gtest/gtest.h>

#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/statements/stmt_data_clauses.h"
#include "engine/sql/syntax/analyzer.h"
#include "engine/sql/syntax/base.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/index_kind.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/syntax/relation.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"
#include "key_test_util.h"

namespace qlr::engine::key {
namespace {

using test::hex;
using test::to_hex;

// Runs write on an empty buffer and returns the bytes as hex. The ASSERT macros need a function
// returning void, so they sit in the lambdas passed in; a failed one leaves only its lambda, and
// the row is still compared with whatever was written.
template <class F>
std::string bytes_of(F&& write) {
  Bytes out;
  Encoder e(out);
  write(e);
  return to_hex(out);
}

TEST(SyntaxKeyForms, FixedBytes) {
  using sql::Permission;
  // got is computed while the table is built. The comparison is on text, so want has to follow
  // to_hex: upper case digits and one space between bytes.
  struct Case {
    const char* what;
    std::string got;
    const char* want;
  };
  sql::Output after;
  after.kind = sql::Output::Kind::After;
  sql::Output fields;
  fields.kind = sql::Output::Kind::Fields;
  fields.fields.fields.push_back(sql::Field::all());
  fields.fields.single = true;
  const sql::Statement sleep(sql::boxed<sql::SleepStatement>(sql::SleepStatement{*sql::Duration::from_parts(2, 5)}));
  // In the RETURN * row, 00 00 00 05 selects the field list, 00 00 00 00 is the star, the first 01
  // ends the list and the last 01 is the single flag. The float 1.2 has the bits 3F 99 99 9A and
  // is written as BF 99 99 9A: the sign bit is flipped so that positive numbers sort after
  // negative ones bytewise. SLEEP writes eight bytes of seconds and then four of nanoseconds.
  Case cases[] = {
      {"four full permissions",
       bytes_of([](Encoder& e) {
         ASSERT_TRUE(encode_permissions(e, {Permission::full(), Permission::full(), Permission::full(), Permission::full()}));
       }),
       "00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 01"},
      {"RETURN AFTER", bytes_of([&](Encoder& e) { ASSERT_TRUE(encode_output(e, after)); }), "00 00 00 03"},
      {"RETURN *, VALUE flag", bytes_of([&](Encoder& e) { ASSERT_TRUE(encode_output(e, fields)); }),
       "00 00 00 05 00 00 00 00 01 01"},
      {"Vs", bytes_of([](Encoder& e) { encode_scoring(e, sql::Scoring::vs()); }), "00 00 00 01"},
      {"BM25(1.2,0.75)", bytes_of([](Encoder& e) { encode_scoring(e, sql::Scoring::bm25(1.2f, 0.75f)); }),
       "00 00 00 00 BF 99 99 9A BF 40 00 00"},
      {"Arabic", bytes_of([](Encoder& e) { encode_language(e, sql::Language::Arabic); }), "00 00 00 00"},
      {"Turkish", bytes_of([](Encoder& e) { encode_language(e, sql::Language::Turkish); }), "00 00 00 11"},
      {"SLEEP 2s5ns", bytes_of([&](Encoder& e) { ASSERT_TRUE(encode_statement(e, sleep)); }),
       "00 00 00 17 00 00 00 00 00 00 00 02 00 00 00 05"},
      {"COMMIT", bytes_of([](Encoder& e) { ASSERT_TRUE(encode_statement(e, sql::Statement(sql::boxed<sql::CommitStatement>()))); }),
       "00 00 00 06"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(SyntaxKeyForms, ReadBackAndRefusals) {
  {
    // Four indices in a row, 1 0 0 1, for full, none, none, full. The members have no names in the
    // key, so their order alone decides which permission is which.
    auto b = hex("00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 01");
    Reader r(b);
    auto p = decode_permissions(r);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->select.kind, sql::Permission::Kind::Full);
    EXPECT_EQ(p->create.kind, sql::Permission::Kind::None);
    EXPECT_EQ(p->del.kind, sql::Permission::Kind::Full);
  }
  {
    Bytes b;
    Encoder e(b);
    // A specific permission has its condition after the index, so this goes through the value
    // encoding too.
    ASSERT_TRUE(encode_permission(e, sql::Permission::specific(sql::Value(true))));
    Reader r(b);
    auto p = decode_permission(r);
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->cond.eq(sql::Value(true)));
  }
  // read is a plain function pointer, so the lambdas in the table cannot capture anything.
  struct Refusal {
    const char* bytes;
    DecodeResult<bool> (*read)(Reader&);
    const char* message;
  };
  // The reader reports the innermost index that fails: in 00 00 00 14 00 00 00 02 the statement
  // index 20 is accepted and the 2 inside it is refused. The last row holds one permission where
  // four are needed, so the second one finds no bytes.
  Refusal refusals[] = {
      {"00 00 00 03", [](Reader& r) -> DecodeResult<bool> { return QLR_TRY(decode_permission(r)), true; },
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"00 00 00 02", [](Reader& r) -> DecodeResult<bool> { return QLR_TRY(decode_scoring(r)), true; },
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"00 00 00 12", [](Reader& r) -> DecodeResult<bool> { return QLR_TRY(decode_language(r)), true; },
       "invalid value: integer `18`, expected variant index 0 <= i < 18"},
      {"00 00 00 14 00 00 00 02", [](Reader& r) -> DecodeResult<bool> { return QLR_TRY(decode_statement(r)), true; },
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"00 00 00 01", [](Reader& r) -> DecodeResult<bool> { return QLR_TRY(decode_permissions(r)), true; },
       "failed to fill whole buffer"},
  };
  for (const auto& c : refusals) {
    auto b = hex(c.bytes);
    Reader r(b);
    auto got = c.read(r);
    ASSERT_FALSE(got) << c.bytes;
    EXPECT_EQ(got.error().text(), c.message) << c.bytes;
  }
  // Round trips of the rest.
  const sql::Scoring bm = sql::Scoring::bm25(1.5f, 0.5f);
  // Three values go into one buffer back to back. Nothing in the bytes says which type comes next,
  // so they must be read in the order they were written.
  Bytes b;
  Encoder e(b);
  encode_scoring(e, bm);
  encode_language(e, sql::Language::French);
  ASSERT_TRUE(encode_statement(e, sql::Statement(sql::boxed<sql::ThrowStatement>(sql::ThrowStatement{sql::Value(7)}))));
  Reader r(b);
  auto s = decode_scoring(r);
  ASSERT_TRUE(s);
  // 1.5 and 0.5 are exact in binary, and the key keeps every bit of a float, so exact comparison
  // is right here.
  EXPECT_EQ(s->k1, 1.5f);
  EXPECT_EQ(s->b, 0.5f);
  EXPECT_EQ(*decode_language(r), sql::Language::French);
  auto t = decode_statement(r);
  ASSERT_TRUE(t);
  // This has to be an ASSERT, since the next line dereferences the pointer that get returns for
  // that type.
  ASSERT_EQ(t->kind(), sql::StatementKind::Throw);
  EXPECT_TRUE(t->get<sql::ThrowStatement>()->error.eq(sql::Value(7)));
  EXPECT_TRUE(r.empty());
}

// Moves the record into a box and wraps it as a statement, so the list below can be written from
// plain structs.
template <class T>
sql::Statement stmt_of(T record) {
  return sql::Statement(sql::boxed<T>(std::move(record)));
}

// Samples for the round trip and truncation test. Where a statement appears more than once, the
// copies differ in which optional members are set or which variant they hold.
std::vector<sql::Statement> keyed_statements() {
  using namespace sql;
  std::vector<Statement> out;
  out.push_back(stmt_of(OptionStatement{"IMPORT", false}));
  // The table comes first here, while the rebuild below takes the index first. The keys follow the
  // same orders, so the letters must not be made uniform.
  out.push_back(stmt_of(AnalyzeStatement{"t", "i"}));
  out.push_back(stmt_of(RebuildStatement{RebuildIndexStatement{"i", "t", true}}));
  // One option present and one absent; the reader needs a tag for both to tell which name was
  // given.
  out.push_back(stmt_of(UseStatement{std::string("ns"), std::nullopt}));
  out.push_back(stmt_of(KillStatement{Value::param("id")}));
  // Once with a declared kind and once, below, without, to cover both states of the option at the
  // end.
  out.push_back(stmt_of(SetStatement{"x", Value(1), Kind::option(Kind(Kind::Tag::Int))}));
  out.push_back(stmt_of(SetStatement{"y", Value::strand("a"), std::nullopt}));
  out.push_back(stmt_of(OutputStatement{Value(2), Fetchs{Fetch{Value::strand("f")}}}));
  IfelseStatement ie;
  // Two pairs of condition and result, then a closing value. The reader has to see the end of the
  // pairs before it can take the 3 as the closing value and not as another condition.
  ie.exprs.emplace_back(Value(true), Value(1));
  ie.exprs.emplace_back(Value(false), Value(2));
  ie.close = Value(3);
  out.push_back(stmt_of(std::move(ie)));
  ShowStatement show;
  show.table = "t";
  // The kind selects which member of since is written, so it has to be set along with the
  // timestamp.
  show.since.kind = ShowSince::Kind::Timestamp;
  show.since.timestamp = *Datetime::from_parts(1700000000, 5000);
  show.limit = 10;
  out.push_back(stmt_of(std::move(show)));
  // A default ShowSince is the versionstamp form, so this entry covers the other variant with
  // table and limit absent.
  out.push_back(stmt_of(ShowStatement{std::nullopt, ShowSince{}, std::nullopt}));
  for (auto kind : {InfoStatement::Kind::Root, InfoStatement::Kind::Ns, InfoStatement::Kind::Db,
                    InfoStatement::Kind::Tb, InfoStatement::Kind::User, InfoStatement::Kind::Index}) {
    InfoStatement info;
    info.kind = kind;
    // False for Ns alone, so both values of the flag are read back.
    info.structured = kind != InfoStatement::Kind::Ns;
    // The comparison relies on the declaration order of the enum, with Tb, User and Index after
    // Root, Ns and Db. Members are filled only for kinds that use them: the key of Root is just
    // its index and the flag, so a name set there would not come back.
    if (kind >= InfoStatement::Kind::Tb) info.name = "n";
    if (kind == InfoStatement::Kind::Index) info.table = "t";
    if (kind == InfoStatement::Kind::Db) info.version = Value(*Datetime::from_parts(1, 0));
    if (kind == InfoStatement::Kind::User) info.base = Base{Base::Kind::Ns, ""};
    out.push_back(stmt_of(std::move(info)));
  }
  Fields fields;
  fields.fields.push_back(Field::all());
  fields.fields.push_back(Field::single(Value(1)));
  LiveStatement live = LiveStatement::from_parts(std::move(fields), Value::table("t"), Cond{Value(true)},
                                                 Fetchs{Fetch{Value::strand("f")}});
  // The session is not among the arguments given to from_parts, so it is set on the finished
  // statement.
  live.session = Value(Object{});
  out.push_back(stmt_of(std::move(live)));
  const Base db{Base::Kind::Db, ""};
  // The bodies are different structs, and the vector of Body brings them to one type for the loop.
  // Each is taken by value so that it can be moved into its statement. The database entry has
  // unequal flags, so mixing up the two between writing and reading would show.
  for (RemoveStatement::Body body : std::vector<RemoveStatement::Body>{
           RemoveNamespaceStatement{"n", true, true}, RemoveDatabaseStatement{"d", false, true},
           RemoveFunctionStatement{"a::b", true}, RemoveAnalyzerStatement{"a", false},
           RemoveAccessStatement{"a", db, true}, RemoveParamStatement{"p", true},
           RemoveTableStatement{"t", true, true}, RemoveEventStatement{"e", "t", false},
           RemoveIndexStatement{"i", "t", true}, RemoveUserStatement{"u", Base{Base::Kind::Sc, "s"}, false},
           RemoveModelStatement{"m", "1.0.0", true}})
    out.push_back(stmt_of(RemoveStatement{std::move(body)}));
  // The base for the three ALTER cases: nothing set, members set to empty, and members set to real
  // values. The later ones start as copies of it, so they differ from it only in what is assigned.
  AlterStatement unchanged;
  unchanged.table.name = "t";
  out.push_back(stmt_of(unchanged));
  AlterStatement removed = unchanged;
  // A set member holding an empty box is not the same as an unset member: the first asks for
  // removal, the second leaves the change feed alone. The comment on the next line works the same
  // way, which is why it is assigned a typed empty optional; std::nullopt would clear the outer
  // option and repeat the unchanged case.
  removed.table.changefeed = Box<ChangeFeed>();
  removed.table.comment = std::optional<std::string>();
  removed.table.drop = false;
  out.push_back(stmt_of(removed));
  AlterStatement set = unchanged;
  set.table.if_exists = true;
  set.table.full = true;
  // The specific permission sits third, so the reader must get through its whole condition before
  // it can find the fourth.
  set.table.permissions = Permissions{Permission::full(), Permission::none(), Permission::specific(Value(true)),
                                      Permission::full()};
  set.table.changefeed = std::make_shared<const ChangeFeed>(ChangeFeed{*Duration::from_parts(3600, 0), true});
  set.table.comment = std::optional<std::string>("c");
  TableType rel;
  rel.kind = TableType::Kind::Relation;
  rel.relation.from = Kind(Kind::Tag::Any);
  rel.relation.enforced = true;
  set.table.kind = rel;
  out.push_back(stmt_of(set));
  AccessStatement grant;
  // A subject writes only the part its kind selects: the record id here, the user name in the
  // grant below. The other part stays empty because it would not be in the key.
  grant.grant = AccessStatementGrant{"a", Base{Base::Kind::Db, ""}, Subject{Subject::Kind::Record, sql::Thing{"t", Id(1)}, ""}};
  out.push_back(stmt_of(grant));
  grant.grant = AccessStatementGrant{"a", std::nullopt, Subject{Subject::Kind::User, sql::Thing{}, "bob"}};
  out.push_back(stmt_of(grant));
  AccessStatement listing;
  listing.kind = AccessStatement::Kind::Show;
  // Without a condition, given as a null pointer; the revoke below has a condition but no grant
  // name, so each option is seen in both states.
  listing.show = AccessStatementShow{"a", std::nullopt, std::string("g"), nullptr};
  out.push_back(stmt_of(listing));
  AccessStatement revoke;
  revoke.kind = AccessStatement::Kind::Revoke;
  revoke.revoke = AccessStatementRevoke{"a", Base{Base::Kind::Root, ""}, std::nullopt, std::make_shared<const Cond>(Cond{Value(true)})};
  out.push_back(stmt_of(revoke));
  AccessStatement purge;
  purge.kind = AccessStatement::Kind::Purge;
  purge.purge = AccessStatementPurge{"a", std::nullopt, true, false, *Duration::from_parts(86400, 0)};
  out.push_back(stmt_of(purge));
  DefineParamStatement param;
  param.name = "p";
  param.value = Value(Array{Value(1)});
  param.comment = "c";
  param.permissions = Permission::specific(Value(false));
  param.overwrite = true;
  // The definition is held through a shared pointer to const. make_shared copies the local struct,
  // so changes made to it after this line would not reach the statement.
  out.push_back(stmt_of(DefineStatement(std::make_shared<const DefineParamStatement>(param))));
  DefineModelStatement model;
  model.hash = "h";
  model.name = "m";
  model.version = "1.0.0";
  model.if_not_exists = true;
  out.push_back(stmt_of(DefineStatement(std::make_shared<const DefineModelStatement>(model))));
  DefineNamespaceStatement ns;
  ns.id = 7;
  ns.name = "n";
  ns.if_not_exists = true;
  out.push_back(stmt_of(DefineStatement(std::make_shared<const DefineNamespaceStatement>(ns))));
  DefineDatabaseStatement database;
  database.name = "d";
  database.comment = "c";
  database.changefeed = ChangeFeed{*Duration::from_parts(60, 0), true};
  out.push_back(stmt_of(DefineStatement(std::make_shared<const DefineDatabaseStatement>(database))));
  return out;
}

TEST(StatementKeyForms, RoundTripEveryKeyedKind) {
  for (const sql::Statement& s : keyed_statements()) {
    // Adds the statement's name to each failure in this pass, including those from the cut keys.
    SCOPED_TRACE(std::string(sql::statement_name(s.kind())));
    Bytes b;
    Encoder e(b);
    ASSERT_TRUE(encode_statement(e, s));
    Reader r(b);
    auto back = decode_statement(r);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_TRUE(r.empty());
    EXPECT_TRUE(sql::node_eq(*back, s));
    // Every shorter key fails inside the member that runs out of bytes.
    for (size_t n = 0; n < b.size(); ++n) {
      // n runs from 0, the empty key, to one byte short of the full key; the full length is left
      // out because it must succeed. This holds because each key ends in a byte the reader insists
      // on, such as a flag, an option tag or a terminator. A member that fell back to a default at
      // the end of the bytes would let a cut key pass.
      Bytes cut(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
      Reader rc(cut);
      EXPECT_FALSE(decode_statement(rc)) << n;
    }
  }
}

TEST(StatementKeyForms, ExactBytesAndRefusals) {
  using namespace sql;
  InfoStatement root;
  root.structured = true;
  ShowStatement show;
  // 256 is 00 00 00 00 00 00 01 00 in eight bytes, so the position of the 01 shows that the high
  // byte comes first. The kind is left at its default, which is the versionstamp.
  show.since.versionstamp = 256;
  struct Case {
    const char* what;
    Statement s;
    const char* want;
  };
  // The SHOW row reads as statement 16, 00 for no table, 00 00 00 01 for the versionstamp form,
  // its eight bytes, and 00 for no limit. The ACCESS row reads as statement 1E, 00 00 00 00 for
  // grant, 61 00 for the name, 00 for no base, 00 00 00 01 for a user, and 62 00 for its name. In
  // the ALTER row the first 00 after the two indices ends the empty table name, and the other
  // seven are flags and option tags.
  Case cases[] = {
      {"INFO FOR ROOT STRUCTURE", stmt_of(std::move(root)), "00 00 00 0C 00 00 00 00 01"},
      {"REBUILD INDEX IF EXISTS i ON t", stmt_of(RebuildStatement{RebuildIndexStatement{"i", "t", true}}),
       "00 00 00 1B 00 00 00 00 69 00 74 00 01"},
      {"ANALYZE INDEX i ON t", stmt_of(AnalyzeStatement{"t", "i"}), "00 00 00 01 00 00 00 00 74 00 69 00"},
      {"SHOW CHANGES FOR DATABASE SINCE 256", stmt_of(std::move(show)),
       "00 00 00 16 00 00 00 00 01 00 00 00 00 00 00 01 00 00"},
      {"OPTION A", stmt_of(OptionStatement{"A", true}), "00 00 00 10 41 00 01"},
      {"ACCESS a GRANT FOR USER b",
       stmt_of(AccessStatement{AccessStatement::Kind::Grant,
                               AccessStatementGrant{"a", std::nullopt, Subject{Subject::Kind::User, sql::Thing{}, "b"}},
                               {}, {}, {}}),
       "00 00 00 1E 00 00 00 00 61 00 00 00 00 00 01 62 00"},
      {"ALTER TABLE, nothing set", stmt_of(AlterStatement{}), "00 00 00 1D 00 00 00 00 00 00 00 00 00 00 00 00"},
      {"REMOVE PARAM $p IF EXISTS", stmt_of(RemoveStatement{RemoveParamStatement{"p", true}}),
       "00 00 00 13 00 00 00 05 70 00 01"},
      {"REMOVE ACCESS a ON DATABASE", stmt_of(RemoveStatement{RemoveAccessStatement{"a", Base{Base::Kind::Db, ""}, false}}),
       "00 00 00 13 00 00 00 04 61 00 00 00 00 02 00"},
  };
  for (const auto& c : cases) {
    Bytes b;
    Encoder e(b);
    ASSERT_TRUE(encode_statement(e, c.s)) << c.what;
    EXPECT_EQ(to_hex(b), c.want) << c.what;
  }
  struct Refusal {
    const char* bytes;
    const char* message;
  };
  // Most rows place the bad number at a nested level. In 00 00 00 0C 00 00 00 02 00 02 the info
  // statement and its body 2 are accepted, 00 is the structure flag, and the last 02 stands where
  // the version's option tag belongs. In 00 00 00 13 00 00 00 05 70 00 the parameter name is
  // complete and only its flag is absent.
  Refusal refusals[] = {
      {"00 00 00 1B 00 00 00 01", "invalid value: integer `1`, expected variant index 0 <= i < 1"},
      {"00 00 00 01 00 00 00 01", "invalid value: integer `1`, expected variant index 0 <= i < 1"},
      {"00 00 00 0C 00 00 00 06", "invalid value: integer `6`, expected variant index 0 <= i < 6"},
      {"00 00 00 0C 00 00 00 02 00 02", "expected `0` or `1` for option tag - found 2"},
      {"00 00 00 16 00 00 00 00 02", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"00 00 00 1F", "invalid value: integer `31`, expected variant index 0 <= i < 31"},
      {"00 00 00 08 00 00 00 05", "failed to fill whole buffer"},
      {"00 00 00 08 00 00 00 0E", "invalid value: integer `14`, expected variant index 0 <= i < 14"},
      {"00 00 00 13 00 00 00 0C", "invalid value: integer `12`, expected variant index 0 <= i < 12"},
      {"00 00 00 13 00 00 00 08 00 00 00 10", "invalid value: integer `16`, expected variant index 0 <= i < 16"},
      {"00 00 00 13 00 00 00 05 70 00", "failed to fill whole buffer"},
      {"00 00 00 1D 00 00 00 01", "invalid value: integer `1`, expected variant index 0 <= i < 1"},
      {"00 00 00 1E 00 00 00 04", "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {"00 00 00 1E 00 00 00 00 61 00 00 00 00 00 02", "invalid value: integer `2`, expected variant index 0 <= i < 2"},
  };
  for (const auto& c : refusals) {
    auto b = hex(c.bytes);
    Reader r(b);
    auto got = decode_statement(r);
    ASSERT_FALSE(got) << c.bytes;
    EXPECT_EQ(got.error().text(), c.message) << c.bytes;
  }
  // A versionstamp key reads as its number.
  auto b = hex("00 00 00 16 00 00 00 00 01 00 00 00 00 00 00 01 00 00");
  Reader r(b);
  auto got = decode_statement(r);
  ASSERT_TRUE(got);
  // These are the bytes the SHOW row expects from the writer, so the same key is pinned in both
  // directions.
  EXPECT_EQ(got->get<ShowStatement>()->since.versionstamp, 256u);
}

}  // namespace
}  // namespace qlr::engine::key
