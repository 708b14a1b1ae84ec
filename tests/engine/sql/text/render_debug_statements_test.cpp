/*
 * Pins the debug text of statements, as opposed to their SQL text. Most tests pass a table of
 * queries to expect_forms, which parses each one and compares debug_form of its single statement
 * with the expected record. Live queries, access statements and API definitions are built by hand
 * instead. Those comparisons are exact, so a field that is added, renamed or moved in the output
 * fails a case. The test for credentials searches the output instead, for what must be absent and
 * for the marker that must replace it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/sql/statements/query.h"
#include "engine/sql/text/render_debug.h"
#include "engine/sql/text/render_debug_statements.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/syn/entry.h"

namespace qlr::engine::sql {
namespace {

// Both members are borrowed pointers. Text put together at run time, such as `bare` and `select`
// below, must stay in a named string until expect_forms returns.
struct Case {
  const char* text;
  const char* form;
};

// A query that does not parse ends this helper, because ASSERT returns from the function it stands
// in; the remaining cases of that table are then skipped. A wrong form is only recorded, and the
// loop goes on.
void expect_forms(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto q = syn::parse(c.text);
    ASSERT_TRUE(q) << q.error().message();
    // Guards front() below, which is undefined on an empty list, and rejects a text that yields
    // more than one statement.
    ASSERT_EQ(q->statements.size(), 1u);
    EXPECT_EQ(debug_form(q->statements.front()), c.form);
  }
}

// The clause of SELECT that holds nothing but defaults, for the cases below.
constexpr const char* kSelectRest =
    "with: None, cond: None, split: None, group: None, order: None, limit: None, start: None, fetch: None, "
    "version: None, timeout: None, parallel: false, explain: None, tempfiles: false })";

TEST(RenderDebugStatements, DataStatements) {
  // The string stops inside an open record on purpose: kSelectRest supplies the remaining fields
  // and closes both the record and the `Select(` around it.
  const std::string bare = std::string(R"(Select(SelectStatement { expr: Fields([All], false), omit: None, only: false, what: [Table(Table("t"))], )") + kSelectRest;
  // A column used as a value reads `Idiom(Idiom([...]))`, the value's variant around the record,
  // while an ORDER BY or SET target is a bare idiom and shows one level. `SET a += 1` becomes a
  // triple of idiom, `Inc` and value. An absent clause is `None`, but RETURN NONE is a clause that
  // is present, so it reads `output: Some(None)`.
  expect_forms({
      // Every field shows, those at their defaults included.
      {"SELECT * FROM t", bare.c_str()},
      {"SELECT a FROM t WHERE a > 1 ORDER BY a DESC LIMIT 2 FETCH b TIMEOUT 5s PARALLEL",
       R"(Select(SelectStatement { expr: Fields([Single { expr: Idiom(Idiom([Field(Ident("a"))])), alias: None }], false), )"
       R"(omit: None, only: false, what: [Table(Table("t"))], with: None, )"
       R"(cond: Some(Cond(Expression(Binary { l: Idiom(Idiom([Field(Ident("a"))])), o: MoreThan, r: Number(Int(1)) }))), )"
       R"(split: None, group: None, order: Some(Order([Order { value: Idiom([Field(Ident("a"))]), collate: false, numeric: false, direction: false }])), )"
       R"(limit: Some(Limit(Number(Int(2)))), start: None, fetch: Some(Fetchs([Fetch(Idiom(Idiom([Field(Ident("b"))])))])), )"
       R"(version: None, timeout: Some(Timeout(Duration(5s))), parallel: true, explain: None, tempfiles: false }))"},
      {"CREATE ONLY t:1 SET a += 1 RETURN NONE",
       R"(Create(CreateStatement { only: true, what: [Thing(Thing { tb: "t", id: Number(1) })], )"
       R"(data: Some(SetExpression([(Idiom([Field(Ident("a"))]), Inc, Number(Int(1)))])), output: Some(None), )"
       R"(timeout: None, parallel: false, version: None }))"},
      {"INSERT INTO t (a) VALUES (1) ON DUPLICATE KEY UPDATE a = 2",
       R"(Insert(InsertStatement { into: Some(Table(Table("t"))), data: ValuesExpression([[(Idiom([Field(Ident("a"))]), Number(Int(1)))]]), )"
       R"(ignore: false, update: Some(UpdateExpression([(Idiom([Field(Ident("a"))]), Equal, Number(Int(2)))])), output: None, )"
       R"(timeout: None, parallel: false, relation: false, version: None }))"},
      {"UPDATE t UNSET a WHERE b",
       R"(Update(UpdateStatement { only: false, what: [Table(Table("t"))], with: None, data: Some(UnsetExpression([Idiom([Field(Ident("a"))])])), )"
       R"(cond: Some(Cond(Idiom(Idiom([Field(Ident("b"))])))), output: None, timeout: None, parallel: false, explain: None }))"},
      {"UPSERT t MERGE {} RETURN a",
       R"(Upsert(UpsertStatement { only: false, what: [Table(Table("t"))], with: None, data: Some(MergeExpression(Object(Object({})))), cond: None, )"
       R"(output: Some(Fields(Fields([Single { expr: Idiom(Idiom([Field(Ident("a"))])), alias: None }], false))), timeout: None, parallel: false, explain: None }))"},
      {"DELETE t WITH NOINDEX RETURN BEFORE",
       R"(Delete(DeleteStatement { only: false, what: [Table(Table("t"))], with: Some(NoIndex), cond: None, output: Some(Before), )"
       R"(timeout: None, parallel: false, explain: None }))"},
      {"RELATE a:1->e->b:2 CONTENT {}",
       R"(Relate(RelateStatement { only: false, kind: Table(Table("e")), from: Thing(Thing { tb: "a", id: Number(1) }), )"
       R"(with: Thing(Thing { tb: "b", id: Number(2) }), uniq: false, data: Some(ContentExpression(Object(Object({})))), output: None, )"
       R"(timeout: None, parallel: false }))"},
  });
}

TEST(RenderDebugStatements, ControlStatements) {
  // Forms follow the statement's variant and not its keyword: LET shows as `Set`, RETURN as
  // `Output`. STRUCTURE turns the flag of an INFO form to true; without it INFO FOR ROOT has
  // false. The operand of SINCE picks the variant, so 5 gives `Versionstamp` and a datetime gives
  // `Timestamp`. The body of FOR is a block field and reads `Block([...])`, whereas a branch of IF
  // is a value and reads `Block(Block([...]))`.
  expect_forms({
      // Unit records are their bare name, without parentheses.
      {"BEGIN", "Begin(BeginStatement)"},
      {"COMMIT", "Commit(CommitStatement)"},
      {"LET $x: int = 1", R"(Set(SetStatement { name: "x", what: Number(Int(1)), kind: Some(Int) }))"},
      {"IF true { 1 } ELSE { 3 }",
       R"(Ifelse(IfelseStatement { exprs: [(Bool(true), Block(Block([Value(Number(Int(1)))])))], close: Some(Block(Block([Value(Number(Int(3)))]))) }))"},
      {"FOR $i IN [1] { BREAK; CONTINUE }",
       R"(Foreach(ForeachStatement { param: Param(Ident("i")), range: Array(Array([Number(Int(1))])), )"
       R"(block: Block([Break(BreakStatement), Continue(ContinueStatement)]) }))"},
      // INFO is a union: the variant only, its payload unnamed.
      {"INFO FOR ROOT", "Info(Root(false))"},
      {"INFO FOR TABLE t STRUCTURE", R"(Info(Tb(Ident("t"), true, None)))"},
      {"INFO FOR USER u ON ROOT", R"(Info(User(Ident("u"), Some(Root), false)))"},
      {"USE NS a", R"(Use(UseStatement { ns: Some(Ident("a")), db: None }))"},
      {"SLEEP 1s", "Sleep(SleepStatement { duration: Duration(1s) })"},
      {"THROW 'e'", R"(Throw(ThrowStatement { error: Strand(Strand("e")) }))"},
      {"SHOW CHANGES FOR TABLE t SINCE 5 LIMIT 3",
       R"(Show(ShowStatement { table: Some(Table("t")), since: Versionstamp(5), limit: Some(3) }))"},
      {"SHOW CHANGES FOR DATABASE SINCE d'2024-01-02T03:04:05Z'",
       "Show(ShowStatement { table: None, since: Timestamp(Datetime(2024-01-02T03:04:05Z)), limit: None })"},
      {"OPTION X = false", R"(Option(OptionStatement { name: Ident("X"), what: false }))"},
      {"REBUILD INDEX IF EXISTS i ON t",
       R"(Rebuild(Index(RebuildIndexStatement { name: Ident("i"), what: Ident("t"), if_exists: true })))"},
      {"ANALYZE INDEX i ON t", R"(Analyze(Idx(Ident("t"), Ident("i"))))"},
      {"RETURN 1 FETCH a",
       R"(Output(OutputStatement { what: Number(Int(1)), fetch: Some(Fetchs([Fetch(Idiom(Idiom([Field(Ident("a"))])))])) }))"},
  });
}

TEST(RenderDebugStatements, LiveStatementShowsOnlyWhetherItHasAnAuth) {
  // Only the table and the condition are set. The rest shows its defaults: zero UUIDs for both
  // ids, an empty projection, and `None` for the optional parts.
  LiveStatement live;
  live.what = Value::table("t");
  live.cond = Cond{Value(true)};
  std::string out;
  // fmt_debug gets the record itself and not a Statement, so the text starts with the record's
  // name and has no variant around it, unlike the forms in the tables above. It writes into the
  // string passed in.
  fmt_debug(out, live);
  EXPECT_EQ(out,
            "LiveStatement { id: Uuid(00000000-0000-0000-0000-000000000000), node: "
            "Uuid(00000000-0000-0000-0000-000000000000), expr: Fields([], false), what: Table(Table(\"t\")), "
            "cond: Some(Cond(Bool(true))), fetch: None, auth: None, session: None }");
}

TEST(RenderDebugStatements, StatementsInsideValuesShowTheirRecords) {
  // A query in parentheses is a value, so its form starts with `Value(Subquery(`. The record and
  // `Select(` are closed by kSelectRest, and the two parentheses added after it close the outer
  // pair. The word VALUE in the query turns the flag of `Fields` to true.
  const std::string select =
      std::string(R"(Value(Subquery(Select(SelectStatement { expr: Fields([Single { expr: Idiom(Idiom([Field(Ident("a"))])), alias: None }], true), )"
                  R"(omit: None, only: false, what: [Table(Table("b"))], )") +
      kSelectRest + "))";
  // A block at the top is a value as well, hence `Value(Block(Block([...])))`: the statement's
  // variant, the value's variant, then the record. The CREATE inside looks as it would at the top
  // level, with all its fields.
  expect_forms({
      {"(SELECT VALUE a FROM b)", select.c_str()},
      {"{ CREATE t }",
       R"(Value(Block(Block([Create(CreateStatement { only: false, what: [Table(Table("t"))], data: None, output: None, )"
       R"(timeout: None, parallel: false, version: None })]))))"},
  });
}

// These forms nest twice: `Define(` holds the variant of the definition, which in turn holds its
// record. Durations stay in seconds, so 1h reads `3600s`, and the function `fn::f` is stored under
// the name `f`, without its prefix.
TEST(RenderDebugStatements, Definitions) {
  // Clauses the query leaves out show the values they end up with. A table without PERMISSIONS has
  // `None` for all four actions, BM25 without numbers gets 1.2 and 0.75, and an MTREE with only a
  // dimension and a distance gets `F64` and a capacity of 40. The factor must read 1.2; widened to
  // 64 bits first, the same float would print as 1.2000000476837158.
  expect_forms({
      {"DEFINE NAMESPACE IF NOT EXISTS n COMMENT 'c'",
       R"(Define(Namespace(DefineNamespaceStatement { id: None, name: Ident("n"), comment: Some(Strand("c")), if_not_exists: true, overwrite: false })))"},
      {"DEFINE DATABASE d CHANGEFEED 1h INCLUDE ORIGINAL",
       R"(Define(Database(DefineDatabaseStatement { id: None, name: Ident("d"), comment: None, )"
       R"(changefeed: Some(ChangeFeed { expiry: Duration(3600s), store_diff: true }), if_not_exists: false, overwrite: false })))"},
      {"DEFINE FUNCTION fn::f($a: int) -> string { RETURN $a } PERMISSIONS NONE",
       R"(Define(Function(DefineFunctionStatement { name: Ident("f"), args: [(Ident("a"), Int)], )"
       R"(block: Block([Output(OutputStatement { what: Param(Param(Ident("a"))), fetch: None })]), comment: None, permissions: None, )"
       R"(if_not_exists: false, overwrite: false, returns: Some(String), auth_limit: AuthLimit { level: No, role: None } })))"},
      {"DEFINE ANALYZER a TOKENIZERS blank FILTERS lowercase, edgengram(1,3), snowball(english)",
       R"(Define(Analyzer(DefineAnalyzerStatement { name: Ident("a"), function: None, tokenizers: Some([Blank]), )"
       R"(filters: Some([Lowercase, EdgeNgram(1, 3), Snowball(English)]), comment: None, if_not_exists: false, overwrite: false })))"},
      {"DEFINE TABLE v AS SELECT * FROM t WHERE x GROUP BY y",
       R"(Define(Table(DefineTableStatement { id: None, name: Ident("v"), drop: false, full: false, )"
       R"(view: Some(View { expr: Fields([All], false), what: Tables([Table("t")]), cond: Some(Cond(Idiom(Idiom([Field(Ident("x"))])))), )"
       R"(group: Some(Groups([Group(Idiom([Field(Ident("y"))]))])) }), )"
       R"(permissions: Permissions { select: None, create: None, update: None, delete: None }, changefeed: None, comment: None, )"
       R"(if_not_exists: false, kind: Any, overwrite: false, cache_fields_ts: Uuid(00000000-0000-0000-0000-000000000000), )"
       R"(cache_events_ts: Uuid(00000000-0000-0000-0000-000000000000), cache_tables_ts: Uuid(00000000-0000-0000-0000-000000000000), )"
       R"(cache_indexes_ts: Uuid(00000000-0000-0000-0000-000000000000) })))"},
      // The 32-bit BM25 factors show at their own precision.
      {"DEFINE INDEX i ON t FIELDS a SEARCH ANALYZER x BM25 HIGHLIGHTS",
       R"(Define(Index(DefineIndexStatement { name: Ident("i"), what: Ident("t"), cols: Idioms([Idiom([Field(Ident("a"))])]), )"
       R"(index: Search(SearchParams { az: Ident("x"), hl: true, sc: Bm { k1: 1.2, b: 0.75 }, doc_ids_order: 100, )"
       R"(doc_lengths_order: 100, postings_order: 100, terms_order: 100, doc_ids_cache: 100, doc_lengths_cache: 100, )"
       R"(postings_cache: 100, terms_cache: 100 }), comment: None, if_not_exists: false, overwrite: false, concurrently: false, defer: false })))"},
      {"DEFINE INDEX i ON t FIELDS a MTREE DIMENSION 3 DIST MINKOWSKI 3",
       R"(Define(Index(DefineIndexStatement { name: Ident("i"), what: Ident("t"), cols: Idioms([Idiom([Field(Ident("a"))])]), )"
       R"(index: MTree(MTreeParams { dimension: 3, distance: Minkowski(Int(3)), vector_type: F64, capacity: 40, doc_ids_order: 100, )"
       R"(doc_ids_cache: 100, mtree_cache: 100 }), comment: None, if_not_exists: false, overwrite: false, concurrently: false, defer: false })))"},
  });
}

TEST(RenderDebugStatements, SecretsNeverShow) {
  // One definition carries a password and the other a signing key. They end up in different
  // records and fields, so each needs its own check.
  const char* texts[] = {
      "DEFINE USER u ON ROOT PASSWORD 'secretpw' ROLES OWNER",
      "DEFINE ACCESS a ON DB TYPE JWT ALGORITHM HS512 KEY 'k3yk3yk3y'",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto q = syn::parse(text);
    ASSERT_TRUE(q) << q.error().message();
    // A reference into the parse result, so `q` has to live as long as `s` is used.
    const Statement& s = q->statements.front();
    // Inside a block too: the nested path must redact as well.
    Block b;
    // The entry shares ownership of a copy, since the original belongs to the parse result.
    b.entries.emplace_back(Entry::Kind::Define, std::make_shared<const Statement>(s));
    for (const std::string& form : {debug_form(s), debug_form(Value(b))}) {
      // Both literals are searched for in each form, although a query contains only one of them;
      // the other search passes by itself.
      EXPECT_EQ(form.find("secretpw"), std::string::npos) << form;
      EXPECT_EQ(form.find("k3yk3yk3y"), std::string::npos) << form;
      // The inner get yields null when the definition is not a user, which sends the access
      // definition to the else branch. The outer one is dereferenced unchecked because both texts
      // are DEFINE statements.
      const auto* user = s.get<DefineStatement>()->get<DefineUserStatement>();
      if (user) {
        // The hash and code do not occur in the query text, so they are read from the parsed
        // statement. An empty one would fail here and not slip through, because find() reports an
        // empty string at position 0.
        EXPECT_EQ(form.find(user->hash), std::string::npos) << form;
        EXPECT_EQ(form.find(user->code), std::string::npos) << form;
        // Finding no secret would also be true if the fields were dropped altogether. This check
        // asks for both fields to be there, with the marker as their value.
        EXPECT_NE(form.find("hash: [REDACTED], code: [REDACTED]"), std::string::npos) << form;
      } else {
        // The same for the access definition, whose key field must be present and masked.
        EXPECT_NE(form.find("key: [REDACTED]"), std::string::npos) << form;
      }
    }
  }
}

TEST(RenderDebugStatements, RemoveAlterAndConfig) {
  // ALTER separates what it was told from what it was not: DROP gives `drop: Some(true)`, while
  // FULL, not mentioned, stays `None`. A comment that is set needs two layers, `Some(Some(...))`.
  // The name in REMOVE FIELD is an idiom, so `a.b` shows as two `Field` parts, where a table or
  // user name is a single `Ident`.
  expect_forms({
      {"REMOVE TABLE IF EXISTS t",
       R"(Remove(Table(RemoveTableStatement { name: Ident("t"), if_exists: true, expunge: false })))"},
      {"REMOVE FIELD a.b ON t",
       R"(Remove(Field(RemoveFieldStatement { name: Idiom([Field(Ident("a")), Field(Ident("b"))]), what: Ident("t"), if_exists: false })))"},
      {"REMOVE USER u ON ROOT", R"(Remove(User(RemoveUserStatement { name: Ident("u"), base: Root, if_exists: false })))"},
      // Optionals of optionals: set, and untouched.
      {"ALTER TABLE t DROP COMMENT 'x' CHANGEFEED 1h",
       R"(Alter(Table(AlterTableStatement { name: Ident("t"), if_exists: false, drop: Some(true), full: None, permissions: None, )"
       R"(changefeed: Some(Some(ChangeFeed { expiry: Duration(3600s), store_diff: false })), comment: Some(Some(Strand("x"))), kind: None })))"},
      {"DEFINE CONFIG GRAPHQL TABLES INCLUDE a FUNCTIONS NONE",
       R"(Define(Config(DefineConfigStatement { inner: GraphQL(GraphQLConfig { tables: Include([TableConfig { name: "a" }]), )"
       R"(functions: None }), if_not_exists: false, overwrite: false })))"},
  });
}

TEST(RenderDebugStatements, AccessStatements) {
  // The kind selects which member is shown, so each statement below sets its kind and then fills
  // the member of the same name. Setting one without the other would show a record left at its
  // defaults.
  AccessStatement grant;
  grant.kind = AccessStatement::Kind::Grant;
  grant.grant.ac = "a";
  grant.grant.subject.kind = Subject::Kind::Record;
  grant.grant.subject.record = Thing{"p", Id(1)};
  AccessStatement show;
  show.kind = AccessStatement::Kind::Show;
  show.show.ac = "a";
  // Of the three statements only this one sets a base, so it shows `Some(Db)` where the others
  // show `None`.
  show.show.base = Base{Base::Kind::Db, ""};
  // The condition sits in a box here, while LiveStatement above takes a Cond directly. The box
  // leaves no trace in the text, which is `Some(Cond(...))` both times.
  show.show.cond = boxed<Cond>(Cond{Value(true)});
  AccessStatement purge;
  purge.kind = AccessStatement::Kind::Purge;
  purge.purge.ac = "a";
  purge.purge.expired = true;
  // A full minute still shows as `60s`, since the debug form does not fold seconds into larger
  // units.
  purge.purge.grace = Duration::from_secs(60);
  const std::pair<AccessStatement, const char*> cases[] = {
      {grant,
       R"(Access(Grant(AccessStatementGrant { ac: Ident("a"), base: None, subject: Record(Thing { tb: "p", id: Number(1) }) })))"},
      {show, R"(Access(Show(AccessStatementShow { ac: Ident("a"), base: Some(Db), gr: None, cond: Some(Cond(Bool(true))) })))"},
      {purge,
       R"(Access(Purge(AccessStatementPurge { ac: Ident("a"), base: None, expired: true, revoked: false, grace: Duration(60s) })))"},
  };
  for (const auto& [stmt, form] : cases) {
    // The cases are const, so the box receives a copy. Wrapping it in a Statement is what adds the
    // outer `Access(` to the form.
    EXPECT_EQ(debug_form(Statement(boxed<AccessStatement>(stmt))), form);
  }
}

TEST(RenderDebugStatements, ApiDefinition) {
  // The two flags, the fallback and the outer config are left alone and must show as `false` and
  // `None`, so the expected text covers defaults along with the fields set here.
  DefineApiStatement api;
  api.path = Value::strand("/x");
  ApiAction action;
  action.methods = {Method::Get, Method::Post};
  action.action = Value(1);
  // The middleware comes first and the permissions second; nullopt shows as `permissions: None`. A
  // middleware entry prints as a pair of name and argument list, here `("m", [Number(Int(2))])`.
  action.config = ApiConfig{RequestMiddleware{Middleware{"m", {Value(2)}}}, std::nullopt};
  api.actions.push_back(action);
  // Two layers of boxing mirror the form: the API record goes into a DefineStatement and that into
  // a Statement, which gives `Define(Api(...))`.
  const Statement s(boxed<DefineStatement>(DefineStatement(boxed<DefineApiStatement>(api))));
  EXPECT_EQ(debug_form(s),
            R"(Define(Api(DefineApiStatement { if_not_exists: false, overwrite: false, path: Strand(Strand("/x")), )"
            R"(actions: [ApiAction { methods: [Get, Post], action: Number(Int(1)), config: Some(ApiConfig { )"
            R"(middleware: Some(RequestMiddleware([("m", [Number(Int(2))])])), permissions: None }) }], fallback: None, config: None })))");
}

}  // namespace
}  // namespace qlr::engine::sql
