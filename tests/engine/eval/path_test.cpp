// Parameters, idioms and path reading, record reads through the
// transaction, assignment along paths and fetching.
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/eval/idiom_ops.h"
#include "engine/eval/path.h"
#include "engine/key/record_keys.h"
#include "engine/kvs/transaction.h"
#include "engine/cnf/capabilities.h"
#include "engine/sql/syntax/edges.h"
#include "engine/sql/syntax/syntax_nodes.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/syn/entry.h"
#include "fixture.h"
#include "platform/hash.h"

namespace qlr::engine::eval::test {
namespace {

// Runs short query texts through the evaluator and compares the printed answer, or "ERR: " and the
// error's message, with the text expected. Plain expressions go through check() and the fixture's
// eval; operations that change a value in place (set, increment, fetch) are called directly on a
// big stack and the changed document is printed. Statement, built-in and method hooks are
// installed by free functions, so a test that installs one must take it out again. The recursion
// tests at the end count the engine's reads through one more hook, and the last checks its answers
// against a simple model that walks random graphs level by level.
std::string platform_md5(std::string_view t) { return platform::digest_hex(platform::HashAlgorithm::md5, t); }

// Both sides are compared as printed text, so a wanted string keeps its quotes, as in 'plain', and
// a wanted error starts with "ERR: ".
struct PathCase {
  const char* text;
  const char* want;
};

class PathTest : public ::testing::Test {
 protected:
  // These cases test this layer alone: no statement, built-in or method
  // layer is installed unless a case installs its own stand-in.
  void SetUp() override {
    // The hooks do not belong to the fixture object: one left behind by an earlier test would
    // still answer here, so they are cleared before each case and not just after use.
    install_statement_compute(nullptr);
    install_builtin_call(nullptr);
    install_method_call(nullptr);
  }
  // The cases share one fixture, so records, bindings and options set before the call hold for the
  // whole list. A mismatch does not stop the loop, and the expression's text names the case that
  // failed. A null doc means there is no current document.
  void check(const std::vector<PathCase>& cases, const CursorDoc* doc = nullptr) {
    for (const auto& c : cases) EXPECT_EQ(f.eval(c.text, doc), c.want) << c.text;
  }
  CursorDoc doc_of(const std::string& text) { return CursorDoc(nullptr, EvalFixture::parse(text)); }
  EvalFixture f;
};

TEST_F(PathTest, Parameters) {
  f.bind("x", "41 + 1");
  // The bound value for `this` must be ignored: $this comes from the current document and is NONE
  // without one. Names are case sensitive, so `This` is an ordinary parameter and keeps its value.
  f.bind("this", "'bound'");
  f.bind("This", "'plain'");
  f.define("DEFINE PARAM $site VALUE 'example'");
  // $x is now both bound and defined in the database. The bound value wins, so the case below
  // wants 42 and not 'shadowed'.
  f.define("DEFINE PARAM $x VALUE 'shadowed'");
  f.define("DEFINE PARAM $secret VALUE 1 PERMISSIONS NONE");
  // A permission condition that computes to false must refuse with the same error as PERMISSIONS
  // NONE.
  f.define("DEFINE PARAM $cond VALUE 2 PERMISSIONS WHERE false");
  check({
      {"$x", "42"},
      {"$this", "NONE"},
      {"$self", "NONE"},
      {"$This", "'plain'"},
      {"$site", "'example'"},
      {"$missing", "NONE"},
      {"$secret", "ERR: You don't have permission to view the $secret parameter"},
      {"$cond", "ERR: You don't have permission to view the $cond parameter"},
  });
  CursorDoc d = doc_of("{ a: 1 }");
  check({{"$this", "{ a: 1 }"}, {"$this.a", "1"}}, &d);
  // Turning permissions off makes the definition readable again. The changed options stay in the
  // fixture, so this comes after the cases that expect a refusal.
  f.options() = f.options().with_permissions(false);
  check({{"$secret", "1"}});
}

TEST_F(PathTest, ParametersNeedASelectedDatabase) {
  // The name must not be bound, or the lookup would never reach the database definitions. The
  // database is cleared first and the namespace second: with both gone the error names the
  // namespace, which shows that it is checked first.
  f.options().db_name.reset();
  check({{"$missing", "ERR: Specify a database to use"}});
  f.options().ns_name.reset();
  check({{"$missing", "ERR: Specify a namespace to use"}});
}

TEST_F(PathTest, IdiomsOnTheDocument) {
  CursorDoc d = doc_of(
      "{ a: { b: 1 }, list: [{ a: 1, b: true }, { a: 2, b: false }], nums: [1, 2, 3], id: t:{ y: 2020 }, "
      "o: { a: 1 }, nested: [[1, 2], [3]] }");
  f.bind("i", "5");
  // Used as an index, the range leaves out its end: on nums, 1..3 takes positions 1 and 2 and
  // gives [2, 3]. $i lies past the end and gives NONE, and $k picks a field of an object by name.
  f.bind("r", "1..3");
  f.bind("k", "'a'");
  // A field read on an array is read from its elements, so list.a gives [1, 2]. Inside WHERE both
  // a bare field and $this mean the element under test, not the document. A negative index does
  // not count from the end; [$] is the form for the last element. id.y reads the key inside the
  // record id, so no such record has to be stored.
  check({
      {"a.b", "1"},
      {"a", "{ b: 1 }"},
      {"list.a", "[1, 2]"},
      {"list[WHERE b].a", "[1]"},
      {"list[WHERE $this.a > 1].a", "[2]"},
      {"nums[0]", "1"},
      {"nums[5]", "NONE"},
      {"nums[-1]", "NONE"},
      {"nums[$i]", "NONE"},
      {"nums[$r]", "[2, 3]"},
      {"nums[*]", "[1, 2, 3]"},
      {"nums[$]", "3"},
      {"id.y", "2020"},
      {"o[0]", "NONE"},
      {"o.*", "[1]"},
      {"o[$k]", "1"},
      {"o.x", "NONE"},
      {"o?.a", "1"},
      {"missing?.a.b", "NONE"},
      {"o.{ a, z: a }", "{ a: 1, z: 1 }"},
      {"list.{ a }", "[{ a: 1 }, { a: 2 }]"},
      {"nested...", "[[1, 2], [3]]"},
      {"(5).name", "NONE"},
      {"(true).x", "NONE"},
  }, &d);
}

TEST_F(PathTest, IdiomsWithoutDocument) {
  // A path that begins with a field has nothing to start from and gives NONE, which is an error
  // only once a method is called on it. A path that begins with a literal value needs no document.
  check({
      {"a.b", "NONE"},
      {"a.b.len()", "ERR: There was a problem running the len() function. no such method found for the none type"},
      {"{ a: { b: 1 } }.a.b", "1"},
      {"[1, 2, 3][1]", "2"},
  });
}

TEST_F(PathTest, ObjectMethodFallsBackToAClosure) {
  // With no method layer installed, the name is looked up among the object's fields and called if
  // it holds a closure: $x is 1, so the answer is 2. A field that is no closure and a missing
  // field give the same error.
  check({
      {"{ f: |$x: int| $x + 1 }.f(1)", "2"},
      {"{ f: 5 }.f(1)", "ERR: There was a problem running the f() function. no such method found for the object type"},
      {"{ g: 1 }.f(1)", "ERR: There was a problem running the f() function. no such method found for the object type"},
  });
}

TEST_F(PathTest, RecordsAreReadThroughTheTransaction) {
  f.put_record("person:1", "{ name: 'Ann', friend: person:2, tags: [tag:a, tag:b] }");
  f.put_record("person:2", "{ name: 'Bob', friend: person:3 }");
  f.put_record("person:3", "{ name: 'Cid' }");
  f.put_record("tag:a", "{ label: 'A' }");
  f.put_record("tag:b", "{ label: 'B' }");
  // Reading a field of a record link loads the record, once for each link on the way: person:1
  // leads to person:2, then to person:3, whose name is 'Cid'. person:9 is never stored and reads
  // as NONE, not as an error. person:1.id answers although the text stored above has no id field.
  check({
      {"person:1.name", "'Ann'"},
      {"person:1.friend.friend.name", "'Cid'"},
      {"person:1.tags.label", "['A', 'B']"},
      {"person:9.name", "NONE"},
      {"person:9.*", "NONE"},
      {"person:1.id", "person:1"},
      {"person:1.*.name", "'Ann'"},
      {"{ id: person:2 }.id.name", "'Bob'"},
      {"t:[1 + 1, 'a']", "t:[2, 'a']"},
      {"t:{ n: 2 * 3 }", "t:{ n: 6 }"},
  });
  // The record-id entry reads expression keys too; they compute on use.
  EXPECT_EQ(f.run(sql::Value(EvalFixture::must(syn::thing("t:[1+1, $x]")))), "t:[2, NONE]");
}

// A stand-in for the executor's SELECT over one record or one edge set:
// enough to drive graph steps (no conditions, ordering or limits).
EngineResult<sql::Value> test_select(const sql::Statement& stm, Stk& stk, const dbs::FrozenContext& ctx,
                                     const dbs::Options& opt, const CursorDoc*) {
  // Anything but a SELECT over exactly one source is refused, so a graph step that starts building
  // a different statement shows up as an error in the case's text.
  const auto* s = stm.get<sql::SelectStatement>();
  if (!s || s->what.size() != 1) return fail(EngineError::make(ErrorCode::Unimplemented, "test select"));
  // With `single` set the rows are the bare record ids; without it each row is the whole stored
  // record. The first serves steps like ->likes, the second steps that go on to read a field.
  const bool ids = s->expr.single;
  const sql::Value& what = s->what[0];
  sql::Array rows;
  auto tx = QLR_TRY(ctx->transaction_handle());
  auto emit = [&](const sql::Thing& t) -> EngineResult<void> {
    if (ids) {
      rows.push_back(sql::Value(t));
      return {};
    }
    // The namespace and database are fixed to "test", so this works only with a fixture that has
    // the same two selected. A record that is not stored adds no row.
    auto rec = QLR_TRY(tx->get_record("test", "test", t.tb, t.id));
    if (rec && !rec->is_none()) rows.push_back(*rec);
    return {};
  };
  if (what.is_thing()) {
    QLR_TRY_VOID(emit(what.as_thing()));
  } else if (what.is(sql::ValueKind::Edges)) {
    const auto& e = what.as_edges();
    for (const auto& subject : e.what) {
      // Each listed table gets its own key range, so rows follow the order of the tables first and
      // the order of the keys within a table second. An empty list of tables gives an empty array.
      auto r = QLR_TRY(key::graph_range_id_dir_table("test", "test", e.from.tb, e.from.id, e.dir, subject.table));
      // At most 1000 keys are read for each table, far above the two edges that any record in
      // these cases has on one side.
      auto keys = QLR_TRY(tx->keys(kvs::KeyRange{r.start, r.end}, 1000));
      for (const auto& k : keys) {
        // The id at the other end of the step is taken from the key itself, so asking for ids
        // alone reads no record.
        auto g = QLR_TRY(key::Graph::decode(k));
        QLR_TRY_VOID(emit(sql::Thing{std::string(g.ft), g.fk}));
      }
    }
  }
  (void)stk;
  (void)opt;
  return sql::Value(std::move(rows));
}

TEST_F(PathTest, GraphSteps) {
  f.put_record("person:a", "{ name: 'A' }");
  f.put_record("person:b", "{ name: 'B' }");
  f.put_record("person:c", "{ name: 'C' }");
  // The edges are a to b (likes:1), a to c (likes:2) and b to c (likes:3). c has no outgoing edge,
  // so two rounds of ->likes->person from a end in person:c alone, reached through b.
  f.relate("person:a", "likes:1", "person:b", "{ w: 1 }");
  f.relate("person:a", "likes:2", "person:c", "{ w: 2 }");
  f.relate("person:b", "likes:3", "person:c", "{ w: 3 }");
  install_statement_compute(test_select);
  // A single graph step straight after a record id stays as it is written; it is followed once the
  // path goes on or starts from an object with an id. From an object the second step is grouped by
  // edge, [[person:b], [person:c]], while from a record id the same steps give the flat [person:b,
  // person:c].
  check({
      {"person:a->likes", "person:a->likes"},
      {"{ id: person:a }->likes", "[likes:1, likes:2]"},
      {"{ id: person:a }->likes->person", "[[person:b], [person:c]]"},
      {"person:a->likes.w", "[1, 2]"},
      {"person:a->likes->person", "[person:b, person:c]"},
      {"person:a->likes->person.name", "['B', 'C']"},
      {"{ id: person:c }<-likes", "[likes:2, likes:3]"},
      {"person:a->likes->person->likes->person", "[person:c]"},
      {"person:b.name", "'B'"},
      {"[person:a, person:b]->likes", "[[likes:1, likes:2], [likes:3]]"},
      {"{ id: person:b }->likes", "[likes:3]"},
  });
  install_statement_compute(nullptr);
}

TEST_F(PathTest, ReferenceLists) {
  sql::Refs refs;
  // An entry pairs an optional table with an optional field. This one asks for references from any
  // field of post.
  refs.entries.push_back({std::string("post"), std::nullopt});
  const sql::Value v(refs);
  // The experimental feature off: an empty list, even outside a record.
  EXPECT_EQ(f.run(v), "[]");
  // Works on a copy of the capabilities inside a child context, so the fixture's own context keeps
  // the feature off. The change has to be made before the freeze, since evaluation takes a frozen
  // context.
  auto caps = std::make_shared<cnf::Capabilities>(f.context()->capabilities());
  caps->allow_experimental = cnf::Targets<cnf::ExperimentalTarget>::all();
  dbs::Context c = dbs::Context::new_child(f.context());
  c.replace_capabilities(caps);
  dbs::FrozenContext ctx = dbs::Context::freeze(std::move(c));
  auto run = [&](const CursorDoc* doc) {
    std::string out;
    run_on_big_stack([&] {
      Stk stk;
      auto r = compute(v, stk, ctx, f.options(), doc);
      out = r ? r->to_sql() : "ERR: " + r.error().message();
    });
    return out;
  };
  // The same call without a document gave an empty list while the feature was off. It fails here,
  // so the feature is checked before the record id is looked for.
  EXPECT_EQ(run(nullptr),
            "ERR: Cannot obtain a list of references as there is no Record ID in the context for the operation");
  CursorDoc with_id(nullptr, EvalFixture::parse("{ id: person:1 }"));
  EXPECT_EQ(run(&with_id), "[]");
  // One reference key under person:1 from post:7 through field author.
  auto k = EvalFixture::must(key::Ref("test", "test", "person", sql::Id(1), "post", "author", sql::Id(7)).encode());
  // The reference is carried by the key alone: the value stored is empty, and post:7 is put
  // together from the table and id in the key.
  EvalFixture::must_void(f.tx().set(k, kvs::Val{}));
  EXPECT_EQ(run(&with_id), "[post:7]");
  sql::Refs by_field;
  // A field without a table cannot be looked up, and this must come back as an error and not as an
  // empty list.
  by_field.entries.push_back({std::nullopt, EvalFixture::must(syn::idiom("author"))});
  std::string got;
  run_on_big_stack([&] {
    Stk stk;
    auto r = compute(sql::Value(by_field), stk, ctx, f.options(), &with_id);
    got = r ? r->to_sql() : "ERR: " + r.error().message();
  });
  // Position 0 means that the message starts with this prefix. Only the prefix and the sentence
  // below are fixed; the text around them may change.
  EXPECT_EQ(got.rfind("ERR: The database encountered unreachable logic: ", 0), 0u) << got;
  EXPECT_NE(got.find("A foreign field was passed without a foreign table"), std::string::npos) << got;
}

TEST_F(PathTest, IdiomOperations) {
  auto idiom = [](const char* t) { return EvalFixture::must(syn::idiom(t)); };
  // The test is for the whole path, not its first or last part: `id` counts, while `id.x` and
  // `in.id` do not.
  EXPECT_TRUE(is_reserved_field(idiom("id")));
  EXPECT_TRUE(is_reserved_field(idiom("__")));
  EXPECT_FALSE(is_reserved_field(idiom("id.x")));
  EXPECT_FALSE(is_reserved_field(idiom("in.id")));
  EXPECT_EQ(text_digest(idiom("a.b")).size(), 32u);
  EXPECT_EQ(text_digest(idiom("a.b")), platform_md5("a.b"));
  sql::Idiom i = idiom("a.*.*");
  // Changes the idiom in place and takes off one trailing part only: of the two in a.*.* the first
  // stays and prints as [*].
  drop_trailing_all(i);
  EXPECT_EQ(sql::Value(i).to_sql(), "a[*]");
  sql::Array l = {sql::Value(10), sql::Value(11), sql::Value(12), sql::Value(13)};
  // The predicate is given positions, not values, and they are the positions before anything is
  // removed: 1 and 3 go, which leaves 10 and 12.
  remove_where_index(l, [](size_t p) { return p % 2 == 1; });
  EXPECT_EQ(sql::Value(l).to_sql(), "[10, 12]");
}

TEST_F(PathTest, Recursion) {
  // p is a ring of three, so its walks never run out; q is a chain that ends at q:2, which has no
  // next.
  f.put_record("p:1", "{ next: p:2 }");
  f.put_record("p:2", "{ next: p:3 }");
  f.put_record("p:3", "{ next: p:1 }");
  f.put_record("q:1", "{ next: q:2 }");
  f.put_record("q:2", "{ }");
  f.bind("one", "1");
  // Three steps round the ring lead back to p:1. On the chain, {1..} gives the last record
  // reached, but {3} needs a third step that is not there and gives NONE. Collect lists p:1 last
  // because the ring returns to it; with inclusive it stands first and is not repeated. A path
  // leaves out the start unless inclusive is given. A shortest target must compute to a record, so
  // $one is refused.
  check({
      {"p:1.{3}.next", "p:1"},
      {"p:1.{2}.next", "p:3"},
      {"q:1.{1..}.next", "q:2"},
      {"q:1.{3}.next", "NONE"},
      {"p:1.{..}.next", "ERR: Exceeded the idiom recursion limit of 256."},
      {"p:1.{0}.next", "ERR: Found 0 for bound but expected at least 1."},
      {"p:1.{1..257}.next", "ERR: Found 257 for bound but expected 256 at most."},
      {"p:1.{..3+collect}.next", "[p:2, p:3, p:1]"},
      {"p:1.{..3+collect+inclusive}.next", "[p:1, p:2, p:3]"},
      {"p:1.{..4+shortest=p:3}.next", "[p:2, p:3]"},
      {"p:1.{..4+shortest=p:9}.next", "[]"},
      {"p:1.{..4+shortest=$one}.next", "ERR: Expected a record but found 1"},
      {"p:1.{2+path}.next", "[[p:2, p:3]]"},
  });
}

// A ring of records each leading to the next two: the levels of the plain
// and the path recursion double at every step, and a walk reaches every
// record again and again. Every form ends all the same, its answer or the
// limit's error found with each record read once (the start once more),
// however deep the recursion could go.
TEST(RecursionWork, EveryFormEndsWithEachRecordReadOnce) {
  constexpr int n = 24;
  auto rid = [](int i) { return "k:" + std::to_string(i); };
  auto list = [&](std::initializer_list<int> ids) {
    std::string out;
    for (int i : ids) out += (out.empty() ? "" : ", ") + rid(i);
    return "[" + out + "]";
  };
  auto collected = [&](bool inclusive) {
    // Met level by level from k:0: k:1 and k:2, then k:3 and k:4, ...,
    // k:0 itself last, from k:22 and k:23.
    std::string out = inclusive ? rid(0) : "";
    for (int i = 1; i < n; ++i) out += (out.empty() ? "" : ", ") + rid(i);
    if (!inclusive) out += ", " + rid(0);
    return "[" + out + "]";
  };
  const std::string limit = "ERR: Exceeded the idiom recursion limit of 256.";
  // For collect the lower bound does not filter what is gathered: {2..} gives the same list as
  // {..}, records of the first level included.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"k:0.{..+collect}.next", collected(false)},
      {"k:0.{..+collect+inclusive}.next", collected(true)},
      {"k:0.{2..+collect}.next", collected(false)},
      {"k:0.{..}.next", limit},
      {"k:0.{..+path}.next", limit},
      {"k:0.{..+path+inclusive}.next", limit},
      // Seven steps at least; among those of seven, breadth first with the
      // nearer record first, one step of one and six of two.
      {"k:0.{..+shortest=k:13}.next", list({1, 3, 5, 7, 9, 11, 13})},
      {"k:0.{..+shortest=k:13+inclusive}.next", list({0, 1, 3, 5, 7, 9, 11, 13})},
      {"k:0.{..+shortest=k:99}.next", "[]"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    // Each case gets its own fixture, because the hook below may cancel the transaction and later
    // cases could then not read.
    EvalFixture f;
    install_statement_compute(nullptr);
    install_builtin_call(nullptr);
    install_method_call(nullptr);
    for (int i = 0; i < n; ++i)
      f.put_record(rid(i), "{ next: [" + rid((i + 1) % n) + ", " + rid((i + 2) % n) + "] }");
    // Past the bound the transaction is cancelled, so that a walk that
    // reads on fails instead of running for ever.
    size_t reads = 0;
    // The bound is 25 reads, 24 records and the start once more, and the 26th cancels. The hook
    // holds references to `reads` and `f`, so it must be cleared before they go out of scope,
    // which is done right after the evaluation.
    set_recursion_step_seen([&] {
      if (++reads == n + 2) (void)f.tx().cancel();
    });
    const std::string got = f.eval(text);
    set_recursion_step_seen({});
    EXPECT_EQ(got, want);
    EXPECT_LE(reads, size_t{n + 1});
  }
}

// The recursion as its levels are defined, for the test below: each level
// is read whole through the step (an array reads as the step reads arrays),
// every duplicate kept; the walks extend their paths from each path's last
// value. None when an unbounded form has not ended within `cap` levels;
// `came_round` then says whether a level met nothing new. Runs on the
// caller's stack: a big one.
class LevelModel {
 public:
  // The step is parsed once as a path on $level, such as $level.next[0]; read() then binds each
  // level in turn to that name. The fixture is kept by reference and must outlive the model.
  LevelModel(EvalFixture& f, const std::string& step) : f_(f), expr_(EvalFixture::parse("$level" + step)) {}

