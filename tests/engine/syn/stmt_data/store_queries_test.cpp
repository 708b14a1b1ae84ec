// The statements that the memory store and the export send on every
// operation: each parses whole, prints its canonical text, and that text
// parses back to an equal tree.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/sql/statements/query.h"
#include "engine/syn/entry.h"
#include "qlr_test_paths.h"
#include "tests/engine/syn/stmt_data/data_test_util.h"
#include "support/replace_all.h"

namespace qlr::engine::syn::test {
namespace {

// The unnamed namespace keeps this type apart from other test sources that define a different Case
// in the same outer namespace.
struct Case {
  const char* text;
  const char* canonical;  // nullptr: the text itself
};

// ORDER BY lists end with a line feed in the canonical text; IN prints as
// INSIDE and object keys print in order.
const Case kStoreQueries[] = {
    {"SELECT record::id(id) AS id, name, icon, color, created_at, updated_at FROM workspace ORDER BY id",
     "SELECT record::id(id) AS id, name, icon, color, created_at, updated_at FROM workspace ORDER BY id\n"},
    {"SELECT record::id(id) AS id, subject_type, (tags ?? []) AS tags, (archived ?? false) AS archived FROM subject ORDER BY id",
     "SELECT record::id(id) AS id, subject_type, (tags ?? []) AS tags, (archived ?? false) AS archived FROM subject ORDER BY id\n"},
    {"SELECT VALUE version FROM ONLY qn_meta:journal", nullptr},
    {"SELECT VALUE position FROM ONLY $id", nullptr},
    {"SELECT VALUE target.record FROM ONLY $id", nullptr},
    {"SELECT id, record FROM qn_nodes WHERE $after = NONE OR id > $after ORDER BY id ASC LIMIT $limit",
     "SELECT id, record FROM qn_nodes WHERE $after = NONE OR id > $after ORDER BY id\n LIMIT $limit"},
    {"SELECT position, sequence, stream, class, name, record FROM $source WHERE sequence > $after LIMIT $limit", nullptr},
    {"SELECT * FROM ONLY qn_meta:counts", nullptr},
    {"SELECT count() AS count FROM qn_nodes WHERE kind = $kind GROUP ALL", nullptr},
    {"SELECT * FROM qn_works WHERE status = $s ORDER BY id ASC LIMIT 128",
     "SELECT * FROM qn_works WHERE status = $s ORDER BY id\n LIMIT 128"},
    {"SELECT record, priority, ordering, (aggregate IN $served) AS served FROM qn_works WHERE status = 'pending' "
     "AND (array::len($classes) = 0 OR class IN $classes) AND busy_id.target = NONE "
     "ORDER BY priority ASC, served ASC, ordering ASC LIMIT 64 START $offset",
     "SELECT record, priority, ordering, (aggregate INSIDE $served) AS served FROM qn_works WHERE status = 'pending' "
     "AND (array::len($classes) = 0 OR class INSIDE $classes) AND busy_id.target = NONE "
     "ORDER BY priority, served, ordering\n LIMIT 64 START $offset"},
    {"SELECT VALUE deadline FROM qn_works WHERE deadline != NONE ORDER BY deadline ASC LIMIT 1",
     "SELECT VALUE deadline FROM qn_works WHERE deadline != NONE ORDER BY deadline\n LIMIT 1"},
    {"SELECT id, vector::distance::knn() AS distance FROM qn_embeddings WITH INDEX qn_embedding_knn WHERE vector <|10,40|> $vector ORDER BY distance",
     "SELECT id, vector::distance::knn() AS distance FROM qn_embeddings WITH INDEX qn_embedding_knn WHERE vector <|10,40|> $vector ORDER BY distance\n"},
    {"SELECT VALUE record::id(id) FROM $ids WHERE kind IN $kinds", "SELECT VALUE record::id(id) FROM $ids WHERE kind INSIDE $kinds"},
    {"SELECT * FROM $node->qn_relations", nullptr},
    {"CREATE type::thing('qn_journal', $row.position) CONTENT $row", nullptr},
    {"CREATE $key_id CONTENT { target: $entity_id }", nullptr},
    {"CREATE qn_meta:journal CONTENT { version: 1, position: 0 }", "CREATE qn_meta:journal CONTENT { position: 0, version: 1 }"},
    {"UPSERT type::thing('qn_event_counts', $entry.class) SET count = (count ?? 0) + $entry.count", nullptr},
    {"UPSERT $head_id CONTENT { sequence: $new_head }", nullptr},
    {"UPSERT qn_meta:counts SET nodes = (nodes ?? 0) + 1", nullptr},
    {"UPSERT $id CONTENT $entity", nullptr},
    {"UPDATE qn_meta:journal SET position = $new_position", nullptr},
    {"UPDATE $node.id SET label = $node.label", nullptr},
    {"UPDATE $entity_id MERGE $entity", nullptr},
    {"UPDATE $entity_id CONTENT $entity", nullptr},
    {"UPDATE t SET count -= 1", nullptr},
    {"RELATE $from->$entity_id->$to CONTENT $entity", "RELATE $from -> $entity_id -> $to CONTENT $entity"},
    {"DELETE qn_embeddings WHERE node = $node", nullptr},
    {"DELETE type::thing('qn_journal', $p)", nullptr},
    {"DELETE $id", nullptr},
};

// Each row goes from text to tree, to text, and to tree again. `RELATE $from->$entity_id->$to`
// prints with spaces around the arrows, and that form must read back to the same tree. A row
// without a canonical text has to be reproduced exactly.
TEST(StoreQueries, ParseToCanonicalTextThatParsesBack) {
  for (const Case& c : kStoreQueries) {
    SCOPED_TRACE(c.text);
    Parsed first = parse_data(c.text);
    ASSERT_TRUE(first.statement) << error_text(first);
    // Any clause the parser stopped at would show up here, since the statement before it still
    // counts as parsed.
    EXPECT_EQ(first.rest, "");
    std::string text = text_of(*first.statement);
    EXPECT_EQ(text, c.canonical ? c.canonical : c.text);
    Parsed again = parse_data(text);
    ASSERT_TRUE(again.statement) << error_text(again);
    EXPECT_EQ(again.rest, "");
    // Whole statements are compared with no field cleared first, so a row that uses a word the
    // printer drops, such as TEMPFILES, would fail here.
    EXPECT_TRUE(sql::node_eq(*first.statement, *again.statement));
    // Equal trees must also hash alike. Each tree gets a hasher of its own, because node_hash
    // feeds the one it is given, and a shared hasher would mix both trees into one result.
    sql::NodeHasher a, b;
    sql::node_hash(*first.statement, a);
    sql::node_hash(*again.statement, b);
    EXPECT_EQ(a.finish(), b.finish());
  }
}

// The store hands whole query texts, ";" included, to the query entry point.
TEST(StoreQueries, ParseThroughTheQueryEntryPoint) {
  // This runs the same rows as the canonical-text test, so a new row is covered on both routes
  // without further work.
  for (const Case& c : kStoreQueries) {
    SCOPED_TRACE(c.text);
    auto query = syn::parse(std::string(c.text) + ";");
    ASSERT_TRUE(query) << query.error().message();
    // The closing `;` must not count as an additional, empty statement. The check also has to
    // precede the use of statements[0].
    ASSERT_EQ(query->statements.size(), 1u);
    Parsed direct = parse_data(c.text);
    ASSERT_TRUE(direct.statement);
    // parse_data gets the text without the semicolon, and both routes must build the same tree.
    EXPECT_TRUE(sql::node_eq(query->statements[0], *direct.statement));
  }
}

// The shapes the store's code reads back out of the trees.
TEST(StoreQueries, TreesHoldWhatTheTextSays) {
  {
    Parsed p = parse_data("SELECT VALUE position FROM ONLY $id");
    ASSERT_TRUE(p.statement);
    const auto* s = p.statement->get<sql::SelectStatement>();
    ASSERT_NE(s, nullptr);
    // VALUE is recorded in expr.single and ONLY in only. The two are separate flags, so this text
    // must set both.
    EXPECT_TRUE(s->expr.single);
    EXPECT_TRUE(s->only);
    ASSERT_EQ(s->what.size(), 1u);
    // A parameter target stays a Param in the tree; parsing does not turn it into a record or
    // table.
    EXPECT_TRUE(s->what[0].is(sql::ValueKind::Param));
  }
  {
    Parsed p = parse_data("SELECT count() AS count FROM qn_nodes WHERE kind = $kind GROUP ALL");
    ASSERT_TRUE(p.statement);
    const auto* s = p.statement->get<sql::SelectStatement>();
    ASSERT_TRUE(s->group);
    // GROUP ALL is a group that is present but lists nothing. Code that reads the tree therefore
    // has to test for the presence of group and for an empty list separately.
    EXPECT_TRUE(s->group->list.empty());
    ASSERT_EQ(s->what.size(), 1u);
    EXPECT_TRUE(s->what[0].is(sql::ValueKind::Table));
  }
  {
    Parsed p = parse_data("DELETE qn_embeddings WHERE node = $node");
    ASSERT_TRUE(p.statement);
    const auto* s = p.statement->get<sql::DeleteStatement>();
    ASSERT_EQ(s->what.size(), 1u);
    EXPECT_TRUE(s->what[0].is(sql::ValueKind::Table));
    EXPECT_EQ(s->what[0].as_text(), "qn_embeddings");
    // Only the presence of the condition is checked here; its content is compared by the round
    // trip of the same text above.
    EXPECT_TRUE(s->cond);
  }
  {
    Parsed p = parse_data("RELATE $from->$entity_id->$to CONTENT $entity");
    ASSERT_TRUE(p.statement);
    const auto* s = p.statement->get<sql::RelateStatement>();
    // as_text gives the parameter's name without its `$`. The three fields follow the arrows from
    // left to right: from is the start, kind the middle, and with the end.
    EXPECT_EQ(s->from.as_text(), "from");
    EXPECT_EQ(s->kind.as_text(), "entity_id");
    EXPECT_EQ(s->with.as_text(), "to");
    ASSERT_TRUE(s->data);
    EXPECT_EQ(s->data->kind, sql::Data::Kind::ContentExpression);
  }
  {
    Parsed p = parse_data("UPDATE t SET count -= 1, count += 2");
    ASSERT_TRUE(p.statement);
    const auto* s = p.statement->get<sql::UpdateStatement>();
    ASSERT_TRUE(s->data);
    ASSERT_EQ(s->data->assignments.size(), 2u);
    // Assignments keep their source order, so index 0 is the `-=` on count and index 1 the `+=`.
    // Both name the same field and must not be merged.
    EXPECT_EQ(s->data->assignments[0].op.tag, sql::Operator::Tag::Dec);
    EXPECT_EQ(s->data->assignments[1].op.tag, sql::Operator::Tag::Inc);
  }
}

}  // namespace
}  // namespace qlr::engine::syn::test

