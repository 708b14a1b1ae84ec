// Function calls, closures, the seams, field lists and the small value
// operations (ordering, change sets, versions, byte sizes, variables).
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "engine/eval/compute.h"
#include "engine/eval/data.h"
#include "engine/eval/fields.h"
#include "engine/eval/values.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/function.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/order.h"
#include "engine/sql/value/range.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/statements/statement.h"
#include "engine/syn/entry.h"
#include "fixture.h"

namespace qlr::engine::eval::test {
namespace {

struct FnCase {
  const char* text;
  const char* want;
};

// Functions defined and variables bound in one test stay in that test's own datastore and context,
// because f is built anew for each.
class FunctionTest : public ::testing::Test {
 protected:
  // These cases test this layer alone: no statement, built-in or method
  // layer is installed unless a case installs its own stand-in.
  void SetUp() override {
    // Several tests below install hooks of their own. Clearing them here keeps a test independent
    // of one that ended before its own cleanup.
    install_statement_compute(nullptr);
    install_builtin_call(nullptr);
    install_method_call(nullptr);
  }
  void check(const std::vector<FnCase>& cases, const CursorDoc* doc = nullptr) {
    for (const auto& c : cases) EXPECT_EQ(f.eval(c.text, doc), c.want) << c.text;
  }
  EvalFixture f;
};

TEST_F(FunctionTest, BuiltinsGoThroughTheDispatcherSeam) {
  // Without an installed dispatcher a built-in is unknown, never emulated.
  check({{"string::len('abc')", "ERR: There was a problem running the string::len() function. no such builtin function found"}});
  install_builtin_call([](std::string_view name, std::vector<sql::Value> args, Stk&, const dbs::FrozenContext&,
                          const dbs::Options&, const CursorDoc*) -> EngineResult<sql::Value> {
    if (name != "math::sum") return fail(EngineError::make(ErrorCode::InvalidFunction, name, "no such builtin function found"));
    int64_t s = 0;
    for (const auto& a : args) s += a.as_number().as_int();
    return sql::Value(s);
  });
  check({{"math::sum(1, 2 + 3)", "6"}});
  install_builtin_call(nullptr);
}

// A call's plain scalar arguments copied in place of computed reach the
// built-in, custom function or closure as computed ones do, and run out of
// depth where computing them does, mixed with arguments that compute.
TEST_F(FunctionTest, LiteralArgumentsReachTheCallAsComputedOnes) {
  // An echo in place of real built-ins: it ignores what the name means and returns the name, the
  // depth it was given, and the kind and text of each argument as a string. Comparing that string
  // shows whether an argument arrived with another kind or value, or the call with another depth.
  install_builtin_call([](std::string_view name, std::vector<sql::Value> args, Stk&, const dbs::FrozenContext&,
                          const dbs::Options& opt, const CursorDoc*) -> EngineResult<sql::Value> {
    std::string out = std::string(name) + "@" + std::to_string(opt.depth);
    for (const auto& a : args) out += std::string(" ") + std::string(a.kind_name()) + ":" + a.to_sql();
    return sql::Value::strand(out);
  });
  // The optional second parameter lets one text leave it out and get NONE, and another fail on
  // three arguments.
  f.define("DEFINE FUNCTION fn::pair($a: any, $b: option<string>) { RETURN [$a, $b]; }");
  // The closure expects option<bool> where the function above expects option<string>, so the two
  // kinds of call are told apart by the arguments they accept.
  f.bind("pair", "|$a: any, $b: option<bool>| [$a, $b]");
  // Entry i belongs to entry i of answers. The nested calls show the depth going down by one per
  // call: from a budget of 120 the outer call sees 119, the middle one 118 and the innermost 117.
  const char* texts[] = {
      "string::len(NONE, NULL, true, 0, -1.5f, 2dec, 'é日', '')",
      "string::len(1h30m, d'2026-12-18T08:00:00Z', u'0191b9ad-7b6e-7000-8000-000000000000', <bytes> 'ab')",
      "string::len(1, 1 + 1, [1, 'a'], { a: 2 }, $pair, t:1, 3)",
      "string::len(string::len(string::len(7)), 'x')",
      "string::len()",
      "fn::pair(1, 'a')",
      "fn::pair(1d)",
      "fn::pair(1, 2, 3)",
      "$pair(NULL, false)",
      "(|$x: int| $x * 2)(4)",
  };
  // Each text's answer with depth to spare, worked out by hand.
  const char* answers[] = {
      R"x("string::len@119 none:NONE null:NULL bool:true int:0 float:-1.5f decimal:2dec string:'é日' string:''")x",
      R"x("string::len@119 duration:1h30m datetime:d'2026-12-18T08:00:00Z' uuid:u'0191b9ad-7b6e-7000-8000-000000000000')x"
      R"x( bytes:encoding::base64::decode(\"YWI\")")x",
      R"x("string::len@119 int:1 int:2 array:[1, 'a'] object:{ a: 2 } function:|$a: any, $b: option<bool>| [$a, $b])x"
      R"x( incorrect type:t:1 int:3")x",
      R"x("string::len@119 string:\"string::len@118 string:'string::len@117 int:7'\" string:'x'")x",
      "'string::len@119'",
      "[1, 'a']",
      "[1d, NONE]",
      "ERR: Incorrect arguments for function fn::pair(). The function expects 0 to 2 arguments.",
      "[NULL, false]",
      "8",
  };
  static_assert(std::size(answers) == std::size(texts));
  const uint32_t before = f.options().depth;
  // The low depths make the calls run out at different points of their nesting. At 120 there is
  // room for every text, and the hand-written answers apply.
  for (uint32_t depth : {0u, 1u, 2u, 3u, 4u, 5u, 120u}) {
    f.options().depth = depth;
    for (size_t i = 0; i < std::size(texts); ++i) {
      const char* t = texts[i];
      // The run without the evaluation shortcut is the oracle. The text is parsed again for each
      // run, so nothing computed in the first can reach the second.
      f.set_shortcuts(dbs::Shortcuts::all_on().without(dbs::Shortcut::Evaluation));
      const std::string want = f.eval(t);
      f.set_shortcuts(dbs::Shortcuts::all_on());
      EXPECT_EQ(f.eval(t), want) << t << " at depth " << depth;
      if (depth == 0) {
        EXPECT_EQ(want, "ERR: Reached excessive computation depth due to functions, subqueries, or futures") << t;
      } else if (depth == 120) {
        // Ties the oracle to the hand-written answers, which also hold the expected wrong-count
        // error of fn::pair(1, 2, 3).
        EXPECT_EQ(want, answers[i]) << t;
      }
    }
  }
  f.options().depth = before;
  EXPECT_EQ(f.eval("string::len(NONE, 1)"), "'string::len@119 none:NONE int:1'");
  install_builtin_call(nullptr);
}