  // Mirrors the bounds and options written in a recursion's braces. An empty max means no upper
  // bound, and target is read for Shortest alone. The test fills these by position, so the order
  // of the members matters.
  struct Form {
    enum Kind { Plain, Collect, Path, Shortest } kind = Plain;
    uint32_t min = 1;
    std::optional<uint32_t> max;
    bool inclusive = false;
    sql::Value target;
  };

  // Each round turns the level in `current` into the next one, then either ends the walk, stops at
  // the upper bound or goes on. For Path and Shortest a level is the list of open paths, and
  // `finished` gathers the answer. The empty optional is given only when max is unset and `cap`
  // levels have passed.
  std::optional<sql::Value> run(const sql::Value& start, const Form& fm, uint32_t cap) {
    sql::Value current = start;
    sql::Array finished;
    sql::Array met;
    came_round = false;
    auto result = [&] { return sql::Value(finished); };
    for (uint32_t i = 1;; ++i) {
      sql::Value v;
      if (fm.kind == Form::Collect) {
        // Put in before the first level, the start comes first and later meetings with it are
        // dropped as duplicates.
        if (i == 1 && fm.inclusive) add(finished, current);
        v = clean(read(current));
        // The level is added before the test for the end, so the level that ends the walk counts
        // too.
        add(finished, v);
      } else if (fm.kind == Form::Plain) {
        v = clean(read(current));
      } else {
        v = walk(fm, i, current, finished);
      }
      // The walk ends when nothing is left or when a level equals the one before, as for a record
      // that leads only to itself.
      if (final(v) || v.eq(current)) {
        if (fm.kind != Form::Plain) return i < fm.min ? sql::Value(sql::Array{}) : result();
        // Level i failed, so the last good level is i - 1, which must have reached the minimum.
        // With {2..}, an end at level 3 returns level 2, while an end at level 2 returns an empty
        // value of the kind just read: [], NULL or NONE.
        if (i > fm.min) return current;
        return v.is_array() ? sql::Value(sql::Array{}) : v.is_null() ? sql::Value::null() : sql::Value();
      }
      bool fresh = false;
      for (const auto& x : v.is_array() ? v.as_array() : sql::Array{v}) {
        // For Shortest only the record a path ends in counts as new. Two different paths to the
        // same record would otherwise look like progress for ever on a ring.
        const sql::Value last = fm.kind == Form::Shortest && x.is_array() ? x.as_array().back() : x;
        // add() splits an array into its elements, so the value is wrapped in an array of one to
        // go in whole. The call stands left of || because it must run even when `fresh` is already
        // true.
        fresh = add(met, sql::Value(sql::Array{last})) || fresh;
      }
      came_round = came_round || (i > 1 && !fresh);
      current = std::move(v);
      // Comes after the test for the end, so an unbounded walk that ends exactly at level `cap`
      // still gives its answer.
      if (i >= fm.max.value_or(cap)) {
        if (!fm.max) return std::nullopt;
        return fm.kind == Form::Plain ? current : result();
      }
    }
  }

