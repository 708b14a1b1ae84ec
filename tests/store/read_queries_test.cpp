// Texts that only read leave the lexical search's kept answers in place;
// any text that may write ends them, whichever runner it goes through.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "model/node.h"
#include "ports/journal_records.h"
#include "ports/store_records.h"
#include "store/node_reads.h"
#include "store/parsed_texts.h"
#include "store/search_filters.h"
#include "store/text_rows.h"
#include "tests/store/graph_fixture.h"

namespace qlr::store::test {
namespace {

using engine::sql::Value;

// The answer leans to one side: false means only that a text is not known to be a pure read. A
// transaction holding nothing but a SELECT counts as writing, and so does a call to a function
// that does not exist. A writing statement counts wherever it stands, so a CREATE inside a LET or
// an UPDATE inside a FROM makes the whole text a writing one.
TEST_F(OpenStoreTest, OnlyTextsWithoutAWritingStatementCountAsReads) {
  struct Case {
    const char* text;
    bool reads_only;
  };
  const Case cases[] = {
      {"RETURN 1;", true},
      {"SELECT VALUE record FROM $source WHERE kind IN $kinds LIMIT $limit;", true},
      {"LET $n = (SELECT count() AS count FROM qn_text GROUP ALL); RETURN $n;", true},
      {"SELECT record, (SELECT VALUE kind FROM ONLY $id) AS k FROM $ids;", true},
      {"RETURN array::len($edges);", true},
      {"CREATE qn_meta:probe SET n = 1;", false},
      {"SELECT * FROM qn_nodes; UPSERT qn_meta:probe SET n = 2;", false},
      {"DELETE $id;", false},
      {"BEGIN; SELECT * FROM qn_nodes; COMMIT;", false},
      {"BEGIN TRANSACTION; RETURN 1; CANCEL;", false},
      {"LET $x = (CREATE qn_meta:probe2); RETURN $x;", false},
      {"SELECT * FROM (UPDATE qn_meta:probe SET n = 3);", false},
      {"RETURN fn::missing();", false},
      {"RELATE $a->qn_relations->$b;", false},
      {"DEFINE TABLE qn_probe;", false},
  };
  ParsedTexts& parsed = store().shared().parsed;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Parsed anew and taken from the table, the answer is the same.
    for (int again = 0; again < 2; ++again) {
      // Starts as the opposite of the expected answer, so a get that leaves the flag unset fails
      // on both rounds instead of passing by luck.
      bool reads_only = !c.reads_only;
      auto query = parsed.get(store().shared().datastore, c.text, &reads_only);
      ASSERT_TRUE(query) << query.error().message();
      EXPECT_EQ(reads_only, c.reads_only);
      // The answer is checked by two routes, the flag filled by get and the static question put to
      // the parsed query, and the two must agree.
      EXPECT_EQ(ParsedTexts::reads_only(*query), c.reads_only);
    }
  }
}

// Each text goes through both runners in turn. The reading runner moves the generation only for
// texts that may write, while run_query moves it for every text here, plain SELECT included.
TEST_F(OpenStoreTest, AReadLeavesTheWriteGenerationAndAnythingElseMovesIt) {
  ReadAnswers& answers = store().shared().answers;
  struct Case {
    const char* text;
    bool moves;
  };
  // The bound n is 4 for the reading runner and 5 for run_query, so the UPSERT case leaves the
  // probe row at 5, which the last check reads back.
  const Case cases[] = {
      {"SELECT * FROM qn_meta;", false},
      {"RETURN $n;", false},
      {"UPSERT qn_meta:probe SET n = $n;", true},
      {"BEGIN; RETURN $n; COMMIT;", true},
      {"SELECT * FROM ;", true},  // does not parse: nothing is known of it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::uint64_t before = answers.generation();
    (void)run_read_query(store(), c.text, bind_list({{"n", Value(static_cast<long long>(4))}}));
    // Comparing the two booleans catches both mistakes: a read that moves the generation and a
    // possible write that leaves it.
    EXPECT_EQ(answers.generation() != before, c.moves);
    const std::uint64_t middle = answers.generation();
    (void)run_query(store(), c.text, bind_list({{"n", Value(static_cast<long long>(5))}}));
    EXPECT_NE(answers.generation(), middle);
  }
  // The write went through the reading runner as it would through run_query.
  EXPECT_EQ(last_json(store(), "SELECT VALUE n FROM ONLY qn_meta:probe;"), "5");
}

class StoreReadsTest : public GraphTest {
 protected:
  // Flattens an answer to one string, so a single comparison covers the hits, their order and
  // their scores as std::to_string prints them. A failure becomes text too, so two searches that
  // fail alike compare equal.
  std::string shown(const ports::Result<std::vector<ports::Hit>>& hits) {
    if (!hits) return "error: " + hits.error().to_string();
    std::string out;
    for (const ports::Hit& h : *hits) out += h.node.as_str() + "=" + std::to_string(h.score) + ";";
    return out;
  }
};

// The store's node, graph and journal reads interleaved with writes and
// searches: every search answers as the search that runs each statement
// anew, and no read ends what the searches kept.
TEST_F(StoreReadsTest, ReadsBetweenSearchesKeepTheirAnswersExact) {
  const std::vector<std::string> words = {"alpha", "beta", "gamma", "delta", "epsilon"};
  // The fixed seed and the plain remainder in pick give the same sequence of steps on every run,
  // so a failing step number can be reproduced.
  std::mt19937 rng(20261217);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  auto body = [&] {
    std::string out;
    const std::size_t n = 1 + pick(3);
    for (std::size_t i = 0; i < n; ++i) out += words[pick(words.size())] + " ";
    return out;
  };
  std::vector<model::Node> nodes;
  // Keys are numbered by the size of nodes, which only grows, so no two stored nodes share one. An
  // ASSERT in here leaves the lambda alone, not the test, and the node is then not added.
  auto add_node = [&] {
    model::Node node = make_node("clé:" + std::to_string(nodes.size()));
    auto made = store_->create(node.header, node.state);
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE(store_->upsert_text(text_document(node, "", body())));
    nodes.push_back(node);
  };
  // The steps below pick from nodes, so it must hold something before the loop starts: pick(0)
  // would divide by zero.
  for (int i = 0; i < 6; ++i) add_node();
  ReadAnswers& answers = store_->shared().answers;

  for (int step = 0; step < 300; ++step) {
    // Of the 18 values, 0 to 3 write, 4 may write, 5 to 11 read, and 12 to 17 fall to the default,
    // so about a third of the steps search.
    const std::size_t what = pick(18);
    // These references point into the vector. Case 2 may reallocate it through add_node, so
    // nothing after that call may use node or other in the same step.
    const model::Node& node = nodes[pick(nodes.size())];
    const model::Node& other = nodes[pick(nodes.size())];
    const std::uint64_t before = answers.generation();
    bool read = true;
    switch (what) {
      case 0:
        read = false;
        ASSERT_TRUE(store_->upsert_text(text_document(node, "", body())));
        break;
      case 1:
        read = false;
        // The text may already be gone from an earlier step; the generation is expected to move
        // all the same.
        ASSERT_TRUE(store_->delete_text(node.header.id));
        break;
      case 2:
        read = false;
        add_node();
        break;
      case 3: {
        read = false;
        auto done = run_query(*store_, "UPDATE $id SET text = $text;",
                              bind_list({{"id", record_id("qn_text", node.header.id.as_str())},
                                         {"text", *bind_value(body())}}));
        ASSERT_TRUE(done) << done.error();
        break;
      }
      case 4:
        // A relation whose key is stored already writes nothing.
        if (!(node.header.id == other.header.id)) {
          (void)store_->create_relation(relation(node.header.id, other.header.id));
        }
        // Leaves the switch and the step at once, skipping the generation check below, since
        // whether this step wrote depends on which relations earlier steps stored.
        continue;
      case 5:
        ASSERT_TRUE(store_->get_many({node.header.id, other.header.id}));
        break;
      case 6:
        ASSERT_TRUE(store_->by_logical_keys({*node.header.logical_key, *other.header.logical_key}));
        ASSERT_TRUE(store_->by_logical_key(*node.header.logical_key));
        break;
      case 7:
        ASSERT_TRUE(by_logical_key_prefix(*store_, "clé:"));
        break;
      case 8:
        ASSERT_TRUE(store_->page(ports::NodeFilter{}, ports::PageRequest{std::nullopt, 1 + pick(4)}));
        ASSERT_TRUE(store_->count(ports::NodeFilter{}));
        break;
      case 9:
        ASSERT_TRUE(store_->neighbours(node.header.id, ports::Direction::both, {}, 10));
        break;
      case 10: {
        ports::TraversalRequest request;
        request.roots = {node.header.id};
        request.direction = ports::Direction::both;
        request.max_depth = 2;
        request.max_nodes = 20;
        request.max_visits = 40;
        ASSERT_TRUE(store_->traverse(request));
        break;
      }
      case 11:
        ASSERT_TRUE(store_->read_journal(std::nullopt, ports::JournalFilter{}, 5));
        break;
      default: {
        // A search keeps answers and writes nothing: the first is served
        // from what earlier searches kept across the reads since.
        std::string query;
        const std::size_t terms = 1 + pick(3);
        for (std::size_t i = 0; i < terms; ++i) query += words[pick(words.size())] + " ";
        SearchFilter filter;
        const std::uint64_t limit = 1 + pick(5);
        // The order matters: the keeping search runs first, against whatever earlier steps left,
        // then the one that keeps nothing gives the reference answer.
        const std::string kept = shown(lexical_search(*store_, query, filter, limit));
        const std::string oracle = shown(lexical_search_unkept(*store_, query, filter, limit));
        EXPECT_EQ(kept, oracle) << "step " << step << " query " << query;
        // Asked again with no write in between, so the answer kept a moment ago must also match
        // the reference.
        EXPECT_EQ(shown(lexical_search(*store_, query, filter, limit)), oracle) << "step " << step;
        break;
      }
    }
    // Searches reach this check as reads too: keeping an answer must not move the generation.
    if (read) {
      EXPECT_EQ(answers.generation(), before) << "step " << step << " read " << what;
    } else {
      EXPECT_NE(answers.generation(), before) << "step " << step << " write " << what;
    }
  }
}

}  // namespace
}  // namespace qlr::store::test