// The smallest argument count reaches up to the last parameter that cannot be left out. fn::inc
// has its optional one at the end and takes 1 to 2. fn::req has it first and needs both. A
// parameter of type any may be left out too, so fn::any() gives NONE.
TEST_F(FunctionTest, CustomFunctions) {
  f.define("DEFINE FUNCTION fn::inc($a: int, $b: option<int>) { RETURN $a + ($b ?? 1); }");
  f.define("DEFINE FUNCTION fn::req($a: option<int>, $b: int) { $b }");
  f.define("DEFINE FUNCTION fn::one($a: int) { $a }");
  f.define("DEFINE FUNCTION fn::nil() { 1 }");
  f.define("DEFINE FUNCTION fn::any($a: any) { $a }");
  // A body's result is checked against the declared return type. The message for that names the
  // function without its fn:: prefix.
  f.define("DEFINE FUNCTION fn::bad() -> int { 'text' }");
  f.define("DEFINE FUNCTION fn::outer() { $outer }");
  f.define("DEFINE FUNCTION fn::brk() { BREAK; }");
  f.define("DEFINE FUNCTION fn::locked() { 1 } PERMISSIONS NONE");
  // Bound on the root context, yet fn::outer() gives NONE: the body of a custom function does not
  // see the caller's variables.
  f.bind("outer", "'visible?'");
  check({
      {"fn::inc(1)", "2"},
      {"fn::inc(1, 5)", "6"},
      {"fn::inc()", "ERR: Incorrect arguments for function fn::inc(). The function expects 1 to 2 arguments."},
      {"fn::inc(1, 2, 3)", "ERR: Incorrect arguments for function fn::inc(). The function expects 1 to 2 arguments."},
      {"fn::req(1)", "ERR: Incorrect arguments for function fn::req(). The function expects 2 arguments."},
      {"fn::one()", "ERR: Incorrect arguments for function fn::one(). The function expects 1 argument."},
      {"fn::nil(1)", "ERR: Incorrect arguments for function fn::nil(). The function expects 0 arguments."},
      {"fn::any()", "NONE"},
      {"fn::one('x')", "ERR: Expected a int but found 'x'"},
      {"fn::bad()",
       "ERR: There was a problem running the bad function. Expected this function to return a value of type int, but "
       "found 'text'"},
      {"fn::outer()", "NONE"},
      {"fn::brk()", "ERR: Break statement has been reached"},
      {"fn::missing()", "ERR: The function 'fn::missing' does not exist"},
      {"fn::locked()", "ERR: You don't have permission to run the fn::locked function"},
  });
  // With permission checks off, the same function that was refused above runs.
  f.options() = f.options().with_permissions(false);
  check({{"fn::locked()", "1"}});
}

