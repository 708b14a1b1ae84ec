// The lexical index rows: one qn_text row per node, written and removed
// without looking at the node itself.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/fifo_mutex.h"

#include "store/text_rows.h"
#include "tests/store/search_fixture.h"

namespace qlr::store::test {
namespace {

// The row is read back by query, not through the store's own read calls, so the tests see what the
// table really holds. Answers come as compact JSON text and are compared as strings or parsed
// again.
class TextRowsTest : public StoreTest {
 protected:
  // The row's fields the filters read, with `linked` the record its target
  // link leads to (null unless target is a link to a node row).
  static std::string row_of(const MemoryStore& store, const model::NodeId& node) {
    // ONLY with a record id answers the row itself, and null when there is none; the deletion test
    // relies on that null. `target.record` follows the link into the node's row, so `linked` is
    // true only when that row exists and has a record.
    return last_json(store,
                     "SELECT node, kind, scope, text, record, target.record != NONE AS linked FROM ONLY $id;",
                     bind_list({{"id", record_id("qn_text", node.as_str())}}));
  }
  static std::string count_rows(const MemoryStore& store) {
    // GROUP ALL folds the whole table into one row, so a table with one entry answers
    // [{"count":1}].
    return last_json(store, "SELECT count() AS count FROM qn_text GROUP ALL;");
  }
};

// Exactly one line feed joins title and body, even when either is empty: two empty strings give
// "\n". A line feed inside the title is kept, as in "a\nb" with "c", so the first line feed of a
// text need not be the end of the title.
TEST(TextRowText, TitleLineFeedBody) {
  const model::Node node = make_shaped_node();
  struct Case {
    const char* title;
    const char* body;
    const char* text;
  };
  const Case cases[] = {
      {"Titre", "Corps du texte", "Titre\nCorps du texte"},
      {"", "seulement le corps", "\nseulement le corps"},
      {"seulement le titre", "", "seulement le titre\n"},
      {"", "", "\n"},
      {"a\nb", "c", "a\nb\nc"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_row_text(text_document(node, c.title, c.body)), c.text) << c.text;
}

// The record is the document's compact JSON, body last, with the
// writer's escapes, worked out by hand.
TEST(TextRecord, FieldsInOrderBodyEscaped) {
  const model::Node node = make_shaped_node();
  // Everything before the title is the same in each case. It holds because the loop sets kind and
  // scope itself, whatever the shaped node carries.
  const std::string head = R"({"node":")" + node.header.id.as_str() + R"(","kind":"note","scope":{"kind":"profile"},)";
  struct Case {
    std::string title;
    std::string body;
    std::string tail;  // after the scope
  };
  const Case cases[] = {
      {"Titre", "corps", R"("title":"Titre","body":"corps"})"},
      {"", "", R"("title":"","body":""})"},
      {"t\"q", "a\\b\n\t\x01\x1f é « » \x7f",
       R"("title":"t\"q","body":"a\\b\n\t\u0001\u001f é « » )" "\x7f" R"("})"},
      {"}", R"(""})", R"("title":"}","body":"\"\"}"})"},
  };
  for (const Case& c : cases) {
    ports::TextDocument document = text_document(node, c.title, c.body);
    document.kind = model::NodeKind::note;
    document.scope = model::Scope::profile();
    auto record = text_record(document);
    ASSERT_TRUE(record) << record.error();
    EXPECT_EQ(*record, head + c.tail) << c.body;
  }
}

TEST_F(TextRowsTest, UpsertWritesTheRowAndReplacesIt) {
  auto store = open_store();
  ASSERT_TRUE(store) << store.error();
  // The node is stored first so that the row's link has something to lead to; otherwise `linked`
  // would be false. Its kind and scope are the ones expected in the row below.
  const model::Node node = stored_node(*store, {.kind = model::NodeKind::learning, .scope = model::Scope::agent()});
  const std::string id = node.header.id.as_str();

  ASSERT_TRUE(store->upsert_text(text_document(node, "Premier", "Le \"corps\" é")));
  auto row = json::parse(row_of(*store, node.header.id));
  ASSERT_TRUE(row);
  // Expected values are compact JSON, so strings keep their quotes and scope is an object, not
  // text.
  const std::pair<const char*, std::string> fields[] = {
      {"node", "\"" + id + "\""},
      {"kind", "\"learning\""},
      {"scope", "{\"kind\":\"agent\"}"},
      {"text", "\"Premier\\nLe \\\"corps\\\" é\""},
      {"linked", "true"},
  };
  for (const auto& [name, expected] : fields) {
    const json::Value* v = row->find(name);
    ASSERT_NE(v, nullptr) << name;
    EXPECT_EQ(json::to_compact(*v).value(), expected) << name;
  }
  // Unlike scope, `record` is a string that holds JSON. Reading it with as_string removes the
  // outer level of escaping, and the quotes around corps stay escaped once, as the document's own
  // JSON needs.
  const json::Value* record = row->find("record");
  ASSERT_TRUE(record != nullptr && record->is_string());
  EXPECT_EQ(record->as_string(), "{\"node\":\"" + id +
                                     "\",\"kind\":\"learning\",\"scope\":{\"kind\":\"agent\"},\"title\":\"Premier\","
                                     "\"body\":\"Le \\\"corps\\\" é\"}");

  // The row's id is the node's id, so a second write for the same node replaces the first: one row
  // remains, with only the new text.
  ASSERT_TRUE(store->upsert_text(text_document(node, "Second", "autre")));
  EXPECT_EQ(last_json(*store, "SELECT VALUE text FROM qn_text;"), "[\"Second\\nautre\"]");
  EXPECT_EQ(count_rows(*store), "[{\"count\":1}]");
  ASSERT_TRUE(store->close());
}

