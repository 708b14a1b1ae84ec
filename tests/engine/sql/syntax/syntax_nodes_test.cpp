/*
 * Checks the nodes of the SQL value tree that hold expressions, casts, closures, calls,
 * subqueries, blocks and edges: their SQL text, equality, hash, order, JSON and debug forms, and
 * whether a block writes. Small builders wrap operators and statements, and the nodes are mostly
 * examined through Value's own methods, so those checks also cover the step from Value to the node
 * inside. Statements are held through shared pointers to const, so copies of a subquery or block
 * can share one. The last suite leaves Value aside and calls node_eq and node_hash on Index
 * objects directly.
 */
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/syntax/syntax_nodes.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "engine/sql/syntax/index_kind.h"
#include "engine/sql/value/node_ops.h"
#include "engine/sql/value/value_checks.h"
#include "platform/json.h"
#include "tests/engine/sql/value/value_builders.h"

namespace qlr::engine::sql {
namespace {

using test_values::str;

using std::strong_ordering;
using OpTag = Operator::Tag;

// Taking an Operator lets callers pass a bare OpTag, which converts implicitly, or a factory
// result such as Operator::knn(10, std::nullopt) that carries data.
Value unary(Operator o, Value v) { return Value(Expression::unary(std::move(o), std::move(v))); }
Value binary(Value l, Operator o, Value r) { return Value(Expression::binary(std::move(l), std::move(o), std::move(r))); }
// A statement of kind `k` whose one value (where it has one) is `v`.
std::shared_ptr<const Statement> stmt(StatementKind k, Value v = {}) {
  // A kind the switch does not list leaves this default statement in place, so the caller still
  // gets a non-null pointer, but not to a statement of kind `k`.
  Statement s;
  switch (k) {
    case StatementKind::Value: s = Statement(std::move(v)); break;
    case StatementKind::Break: s = Statement(boxed<BreakStatement>()); break;
    case StatementKind::Begin: s = Statement(boxed<BeginStatement>()); break;
    case StatementKind::Create: s = Statement(boxed<CreateStatement>()); break;
    case StatementKind::Output: s = Statement(boxed<OutputStatement>(OutputStatement{std::move(v), {}})); break;
    case StatementKind::Throw: s = Statement(boxed<ThrowStatement>(ThrowStatement{std::move(v)})); break;
    // The name is fixed at `x`, so two Set statements built here can differ only in their value.
    case StatementKind::Set: s = Statement(boxed<SetStatement>(SetStatement{"x", std::move(v), {}})); break;
    default: break;
  }
  return std::make_shared<const Statement>(std::move(s));
}

// Each case is held to one exact text, spaces and line breaks included, so a change of layout in
// any of these nodes fails here.
TEST(SyntaxNodes, TextForms) {
  // One plain and one optional argument plus a return kind bring the comma between arguments, the
  // `option<...>` form and the `-> bool` part into a single expected text.
  Closure c;
  c.args = {{"a", Kind(Kind::Tag::Int)}, {"b", Kind::option(Kind(Kind::Tag::String))}};
  c.returns = Kind(Kind::Tag::Bool);
  c.body = Value::param("a");

  // `Dir::In` gives the `<-` arrow. An empty subject list prints as `?`, while the two subjects of
  // the copy below print in parentheses with a comma between them.
  Edges e{Dir::In, Thing{"person", Id(int64_t{1})}, {}};
  Edges two = e;
  two.what = {GraphSubject::of_table("likes"), GraphSubject::of_table("knows")};

  // `exprs` holds pairs of condition and result. With one pair and no closing value, the text runs
  // from THEN straight to END.
  IfelseStatement branch;
  branch.exprs.emplace_back(Value::param("a"), Value(1));
  // Built by hand because stmt() has no Ifelse case and would return a default statement. This
  // subquery prints without parentheses, unlike the Output one below, which reads `(RETURN 5)`.
  Subquery ifelse{Subquery::Kind::Ifelse, {},
                  std::make_shared<const Statement>(boxed<IfelseStatement>(std::move(branch)))};
  Subquery output{Subquery::Kind::Output, {}, stmt(StatementKind::Output, Value(5))};

  struct Case {
    Value v;
    std::string text;
  } cases[] = {
      {unary(OpTag::Neg, Value(1)), "- 1"},
      {unary(OpTag::Not, Value::param("x")), "!$x"},
      {binary(Value(1), OpTag::Add, Value(2)), "1 + 2"},
      {binary(Value::param("a"), Operator::knn(10, std::nullopt), Value::param("b")), "$a <|10|> $b"},
      {binary(Value::param("a"), OpTag::ContainAny, Value(Array{Value(1)})), "$a CONTAINSANY [1]"},
      {Value(Cast{Kind(Kind::Tag::Int), str("1")}), "<int> '1'"},
      {Value(std::move(c)), "|$a: int, $b: option<string>| -> bool $a"},
      {Value(e), "person:1<-?"},
      {Value(two), "person:1<-(likes, knows)"},
      {Value(Block{{Value(1), Entry(Entry::Kind::Break, stmt(StatementKind::Break))}}), "{\n1;\nBREAK;\n}"},
      {Value(ifelse), "IF $a THEN 1 END"},
      {Value(output), "(RETURN 5)"},
      {Value(Query{{Statement(Value(1)), *stmt(StatementKind::Begin)}}),
       "1;\nBEGIN TRANSACTION;"},
      {Value(Function{Function::Kind::Anonymous, "", {Value(1)}, Value::param("f"), true}), "$f(1)"},
  };
  // This `c` hides the closure of the same name, which was moved into its case and must not be
  // read any more.
  for (const auto& c : cases) EXPECT_EQ(c.v.to_sql(), c.text);
}

TEST(SyntaxNodes, ExpressionsCompareByFormOperatorAndOperands) {
  const Value neg = unary(OpTag::Neg, Value(1));
  // Neg and Sub share a text; the form and the operator still tell them apart.
  EXPECT_FALSE(neg.eq(binary(Value(1), OpTag::Sub, Value())));
  // Form and operand match, so the operator alone makes the difference.
  EXPECT_FALSE(neg.eq(unary(OpTag::Add, Value(1))));
  // The operands int 1 and float 1.0 count as equal, so the expressions are equal too, and equal
  // values must hash alike.
  EXPECT_TRUE(neg.eq(unary(OpTag::Neg, Value(1.0))));
  EXPECT_EQ(neg.hash(), unary(OpTag::Neg, Value(1.0)).hash());
  // A stray right operand of a unary expression is no part of it.
  Expression stray = Expression::unary(OpTag::Neg, Value(1));
  stray.r = Value(7);
  EXPECT_TRUE(Value(stray).eq(neg));

  // The operand 1 is greater than 0, so a comparison that began with the operands would say
  // greater. The form has to be compared before them.
  EXPECT_EQ(neg.partial_cmp(binary(Value(0), OpTag::Add, Value(0))), strong_ordering::less);  // Unary first
  // The left operands tie and the right ones, 2 against 0, point the other way. The result is less
  // only if the operator is compared before the right operand, with Add ahead of Sub.
  EXPECT_EQ(binary(Value(1), OpTag::Add, Value(2)).partial_cmp(binary(Value(1), OpTag::Sub, Value(0))),
            strong_ordering::less);
  // With tags and operands equal, the data inside the operator decides: 2 against 3.
  EXPECT_EQ(binary(Value(1), Operator::knn(2, std::nullopt), Value(0))
                .partial_cmp(binary(Value(1), Operator::knn(3, std::nullopt), Value(0))),
            strong_ordering::less);

  // An operator with data becomes an object keyed by its name, here {"Matches":2} under "o". One
  // without data, as in the next check, is just its name as a string.
  const json::Value j = binary(Value(1), Operator::matches(2), Value(3)).into_json();
  EXPECT_EQ(j.find("Binary")->find("o")->find("Matches")->as_int(), 2);
  EXPECT_EQ(unary(OpTag::Neg, Value(1)).into_json().find("Unary")->find("o")->as_string(), "Neg");
}

TEST(SyntaxNodes, CallsCastsAndClosuresCompareEveryField) {
  const Value anon(Function{Function::Kind::Anonymous, "", {Value(1)}, Value::param("f"), false});
  const Value ready(Function{Function::Kind::Anonymous, "", {Value(1)}, Value::param("f"), true});
  // The two calls differ in nothing but the last flag, so it has to take part in equality.
  EXPECT_FALSE(anon.eq(ready));
  EXPECT_FALSE(Value(Cast{Kind(Kind::Tag::Int), Value(1)}).eq(Value(Cast{Kind(Kind::Tag::Float), Value(1)})));
  // The two kinds are built separately, so equality has to come from their contents, an array of
  // int with length 3, and not from a shared object.
  const Value c1(Cast{Kind::array(Kind(Kind::Tag::Int), 3), Value(1)});
  const Value c2(Cast{Kind::array(Kind(Kind::Tag::Int), 3), Value(1)});
  EXPECT_TRUE(c1.eq(c2));
  EXPECT_EQ(c1.hash(), c2.hash());

  Closure a{{{"x", Kind(Kind::Tag::Int)}}, std::nullopt, Value(1)};
  Closure b = a;
  EXPECT_TRUE(Value(a).eq(Value(b)));
  EXPECT_EQ(Value(a).hash(), Value(b).hash());
  b.returns = Kind(Kind::Tag::Int);  // absent versus present
  EXPECT_FALSE(Value(a).eq(Value(b)));
  // Starting again from `a` drops the return kind set above, which leaves the argument's kind as
  // the one difference.
  b = a;
  b.args[0].second = Kind(Kind::Tag::String);
  EXPECT_FALSE(Value(a).eq(Value(b)));
}

TEST(SyntaxNodes, SubqueriesAndBlocksCompareTheirStatements) {
  // Each call to stmt() allocates its own statement. The first two being equal, with equal hashes,
  // shows that the statements are compared and not the pointers to them.
  const Value sel(Subquery{Subquery::Kind::Output, {}, stmt(StatementKind::Output, Value(1))});
  const Value sel_again(Subquery{Subquery::Kind::Output, {}, stmt(StatementKind::Output, Value(1))});
  const Value sel_other(Subquery{Subquery::Kind::Output, {}, stmt(StatementKind::Output, Value(2))});
  EXPECT_TRUE(sel.eq(sel_again));
  EXPECT_EQ(sel.hash(), sel_again.hash());
  EXPECT_FALSE(sel.eq(sel_other));
  EXPECT_EQ(subquery_debug(sel.as_subquery()), "Output(OutputStatement { what: Number(Int(1)), fetch: None })");

  const Block a{{Value(1), Entry(Entry::Kind::Throw, stmt(StatementKind::Throw, str("x")))}};
  Block b = a;
  EXPECT_TRUE(Value(a).eq(Value(b)));
  // Only the entry's tag changes; the statement is still a Throw with the same text. Entry keeps
  // the tag apart from the statement, which is why such a mismatch can be built.
  b.entries[1] = Entry(Entry::Kind::Output, stmt(StatementKind::Throw, str("x")));
  EXPECT_FALSE(Value(a).eq(Value(b)));  // the entry's variant counts
  EXPECT_NE(Value(a).hash(), Value(b).hash());

  // Closures held by a statement still count as held by the value.
  const Value let_closure(Block{{Entry(Entry::Kind::Set, stmt(StatementKind::Set, Value(Closure{})))}});
  EXPECT_TRUE(has_closures(let_closure));
  EXPECT_TRUE(has_closures(Value(Subquery{Subquery::Kind::Output, {}, stmt(StatementKind::Output, Value(Closure{}))})));
}

TEST(SyntaxNodes, BlockWriteTest) {
  const Value create(Subquery{Subquery::Kind::Create, {}, stmt(StatementKind::Create)});
  // The statement inside is a Value statement whatever `k` is, so for Create and Alter the
  // expected `true` can come only from the entry's tag. For Set the value decides: the nested
  // create subquery writes, the number 1 does not.
  const auto entry = [](Entry::Kind k, Value v = {}) { return Entry(k, stmt(StatementKind::Value, std::move(v))); };
  struct Case {
    Block block;
    bool writes;
  } cases[] = {
      {Block{}, false},
      {Block{{entry(Entry::Kind::Throw), entry(Entry::Kind::Break)}}, false},
      {Block{{entry(Entry::Kind::Continue), Value(1)}}, false},
      {Block{{entry(Entry::Kind::Create)}}, true},
      {Block{{entry(Entry::Kind::Alter)}}, true},
      {Block{{Value(1), create}}, true},
      {Block{{entry(Entry::Kind::Set, create)}}, true},
      {Block{{entry(Entry::Kind::Set, Value(1))}}, false},
  };
  // The cases carry no text of their own, so the index is what identifies a failing one.
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(writeable(cases[i].block), cases[i].writes);
  }
}

TEST(SyntaxNodes, VariantOrders) {
  // Value is held to 0, Throw to 25 and Access to the last place, so a kind inserted between the
  // first two shifts Throw to 26 and fails. The name checks catch names that fall out of step with
  // the enum.
  EXPECT_EQ(static_cast<unsigned>(StatementKind::Value), 0u);
  EXPECT_EQ(static_cast<unsigned>(StatementKind::Throw), 25u);
  EXPECT_EQ(statement_name(StatementKind::Throw), "Throw");
  EXPECT_EQ(statement_name(StatementKind::Use), "Use");
  EXPECT_EQ(statement_name(StatementKind::Access), "Access");
  EXPECT_EQ(static_cast<unsigned>(StatementKind::Access), kStatementKindCount - 1);
  EXPECT_EQ(entry_name(Entry::Kind::Alter), "Alter");
  EXPECT_EQ(entry_name(Entry::Kind::Foreach), "Foreach");
  EXPECT_EQ(subquery_name(Subquery::Kind::Alter), "Alter");
  EXPECT_EQ(subquery_name(Subquery::Kind::Rebuild), "Rebuild");
  EXPECT_EQ(dir_debug(Dir::Both), "Both");
}

TEST(SyntaxNodes, EdgesCompareTheirSubjects) {
  // Included 1 and excluded 5 make a half-open range, which prints after the table name and a
  // colon as `likes:1..5`.
  IdRange r;
  r.beg_kind = BoundKind::Included;
  r.beg = Id(int64_t{1});
  r.end_kind = BoundKind::Excluded;
  r.end = Id(int64_t{5});
  Edges a{Dir::Out, Thing{"person", Id(int64_t{1})}, {GraphSubject::of_range("likes", r)}};
  EXPECT_EQ(Value(a).to_sql(), "person:1->likes:1..5");
  Edges b = a;
  EXPECT_TRUE(Value(a).eq(Value(b)));
  EXPECT_EQ(Value(a).hash(), Value(b).hash());
  // Only the end moves, from 5 to 6. The edges become unequal, and the one with the smaller end
  // sorts first.
  b.what[0].range.end = Id(int64_t{6});
  EXPECT_FALSE(Value(a).eq(Value(b)));
  EXPECT_EQ(Value(a).partial_cmp(Value(b)), strong_ordering::less);
  b = a;
  // Both subjects name the table `likes`, so the order can come only from the kind of subject.
  b.what = {GraphSubject::of_table("likes")};
  EXPECT_EQ(Value(b).partial_cmp(Value(a)), strong_ordering::less);  // Table before Range
}

}  // namespace
}  // namespace qlr::engine::sql