namespace qlr::engine::syn::test {
namespace {

// Every whole query text that the store runs parses through the query
// entry point, and its canonical text parses back to an equal query.
TEST(StoreQueries, EveryStoreTextParses) {
  std::ifstream in(std::string(QLR_SOURCE_DIR) + "/tests/engine/syn/stmt_data/data/store_texts.vql");
  // An unreadable file would otherwise leave the loop below with no lines, and the failure would
  // not name its cause.
  ASSERT_TRUE(in.good());
  std::string line;
  bool any = false;
  while (std::getline(in, line)) {
    // The file holds one query per line; blank lines and lines that begin with `#` are skipped and
    // do not count as texts.
    if (line.empty() || line[0] == '#') continue;
    // A query has to fit on one line of the file, so a line feed inside it is written there as a
    // backslash and an n. Those two characters become a real line feed here, before parsing, which
    // also means that the trace below shows the converted text.
    line = qlr::test::replace_all(std::move(line), "\\n", "\n");
    SCOPED_TRACE(line);
    any = true;
    auto query = syn::parse(line);
    // error() is reached only when the assertion fails, which is exactly when query holds an error
    // instead of a value.
    ASSERT_TRUE(query) << rendered_error_of(query.error())->to_string();
    std::string printed;
    // The writer puts its output into printed, so that string is complete only after node_fmt
    // returns.
    sql::SqlWriter w(printed, false);
    sql::node_fmt(*query, w);
    auto again = syn::parse(printed);
    // On failure the printed text is shown together with the error, because the error's position
    // refers to that text and not to the line in the file.
    ASSERT_TRUE(again) << printed << "\n" << rendered_error_of(again.error())->to_string();
    EXPECT_TRUE(sql::node_eq(*query, *again)) << printed;
  }
  // A file with nothing but comments and blank lines would pass through the loop without a single
  // check; this makes it fail.
  EXPECT_TRUE(any) << "the data file holds no text";
}

}  // namespace
}  // namespace qlr::engine::syn::test