TEST_F(FunctionTest, CustomFunctionsNeedANamespace) {
  // The namespace is needed before the function can be looked up, so the error is about the
  // namespace and not about fn::x missing.
  f.options().ns_name.reset();
  check({{"fn::x()", "ERR: Specify a namespace to use"}});
}

TEST_F(FunctionTest, ScriptsAreNotEnabled) {
  check({{"function() { return 1; }", "ERR: Problem with embedded script function. Embedded functions are not enabled."}});
}

// Closures differ from custom functions in their argument count: surplus arguments are dropped, so
// $add(1, 2, 3) is 1 + 2, while fn::inc(1, 2, 3) is an error. Argument errors name the parameter
// and, for a wrong type, the type it expects.
TEST_F(FunctionTest, Closures) {
  f.bind("add", "|$a: int, $b: option<int>| $a + ($b ?? 10)");
  f.bind("typed", "|$a: int| -> string { $a }");
  f.bind("outer", "1");
  // The body reads a variable that is bound on the root context and still gets NONE, as a custom
  // function's body does.
  f.bind("peek", "|| $outer");
  check({
      {"$add(1)", "11"},
      {"$add(1, 2, 3)", "3"},
      {"$add()", "ERR: Incorrect arguments for function ANONYMOUS(). Expected a value for $a"},
      {"$add('x')", "ERR: Incorrect arguments for function ANONYMOUS(). Expected a value of type 'int' for argument $a"},
      {"$typed(1)",
       "ERR: There was a problem running the ANONYMOUS function. Expected this function to return a value of type "
       "string, but found 1"},
      {"$peek()", "NONE"},
      {"$unset(1)", "ERR: There was a problem running the ANONYMOUS() function. 'none' is not a function"},
      {"(|$x: int| $x * 2)(4)", "8"},
  });
}

TEST_F(FunctionTest, StatementsGoThroughTheStatementSeam) {
  std::string got = f.eval("(SELECT * FROM t)");
  // Only the prefix is compared, so the wording of the error without a hook is left open.
  EXPECT_EQ(got.rfind("ERR: ", 0), 0u) << got;
  install_statement_compute([](const sql::Statement& s, Stk&, const dbs::FrozenContext& ctx, const dbs::Options&,
                               const CursorDoc*) -> EngineResult<sql::Value> {
    // Other statements give NONE, so a wrong statement type would show in the checks below.
    if (!s.get<sql::SelectStatement>()) return sql::Value();
    auto parent = ctx->lookup_value("parent");
    return parent ? *parent : sql::Value::strand("no parent");
  });
  check({{"(SELECT * FROM t)", "'no parent'"}});
  CursorDoc d(nullptr, EvalFixture::parse("{ a: 1 }"));
  check({{"(SELECT * FROM t)", "{ a: 1 }"}}, &d);
  install_statement_compute(nullptr);
}