 private:
  sql::Value read(const sql::Value& from) {
    // A new child context for each read, because $level has a different value every time and the
    // fixture's context must not keep it.
    dbs::Context c = dbs::Context::new_child(f_.context());
    c.add_value("level", std::make_shared<const sql::Value>(from));
    const dbs::FrozenContext ctx = dbs::Context::freeze(std::move(c));
    Stk stk;
    auto r = compute(expr_, stk, ctx, f_.options(), nullptr);
    if (!r) {
      // The failed read counts as NONE so that the walk can go on. The message is never cleared by
      // a later read, so the test can look for it once after the run.
      error = r.error().message();
      return sql::Value();
    }
    return std::move(*r);
  }
  // An empty array is final because no element speaks against it. Only one level is looked at:
  // [NONE, NULL] is final, [[]] is not.
  static bool final(const sql::Value& v) {
    if (v.is_nullish()) return true;
    if (!v.is_array()) return false;
    for (const auto& e : v.as_array())
      if (!e.is_nullish()) return false;
    return true;
  }
  // Drops final elements and flattens one level of nesting: [[a, NONE], [], b] becomes [a, NONE,
  // b]. The inner NONE stays, since only the outer elements are tested. A value that is no array
  // is returned unchanged.
  static sql::Value clean(const sql::Value& v) {
    if (!v.is_array()) return v;
    sql::Array out;
    for (const auto& e : v.as_array()) {
      if (final(e)) continue;
      if (e.is_array()) {
        for (const auto& x : e.as_array()) out.push_back(x);
      } else {
        out.push_back(e);
      }
    }
    return sql::Value(std::move(out));
  }
  // Whether anything was added.
  static bool add(sql::Array& to, const sql::Value& v) {
    // Keeps the order of first meeting and searches the list from its start each time, which is
    // fine for graphs of three records.
    auto one = [&](const sql::Value& x) {
      for (const auto& y : to)
        if (y.eq(x)) return false;
      to.push_back(x);
      return true;
    };
    if (!v.is_array()) return one(v);
    bool added = false;
    // one(x) stands first so that it runs for each element; the other way round, || would skip the
    // rest after the first one added.
    for (const auto& x : v.as_array()) added = one(x) || added;
    return added;
  }
  // Extends each open path by what its last value leads to and returns the paths still open, which
  // run() takes as its next level. Paths that are complete go to `finished`. An empty return is
  // final for run() and so ends the walk.
  sql::Value walk(const Form& fm, uint32_t i, const sql::Value& current, sql::Array& finished) {
    const bool target = fm.kind == Form::Shortest;
    // At level 1 the only path is the start itself. Unless inclusive is set it is left out, so
    // paths begin with the first step taken.
    const bool keep_start = i != 1 || fm.inclusive;
    sql::Array open;
    const sql::Array paths = current.is_array() ? current.as_array() : sql::Array{current};
    for (const auto& pv : paths) {
      const sql::Array values = pv.is_array() ? pv.as_array() : sql::Array{pv};
      if (values.empty()) continue;
      const sql::Value res = clean(read(values.back()));
      if (final(res) || res.eq(values.back())) {
        // A path that leads nowhere further is complete for the path form once the level reaches
        // the minimum: with a minimum of 2, a path that stops at level 2 is kept. Shortest drops
        // it, since it did not meet the target.
        if (!target && keep_start && i >= fm.min) finished.push_back(sql::Value(values));
        continue;
      }
      for (const auto& step : res.is_array() ? res.as_array() : sql::Array{res}) {
        sql::Array np = keep_start ? values : sql::Array{};
        np.push_back(step);
        if (target && fm.target.eq(step)) {
          // Paths and their steps are tried in order, so the first match is the answer among those
          // of equal length. NONE is final for run(), which then returns this single path.
          finished = std::move(np);
          return sql::Value();
        }
        // On the last level allowed no path stays open. The path form keeps them all as complete,
        // while Shortest drops them because the target was not met in time.
        if (fm.max && i >= *fm.max) {
          if (!target) finished.push_back(sql::Value(std::move(np)));
        } else {
          open.push_back(sql::Value(std::move(np)));
        }
      }
    }
    return sql::Value(std::move(open));
  }

