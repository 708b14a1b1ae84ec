// The syntax-tree walk over parsed texts: every place that can hold an
// expression is reached, in the fixed order; a stop ends the walk at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/statements/query.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/visit/visit.h"
#include "engine/syn/entry.h"

namespace qlr::engine::visit {
namespace {

using sql::BoundKind;
using sql::Id;
using sql::IdRange;

// Logs the parameters it meets and, when asked, every operation by name;
// stops right after the parameter named `stop_at`.
struct Recorder : Visitor {
  std::vector<std::string> params;
  std::vector<std::string> ops;
  // While this is empty no named parameter matches, so the walk runs to its end.
  std::string stop_at;

  // The name is logged before it is compared, so the parameter that stops the walk is itself the
  // last entry in the log.
  bool visit_param(std::string_view name) override {
    params.emplace_back(name);
    return name == stop_at;
  }
// Each generated override logs its name first and then hands the node to the base visitor. Logging
// first puts a parent ahead of its children in `ops`; without the base call the walk would not go
// below the node and the parameters under it would be missed.
#define QLR_VISIT_WALKED(name, Type)                   \
  bool visit_##name(const sql::Type& node) override { \
    ops.emplace_back(#name);                           \
    return Visitor::visit_##name(node);                \
  }
#define QLR_VISIT_LEAF(name, Type) QLR_VISIT_WALKED(name, Type)
#include "engine/sql/visit/visit_nodes.def"
};

// A text that fails to parse is reported here and yields an empty query, so the caller's loop has
// nothing to walk and the test carries on to its next row.
sql::Query parse_walked(const std::string& text) {
  auto q = syn::parse_with_capabilities(text, {.record_references = true, .bearer_access = true, .define_api = true});
  EXPECT_TRUE(q) << text << ": " << q.error().message();
  return q ? *q : sql::Query{};
}

std::string joined(const std::vector<std::string>& xs) {
  std::string out;
  for (const auto& x : xs) out += (out.empty() ? "" : " ") + x;
  return out;
}

// A stop reported by `walk_statement` covers one statement only, so the loop has to break as well.
// Otherwise `$d` in "IF $a { $b } ELSE { $c }; $d" would still be logged after a stop at "b".
Recorder walk(const std::string& text, std::string stop_at = {}) {
  Recorder r;
  r.stop_at = std::move(stop_at);
  // The temporary query lives as long as the loop because `statements` is a data member; a getter
  // returning a reference would leave the loop reading a destroyed object.
  for (const auto& s : parse_walked(text).statements)
    if (walk_statement(r, s)) break;
  return r;
}

// Each text numbers its parameters in the order the walk must meet them.
TEST(VisitWalk, ReachesEveryExpressionInOrder) {
  struct Case {
    const char* text;
    const char* params;
  };
  // The expected names follow the walk's order, which can differ from the written one: `{ z: $c,
  // b: $b }` gives b before c, UPDATE meets RETURN before WHERE, and DEFINE API meets the action
  // before its middleware. Names that are only declared, such as `LET $v`, `DEFINE PARAM $p` or
  // the closure argument `$x`, are not reported, while the loop variable of FOR is.
  const Case cases[] = {
      // Values.
      {"[$a, { z: $c, b: $b }, <int> $d, $e..=$f, ($g), -$h, $i + $j]", "a b c d e f g h i j"},
      {"t:[$a, { k: $b }]; |$x: int| -> int { $c }; fn::f($d); string::len($e); $f($g)", "a b c d e f g"},
      {"{ LET $v = $a; RETURN $b }; <future> { $c }; ml::m<1.0.0>($d)", "a b c d"},
      {"$a.b[WHERE $b][$c].m($d).{ x, y: $e.z }; $f[0]->(likes WHERE $g LIMIT $h START $i AS al)", "a b c d e f g h i"},
      {"a.{1..3}(->(likes WHERE $a)); a.{..+shortest=$b}; a.@", "a b"},
      // Data statements.
      {"SELECT *, $a, $b AS c OMIT d FROM $c WHERE $d SPLIT e GROUP f ORDER g LIMIT $e START $f FETCH $g VERSION $h",
       "a b c d e f g h"},
      {"CREATE $a SET x = $b, y += $c RETURN $d, e VERSION $e", "a b c d e"},
      {"UPDATE $a MERGE $b WHERE $d RETURN $c; UPSERT $e CONTENT $f WHERE $g RETURN BEFORE", "a b c d e f g"},
      {"DELETE $a WHERE $b RETURN $c; INSERT INTO $d $e ON DUPLICATE KEY UPDATE x = $f RETURN $g",
       "a b c d e f g"},
      {"INSERT INTO t (a, b) VALUES ($a, $b), ($c, $d); RELATE $f->$e->$g SET x = $h RETURN $i",
       "a b c d e f g h i"},
      {"UPDATE t UNSET a, b; UPDATE t PATCH $a; UPDATE t REPLACE $b", "a b"},
      // Control statements.
      {"FOR $a IN $b { $c; BREAK; CONTINUE; THROW $d }", "a b c d"},
      {"IF $a { $b } ELSE IF $c { $d } ELSE { $e }; LET $f: int = $g; RETURN $h FETCH $i; KILL $j",
       "a b c d e g h i j"},
      {"LIVE SELECT $a FROM $b WHERE $c FETCH $d", "a b c d"},
      // Definitions; the default walk reaches permission expressions too.
      {"DEFINE FUNCTION fn::f($a: int) { $b } PERMISSIONS WHERE $z; DEFINE PARAM $p VALUE $c PERMISSIONS WHERE $y",
       "b z c y"},
      {"DEFINE TABLE t AS SELECT $a, c FROM u WHERE $b GROUP c; DEFINE EVENT e ON t WHEN $c THEN $d, $e",
       "a b c d e"},
      {"DEFINE FIELD a ON t TYPE int VALUE $a ASSERT $b DEFAULT $c PERMISSIONS FOR select WHERE $d "
       "REFERENCE ON DELETE THEN $e",
       "a b c d e"},
      {"DEFINE ACCESS a ON DATABASE TYPE RECORD SIGNUP $a SIGNIN $b AUTHENTICATE $c", "a b c"},
      {"DEFINE API '/x' FOR get MIDDLEWARE api::timeout($b) THEN $a; DEFINE CONFIG API MIDDLEWARE api::m($c)",
       "a b c"},
      {"DEFINE INDEX i ON t FIELDS a, b; REMOVE FIELD a ON t; ALTER TABLE t PERMISSIONS FOR select WHERE $a",
       "a"},
      {"ACCESS a GRANT FOR RECORD t:1; ACCESS a SHOW WHERE $a; ACCESS a REVOKE WHERE $b", "a b"},
      {"INFO FOR DB VERSION $a; INFO FOR TABLE t VERSION $b; INFO FOR ROOT", "a b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(joined(walk(c.text).params), c.params);
    // A stop at any parameter ends the walk right there, however deep.
    std::string prefix;
    // Every name from a full walk serves once as the stopping point of a fresh walk, whose log
    // must equal the names up to and including it: for "a b c d", stopping at c must give "a b c".
    // This needs names that are unique within a row, since a walk stops at the first match.
    for (const auto& name : walk(c.text).params) {
      prefix += (prefix.empty() ? "" : " ") + name;
      EXPECT_EQ(joined(walk(c.text, name).params), prefix) << "stop at " << name;
    }
  }
}

TEST(VisitWalk, OperationsMetInSmallTrees) {
  struct Case {
    const char* text;
    const char* ops;
  };
  // Operations are listed parent first. In `<option<array<int | string>>> 1` the five kinds are
  // the option, the array, the union and its two members, followed by the value being cast.
  // Parameters add no entry of their own, so the body `$a` of the last row shows up only as
  // "value".
  const Case cases[] = {
      // Clauses without children call nothing below them.
      {"UPDATE t RETURN BEFORE", "update_statement value"},
      {"REMOVE TABLE t", "remove_statement"},
      {"DEFINE USER u ON ROOT PASSWORD 'p'", "define_statement define_user_statement"},
      {"->likes", "value idiom part graph"},
      {"DEFINE TABLE t PERMISSIONS NONE", "define_statement define_table_statement permissions"},
      {"SELECT * FROM t ORDER BY RAND()", "select_statement fields value"},
      // A granted record is reached through its key alone.
      {"ACCESS a GRANT FOR RECORD t:[1]", "access_statement id value number"},
      // Kinds: inner kinds, members, literal shapes, closure signatures.
      {"<option<array<int | string>>> 1", "value cast kind kind kind kind kind value number"},
      {"<{ a: int, b: [string, 1] }> NONE", "value cast kind literal kind kind literal kind kind literal value"},
      {"|$a: int| -> bool { $a }", "value closure kind kind value block entry value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The whole sequence is compared, so an extra call fails the row just as a missing one does.
    EXPECT_EQ(joined(walk(c.text).ops), c.ops);
  }
}

TEST(VisitWalk, StopEndsTheWholeWalkAtOnce) {
  // Stop on the second element: the first is seen, nothing after the array.
  Recorder r = walk("SELECT [$a, $b, $c], $d FROM $e; RETURN $f", "b");
  EXPECT_EQ(joined(r.params), "a b");

  // Here the stop falls inside a branch, and must skip both the ELSE block and the statement that
  // follows.
  r = walk("IF $a { $b } ELSE { $c }; $d", "b");
  EXPECT_EQ(joined(r.params), "a b");

  // `walk` drops the result of `walk_statement`, so this part calls it directly to check that a
  // stop returns true and a full walk false.
  Recorder whole;
  whole.stop_at = "b";
  auto q = parse_walked("[$a, $b, $c]");
  ASSERT_EQ(q.statements.size(), 1u);
  EXPECT_TRUE(walk_statement(whole, q.statements[0]));
  whole.stop_at.clear();
  // The log only ever grows, so without this the second walk would read "a b a b c".
  whole.params.clear();
  EXPECT_FALSE(walk_statement(whole, q.statements[0]));
  EXPECT_EQ(joined(whole.params), "a b c");
}

// Record-id ranges: the start bound's id, then the end's; unbounded ends
// call nothing, and a stop on the start leaves the end unseen.
struct IdRecorder : Visitor {
  std::vector<std::string> seen;
  std::string stop_at;
  // The id is logged before the stop test, and a stop returns without going deeper. Otherwise the
  // base call descends, which is how the bounds inside a range key get logged too.
  bool visit_id(const Id& id) override {
    seen.push_back(id.to_raw());
    if (!stop_at.empty() && seen.back() == stop_at) return true;
    return Visitor::visit_id(id);
  }
};

IdRange range(BoundKind beg_kind, Id beg, BoundKind end_kind, Id end) {
  IdRange r;
  r.beg_kind = beg_kind;
  r.beg = std::move(beg);
  r.end_kind = end_kind;
  r.end = std::move(end);
  return r;
}

TEST(VisitWalk, IdRangeBoundsInOrderAndUnboundedSkipped) {
  struct Case {
    const char* what;
    IdRange r;
    std::string stop_at;
    std::vector<std::string> seen;
    bool stopped;
  };
  std::vector<Case> cases;
  // Unbounded ends still carry the ids 1 and 2, so a walk that ignored the bound kind would show
  // them in `seen`.
  cases.push_back({"both unbounded", range(BoundKind::Unbounded, Id(1), BoundKind::Unbounded, Id(2)), "", {}, false});
  cases.push_back({"included then excluded", range(BoundKind::Included, Id(1), BoundKind::Excluded, Id(2)), "",
                   {"1", "2"}, false});
  cases.push_back({"excluded start only", range(BoundKind::Excluded, Id(1), BoundKind::Unbounded, Id(2)), "",
                   {"1"}, false});
  cases.push_back({"start stops the walk", range(BoundKind::Included, Id(1), BoundKind::Included, Id(2)), "1",
                   {"1"}, true});
  // With no start bound to visit, the true result can only come from the end.
  cases.push_back({"end's answer is the result", range(BoundKind::Unbounded, Id(1), BoundKind::Excluded, Id(2)),
                   "2", {"2"}, true});
  for (auto& c : cases) {
    IdRecorder v;
    v.stop_at = c.stop_at;
    EXPECT_EQ(walk_id_range(v, c.r), c.stopped) << c.what;
    EXPECT_EQ(v.seen, c.seen) << c.what;
  }

  // A range key is reached through its record id, and walks into its bounds.
  IdRecorder v;
  const sql::Value thing(sql::Thing{"t", Id(range(BoundKind::Included, Id::string("a"), BoundKind::Included,
                                                  Id(sql::Array{sql::Value::param("p")})))});
  Recorder params;
  EXPECT_FALSE(walk_value(v, thing));
  // The three ids are the range key itself, then its start "a", then its array end, which is why
  // "a" sits at index 1.
  EXPECT_EQ(v.seen.size(), 3u);
  EXPECT_EQ(v.seen[1], "a");
  // A second visitor follows the same tree to show that the walk also enters the array in the end
  // bound and reaches `$p`, which `IdRecorder` does not log.
  EXPECT_FALSE(walk_value(params, thing));
  EXPECT_EQ(joined(params.params), "p");
}

}  // namespace
}  // namespace qlr::engine::visit

#undef QLR_VISIT_WALKED
#undef QLR_VISIT_LEAF