TEST_F(FunctionTest, FieldLists) {
  // The return type is deduced as a value, so the field list is copied out before the parsed query
  // goes away.
  auto fields = [](std::string_view select) {
    sql::Query q = EvalFixture::must(syn::parse(select));
    return q.statements.at(0).get<sql::SelectStatement>()->expr;
  };
  CursorDoc d(nullptr, EvalFixture::parse("{ name: 'n', tags: ['a', 'b'], a: { b: { c: 1 } }, age: 3 }"));
  f.bind("p", "7");
  struct W {
    const char* select;
    const char* want;
  };
  // Results are keyed by the alias if there is one, and an alias such as x.y builds nested
  // objects. A path keeps its names but drops an index, so tags[0] lands under tags. A parameter
  // is keyed without its $, and another expression by its own text. VALUE leaves out the object
  // around the result. Later fields overwrite earlier ones: in *, age AS name the name becomes 3.
  const std::vector<W> cases = {
      {"SELECT * FROM t", "{ a: { b: { c: 1 } }, age: 3, name: 'n', tags: ['a', 'b'] }"},
      {"SELECT name FROM t", "{ name: 'n' }"},
      {"SELECT VALUE name FROM t", "'n'"},
      {"SELECT tags[0] FROM t", "{ tags: 'a' }"},
      {"SELECT a.b.c FROM t", "{ a: { b: { c: 1 } } }"},
      {"SELECT age AS x.y FROM t", "{ x: { y: 3 } }"},
      {"SELECT $p FROM t", "{ p: 7 }"},
      {"SELECT 'hello' FROM t", "{ hello: 'hello' }"},
      {"SELECT 1 + 1 FROM t", "{ \"1 + 1\": 2 }"},
      {"SELECT *, age AS name FROM t", "{ a: { b: { c: 1 } }, age: 3, name: 3, tags: ['a', 'b'] }"},
      {"SELECT name, age AS name FROM t", "{ name: 3 }"},
  };
  for (const auto& c : cases) {
    sql::Fields fl = fields(c.select);
    std::string got;
    run_on_big_stack([&] {
      Stk stk;
      // The final argument says whether the rows are grouped; here they are not.
      auto r = compute_fields(fl, stk, f.context(), f.options(), &d, false);
      got = r ? r->to_sql() : "ERR: " + r.error().message();
    });
    EXPECT_EQ(got, c.want) << c.select;
  }
  // The whole list must be one count() without arguments. An alias does not matter, but a second
  // field or an argument does.
  EXPECT_TRUE(is_count_all(fields("SELECT count() FROM t")));
  EXPECT_TRUE(is_count_all(fields("SELECT count() AS n FROM t")));
  EXPECT_FALSE(is_count_all(fields("SELECT count(), name FROM t")));
  EXPECT_FALSE(is_count_all(fields("SELECT count(x) FROM t")));
  // Grouped, an aggregate with arguments yields only its first argument.
  sql::Fields grouped = fields("SELECT math::sum(age) FROM t");
  std::string got;
  run_on_big_stack([&] {
    Stk stk;
    // No built-in dispatcher is installed in this test, so actually calling math::sum would give
    // an error. Getting 3, the value of age, shows that the call is not made. The key is the
    // function's name without its arguments.
    auto r = compute_fields(grouped, stk, f.context(), f.options(), &d, true);
    got = r ? r->to_sql() : "ERR: " + r.error().message();
  });
  EXPECT_EQ(got, "{ \"math::sum\": 3 }");
}

// A plain field of the field list takes the record's value where computing
// its path could only copy it; the oracle is that computation itself (the
// path computed with futures on), over values that compute to themselves,
// values that do not, and depths around the evaluator's limit.
TEST_F(FunctionTest, FieldListsGiveWhatTheirPathsCompute) {
  auto fields = [](std::string_view select) {
    sql::Query q = EvalFixture::must(syn::parse(select));
    return q.statements.at(0).get<sql::SelectStatement>()->expr;
  };
  // The mix matters: scalars that compute to themselves, a future, arrays and ids with arithmetic
  // inside, a field whose value is itself a path (a: b), missing fields, and a record that is no
  // object.
  const char* records[] = {
      "{ a: 1, id: t:1 }",
      "{ a: 'text', id: t:['x', 2] }",
      "{ a: <future> { 1 + 1 }, id: t:{ k: 1 + 2 } }",
      "{ a: [1, 2 + 3], id: t:u'0190a7c2-4a53-7f6e-8b3e-1c2d3e4f5a6b' }",
      "{ a: { b: 2 }, id: t:s }",
      "{ a: NULL, id: 7 }",
      "{ a: d'2024-01-01T00:00:00Z', id: t:1..3 }",
      "{ a: b, b: 5 }",
      "{}",
      "'not an object'",
  };
  // The paths and aliases here have a single part, because the oracle below builds its keys from
  // the first part alone.
  const std::string selects[] = {"SELECT a FROM t", "SELECT VALUE a FROM t", "SELECT a, id FROM t",
                                 "SELECT id, missing FROM t", "SELECT a AS b, id FROM t"};
  for (const char* text : records) {
    CursorDoc d(nullptr, EvalFixture::parse(text));
    for (const std::string& select : selects) {
      const sql::Fields fl = fields(select);
      for (uint32_t depth : {0u, 1u, 2u, 3u, 4u, 40u}) {
        dbs::Options opt = f.options();
        opt.depth = depth;
        std::string got, want;
        run_on_big_stack([&] {
          Stk stk;
          auto r = compute_fields(fl, stk, f.context(), opt, &d, false);
          got = r ? r->to_sql() : "ERR: " + r.error().message();
          // Same depth as the run under test, with futures switched on; a future stored in a field
          // is therefore computed to its result, 2 for the third record.
          const dbs::Options fut = opt.with_futures(true);
          // A VALUE selection yields the bare value, so there is no object to collect into.
          sql::Value out = fl.single ? sql::Value() : sql::Value(sql::Object());
          std::string err;
          for (const sql::Field& e : fl.fields) {
            auto v = compute(e.expr, stk, f.context(), fut, &d);
            // The first failing field ends the list, and its error replaces the fields gathered so
            // far.
            if (!v) {
              err = "ERR: " + v.error().message();
              break;
            }
            // Without an alias the expression must be a path, which holds for the selections
            // above.
            const sql::Idiom& name = e.alias ? *e.alias : e.expr.as_idiom();
            if (fl.single) {
              out = std::move(*v);
            } else {
              out.as_object_mut().insert(name.parts[0].name, std::move(*v));
            }
          }
          want = err.empty() ? out.to_sql() : err;
        });
        EXPECT_EQ(got, want) << text << " | " << select << " | depth " << depth;
      }
    }
  }
}

