// Field reads by id answer exactly what their statement text answers, for
// every row shape: the statement run through run_query is the oracle.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/query_runner.h"
#include "store/store_texts.h"
#include "tests/store/store_fixture.h"

namespace qlr::store::test {
namespace {

using engine::sql::Value;

// {record: "profond", pad: an object nested `levels` deep}, deeper than
// the parser takes in a text.
Value deep_row(int levels) {
  // The innermost value is the string "bottom", and each pass wraps what has been built so far in
  // one more object under "n". With levels = 2 the pad is {n: {n: "bottom"}}; with 0 it stays the
  // bare string.
  json::Value pad("bottom");
  for (int i = 0; i < levels; ++i) pad = json::write_record({{"n", std::move(pad)}});
  auto row = bind_value(json::write_record({{"record", "profond"}, {"pad", std::move(pad)}}));
  return row ? std::move(*row) : Value();
}

// Each case runs one statement twice, through run_query and through run_field_read, and compares
// the two shown results. No expected answer is written by hand, so a new row shape needs only a
// row here and an entry in the case list.
TEST_F(StoreTest, FieldReadsAnswerAsTheirStatement) {
  auto store = open_store();
  ASSERT_TRUE(store) << store.error();
  // The qn_meta rows vary what record holds. The qn_node_keys rows vary what target holds: a link
  // to a row, a link to a row that is never created (gone), a link into a table this test never
  // creates (undefined), a string that only looks like a record id, a list of links, or a future
  // that yields a link. Row names are repeated in the case list below, so a rename must be made in
  // both places.
  const std::string rows =
      "CREATE qn_meta:text CONTENT { record: 'le texte' };"
      "CREATE qn_meta:empty CONTENT { record: '' };"
      "CREATE qn_meta:number CONTENT { record: 7 };"
      "CREATE qn_meta:null CONTENT { record: NULL };"
      "CREATE qn_meta:bare CONTENT { other: 'x' };"
      "CREATE qn_meta:object CONTENT { record: { a: 1 } };"
      "CREATE qn_meta:array CONTENT { record: ['a', 'b'] };"
      "CREATE qn_meta:future SET record = <future> { 'calculé' };"
      "CREATE qn_meta:link CONTENT { record: qn_meta:text };"
      "CREATE qn_meta:[1, 'a'] CONTENT { record: 'id tableau' };"
      "CREATE qn_node_keys:node CONTENT { target: qn_meta:text };"
      "CREATE qn_node_keys:gone CONTENT { target: qn_meta:missing };"
      "CREATE qn_node_keys:untargeted CONTENT { other: 1 };"
      "CREATE qn_node_keys:null CONTENT { target: NULL };"
      "CREATE qn_node_keys:string CONTENT { target: 'qn_meta:text' };"
      "CREATE qn_node_keys:array CONTENT { target: [qn_meta:text, qn_meta:empty] };"
      "CREATE qn_node_keys:number CONTENT { target: qn_meta:number };"
      "CREATE qn_node_keys:object CONTENT { target: qn_meta:object };"
      "CREATE qn_node_keys:future CONTENT { target: qn_meta:future };"
      "CREATE qn_node_keys:chain CONTENT { target: qn_meta:link };"
      "CREATE qn_node_keys:deep CONTENT { target: qn_meta:deep100 };"
      "CREATE qn_node_keys:arrayid CONTENT { target: qn_meta:[1, 'a'] };"
      "CREATE qn_node_keys:undefined CONTENT { target: qn_nowhere:x };"
      "CREATE qn_node_keys:keyfuture SET target = <future> { qn_meta:text };";
  auto written = run_query(*store, rows, std::nullopt);
  ASSERT_TRUE(written) << written.error();
  // These rows are bound as values because their nesting cannot all be written in statement text.
  // Each depth becomes part of the row id, so 20 gives qn_meta:deep20. Keep 100 in the list:
  // qn_node_keys:deep links to deep100.
  for (int levels : {20, 60, 90, 100, 105, 110, 112}) {
    auto deep = run_query(*store, "CREATE $id CONTENT $row;",
                          bind_list({{"id", record_id("qn_meta", "deep" + std::to_string(levels))}, {"row", deep_row(levels)}}));
    ASSERT_TRUE(deep) << levels << " " << deep.error();
  }

  // One read to compare: the id bound as $id, and which of the two statements is run on it.
  struct Case {
    Value id;
    bool linked;  // RETURN $id.target.record; else RETURN $id.record;
  };
  // Counter shapes for the SELECT form.
  ASSERT_TRUE(run_query(*store,
                        "CREATE qn_meta:zero CONTENT { record: 0 }; CREATE qn_meta:neg CONTENT { record: -1 };"
                        "CREATE qn_meta:float CONTENT { record: 1.5 }; CREATE qn_meta:whole CONTENT { record: 2.0 };"
                        "CREATE qn_meta:decimal CONTENT { record: 3dec }; CREATE qn_meta:bool CONTENT { record: true };"
                        "CREATE qn_meta:big CONTENT { record: 9223372036854775807 };",
                        std::nullopt));
  // Ids without a row belong here too: qn_meta:missing, the integer id 3 and qn_nowhere:x. The
  // field read has to match the statement on absent rows as well as on stored ones.
  const std::vector<Case> cases = {
      {record_id("qn_meta", "text"), false},        {record_id("qn_meta", "empty"), false},
      {record_id("qn_meta", "number"), false},      {record_id("qn_meta", "null"), false},
      {record_id("qn_meta", "bare"), false},        {record_id("qn_meta", "object"), false},
      {record_id("qn_meta", "array"), false},       {record_id("qn_meta", "future"), false},
      {record_id("qn_meta", "link"), false},        {record_id("qn_meta", "missing"), false},
      {record_id("qn_meta", "deep20"), false},      {record_id("qn_meta", "deep60"), false},
      {record_id("qn_meta", "deep90"), false},      {record_id("qn_meta", "deep100"), false},
      {record_id("qn_meta", "deep105"), false},     {record_id("qn_meta", "deep110"), false},
      {record_id("qn_meta", "deep112"), false},
      {record_id("qn_nowhere", "x"), false},        {record_id("qn_meta", "zero"), false},
      {record_id("qn_meta", "neg"), false},         {record_id("qn_meta", "float"), false},
      {record_id("qn_meta", "whole"), false},       {record_id("qn_meta", "decimal"), false},
      {record_id("qn_meta", "bool"), false},        {record_id("qn_meta", "big"), false},
      {record_id("qn_meta", std::int64_t{3}), false},
      {record_id("qn_node_keys", "node"), true},    {record_id("qn_node_keys", "gone"), true},
      {record_id("qn_node_keys", "untargeted"), true}, {record_id("qn_node_keys", "null"), true},
      {record_id("qn_node_keys", "string"), true},  {record_id("qn_node_keys", "array"), true},
      {record_id("qn_node_keys", "number"), true},  {record_id("qn_node_keys", "object"), true},
      {record_id("qn_node_keys", "future"), true},  {record_id("qn_node_keys", "chain"), true},
      {record_id("qn_node_keys", "deep"), true},    {record_id("qn_node_keys", "arrayid"), true},
      {record_id("qn_node_keys", "undefined"), true}, {record_id("qn_node_keys", "keyfuture"), true},
      {record_id("qn_node_keys", "missing"), true}, {record_id("qn_nowhere", "x"), true},
  };
  constexpr std::string_view kLinked = "RETURN $id.target.record;";
  for (const Case& c : cases) {
    const std::string_view text = c.linked ? kLinked : texts::kSelectRecordById;
    SCOPED_TRACE(std::string(text) + " " + c.id.as_thing().to_sql());
    // The result goes to shown_results without a check for success, so a statement that fails is
    // still compared with its field read instead of ending the test.
    const std::string expected = shown_results(run_query(*store, text, bind_list({{"id", c.id}})));
    // The path mirrors the statement text: $id.target.record becomes {"target", "record"}, and
    // $id.record becomes {"record"}. Text and path must change together, or the two sides would
    // answer different questions.
    auto read = c.linked ? run_field_read(*store, text, c.id, {"target", "record"})
                         : run_field_read(*store, text, c.id, {"record"});
    EXPECT_EQ(shown_results(read), expected);
    if (!c.linked) {
      // The SELECT form gets its own run_query oracle rather than reusing expected, since it is a
      // different statement and need not answer as RETURN does for every row.
      constexpr std::string_view kSelected = "SELECT VALUE record FROM ONLY $id;";
      EXPECT_EQ(shown_results(run_field_read(*store, kSelected, c.id, {"record"})),
                shown_results(run_query(*store, kSelected, bind_list({{"id", c.id}}))));
    }
  }
  // The read below uses a row that resolves while the store is open, from node to qn_meta:text, so
  // the refusal comes from the closing and not from missing data.
  ASSERT_TRUE(store->close());
  auto closed = run_field_read(*store, kLinked, record_id("qn_node_keys", "node"), {"target", "record"});
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().to_string(), "magasin : magasin fermé");
}

}  // namespace
}  // namespace qlr::store::test
