// The closure scan: found at any depth, the scanned root itself left out,
// every value still walked after a find, and the same answer from every
// closure check of the tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/syntax/closure.h"
#include "engine/sql/syntax/edges.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/syntax/syntax_nodes.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value_checks.h"
#include "engine/sql/visit/visit_closures.h"
#include "engine/syn/entry.h"

namespace qlr::engine::visit {
namespace {

using sql::Value;

sql::Query parse_closures(const std::string& text) {
  auto q = syn::parse_with_capabilities(text, {.record_references = true, .bearer_access = true, .define_api = true});
  EXPECT_TRUE(q) << text << ": " << q.error().message();
  return q ? *q : sql::Query{};
}

Value parse_value(const std::string& text) {
  auto q = parse_closures(text);
  EXPECT_EQ(q.statements.size(), 1u) << text;
  const Value* v = q.statements.empty() ? nullptr : q.statements[0].value();
  EXPECT_NE(v, nullptr) << text;
  return v ? *v : Value();
}

// The finder, also noting the parameters it passes, to show that a find
// does not cut the walk short.
struct Probe : ClosureFinder {
  std::vector<std::string> params;
  bool visit_param(std::string_view name) override {
    params.emplace_back(name);
    return false;
  }
};

TEST(VisitClosures, FoundBelowTheDocumentOnly) {
  struct Case {
    const char* text;
    bool found;
  };
  const Case cases[] = {
      {"{ a: [1, { b: || 1 }] }", true},
      {"{ a: [1, { b: 2 }], c: t:1 }", false},
      {"|| 1", false},  // the document itself is not tested
      {"|| || 1", true},
      {"string::len(|| 1)", true},
      {"<string> (|| 1)", true},
      {"|$a: int| $a + (|| 1)", true},
      {"t:[1, { a: || 1 }]", true},
      {"$a.b[WHERE || 1]", true},
      {"(SELECT * FROM t WHERE x = || 1)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(has_nested_closures(parse_value(c.text)), c.found);
  }
}

TEST(VisitClosures, ObjectAndProjectionStepsWalkEverything) {
  // A closure in the second value: the flag is set and the third is still
  // walked.
  const Value doc = parse_value("{ a: $x, b: || $y, c: [$z] }");
  Probe p;
  EXPECT_FALSE(walk_for_closures_object(p, doc.as_object()));
  EXPECT_TRUE(p.found);
  EXPECT_EQ(p.params, (std::vector<std::string>{"x", "y", "z"}));

  Probe f;
  const std::vector<sql::Field> fields{sql::Field::all(), sql::Field::single(Value::param("x")),
                                       sql::Field::single(Value(sql::Closure{}))};
  EXPECT_FALSE(walk_for_closures_fields(f, fields));
  EXPECT_TRUE(f.found);
  EXPECT_EQ(f.params, std::vector<std::string>{"x"});

  // Nothing to scan leaves the flag as it was, either way.
  for (bool before : {false, true}) {
    ClosureFinder e;
    e.found = before;
    EXPECT_FALSE(walk_for_closures_object(e, sql::Object{}));
    EXPECT_FALSE(walk_for_closures_fields(e, {sql::Field::all()}));
    EXPECT_EQ(e.found, before);
  }
}

TEST(VisitClosures, RecordIdKeysEdgesAndReferences) {
  using sql::BoundKind;
  using sql::Id;
  auto range = [](BoundKind bk, Id b, BoundKind ek, Id e) {
    sql::IdRange r;
    r.beg_kind = bk;
    r.beg = std::move(b);
    r.end_kind = ek;
    r.end = std::move(e);
    return Id(std::move(r));
  };
  const Id closure_key(sql::Array{Value(sql::Closure{})});
  sql::Object nested;
  nested.insert("a", Value(sql::Array{Value(1), Value(sql::Closure{})}));

  struct Case {
    const char* what;
    Id key;
    bool found;
  };
  const Case cases[] = {
      {"unbounded both ways", range(BoundKind::Unbounded, closure_key, BoundKind::Unbounded, closure_key), false},
      {"array key in the lower bound", range(BoundKind::Excluded, closure_key, BoundKind::Unbounded, Id(1)), true},
      {"array key in the upper bound", range(BoundKind::Unbounded, Id(1), BoundKind::Included, closure_key), true},
      {"object key, closure inside an array value", Id(nested), true},
      {"plain keys", range(BoundKind::Included, Id(1), BoundKind::Included, Id::string("z")), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(has_nested_closures(Value(sql::Thing{"t", c.key})), c.found) << c.what;
    // The same keys as the origin of an edge set, and as a range subject.
    sql::Edges from;
    from.from = sql::Thing{"t", c.key};
    EXPECT_EQ(has_nested_closures(Value(from)), c.found) << c.what;
    if (c.key.kind() == Id::Kind::Range) {
      sql::Edges subject;
      subject.what.push_back(sql::GraphSubject::of_range("e", c.key.as_range()));
      EXPECT_EQ(has_nested_closures(Value(subject)), c.found) << c.what;
    }
  }

  sql::Refs refs;
  EXPECT_FALSE(has_nested_closures(Value(refs)));
  refs.entries.push_back({std::string("t"), std::nullopt});
  refs.entries.push_back({std::nullopt, sql::Idiom{{sql::Part::field("a")}}});
  EXPECT_FALSE(has_nested_closures(Value(refs)));
  refs.entries.push_back({std::nullopt, sql::Idiom{{sql::Part::method("m", {Value(sql::Closure{})})}}});
  EXPECT_TRUE(has_nested_closures(Value(refs)));
}

// Every closure check answers alike; the last rows are places that a check
// reading only some clauses would miss.
TEST(VisitClosures, ChecksAgree) {
  struct Case {
    const char* text;
    bool found;
  };
  const Case cases[] = {
      {"RETURN |$a| $a", true},
      {"LET $f = |$a| $a", true},
      {"FOR $i IN [1] { LET $f = || $i }", true},
      {"IF a { 1 } ELSE { || 2 }", true},
      {"[1, { a: [|| 1] }]", true},
      {"SELECT * FROM t WHERE x", false},
      {"CREATE t SET a = [1, 2]", false},
      {"SELECT (|| 1) AS f FROM t", true},
      {"SELECT * FROM t WHERE a = || 1", true},
      {"SELECT * FROM t LIMIT 1 START || 1", true},
      {"INSERT INTO t { a: 1 } VERSION || 1", true},
      {"UPDATE t SET a = 1 RETURN || 1", true},
      {"RELATE a:1->e->b:1 CONTENT { f: || 1 }", true},
      {"DEFINE FIELD a ON t VALUE || 1", true},
      {"DEFINE TABLE t PERMISSIONS FOR select WHERE || 1", true},
      {"DEFINE FUNCTION fn::f() { RETURN || 1 }", true},
      {"t:[|| 1]", true},
      {"a->(e WHERE || 1)", true},
      {"(SELECT * FROM t ORDER BY a.m(|| 1))", true},
      {"DEFINE EVENT e ON t WHEN true THEN (CREATE x SET f = || 1)", true},
      {"INFO FOR DB VERSION (|| 1)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto q = parse_closures(c.text);
    ASSERT_EQ(q.statements.size(), 1u);
    const sql::Statement& s = q.statements[0];
    ClosureFinder finder;
    EXPECT_FALSE(walk_statement(finder, s));
    EXPECT_EQ(finder.found, c.found);
    EXPECT_EQ(sql::has_closures(s), c.found);
    EXPECT_EQ(has_nested_closures(s), c.found);
    // The value check tests the value itself as well as what it holds.
    if (const Value* v = s.value()) {
      EXPECT_EQ(sql::has_closures(*v), c.found);
    }
  }
}

}  // namespace
}  // namespace qlr::engine::visit