TEST_F(FunctionTest, FetchEntriesResolveToPaths) {
  f.bind("p", "'a.b'");
  // Gives the resolved paths joined by " | ", followed by " ! " and the message if an entry
  // failed. Paths resolved before the failure stay in the output, as the case with the number 1
  // shows: a is kept.
  auto resolve = [&](const char* fetch) {
    sql::Query q = EvalFixture::must(syn::parse(std::string("SELECT * FROM t FETCH ") + fetch));
    // Refers into q, which lives until the lambda returns. The texts must have a FETCH clause,
    // since the optional is dereferenced unchecked.
    const auto& entries = *q.statements.at(0).get<sql::SelectStatement>()->fetch;
    std::vector<sql::Idiom> out;
    std::string err;
    run_on_big_stack([&] {
      Stk stk;
      for (const auto& e : entries) {
        auto r = resolve_fetch(e, stk, f.context(), f.options(), out);
        if (!r) {
          err = r.error().message();
          break;
        }
      }
    });
    std::string text;
    for (const auto& i : out) text += (text.empty() ? "" : " | ") + sql::Value(i).to_sql();
    return err.empty() ? text : text + " ! " + err;
  };
  EXPECT_EQ(resolve("a.b, c"), "a.b | c");
  // A string from a parameter becomes one name that contains a dot, shown in backticks, and not a
  // path of two parts. The literal 'a.b' inside type::fields in the next case does become two
  // parts.
  EXPECT_EQ(resolve("$p"), "`a.b`");
  EXPECT_EQ(resolve("type::fields(['a.b', $p])"), "a.b | `a.b`");
  EXPECT_EQ(resolve("type::fields(['a', 1])"),
            "a ! Found 1 on FETCH CLAUSE, but FETCH expects an idiom, a string or fields");
  EXPECT_EQ(resolve("type::field($p)"), "`a.b`");
}

TEST_F(FunctionTest, DataClauseRecordIds) {
  f.bind("m", "{ id: t:9 }");
  f.bind("n", "{ name: 1 }");
  // Gives the id's text, "-" when the clause sets no id, or the error. The result wraps an
  // optional, so failure and absence are separate answers.
  auto rid = [&](const char* stmt) {
    sql::Query q = EvalFixture::must(syn::parse(stmt));
    const auto* c = q.statements.at(0).get<sql::CreateStatement>();
    std::string out;
    run_on_big_stack([&] {
      Stk stk;
      auto r = data_record_id(*c->data, stk, f.context(), f.options());
      out = !r ? "ERR: " + r.error().message() : *r ? (*r)->to_sql() : "-";
    });
    return out;
  };
  EXPECT_EQ(rid("CREATE t SET a = 1, id = 2 + 3"), "5");
  // Setting a path below id does not count as setting the id.
  EXPECT_EQ(rid("CREATE t SET id.x = 1"), "-");
  // NONE counts as no id at all, while NULL in the next case is passed on as a value.
  EXPECT_EQ(rid("CREATE t CONTENT { id: NONE }"), "-");
  EXPECT_EQ(rid("CREATE t CONTENT { id: NULL }"), "NULL");
  EXPECT_EQ(rid("CREATE t CONTENT { id: 1 + 1 }"), "2");
  // CONTENT may be a parameter, in which case the id is read from the object bound to it.
  EXPECT_EQ(rid("CREATE t CONTENT $m"), "t:9");
  EXPECT_EQ(rid("CREATE t CONTENT $n"), "-");
  EXPECT_EQ(rid("CREATE t CONTENT [1]"), "-");
}