TEST_F(TextRowsTest, TargetIsARecordLinkThatExclusionCompares) {
  auto store = open_store();
  ASSERT_TRUE(store) << store.error();
  const model::Node kept = stored_node(*store);
  const model::Node excluded = stored_node(*store);
  ASSERT_TRUE(store->upsert_text(text_document(kept, "a", "b")));
  // Both rows get the same title and body, so only the link can tell them apart.
  ASSERT_TRUE(store->upsert_text(text_document(excluded, "a", "b")));
  engine::sql::Array links;
  // The list holds record links, not strings, because `target` is a link and NOT IN compares it
  // with values of the same type.
  links.push_back(record_id("qn_nodes", excluded.header.id.as_str()));
  EXPECT_EQ(last_json(*store, "SELECT VALUE node FROM qn_text WHERE target NOT IN $excluded;",
                      bind_list({{"excluded", engine::sql::Value(std::move(links))}})),
            "[\"" + kept.header.id.as_str() + "\"]");
  ASSERT_TRUE(store->close());
}

TEST_F(TextRowsTest, DeleteRemovesTheRowAndNeedsNone) {
  auto store = open_store();
  ASSERT_TRUE(store) << store.error();
  const model::Node node = stored_node(*store);
  const model::Node other = stored_node(*store);
  ASSERT_TRUE(store->upsert_text(text_document(node, "a", "b")));
  ASSERT_TRUE(store->upsert_text(text_document(other, "c", "d")));
  ASSERT_TRUE(store->delete_text(node.header.id));
  // Only the named node's row goes; the other node's row still makes the count 1.
  EXPECT_EQ(row_of(*store, node.header.id), "null");
  EXPECT_EQ(count_rows(*store), "[{\"count\":1}]");
  // Deletion is idempotent: it succeeds for a row already removed and for an id that never had
  // one.
  auto again = store->delete_text(node.header.id);
  EXPECT_TRUE(again) << again.error();
  auto never = store->delete_text(model::NodeId::create());
  EXPECT_TRUE(never) << never.error();
  ASSERT_TRUE(store->close());
}

TEST_F(TextRowsTest, MissingNodeIsWrittenAndClosedStoreRefuses) {
  auto store = open_store();
  ASSERT_TRUE(store) << store.error();
  // This node is built but not stored, so the row written for it links to a node row that does not
  // exist.
  const model::Node absent = make_shaped_node();
  auto written = store->upsert_text(text_document(absent, "orphelin", "texte"));
  ASSERT_TRUE(written) << written.error();
  // The text is stored all the same, and following the dangling link gives null instead of an
  // error.
  EXPECT_EQ(last_json(*store, "SELECT VALUE [text, target.record] FROM ONLY $id;",
                      bind_list({{"id", record_id("qn_text", absent.header.id.as_str())}})),
            "[\"orphelin\\ntexte\",null]");
  ASSERT_TRUE(store->close());
  // Both calls run while the list is built, before the loop body, and each must return the
  // closed-store error.
  for (auto result : {store->upsert_text(text_document(absent, "x", "y")), store->delete_text(absent.header.id)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "magasin : magasin fermé");
  }
}

TEST_F(TextRowsTest, WritesWaitForTheWriteLock) {
  auto store = open_store();
  ASSERT_TRUE(store) << store.error();
  const model::Node node = stored_node(*store);
  std::atomic<bool> done{false};
  std::thread writer;
  {
    // The guard lives only in this inner block. It must be released before the join, since the
    // writer cannot finish while the lock is held and joining here would deadlock.
    platform::FifoGuard held(store->shared().write_lock);
    writer = std::thread([&] {
      EXPECT_TRUE(store->upsert_text(text_document(node, "a", "b")));
      done = true;
    });
    while (store->shared().write_lock.waiting() == 0) std::this_thread::yield();
    // Once waiting() is above zero the writer is queued behind the held lock, so the write cannot
    // have completed. Checking earlier would prove nothing, as the thread might not have started.
    EXPECT_FALSE(done.load());
  }
  writer.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(count_rows(*store), "[{\"count\":1}]");
  ASSERT_TRUE(store->close());
}

}  // namespace
}  // namespace qlr::store::test