  EvalFixture& f_;
  sql::Value expr_;

 public:
  // Describes the latest run only, since run() resets it at the start.
  bool came_round = false;
  std::string error;  // of a read, which the step never fails
};

// Random graphs of three records, each leading on to up to two (`next`,
// repeats and the record itself allowed), walked by every form with a step
// `.next` that ends in a part of each kind. The engine reads a level value
// by value where the step allows it, each value's read once; it must
// answer as the levels read whole do, and end where they would never end:
// collect then holds what they meet and shortest finds no path once the
// levels come round; the plain and path forms, and levels that keep
// meeting new values, give the limit's error.
TEST(RecursionWork, StepsEndingInEveryPartAnswerAsTheirLevels) {
  install_statement_compute(nullptr);
  install_builtin_call(nullptr);
  // keep() hands the value back: a method takes the level whole.
  install_method_call([](std::string_view, sql::Value receiver, std::vector<sql::Value>, Stk&,
                         const dbs::FrozenContext&, const dbs::Options&,
                         const CursorDoc*) -> EngineResult<sql::Value> { return receiver; });
  // A failed ASSERT returns from the test at once, so the hook is removed by a destructor and not
  // by a last line that might not be reached.
  struct Uninstall {
    ~Uninstall() { install_method_call(nullptr); }
  } uninstall;
  // Read value by value, then taking the level whole.
  const std::vector<std::string> endings = {
      "", ".*", "[*]", "\u2026", "[WHERE w > 0]", "?", ".{ id, next }", "[0]", "[1]", "[$]", "[$one]", ".keep()",
  };
  const std::string limit = "ERR: Exceeded the idiom recursion limit of 256.";
  constexpr uint32_t kCap = 8;  // three records: every form settles long before
  // With a fixed seed each run sees the same graphs. Plain remainders are used because the
  // standard fixes this generator's numbers but not those of its distributions. An added or
  // removed draw changes all the graphs after it.
  std::mt19937 rng(105);
  for (int g = 0; g < 30; ++g) {
    EvalFixture f;
    f.bind("one", "1");
    std::string graph;
    for (int r = 0; r < 3; ++r) {
      std::string next;
      // Zero, one or two links, which gives dead ends as well as rings, for example { w: 1, next:
      // [k:2, k:0] }.
      const int n = static_cast<int>(rng() % 3);
      for (int k = 0; k < n; ++k) next += (k ? ", k:" : "k:") + std::to_string(rng() % 3);
      const std::string rec = "{ w: " + std::to_string(rng() % 2) + ", next: [" + next + "] }";
      f.put_record("k:" + std::to_string(r), rec);
      graph += " k:" + std::to_string(r) + " " + rec;
    }
    for (const auto& e : endings) {
      const std::string step = ".next" + e;
      LevelModel model(f, step);
      const int to = static_cast<int>(rng() % 3);
      const std::string target = "k:" + std::to_string(to);
      // From 1 to 5, so each upper bound stays below kCap. At 1 the form {2..1+path+inclusive} has
      // its bounds crossed, and the model answers [].
      const uint32_t m = 1 + rng() % 5;
      using F = LevelModel::Form;
      // Each pair says the same thing twice, as query text for the engine and as a Form for the
      // model. The two must be changed together, or different walks are compared.
      std::vector<std::pair<std::string, F>> forms = {
          {"{" + std::to_string(m) + "}", {F::Plain, m, m}},
          {"{2.." + std::to_string(m + 1) + "}", {F::Plain, 2, m + 1}},
          {"{.." + std::to_string(m) + "+collect}", {F::Collect, 1, m}},
          {"{.." + std::to_string(m) + "+collect+inclusive}", {F::Collect, 1, m, true}},
          {"{.." + std::to_string(m) + "+path}", {F::Path, 1, m}},
          {"{2.." + std::to_string(m) + "+path+inclusive}", {F::Path, 2, m, true}},
          {"{.." + std::to_string(m) + "+shortest=" + target + "}",
           {F::Shortest, 1, m, false, EvalFixture::parse(target)}},
      };
      // A method may keep every element of the level it takes: unbounded,
      // its walk ends only as its own levels do.
      if (e != ".keep()") {
        forms.push_back({"{..}", {F::Plain}});
        forms.push_back({"{..+collect}", {F::Collect}});
        forms.push_back({"{2..+collect+inclusive}", {F::Collect, 2, std::nullopt, true}});
        forms.push_back({"{..+path}", {F::Path}});
        forms.push_back({"{..+shortest=" + target + "+inclusive}",
                         {F::Shortest, 1, std::nullopt, true, EvalFixture::parse(target)}});
      }
      for (const auto& [bounds, fm] : forms) {
        const std::string text = "k:0." + bounds + step;
        SCOPED_TRACE(text + " over" + graph);
        std::string want;
        run_on_big_stack([&] {
          if (auto got = model.run(EvalFixture::parse("k:0"), fm, kCap)) {
            want = got->to_sql();
          } else if ((fm.kind == F::Collect || fm.kind == F::Shortest) && model.came_round) {
            // Levels that come round meet nothing new: what the first ones
            // met is all, and no path to the target within them is none.
            LevelModel::Form capped = fm;
            // With an upper bound set, run() always gives a value, so the result can be used
            // without a test.
            capped.max = kCap;
            want = fm.kind == F::Collect ? model.run(EvalFixture::parse("k:0"), capped, kCap)->to_sql() : "[]";
          } else {
            want = limit;
          }
        });
        // A failed read counts as NONE in the model and would pass for a walk that ended early, so
        // this is checked before the answers are compared.
        ASSERT_EQ(model.error, "");
        // A walk that reads on past any model's levels fails instead of
        // running for ever.
        size_t reads = 0;
        set_recursion_step_seen([&] {
          if (++reads == 100000) (void)f.tx().cancel();
        });
        const std::string got = f.eval(text);
        set_recursion_step_seen({});
        EXPECT_EQ(got, want);
        ASSERT_LT(reads, size_t{100000}) << "read on without end";
      }
    }
  }
}

TEST_F(PathTest, AssignmentAlongPaths) {
  struct W {
    const char* doc;
    const char* path;
    const char* val;
    const char* want;
  };
  // Missing, NULL and record id parents become objects on the way, but a plain value like 5 is
  // left alone and nothing is written. An index on a missing field makes an object key, "3", while
  // an index past the end of an array does nothing. [WHERE x > 1][0] means the first of the
  // matches, so only the element with x: 2 changes.
  const std::vector<W> cases = {
      {"{}", "a.b", "1", "{ a: { b: 1 } }"},
      {"{ a: 5 }", "a.b", "1", "{ a: 5 }"},
      {"{ a: NULL }", "a.b", "1", "{ a: { b: 1 } }"},
      {"{ a: t:1 }", "a.b", "1", "{ a: { b: 1 } }"},
      {"{}", "a[3]", "1", "{ a: { \"3\": 1 } }"},
      {"{ l: [1, 2, 3] }", "l[5]", "9", "{ l: [1, 2, 3] }"},
      {"{ l: [{}, NONE, 1] }", "l.name", "'x'", "{ l: [{ name: 'x' }, { name: 'x' }, 1] }"},
      {"{ a: { x: {}, y: {} } }", "a[*].b", "1", "{ a: { x: { b: 1 }, y: { b: 1 } } }"},
      {"{ a: [{ x: 1 }, { x: 2 }, { x: 3 }] }", "a[WHERE x > 1].y", "0",
       "{ a: [{ x: 1 }, { x: 2, y: 0 }, { x: 3, y: 0 }] }"},
      {"{ a: [{ x: 1 }, { x: 2 }, { x: 3 }] }", "a[WHERE x > 1][0].y", "0",
       "{ a: [{ x: 1 }, { x: 2, y: 0 }, { x: 3 }] }"},
      {"{}", "a.b[*].c", "1", "{ a: NONE }"},
      {"5", "", "1", "1"},
  };
  for (const auto& c : cases) {
    sql::Value doc = EvalFixture::parse(c.doc);
    // The empty path is built by hand and stands for the whole value, so the document 5 is
    // replaced by 1.
    sql::Idiom path = std::string_view(c.path).empty() ? sql::Idiom{} : EvalFixture::must(syn::idiom(c.path));
    std::string got;
    run_on_big_stack([&] {
      Stk stk;
      auto r = set(doc, stk, f.context(), f.options(), path.parts, EvalFixture::parse(c.val));
      got = r ? doc.to_sql() : "ERR: " + r.error().message();
    });
    EXPECT_EQ(got, c.want) << c.doc << " " << c.path;
  }
}

TEST_F(PathTest, IncrementDecrementExtend) {
  enum Op { Inc, Dec, Ext };
  struct W {
    Op op;
    const char* doc;
    const char* val;
    const char* want;
  };
  // On a missing field a number counts from zero, so Dec by 1 gives -1, and Inc with anything else
  // starts an array. Dec removes one match for each item given: [2, 2, 9] takes both 2s out of [1,
  // 2, 3, 2] and ignores 9. Ext leaves no duplicates in an existing array but stores [1, 1] as
  // given when the field is missing. Values of other types stay as they are.
  const std::vector<W> cases = {
      {Inc, "{}", "1", "{ a: 1 }"},
      {Inc, "{ a: 2.5 }", "1", "{ a: 3.5f }"},
      {Inc, "{ a: 's' }", "1", "{ a: 's' }"},
      {Inc, "{}", "'x'", "{ a: ['x'] }"},
      {Inc, "{}", "[1, 2]", "{ a: [1, 2] }"},
      {Inc, "{ a: [1, 2] }", "3", "{ a: [1, 2, 3] }"},
      {Inc, "{ a: [1, 2] }", "[3, 3]", "{ a: [1, 2, 3, 3] }"},
      {Inc, "{ a: NULL }", "1", "{ a: NULL }"},
      {Inc, "{ a: 9223372036854775807 }", "1", "ERR: Cannot perform addition with '9223372036854775807' and '1'"},
      {Dec, "{ a: [1, 2, 3, 2] }", "2", "{ a: [1, 3, 2] }"},
      {Dec, "{ a: [1, 2, 3, 2] }", "[2, 2, 9]", "{ a: [1, 3] }"},
      {Dec, "{}", "1", "{ a: -1 }"},
      {Dec, "{}", "'x'", "{  }"},
      {Dec, "{ a: -9223372036854775807 }", "2", "ERR: Cannot perform subtraction with '-9223372036854775807' and '2'"},
      {Ext, "{ a: [1, 1, 2] }", "3", "{ a: [1, 2, 3] }"},
      {Ext, "{ a: [1, 2] }", "[2, 4]", "{ a: [1, 2, 4] }"},
      {Ext, "{}", "[1, 1]", "{ a: [1, 1] }"},
      {Ext, "{ a: 'x' }", "1", "{ a: 'x' }"},
  };
  sql::Idiom path = EvalFixture::must(syn::idiom("a"));
  for (const auto& c : cases) {
    sql::Value doc = EvalFixture::parse(c.doc);
    std::string got;
    run_on_big_stack([&] {
      Stk stk;
      sql::Value v = EvalFixture::parse(c.val);
      // All three change `doc` in place and report only success or an error, so the document is
      // printed afterwards.
      auto r = c.op == Inc   ? increment(doc, stk, f.context(), f.options(), path.parts, v)
               : c.op == Dec ? decrement(doc, stk, f.context(), f.options(), path.parts, v)
                             : extend(doc, stk, f.context(), f.options(), path.parts, v);
      got = r ? doc.to_sql() : "ERR: " + r.error().message();
    });
    EXPECT_EQ(got, c.want) << c.doc << " " << c.val;
  }
}

TEST_F(PathTest, FetchReplacesLinksByRecords) {
  f.put_record("user:1", "{ name: 'U', company: co:1 }");
  f.put_record("co:1", "{ name: 'C' }");
  struct W {
    const char* doc;
    const char* path;
    const char* want;
  };
  // A link to a record that is not stored becomes NONE, and links inside nested arrays are
  // replaced too. With author.company the link in author is replaced and the walk stops there:
  // company stays co:1. Objects print their keys in sorted order, whatever order they were stored
  // in.
  const std::vector<W> cases = {
      {"{ author: user:1 }", "author",
       "{ author: { company: co:1, id: user:1, name: 'U' } }"},
      {"{ author: user:9 }", "author", "{ author: NONE }"},
      {"{ tags: [[user:1], co:1] }", "tags",
       "{ tags: [[{ company: co:1, id: user:1, name: 'U' }], { id: co:1, name: 'C' }] }"},
      {"{ author: user:1 }", "author.company", "{ author: { company: co:1, id: user:1, name: 'U' } }"},
      {"{ items: [{ on: true, v: co:1 }, { on: false, v: co:1 }] }", "items[WHERE on].v",
       "{ items: [{ on: true, v: { id: co:1, name: 'C' } }, { on: false, v: co:1 }] }"},
      {"{ a: 1 }", "a", "{ a: 1 }"},
  };
  for (const auto& c : cases) {
    sql::Value doc = EvalFixture::parse(c.doc);
    sql::Idiom path = EvalFixture::must(syn::idiom(c.path));
    std::string got;
    run_on_big_stack([&] {
      Stk stk;
      auto r = fetch(doc, stk, f.context(), f.options(), path.parts);
      got = r ? doc.to_sql() : "ERR: " + r.error().message();
    });
    EXPECT_EQ(got, c.want) << c.doc << " " << c.path;
  }
}

}  // namespace
}  // namespace qlr::engine::eval::test