TEST_F(FunctionTest, AggregateClassification) {
  // The function is returned by value because the parsed value it comes from is a temporary.
  auto call = [](std::string_view text) { return EvalFixture::parse(text).as_function(); };
  EXPECT_EQ(aggregate_kind(call("count()")), AggregateKind::Count);
  // An argument changes the kind: count() counts rows, and count(1) is classified as a separate
  // case.
  EXPECT_EQ(aggregate_kind(call("count(1)")), AggregateKind::CountFunction);
  EXPECT_TRUE(is_aggregate(call("math::median(1)")));
  EXPECT_FALSE(is_rolling(call("math::median(1)")));
  // AggregateKind::None does not mean "no aggregate": array::group has no kind here, yet
  // is_aggregate() is true for it in the next line. Likewise math::median is an aggregate that is
  // not rolling.
  EXPECT_EQ(aggregate_kind(call("array::group(1)")), AggregateKind::None);
  EXPECT_TRUE(is_aggregate(call("array::group(1)")));
  EXPECT_FALSE(is_aggregate(call("fn::count(1)")));
  EXPECT_TRUE(is_rolling(call("time::max(1)")));
  // Names compare exactly (the parser folds the case of built-in names, so
  // the call is built by hand).
  sql::Function upper;
  upper.name = "Math::Max";
  upper.args.push_back(sql::Value(1));
  EXPECT_FALSE(is_aggregate(upper));
  EXPECT_EQ(function_args(call("fn::f(1, 2)")).size(), 2u);
  // Calling a closure value directly reports no arguments, although the text passes one.
  EXPECT_TRUE(function_args(call("(|$a| $a)(1)")).empty());
}

TEST_F(FunctionTest, OrderingAlongAPath) {
  // The comparison returns an optional order, and "none" stands for two values that have no order.
  auto cmp = [](const char* a, const char* b, const char* path, bool collate = false, bool numeric = false) {
    sql::Idiom i = EvalFixture::must(syn::idiom(path));
    auto c = compare_at(EvalFixture::parse(a), EvalFixture::parse(b), i.parts, collate, numeric);
    if (!c) return std::string("none");
    return std::string(*c < 0 ? "less" : *c > 0 ? "greater" : "equal");
  };
  // A missing value orders before a present one, and two missing ones are equal. The same rule
  // decides a[5] below, where the shorter array has no sixth element.
  EXPECT_EQ(cmp("{}", "{ a: 1 }", "a"), "less");
  EXPECT_EQ(cmp("{}", "{}", "a"), "equal");
  EXPECT_EQ(cmp("{ a: [1, 2] }", "{ a: [1, 2, 0] }", "a[*]"), "less");
  EXPECT_EQ(cmp("{ a: [1] }", "{ a: [1, 2, 3, 4, 5, 6] }", "a[5]"), "less");
  // An index into an object leads to no order at all, which is a different answer from equal.
  EXPECT_EQ(cmp("{ a: { b: 1 } }", "{ a: { b: 2 } }", "a[0]"), "none");
  // Numeric order compares 10 with 9. Without it, in the next line, the characters '1' and '9'
  // decide and the order turns around.
  EXPECT_EQ(cmp("{ a: 'file10' }", "{ a: 'file9' }", "a", false, true), "greater");
  EXPECT_EQ(cmp("{ a: 'file10' }", "{ a: 'file9' }", "a"), "less");
  // By character code 'B' comes before 'a'; with collation the letters decide and it comes after.
  EXPECT_EQ(cmp("{ a: 'B' }", "{ a: 'a' }", "a", true), "greater");
}

