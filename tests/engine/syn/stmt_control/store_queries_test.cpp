// The texts the memory store sends: each parses whole, into the statements
// it is made of, and reads back from its own rendering.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control_test_util.h"
#include "engine/sql/syntax/block.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_control.h"

namespace qlr::engine::syn {
namespace {

using K = sql::StatementKind;

// The schema text holds 33 DEFINE statements followed by a transaction whose single IF creates the
// journal's meta record when it has none. The expected kinds in `store_texts` are built from these
// counts, so a DEFINE added or removed here has to be matched there.
const char* const kSchema =
    "\n"
    "DEFINE NAMESPACE IF NOT EXISTS quorin;\n"
    "DEFINE DATABASE IF NOT EXISTS cognition;\n"
    "DEFINE TABLE IF NOT EXISTS qn_meta SCHEMALESS;\n"
    "DEFINE TABLE IF NOT EXISTS qn_heads SCHEMALESS;\n"
    "DEFINE TABLE IF NOT EXISTS qn_journal SCHEMALESS;\n"
    "DEFINE TABLE IF NOT EXISTS qn_event_counts SCHEMALESS;\n"
    "DEFINE TABLE IF NOT EXISTS qn_stream_events SCHEMALESS;\n"
    "DEFINE TABLE IF NOT EXISTS qn_checkpoints SCHEMALESS;\n"
    "DEFINE TABLE IF NOT EXISTS qn_snapshots SCHEMALESS;\n"
    "DEFINE TABLE IF NOT EXISTS qn_nodes SCHEMALESS;\n"
    "DEFINE TABLE IF NOT EXISTS qn_node_keys SCHEMALESS;\n"
    "DEFINE TABLE IF NOT EXISTS qn_node_order SCHEMALESS;\n"
    "DEFINE INDEX IF NOT EXISTS qn_nodes_kind_live ON qn_nodes FIELDS kind,tombstoned,status;\n"
    "DEFINE INDEX IF NOT EXISTS qn_nodes_status ON qn_nodes FIELDS status;\n"
    "DEFINE INDEX IF NOT EXISTS qn_node_order_kind_live ON qn_node_order FIELDS kind,tombstoned;\n"
    "DEFINE INDEX IF NOT EXISTS qn_node_order_status ON qn_node_order FIELDS status;\n"
    "DEFINE TABLE IF NOT EXISTS qn_relations TYPE RELATION IN qn_nodes OUT qn_nodes SCHEMALESS;\n"
    "DEFINE TABLE IF NOT EXISTS qn_relation_keys SCHEMALESS;\n"
    "DEFINE TABLE IF NOT EXISTS qn_works SCHEMALESS;\n"
    "DEFINE TABLE IF NOT EXISTS qn_work_keys SCHEMALESS;\n"
    "DEFINE TABLE IF NOT EXISTS qn_work_order SCHEMALESS;\n"
    "DEFINE TABLE IF NOT EXISTS qn_work_busy SCHEMALESS;\n"
    "DEFINE INDEX IF NOT EXISTS qn_work_queue ON qn_works FIELDS status,priority;\n"
    "DEFINE INDEX IF NOT EXISTS qn_work_waiting ON qn_works FIELDS waiting_stream;\n"
    "DEFINE INDEX IF NOT EXISTS qn_work_deadline ON qn_works FIELDS deadline;\n"
    "DEFINE TABLE IF NOT EXISTS qn_retired_counts SCHEMALESS;\n"
    "DEFINE TABLE IF NOT EXISTS qn_text SCHEMALESS;\n"
    "DEFINE ANALYZER IF NOT EXISTS qn_text_analyzer TOKENIZERS blank,class FILTERS lowercase;\n"
    "DEFINE INDEX IF NOT EXISTS qn_text_bm25 ON qn_text FIELDS text SEARCH ANALYZER "
    "qn_text_analyzer BM25;\n"
    "DEFINE TABLE IF NOT EXISTS qn_embeddings SCHEMALESS;\n"
    "DEFINE INDEX IF NOT EXISTS qn_embedding_knn ON qn_embeddings FIELDS vector HNSW DIMENSION "
    "1024 DIST COSINE TYPE F64;\n"
    "DEFINE INDEX IF NOT EXISTS qn_embedding_node ON qn_embeddings FIELDS node;\n"
    "DEFINE INDEX IF NOT EXISTS qn_embedding_model_zero ON qn_embeddings FIELDS model,zero;\n"
    "BEGIN TRANSACTION;\n"
    "IF (SELECT VALUE version FROM ONLY qn_meta:journal) = NONE {\n"
    "    CREATE qn_meta:journal CONTENT { version: 1, position: 0 };\n"
    "};\n"
    "COMMIT TRANSACTION;\n";

// The indentation, the line holding only blanks and the three CREATEs sharing a line are part of
// the test, as the parser has to take the text with its layout unchanged. At the top level it has
// 13 statements; the THROW, CREATE and UPSERT inside the IF and FOR bodies belong to those bodies
// and are not counted.
const char* const kJournalAppend =
    "BEGIN TRANSACTION;\n"
    "             LET $actual = (SELECT VALUE sequence FROM ONLY $head_id) ?? 0;\n"
    "             IF $actual != $old_head { THROW 'concurrent stream head change'; };\n"
    "             IF (SELECT VALUE position FROM ONLY qn_meta:journal) != $old_position { THROW "
    "'concurrent journal position change'; };\n"
    "             FOR $row IN $rows {\n"
    "                 CREATE type::thing('qn_journal', $row.position) CONTENT $row;\n"
    "                 CREATE type::thing('qn_stream_events', [$row.stream, $row.sequence]) "
    "CONTENT $row;\n"
    "             };\n"
    "             FOR $entry IN $counts {\n"
    "                 UPSERT type::thing('qn_event_counts', $entry.class) SET count = (count ?? "
    "0) + $entry.count;\n"
    "             };\n"
    "             UPSERT $head_id CONTENT { sequence: $new_head };\n"
    "             UPDATE qn_meta:journal SET position = $new_position;\n"
    "             \n"
    "             CREATE $entity_id CONTENT $entity; CREATE $order_id CONTENT $entity; CREATE "
    "$key_id CONTENT { target: $entity_id }; UPSERT qn_meta:counts SET nodes = (nodes ?? 0) + 1;\n"
    "             COMMIT TRANSACTION;";

// One query text with what it should parse into. `kinds` lists the top-level statements in order,
// so a FOR with several statements in its body still counts as one Foreach. `name` only labels
// failures.
struct StoreText {
  const char* name;
  std::string text;
  std::vector<K> kinds;
  // The built-in call renderer still quotes keyword segments
  // (search::`analyze`), which the path reader refuses.
  bool reads_back = true;
};

// The table is built on the first call and shared by the tests through a reference. Its order
// matters: the guard test takes entry 0 by index, and the schema's kinds are filled in through
// `back()`, so new texts belong between the first and the last.
const std::vector<StoreText>& store_texts() {
  static const std::vector<StoreText> texts = [] {
    std::vector<StoreText> t = {
        {"journal append, as the brief quotes it",
         "BEGIN TRANSACTION; LET $actual = (SELECT VALUE sequence FROM ONLY $head_id) ?? 0; IF "
         "$actual != $old_head { THROW 'concurrent stream head change'; }; FOR $row IN $rows { "
         "CREATE type::thing('qn_journal', $row.position) CONTENT $row; }; COMMIT TRANSACTION;",
         {K::Begin, K::Set, K::Ifelse, K::Foreach, K::Commit}},
        {"journal append with node creation", kJournalAppend,
         {K::Begin, K::Set, K::Ifelse, K::Ifelse, K::Foreach, K::Foreach, K::Upsert, K::Update,
          K::Create, K::Create, K::Create, K::Upsert, K::Commit}},
        {"label migration",
         "BEGIN TRANSACTION; FOR $node IN $nodes { UPDATE $node.id SET label = $node.label; }; "
         "COMMIT TRANSACTION;",
         {K::Begin, K::Foreach, K::Commit}},
        {"journal meta",
         "IF (SELECT VALUE version FROM ONLY qn_meta:journal) = NONE { CREATE qn_meta:journal "
         "CONTENT { version: 1, position: 0 }; };",
         {K::Ifelse}},
        {"lexical terms", "RETURN array::distinct(search::analyze('qn_text_analyzer', $query));",
         {K::Output}, false},
        {"orphan sweep", "FOR $id IN $ids { DELETE $id; }", {K::Foreach}},
        {"relation creation",
         "RELATE $from->$entity_id->$to CONTENT $entity; CREATE $key_id CONTENT { target: "
         "$entity_id }; UPSERT qn_meta:counts SET relations = (relations ?? 0) + 1;",
         {K::Relate, K::Create, K::Upsert}},
        {"relation status change",
         "IF (SELECT VALUE version FROM ONLY $entity_id) != $expected_version { THROW "
         "'concurrent relation version change'; }; UPDATE $entity_id MERGE $entity;",
         {K::Ifelse, K::Update}},
        {"schema", kSchema, {}},
    };
    // The schema row was listed with no kinds, since spelling out 33 equal ones would hide the
    // count. This reference stays valid because nothing is added to `t` afterwards.
    std::vector<K>& schema = t.back().kinds;
    // Two DEFINEs for the namespace and the database, then 31 for the tables, indexes and the
    // analyzer, then the closing transaction: 2 + 31 + 3 = 36 statements.
    schema.assign(2, K::Define);
    schema.insert(schema.end(), 31, K::Define);
    schema.insert(schema.end(), {K::Begin, K::Ifelse, K::Commit});
    return t;
  }();
  return texts;
}

// Comparing the whole list of kinds catches a statement that was lost, split or swallowed by its
// neighbour, which a successful parse alone would not show.
TEST(StoreQueries, ParseIntoTheirStatements) {
  for (const auto& t : store_texts()) {
    SCOPED_TRACE(t.name);
    auto q = parse(t.text);
    // On failure the text is parsed once more through `parsed`, so the report carries the parser's
    // first message.
    ASSERT_TRUE(q) << test::parsed(t.text);
    std::vector<K> kinds;
    for (const auto& s : q->statements) kinds.push_back(s.kind());
    EXPECT_EQ(kinds, t.kinds);
    // Texts whose rendering the parser would refuse are still checked for their kinds above, and
    // only the second parse is skipped.
    if (t.reads_back) test::expect_round_trip(t.text);
  }
}

// Looks inside the first text, whose statements are BEGIN, LET, IF, FOR and COMMIT at indices 0 to
// 4. The pointers from `get` are checked with ASSERT because the lines after them dereference the
// result.
TEST(StoreQueries, TheAppendGuardsAreBlocksWithAThrow) {
  auto q = parse(store_texts()[0].text);
  ASSERT_TRUE(q) << test::parsed(store_texts()[0].text);
  const auto* guard = q->statements[2].get<sql::IfelseStatement>();
  ASSERT_NE(guard, nullptr);
  // One pair in `exprs` and an empty `close` mean an IF with a single branch and no ELSE.
  ASSERT_EQ(guard->exprs.size(), 1u);
  EXPECT_FALSE(guard->close.has_value());
  // The second half of the pair is the branch's body. It must be a block and not an object,
  // although both open with a brace.
  const sql::Value& body = guard->exprs[0].second;
  ASSERT_TRUE(body.is(sql::ValueKind::Block));
  // The semicolon after the THROW inside the braces separates and adds no entry of its own, so the
  // count stays at 1.
  ASSERT_EQ(body.as_block().entries.size(), 1u);
  EXPECT_EQ(body.as_block().entries[0].kind, sql::Entry::Kind::Throw);
  const auto* let = q->statements[1].get<sql::SetStatement>();
  ASSERT_NE(let, nullptr);
  // LET and FOR both keep the parameter's name without its `$`: `$actual` is stored as "actual"
  // and `$row` as "row".
  EXPECT_EQ(let->name, "actual");
  const auto* loop = q->statements[3].get<sql::ForeachStatement>();
  ASSERT_NE(loop, nullptr);
  EXPECT_EQ(loop->param, "row");
  ASSERT_EQ(loop->block.entries.size(), 1u);
  // Inside the loop CREATE is recognised as a statement entry. Had it been taken as a field name,
  // the kind here would be Value.
  EXPECT_EQ(loop->block.entries[0].kind, sql::Entry::Kind::Create);
}

}  // namespace
}  // namespace qlr::engine::syn
