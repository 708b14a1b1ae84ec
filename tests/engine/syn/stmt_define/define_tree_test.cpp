// DEFINE trees: the defaults each form starts from and the parts of a tree
// that its text does not show.
#include <cmath>

#include <gtest/gtest.h>

#include "define_test_util.h"
#include "platform/trace.h"

namespace qlr::engine::syn::test {
namespace {

using K = sql::Permission::Kind;

// A copy: the parse result that owns the record is a temporary.
template <class T>
T record(const Parsed& p) {
  // ADD_FAILURE records the failure and carries on. The ASSERT macros cannot be used here, because
  // they return without a value and this function has to return one.
  if (!p.tree) ADD_FAILURE() << p.error;
  // Stays null both after a failed parse and when the tree holds another kind of definition, so a
  // failed parse reports both messages.
  const T* r = p.tree ? p.tree->get<T>() : nullptr;
  if (!r) ADD_FAILURE() << "another kind of definition";
  // Falls back to a default-built record so that callers can read fields without a null check. The
  // test is already marked as failed by then, and later mismatches may only be consequences of
  // that.
  return r ? *r : T{};
}

// Reduces the permissions to their kinds in the fixed order select, create, update, delete, which
// all expected vectors follow. The WHERE condition of a Specific permission is not compared.
std::vector<K> kinds(const sql::Permissions& p) {
  return {p.select.kind, p.create.kind, p.update.kind, p.del.kind};
}

TEST(DefineTree, TableStartsWithEverythingDenied) {
  Parsed r = parse_def("DEFINE TABLE t");
  // The reference binds to the returned copy and extends its life to the end of the test.
  const auto& t = record<sql::DefineTableStatement>(r);
  EXPECT_EQ(t.name, "t");
  EXPECT_EQ(kinds(t.permissions), (std::vector<K>{K::None, K::None, K::None, K::None}));
  EXPECT_EQ(t.kind.kind, sql::TableType::Kind::Any);
  // Checks several flags and optionals at once: nothing that the statement did not write may be
  // set.
  EXPECT_FALSE(t.full || t.drop || t.view || t.changefeed || t.comment || t.id);
  EXPECT_TRUE(t.cache_fields_ts.is_nil() && t.cache_events_ts.is_nil() && t.cache_tables_ts.is_nil() &&
              t.cache_indexes_ts.is_nil());
  // The record's own default is the implicit table, which grants everything.
  EXPECT_EQ(kinds(sql::DefineTableStatement{}.permissions),
            (std::vector<K>{K::Full, K::Full, K::Full, K::Full}));
}

// Operations that no FOR group names keep the default of the definition kind.
TEST(DefineTree, PermissionGroupsStartFromTheKindsDefault) {
  struct Case {
    std::string_view text;
    std::vector<K> expected;
  };
  // Expected kinds are in the order select, create, update, delete. For "FOR select, update,
  // delete WHERE a" on a field, select and update become Specific, create keeps the field default
  // Full, and delete stays Full because fields ignore it. Within a table, a later group overrides
  // an earlier one: select FULL and then select NONE ends as None.
  const Case cases[] = {
      {"DEFINE TABLE t PERMISSIONS FOR select WHERE published = true",
       {K::Specific, K::None, K::None, K::None}},
      {"DEFINE FIELD f ON t PERMISSIONS FOR select WHERE published = true",
       {K::Specific, K::Full, K::Full, K::Full}},
      {"DEFINE FIELD f ON t PERMISSIONS FOR select, update, delete WHERE a",
       {K::Specific, K::Full, K::Specific, K::Full}},
      {"DEFINE FIELD f ON t PERMISSIONS FOR delete NONE", {K::Full, K::Full, K::Full, K::Full}},
      {"DEFINE TABLE t PERMISSIONS FOR delete NONE", {K::None, K::None, K::None, K::None}},
      {"DEFINE TABLE t PERMISSIONS FOR select FULL FOR select NONE, FOR create FULL",
       {K::None, K::Full, K::None, K::None}},
      {"DEFINE TABLE t PERMISSIONS FOR select, select FULL", {K::Full, K::None, K::None, K::None}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Parsed r = parse_def(c.text);
    ASSERT_TRUE(r.tree) << r.error;
    const sql::Permissions* p = nullptr;
    // A tree holds one kind of definition, so at most one of these two lookups sets the pointer.
    if (auto* t = r.tree->get<sql::DefineTableStatement>()) p = &t->permissions;
    if (auto* f = r.tree->get<sql::DefineFieldStatement>()) p = &f->permissions;
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(kinds(*p), c.expected);
  }
}

TEST(DefineTree, EventFieldFunctionAndParamDefaults) {
  const auto e = record<sql::DefineEventStatement>(parse_def("DEFINE EVENT e ON t"));
  // An event without WHEN fires on a literal true condition, not on an absent one, which is why
  // its text shows WHEN true.
  EXPECT_TRUE(e.when.eq(sql::Value(true)));
  EXPECT_TRUE(e.then.empty());
  EXPECT_FALSE(e.comment);
  EXPECT_EQ(e.auth_limit, sql::AuthLimit{});

  const auto f =
      record<sql::DefineFieldStatement>(parse_def("DEFINE FIELD n ON t DEFAULT ALWAYS 0 DEFAULT 1"));
  // The second DEFAULT replaces the value 0 with 1 but does not clear the ALWAYS set by the first.
  EXPECT_TRUE(f.default_always);
  ASSERT_TRUE(f.default_value);
  EXPECT_TRUE(f.default_value->eq(sql::Value(1)));
  EXPECT_FALSE(f.kind || f.value || f.assert || f.reference || f.flex || f.readonly);

  const auto fn = record<sql::DefineFunctionStatement>(
      parse_def("DEFINE FUNCTION fn::a::b($x: int, $y: option<string>,) -> string { $y }"));
  // The stored name leaves out the fn:: prefix, and the argument names below leave out the dollar
  // sign. The renderer has to add both again.
  EXPECT_EQ(fn.name, "a::b");
  ASSERT_EQ(fn.args.size(), 2u);
  EXPECT_EQ(fn.args[0].first, "x");
  EXPECT_EQ(fn.args[0].second.to_string(), "int");
  EXPECT_EQ(fn.args[1].first, "y");
  EXPECT_EQ(fn.args[1].second.to_string(), "option<string>");
  ASSERT_TRUE(fn.returns);
  EXPECT_EQ(fn.returns->to_string(), "string");
  EXPECT_EQ(fn.permissions.kind, K::Full);
  EXPECT_EQ(fn.block.entries.size(), 1u);

  const auto empty = record<sql::DefineFunctionStatement>(parse_def("DEFINE FUNCTION fn::greet() {}"));
  EXPECT_TRUE(empty.args.empty());
  EXPECT_FALSE(empty.returns || empty.comment);

  const auto param = record<sql::DefineParamStatement>(parse_def("DEFINE PARAM $p"));
  EXPECT_EQ(param.name, "p");
  // A missing VALUE is stored as the value NONE, so the text can print VALUE NONE and read back to
  // the same tree.
  EXPECT_TRUE(param.value.is_none());
  EXPECT_EQ(param.permissions.kind, K::Full);
}

// M0 defaults to twice M and LM to 1/ln(M), both worked out after the last clause. "M 4 M 16" must
// therefore give 32 and 1/ln(16), not the 8 that the first M would lead to. A written M0 or LM is
// kept. With M 1 the logarithm is 0, so LM becomes infinity.
TEST(DefineTree, HnswDerivedValuesFollowTheFinalM) {
  struct Case {
    std::string_view text;
    uint8_t m, m0;
    double ml;
  };
  const Case cases[] = {
      {"DEFINE INDEX i ON t HNSW DIMENSION 4", 12, 24, 0.40242960438184466},
      {"DEFINE INDEX i ON t HNSW DIMENSION 4 M 8", 8, 16, 0.48089834696298783},
      {"DEFINE INDEX i ON t HNSW DIMENSION 4 M0 40", 12, 40, 0.40242960438184466},
      {"DEFINE INDEX i ON t HNSW DIMENSION 4 LM 0.5", 12, 24, 0.5},
      {"DEFINE INDEX i ON t HNSW DIMENSION 4 M 4 M 16", 16, 32, 1.0 / std::log(16.0)},
      {"DEFINE INDEX i ON t HNSW DIMENSION 4 M 1", 1, 2, INFINITY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto idx = record<sql::DefineIndexStatement>(parse_def(c.text));
    ASSERT_EQ(idx.index.kind, sql::Index::Kind::Hnsw);
    const sql::HnswParams& h = idx.index.hnsw;
    EXPECT_EQ(h.m, c.m);
    EXPECT_EQ(h.m0, c.m0);
    ASSERT_TRUE(h.ml.is_float());
    // An exact comparison without tolerance, so the order of the floating-point steps matters.
    // Infinity equals itself, which lets the M 1 row pass.
    EXPECT_EQ(h.ml.as_f64(), c.ml);
    EXPECT_EQ(h.vector_type, sql::VectorType::F32);
    EXPECT_EQ(h.distance.kind, sql::Distance::Kind::Euclidean);
  }
  // MTREE has its own default vector type, F64, where HNSW uses F32, so the two must not share one
  // default.
  const auto mtree = record<sql::DefineIndexStatement>(parse_def("DEFINE INDEX i ON t MTREE DIMENSION 4"));
  EXPECT_EQ(mtree.index.mtree.vector_type, sql::VectorType::F64);
  EXPECT_EQ(mtree.index.mtree.capacity, 40);
}

TEST(DefineTree, AnalyzerListsAreAbsentUnlessWritten) {
  const auto none = record<sql::DefineAnalyzerStatement>(parse_def("DEFINE ANALYZER x"));
  EXPECT_FALSE(none.tokenizers || none.filters || none.function || none.comment);
  const auto some = record<sql::DefineAnalyzerStatement>(
      parse_def("DEFINE ANALYZER IF NOT EXISTS qn_text_analyzer TOKENIZERS blank,class FILTERS lowercase"));
  ASSERT_TRUE(some.tokenizers && some.filters);
  // The order of the list counts: it must be the order in which the tokenizers were written.
  EXPECT_EQ(*some.tokenizers, (std::vector<sql::Tokenizer>{sql::Tokenizer::Blank, sql::Tokenizer::Class}));
  ASSERT_EQ(some.filters->size(), 1u);
  EXPECT_EQ((*some.filters)[0].kind, sql::Filter::Kind::Lowercase);
  EXPECT_TRUE(some.if_not_exists);

  // An empty list and an absent one are different definitions.
  sql::DefineAnalyzerStatement with_empty = none;
  // Makes the optional hold an empty list. The text then shows the TOKENIZERS keyword with nothing
  // after its space.
  with_empty.tokenizers.emplace();
  EXPECT_FALSE(sql::node_eq(none, with_empty));
  EXPECT_EQ(text_of(sql::DefineStatement(sql::boxed<sql::DefineAnalyzerStatement>(with_empty))),
            "DEFINE ANALYZER x TOKENIZERS ");
}

TEST(DefineTree, EqualityAndHashSeeEveryClause) {
  // The two sides of a pair differ in one respect, so a failure points to the part that equality
  // or the hash skips. The SEARCH pair differs only in the second BM25 number, 0.75 by default
  // against 0.7, and the last pair only in the kind of definition.
  const std::pair<std::string_view, std::string_view> differ[] = {
      {"DEFINE TABLE t", "DEFINE TABLE t DROP"},
      {"DEFINE TABLE t", "DEFINE TABLE IF NOT EXISTS t"},
      {"DEFINE TABLE t PERMISSIONS FOR select WHERE a", "DEFINE TABLE t PERMISSIONS FOR select WHERE b"},
      {"DEFINE FIELD f ON t VALUE 1", "DEFINE FIELD f ON t DEFAULT 1"},
      {"DEFINE INDEX i ON t HNSW DIMENSION 4",
       "DEFINE INDEX i ON t HNSW DIMENSION 4 KEEP_PRUNED_CONNECTIONS"},
      {"DEFINE INDEX i ON t SEARCH", "DEFINE INDEX i ON t SEARCH BM25(1.2,0.7)"},
      {"DEFINE INDEX i ON t FIELDS a, b", "DEFINE INDEX i ON t FIELDS b, a"},
      {"DEFINE ANALYZER x FILTERS NGRAM(1,2)", "DEFINE ANALYZER x FILTERS NGRAM(2,1)"},
      {"DEFINE EVENT e ON t THEN 1", "DEFINE EVENT e ON t THEN 1, 1"},
      {"DEFINE NAMESPACE n", "DEFINE DATABASE n"},
  };
  for (const auto& [a, b] : differ) {
    SCOPED_TRACE(std::string(a) + " / " + std::string(b));
    Parsed x = parse_def(a);
    Parsed y = parse_def(b);
    ASSERT_TRUE(x.tree && y.tree) << x.error << y.error;
    EXPECT_FALSE(sql::node_eq(*x.tree, *y.tree));
    // Different trees may in principle share a hash, but for these fixed pairs a match most likely
    // means that a clause is not being hashed.
    EXPECT_NE(hash_of(*x.tree), hash_of(*y.tree));
  }
}

// The parser never builds a model definition; its text still has a form.
TEST(DefineTree, ModelTextWritesTheVersionVerbatim) {
  // Built by hand and wrapped in a DefineStatement, because text_of takes the general statement
  // and not a single kind.
  sql::DefineModelStatement m;
  m.name = "sentiment";
  m.version = "1.0.2";
  m.comment = "c";
  m.permissions = sql::Permission::none();
  m.if_not_exists = true;
  const sql::DefineStatement d(sql::boxed<sql::DefineModelStatement>(m));
  EXPECT_EQ(d.kind(), sql::DefineKind::Model);
  EXPECT_EQ(text_of(d), "DEFINE MODEL IF NOT EXISTS ml::sentiment<1.0.2> COMMENT 'c' PERMISSIONS NONE");
  EXPECT_EQ(text_of(d, true),
            "DEFINE MODEL IF NOT EXISTS ml::sentiment<1.0.2> COMMENT 'c'\n\tPERMISSIONS NONE");

  // The name is an identifier like any other definition's; the version is not.
  for (auto [name, written] : {std::pair<std::string, std::string_view>{"select", "`select`"},
                               {"a-b", "`a-b`"},
                               {"a`b", "`a\\`b`"}}) {
    sql::DefineModelStatement odd;
    odd.name = name;
    odd.version = "2";
    // Permissions were not set on this record, so the text also shows that a model's own default
    // is FULL.
    EXPECT_EQ(text_of(sql::DefineStatement(sql::boxed<sql::DefineModelStatement>(odd))),
              "DEFINE MODEL ml::" + std::string(written) + "<2> PERMISSIONS FULL");
  }
}

// Writer callback for the trace module. The context is the vector given to set_writer, and each
// line is copied into a string of its own so that it can be read after the call returns.
void collect(void* context, std::string_view line) {
  static_cast<std::vector<std::string>*>(context)->emplace_back(line);
}

// DELETE on a field has no effect: one warning per DELETE word, and none
// for tables, where it is a real permission.
TEST(DefineTree, DeleteOnAFieldIsWarnedAboutOncePerWord) {
  namespace trace = platform::trace;
  // Has to outlive the installed writer, which keeps a pointer to it until reset_writer is called.
  std::vector<std::string> lines;
  auto filter = trace::Filter::parse("warn");
  ASSERT_TRUE(filter);
  trace::set_filter(*filter);
  trace::set_writer(&collect, &lines);
  // The results are stored and checked later, because a fatal assertion here would leave the test
  // with the writer still pointing at a dead vector.
  const bool field_ok =
      parse_def("DEFINE FIELD a ON t PERMISSIONS FOR select, delete WHERE x, FOR delete NONE")
          .tree.has_value();
  // Taken between the two parses, so that warnings from the field can be told from those of the
  // table.
  const size_t field_lines = lines.size();
  const bool table_ok = parse_def("DEFINE TABLE t PERMISSIONS FOR delete NONE").tree.has_value();
  trace::set_filter(trace::Filter{});
  trace::reset_writer();
  EXPECT_TRUE(field_ok && table_ok);
  // The field statement contains DELETE twice, once beside select and once in its own group, hence
  // two lines. The total checked next is still two, so the table added none.
  ASSERT_EQ(field_lines, 2u);
  EXPECT_EQ(lines.size(), 2u);
  for (const std::string& l : lines) {
    EXPECT_NE(l.find("veldrindb_core::syn::parser::stmt::parts"), std::string::npos) << l;
    EXPECT_NE(
        l.find("The DELETE permission has no effect on fields and is deprecated, but was found in a DEFINE "
               "FIELD statement."),
        std::string::npos)
        << l;
  }
}

}  // namespace
}  // namespace qlr::engine::syn::test