TEST_F(FunctionTest, OrderByItems) {
  sql::Query q = EvalFixture::must(syn::parse("SELECT * FROM t ORDER BY a DESC, b ASC"));
  // Refers into q, which has to stay alive for the comparisons below.
  const auto& items = q.statements.at(0).get<sql::SelectStatement>()->order->list;
  auto cmp = [&](const char* x, const char* y) {
    auto c = order_compare(items, EvalFixture::parse(x), EvalFixture::parse(y));
    return std::string(c < 0 ? "less" : c > 0 ? "greater" : "equal");
  };
  // DESC reverses the first key, so the smaller a orders later. b would give the same answer here,
  // and it decides in the next line, where a is equal.
  EXPECT_EQ(cmp("{ a: 1, b: 1 }", "{ a: 2, b: 0 }"), "greater");
  EXPECT_EQ(cmp("{ a: 1, b: 1 }", "{ a: 1, b: 2 }"), "less");
  EXPECT_EQ(cmp("{ a: 1, b: 1 }", "{ a: 1, b: 1 }"), "equal");
  // Without sort keys any two values tie, even 1 and 2.
  EXPECT_EQ(order_compare({}, EvalFixture::parse("1"), EvalFixture::parse("2")), std::strong_ordering::equal);
}

TEST_F(FunctionTest, ChangeSets) {
  auto ch = [](const char* a, const char* b) { return changed(EvalFixture::parse(a), EvalFixture::parse(b)).to_sql(); };
  // A removed key is listed as NONE, while changed and new keys carry the new value. Nested
  // objects are compared key by key, so the next case reports y and leaves out the unchanged x.
  EXPECT_EQ(ch("{ a: 1, b: 2 }", "{ b: 3, c: 4 }"), "{ a: NONE, b: 3, c: 4 }");
  EXPECT_EQ(ch("{ a: { x: 1, y: 2 } }", "{ a: { x: 1, y: 3 } }"), "{ a: { y: 3 } }");
  // Values that are not objects are replaced as a whole.
  EXPECT_EQ(ch("1", "2"), "2");
  EXPECT_EQ(ch("{ a: 1 }", "{ a: 1 }"), "{  }");
}

TEST_F(FunctionTest, Versions) {
  auto version = [&](const char* text) {
    std::string out;
    run_on_big_stack([&] {
      Stk stk;
      // No current document is passed, so the version text has to compute without one.
      auto r = compute_version(EvalFixture::parse(text), stk, f.context(), f.options(), nullptr);
      out = r ? std::to_string(*r) : "ERR: " + r.error().message();
    });
    return out;
  };
  EXPECT_EQ(version("d'1970-01-01T00:00:00Z'"), "0");
  // Versions count nanoseconds from the epoch in a signed 64-bit number, so 1.5 seconds are
  // 1500000000. That range ends in the year 2262, which is why 2300 fails below.
  EXPECT_EQ(version("d'1970-01-01T00:00:01.5Z'"), "1500000000");
  EXPECT_EQ(version("5"), "ERR: Error while computing version: expected a datetime, but found 5");
  EXPECT_EQ(version("d'1969-12-31T23:59:59Z'"), "-1000000000");
  EXPECT_EQ(version("d'2300-01-01T00:00:00Z'"),
            "ERR: The database encountered unreachable logic: Failed to convert datetime to timestamp");
  // The store's versions: reads before the epoch see what lies before every
  // stamped write; writes there have no version.
  EXPECT_EQ(read_version(-1000000000), 0u);
  EXPECT_EQ(read_version(1500000000), 1500000000u);
  EXPECT_EQ(write_version(1500000000).value(), 1500000000u);
  // Zero is refused for writing along with the negative instants, although reading accepts it.
  for (int64_t instant : {int64_t{0}, int64_t{-1}, std::numeric_limits<int64_t>::min()})
    EXPECT_EQ(write_version(instant).error().message(),
              "The database encountered unreachable logic: Failed to convert datetime to timestamp");
}