namespace qlr::engine::sql {
namespace {

// Index kinds are equal exactly when they hash alike: the BM25 factors by
// their bit patterns.
TEST(IndexKindEquality, Bm25FactorsCompareByBitPattern) {
  // The two factors are all that varies between the indexes built here; everything else keeps its
  // defaults.
  auto search = [](float k1, float b) {
    Index i;
    i.kind = Index::Kind::Search;
    i.search.sc = Scoring::bm25(k1, b);
    return i;
  };
  auto hash = [](const Index& i) {
    NodeHasher h;
    node_hash(i, h);
    return h.finish();
  };
  // Under ordinary float comparison NaN differs from itself and 0.0 equals -0.0. Bit patterns
  // reverse both: the same NaN matches itself, and the two zeros differ in their sign bit.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(node_eq(search(1.2f, 0.75f), search(1.2f, 0.75f)));
  EXPECT_TRUE(node_eq(search(nan, 0.75f), search(nan, 0.75f)));
  EXPECT_FALSE(node_eq(search(0.0f, 0.75f), search(-0.0f, 0.75f)));
  EXPECT_NE(hash(search(0.0f, 0.75f)), hash(search(-0.0f, 0.75f)));
  // Repeats the signed zero check for the second factor, since each factor is a field that has to
  // be compared by bits in its own right.
  EXPECT_FALSE(node_eq(search(1.2f, 0.0f), search(1.2f, -0.0f)));
}

}  // namespace
}  // namespace qlr::engine::sql
