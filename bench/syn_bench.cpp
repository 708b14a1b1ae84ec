// Parsing cost of the texts the memory store sends: the schema run at every
// open, and a long expression of the size the filter builders produce.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/big_stack_main.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/value/value.h"
#include "engine/syn/entry.h"
#include "engine/syn/parser.h"

namespace {

using namespace qlr::engine;

const char* const kSchema = R"(
DEFINE NAMESPACE IF NOT EXISTS quorin;
DEFINE DATABASE IF NOT EXISTS cognition;
DEFINE TABLE IF NOT EXISTS qn_meta SCHEMALESS;
DEFINE TABLE IF NOT EXISTS qn_heads SCHEMALESS;
DEFINE TABLE IF NOT EXISTS qn_journal SCHEMALESS;
DEFINE TABLE IF NOT EXISTS qn_event_counts SCHEMALESS;
DEFINE TABLE IF NOT EXISTS qn_stream_events SCHEMALESS;
DEFINE TABLE IF NOT EXISTS qn_checkpoints SCHEMALESS;
DEFINE TABLE IF NOT EXISTS qn_snapshots SCHEMALESS;
DEFINE TABLE IF NOT EXISTS qn_nodes SCHEMALESS;
DEFINE TABLE IF NOT EXISTS qn_node_keys SCHEMALESS;
DEFINE TABLE IF NOT EXISTS qn_node_order SCHEMALESS;
DEFINE INDEX IF NOT EXISTS qn_nodes_kind_live ON qn_nodes FIELDS kind,tombstoned,status;
DEFINE INDEX IF NOT EXISTS qn_nodes_status ON qn_nodes FIELDS status;
DEFINE INDEX IF NOT EXISTS qn_node_order_kind_live ON qn_node_order FIELDS kind,tombstoned;
DEFINE INDEX IF NOT EXISTS qn_node_order_status ON qn_node_order FIELDS status;
DEFINE TABLE IF NOT EXISTS qn_relations TYPE RELATION IN qn_nodes OUT qn_nodes SCHEMALESS;
DEFINE TABLE IF NOT EXISTS qn_relation_keys SCHEMALESS;
DEFINE TABLE IF NOT EXISTS qn_works SCHEMALESS;
DEFINE TABLE IF NOT EXISTS qn_work_keys SCHEMALESS;
DEFINE TABLE IF NOT EXISTS qn_work_order SCHEMALESS;
DEFINE TABLE IF NOT EXISTS qn_work_busy SCHEMALESS;
DEFINE INDEX IF NOT EXISTS qn_work_queue ON qn_works FIELDS status,priority;
DEFINE INDEX IF NOT EXISTS qn_work_waiting ON qn_works FIELDS waiting_stream;
DEFINE INDEX IF NOT EXISTS qn_work_deadline ON qn_works FIELDS deadline;
DEFINE TABLE IF NOT EXISTS qn_retired_counts SCHEMALESS;
DEFINE TABLE IF NOT EXISTS qn_text SCHEMALESS;
DEFINE ANALYZER IF NOT EXISTS qn_text_analyzer TOKENIZERS blank,class FILTERS lowercase;
DEFINE INDEX IF NOT EXISTS qn_text_bm25 ON qn_text FIELDS text SEARCH ANALYZER qn_text_analyzer BM25;
DEFINE TABLE IF NOT EXISTS qn_embeddings SCHEMALESS;
DEFINE INDEX IF NOT EXISTS qn_embedding_knn ON qn_embeddings FIELDS vector HNSW DIMENSION 1024 DIST COSINE TYPE F64;
DEFINE INDEX IF NOT EXISTS qn_embedding_node ON qn_embeddings FIELDS node;
DEFINE INDEX IF NOT EXISTS qn_embedding_model_zero ON qn_embeddings FIELDS model,zero;
BEGIN TRANSACTION;
IF (SELECT VALUE version FROM ONLY qn_meta:journal) = NONE {
    CREATE qn_meta:journal CONTENT { version: 1, position: 0 };
};
COMMIT TRANSACTION;
)";

// A filter of the shape the store's query builders join: comparisons of
// fields and parameters under AND/OR, with calls and literals, ~10 KiB.
std::string long_expression() {
  std::string out;
  for (int i = 0; out.size() < 10 * 1024; ++i) {
    if (i) out += i % 3 ? " AND " : " OR ";
    out += "(target.rights.applied = true AND kind IN $kinds_" + std::to_string(i) +
           " AND array::len(tags) > " + std::to_string(i) + " AND status != 'retired')";
  }
  return out;
}

void BM_ParseSchema(benchmark::State& state) {
  for (auto _ : state) {
    auto q = syn::parse(kSchema);
    if (!q) {
      state.SkipWithError("the schema does not parse");
      return;
    }
    benchmark::DoNotOptimize(q);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * std::strlen(kSchema));
}
BENCHMARK(BM_ParseSchema);

void BM_ParseLongExpression(benchmark::State& state) {
  const std::string text = long_expression();
  for (auto _ : state) {
    syn::Parser p(text, syn::ParserSettings{});
    auto v = p.parse_expression_fields();
    if (!v) {
      state.SkipWithError("the expression does not parse");
      return;
    }
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}
BENCHMARK(BM_ParseLongExpression);

// Statements of the write path, each text new so no cache can help: a CREATE
// of a ten-field record, an INSERT of 500 objects, and a filtered SELECT.
std::string create_statement(int i) {
  return "CREATE t:" + std::to_string(i) + " SET a = " + std::to_string(i * 7) +
         ", b = 'name " + std::to_string(i) + "', u = 'u-" + std::to_string(i) +
         "', f = " + std::to_string(i) + ".25, g = -3.5e4, n = NONE, k = true, l = [1, 2.5, 'x']," +
         " o = { p: 1, q: 'two' }, r = other:" + std::to_string(i) + " RETURN NONE;";
}

std::string insert_statement(int from) {
  std::string text = "INSERT INTO doc [";
  for (int i = from; i < from + 500; ++i) {
    if (i != from) text += ",";
    text += "{id:" + std::to_string(i) + ",n:" + std::to_string(i) +
            ",body:'the quick brown fox " + std::to_string(i) + " jumps over the lazy dog'}";
  }
  return text + "] RETURN NONE;";
}

std::string select_statement(int i) {
  return "SELECT n, body, search::score(1) AS s FROM doc WHERE n > " + std::to_string(i) +
         " AND kind IN ['note', 'fact'] AND tombstoned = false ORDER BY s DESC, n ASC LIMIT 10 START " +
         std::to_string(i % 7) + ";";
}

void parse_each(benchmark::State& state, std::string (*make)(int)) {
  std::vector<std::string> texts;
  for (int i = 0; i < 64; ++i) texts.push_back(make(i * 1000));
  size_t bytes = 0;
  size_t at = 0;
  for (auto _ : state) {
    const std::string& text = texts[at++ % texts.size()];
    auto q = syn::parse(text);
    if (!q) {
      state.SkipWithError("a write-path statement does not parse");
      return;
    }
    benchmark::DoNotOptimize(q);
    bytes += text.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
void BM_ParseCreate(benchmark::State& state) { parse_each(state, create_statement); }
void BM_ParseInsert(benchmark::State& state) { parse_each(state, insert_statement); }
void BM_ParseSelect(benchmark::State& state) { parse_each(state, select_statement); }
BENCHMARK(BM_ParseCreate);
BENCHMARK(BM_ParseInsert);
BENCHMARK(BM_ParseSelect);

}  // namespace

int main(int argc, char** argv) { return qlr::bench::big_stack_main(argc, argv); }