TEST_F(FunctionTest, ByteSizes) {
  auto bs = [](const char* t) {
    auto r = bytesize_from_str(t);
    return r ? std::to_string(*r) : r.error().message();
  };
  const std::string invalid = "The string could not be parsed into a bytesize";
  // Units are powers of 1024 and ignore case, and outer spaces are dropped. Several parts add up:
  // 1gb512mb is 1073741824 + 536870912 = 1610612736.
  EXPECT_EQ(bs("1GB"), "1073741824");
  EXPECT_EQ(bs(" 1gb "), "1073741824");
  EXPECT_EQ(bs("1gb512mb"), "1610612736");
  EXPECT_EQ(bs("512b"), "512");
  // The refused forms are a missing unit, spaces inside, unknown units, a total of zero, an empty
  // text, and a single part beyond 64 bits: 20000pb is more than the 16383pb that still fit.
  for (const char* bad : {"1024", "1 gb", "1gb 1mb", "1kib", "1k", "0b", "0kb0mb", "", "20000pb"})
    EXPECT_EQ(bs(bad), invalid) << bad;
  // Each part fits by itself and their sum does not, so the failure is an overflow error and not
  // the parse error above.
  EXPECT_EQ(bs("16383pb16383pb"),
            "Failed to compute: \"18445618173802708992 + 18445618173802708992\", as the operation results in an "
            "arithmetic overflow.");
}

TEST_F(FunctionTest, AttachVariables) {
  dbs::Context ctx = dbs::Context::new_root();
  // No map at all is accepted and changes nothing.
  EXPECT_TRUE(attach_variables(ctx, std::nullopt));
  // std::map hands out its keys in sorted order, so a comes before session and z after it. The
  // checks below depend on that.
  std::map<std::string, sql::Value> vars{{"a", sql::Value(1)}, {"session", sql::Value(2)}, {"z", sql::Value(3)}};
  auto r = attach_variables(ctx, vars);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "'session' is a protected variable and cannot be set");
  // Attaching stops at the protected name without undoing anything: a, taken before it, stays set,
  // and z was not reached.
  EXPECT_NE(ctx.lookup_value("a"), nullptr);
  EXPECT_EQ(ctx.lookup_value("z"), nullptr);
  // Protected names are compared with their case, so Auth passes although auth is protected. An
  // empty name is accepted as well.
  EXPECT_TRUE(attach_variables(ctx, std::map<std::string, sql::Value>{{"Auth", sql::Value(1)}, {"", sql::Value(2)}}));
  EXPECT_NE(ctx.lookup_value("Auth"), nullptr);
  // Attaching a name that is already set replaces its value, here 1 by 5.
  EXPECT_TRUE(attach_variables(ctx, std::map<std::string, sql::Value>{{"a", sql::Value(5)}}));
  EXPECT_EQ(ctx.lookup_value("a")->to_sql(), "5");
}

// Value ranges order their end bounds as ends: a range that reaches further
// orders later; values without an order leave the other bound to decide.
TEST_F(FunctionTest, RangeOrdering) {
  auto cmp = [](const char* a, const char* b) {
    auto c = EvalFixture::parse(a).partial_cmp(EvalFixture::parse(b));
    if (!c) return std::string("none");
    return std::string(*c < 0 ? "less" : *c > 0 ? "greater" : "equal");
  };
  // The begins are equal, so the ends decide: 1..5 stops short of 5 and 1..=5 includes it. An open
  // end, as in 1.., reaches further than either.
  EXPECT_EQ(cmp("1..5", "1..=5"), "less");
  EXPECT_EQ(cmp("1..", "1..5"), "greater");
  EXPECT_EQ(cmp("1..=5", "1.."), "less");
  // The begin is compared first, so the range starting at 1 orders earlier although it ends later.
  EXPECT_EQ(cmp("1..5", "2..3"), "less");
  EXPECT_EQ(cmp("1..5", "1..5"), "equal");
}

TEST_F(FunctionTest, LegacyStrandsKeepBareDatetimesAsStrings) {
  // Goes through the legacy entry point, which may read a string as something else: 'person:alpha'
  // comes back without quotes, as a record id.
  auto legacy = [](const char* t) { return EvalFixture::must(syn::value_legacy_strand(t)).to_sql(); };
  EXPECT_EQ(legacy("'person:alpha'"), "person:alpha");
  EXPECT_EQ(legacy("'hello'"), "'hello'");
  EXPECT_EQ(legacy("'2024-01-01'"), "'2024-01-01'");
  EXPECT_EQ(legacy("'2024-01-01T00:00:00Z'"), "'2024-01-01T00:00:00Z'");
  // A text in the form of a UUID stays a string too, as the date and datetime texts do.
  EXPECT_EQ(legacy("'0191d1a2-7d6a-7a2e-8f16-4e1f1d3e6b6a'"), "'0191d1a2-7d6a-7a2e-8f16-4e1f1d3e6b6a'");
}

}  // namespace
}  // namespace qlr::engine::eval::test
