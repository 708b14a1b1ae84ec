// The memory store's schema: every DEFINE it sends parses into the tree its
// defaults imply and renders to its canonical text.
#include <gtest/gtest.h>

#include "define_test_util.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/statements/statement.h"
#include "engine/syn/entry.h"

namespace qlr::engine::syn::test {
namespace {

// Both views point at string literals, which live as long as the program, so the table can be a
// plain constant.
struct SchemaCase {
  std::string_view text;
  std::string_view canonical;
};

// The order of rows matters: the test of defaults picks rows 5, 8 and 9 by position, counting from
// 0. Add new rows at the end, or adjust those indexes. The canonical column spells out what the
// input leaves unsaid, such as TYPE ANY and PERMISSIONS NONE for a bare table.
const SchemaCase kSchema[] = {
    {"DEFINE NAMESPACE IF NOT EXISTS quorin", "DEFINE NAMESPACE IF NOT EXISTS quorin"},
    {"DEFINE DATABASE IF NOT EXISTS cognition", "DEFINE DATABASE IF NOT EXISTS cognition"},
    {"DEFINE TABLE IF NOT EXISTS qn_meta SCHEMALESS",
     "DEFINE TABLE IF NOT EXISTS qn_meta TYPE ANY SCHEMALESS PERMISSIONS NONE"},
    {"DEFINE INDEX IF NOT EXISTS qn_nodes_kind_live ON qn_nodes FIELDS kind,tombstoned,status",
     "DEFINE INDEX IF NOT EXISTS qn_nodes_kind_live ON qn_nodes FIELDS kind, tombstoned, status"},
    {"DEFINE INDEX IF NOT EXISTS qn_nodes_status ON qn_nodes FIELDS status",
     "DEFINE INDEX IF NOT EXISTS qn_nodes_status ON qn_nodes FIELDS status"},
    {"DEFINE TABLE IF NOT EXISTS qn_relations TYPE RELATION IN qn_nodes OUT qn_nodes SCHEMALESS",
     "DEFINE TABLE IF NOT EXISTS qn_relations TYPE RELATION IN qn_nodes OUT qn_nodes SCHEMALESS "
     "PERMISSIONS NONE"},
    {"DEFINE INDEX IF NOT EXISTS qn_work_queue ON qn_works FIELDS status,priority",
     "DEFINE INDEX IF NOT EXISTS qn_work_queue ON qn_works FIELDS status, priority"},
    {"DEFINE ANALYZER IF NOT EXISTS qn_text_analyzer TOKENIZERS blank,class FILTERS lowercase",
     "DEFINE ANALYZER IF NOT EXISTS qn_text_analyzer TOKENIZERS BLANK,CLASS FILTERS LOWERCASE"},
    {"DEFINE INDEX IF NOT EXISTS qn_text_bm25 ON qn_text FIELDS text SEARCH ANALYZER qn_text_analyzer BM25",
     "DEFINE INDEX IF NOT EXISTS qn_text_bm25 ON qn_text FIELDS text SEARCH ANALYZER qn_text_analyzer "
     "BM25(1.2,0.75) DOC_IDS_ORDER 100 DOC_LENGTHS_ORDER 100 POSTINGS_ORDER 100 TERMS_ORDER 100 "
     "DOC_IDS_CACHE 100 DOC_LENGTHS_CACHE 100 POSTINGS_CACHE 100 TERMS_CACHE 100"},
    {"DEFINE INDEX IF NOT EXISTS qn_embedding_knn ON qn_embeddings FIELDS vector HNSW DIMENSION 1024 DIST "
     "COSINE TYPE F64",
     "DEFINE INDEX IF NOT EXISTS qn_embedding_knn ON qn_embeddings FIELDS vector HNSW DIMENSION 1024 DIST "
     "COSINE TYPE F64 EFC 150 M 12 M0 24 LM 0.40242960438184466f"},
    // MODEL is a keyword, and a field name all the same.
    {"DEFINE INDEX IF NOT EXISTS qn_embedding_model_zero ON qn_embeddings FIELDS model,zero",
     "DEFINE INDEX IF NOT EXISTS qn_embedding_model_zero ON qn_embeddings FIELDS model, zero"},
};

TEST(DefineSchema, EachLineRendersCanonicallyAndReadsBack) {
  for (const SchemaCase& c : kSchema) {
    // Names the statement in any failure below, as the assertions themselves print trees and
    // hashes without saying which row they came from.
    SCOPED_TRACE(c.text);
    Parsed first = parse_def(c.text);
    ASSERT_TRUE(first.tree) << first.error;
    // The exact text is checked before the round trip. A writer and a parser that agreed on a
    // wrong spelling would pass the second half, but not this line.
    EXPECT_EQ(text_of(*first.tree), c.canonical);
    Parsed again = parse_def(text_of(*first.tree));
    ASSERT_TRUE(again.tree) << again.error;
    EXPECT_TRUE(sql::node_eq(*first.tree, *again.tree));
    // Equal trees must hash alike, so the hash may not depend on how the source was spelled:
    // "kind,tombstoned" and "kind, tombstoned" have to give the same number.
    EXPECT_EQ(hash_of(*first.tree), hash_of(*again.tree));
  }
}

TEST(DefineSchema, FullTextAndVectorIndexesCarryTheirDefaults) {
  // Row 8, the BM25 index. Its text gives no numbers after BM25, so those checked below come from
  // the parser's defaults.
  Parsed bm25 = parse_def(kSchema[8].text);
  ASSERT_TRUE(bm25.tree) << bm25.error;
  const auto* text = bm25.tree->get<sql::DefineIndexStatement>();
  ASSERT_NE(text, nullptr);
  // The kind is asserted before anything under search is read, because those members describe an
  // index of this kind.
  ASSERT_EQ(text->index.kind, sql::Index::Kind::Search);
  EXPECT_EQ(text->index.search.az, "qn_text_analyzer");
  EXPECT_EQ(text->index.search.sc.kind, sql::Scoring::Kind::Bm);
  // The f suffix matters. 1.2 has no exact binary form, so the float 1.2f and the double 1.2
  // differ, and this comparison is exact. 0.75 is exact in both widths.
  EXPECT_EQ(text->index.search.sc.k1, 1.2f);
  EXPECT_EQ(text->index.search.sc.b, 0.75f);
  EXPECT_FALSE(text->index.search.hl);
  EXPECT_TRUE(text->if_not_exists);

  // Row 9, the vector index. The text states the dimension, the distance and the element type; the
  // other values checked here are filled in by the parser.
  Parsed knn = parse_def(kSchema[9].text);
  ASSERT_TRUE(knn.tree) << knn.error;
  const auto* vec = knn.tree->get<sql::DefineIndexStatement>();
  ASSERT_NE(vec, nullptr);
  ASSERT_EQ(vec->index.kind, sql::Index::Kind::Hnsw);
  const sql::HnswParams& h = vec->index.hnsw;
  EXPECT_EQ(h.dimension, 1024);
  EXPECT_EQ(h.distance.kind, sql::Distance::Kind::Cosine);
  EXPECT_EQ(h.vector_type, sql::VectorType::F64);
  EXPECT_EQ(h.ef_construction, 150);
  EXPECT_EQ(h.m, 12);
  EXPECT_EQ(h.m0, 24);
  EXPECT_FALSE(h.extend_candidates);
  EXPECT_FALSE(h.keep_pruned_connections);
  // The number is asserted to be a float before it is read as one. It is then compared exactly, as
  // a double, with the same digits that the canonical text prints before its f.
  ASSERT_TRUE(h.ml.is_float());
  EXPECT_EQ(h.ml.as_f64(), 0.40242960438184466);

  Parsed rel = parse_def(kSchema[5].text);
  ASSERT_TRUE(rel.tree) << rel.error;
  const auto* table = rel.tree->get<sql::DefineTableStatement>();
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->kind.kind, sql::TableType::Kind::Relation);
  // Both ends of the relation can be absent, so they are asserted before being dereferenced. IN
  // fills from and OUT fills to.
  ASSERT_TRUE(table->kind.relation.from && table->kind.relation.to);
  EXPECT_EQ(table->kind.relation.from->names, std::vector<std::string>{"qn_nodes"});
  EXPECT_EQ(table->kind.relation.to->names, std::vector<std::string>{"qn_nodes"});
  // SCHEMALESS in the text leaves this flag off.
  EXPECT_FALSE(table->full);
}

// The schema as the store sends it: one text, a leading line feed, every
// statement ended by ";" and a line feed.
TEST(DefineSchema, WholeSchemaTextParsesAsOneQuery) {
  std::string text = "\n";
  for (const SchemaCase& c : kSchema) text += std::string(c.text) + ";\n";
  auto q = parse(text);
  ASSERT_TRUE(q) << q.error().message();
  // The counts must match exactly: neither the leading line feed nor the ";" after the last
  // definition may add an empty statement.
  ASSERT_EQ(q->statements.size(), std::size(kSchema));
  for (size_t i = 0; i < std::size(kSchema); ++i) {
    // In a whole query each definition sits inside a general statement and has to be taken out
    // first. Its text must then equal what the same line gives when parsed alone.
    const auto* def = q->statements[i].get<sql::DefineStatement>();
    ASSERT_NE(def, nullptr) << kSchema[i].text;
    EXPECT_EQ(text_of(*def), kSchema[i].canonical);
  }
  // The query's own text reads back as the same statements.
  std::string rendered;
  // The writer appends to the string it was given, so rendered holds the query's text once
  // node_fmt returns.
  sql::SqlWriter w(rendered, false);
  sql::node_fmt(*q, w);
  auto again = parse(rendered);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_TRUE(sql::node_eq(*q, *again)) << rendered;
}

}  // namespace
}  // namespace qlr::engine::syn::test
