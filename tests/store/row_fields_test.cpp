// Field reads that take a row's field from its stored bytes answer exactly
// as the reads that decode each row whole, for rows of every shape and for
// damaged bytes; and the store's own rows are read from their bytes.
#include "store/row_fields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/dbs/options.h"
#include "engine/eval/plain_record.h"
#include "engine/key/record_keys.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/value/thing.h"
#include "model/node.h"
#include "store/memory_store.h"
#include "store/operation.h"
#include "store/query_runner.h"
#include "store/store_texts.h"
#include "tests/store/node_test_nodes.h"
#include "tests/store/store_fixture.h"

namespace qlr::store::test {
namespace {

using engine::sql::Sink;
using engine::sql::Value;
using engine::sql::ValueKind;

// The stored bytes of an object with the entries given, in that order.
std::string object_bytes(const std::vector<std::pair<std::string, Value>>& entries) {
  Sink out;
  out.push_back(2);
  out.push_back(static_cast<uint8_t>(ValueKind::Object));
  out.push_back(1);
  engine::sql::varint_write_u64(out, entries.size());
  for (const auto& [k, v] : entries) {
    engine::sql::write_text(out, k);
    EXPECT_TRUE(engine::sql::Stored<Value>::write(v, out));
  }
  return std::string(out.begin(), out.end());
}

class RowFieldsTest : public OpenStoreTest {
 protected:
  engine::kvs::Key key_of(std::string_view table, std::string_view id) {
    const auto opt = store().shared().datastore.session_options(store().shared().session);
    auto key = engine::key::Thing::encode(*opt.ns(), *opt.db(), table, engine::sql::Id::string(std::string(id)));
    EXPECT_TRUE(key);
    return key ? *key : engine::kvs::Key{};
  }

  std::string row_bytes(std::string_view table, std::string_view id) {
    auto tx = store().shared().datastore.transaction(engine::kvs::TransactionMode::Read,
                                                     engine::kvs::LockMode::Optimistic);
    EXPECT_TRUE(tx);
    auto got = (*tx)->get(key_of(table, id));
    (void)(*tx)->cancel();
    EXPECT_TRUE(got && *got) << table << ":" << id;
    if (!got || !*got) return {};
    return std::string((*got)->begin(), (*got)->end());
  }

  // Rows written as raw bytes, in one transaction.
  void put_rows(const std::vector<std::pair<std::string, std::string>>& rows) {
    auto tx = store().shared().datastore.transaction(engine::kvs::TransactionMode::Write,
                                                     engine::kvs::LockMode::Optimistic);
    ASSERT_TRUE(tx);
    for (const auto& [table_id, bytes] : rows) {
      const auto colon = table_id.find(':');
      auto key = key_of(std::string_view(table_id).substr(0, colon), std::string_view(table_id).substr(colon + 1));
      ASSERT_TRUE((*tx)->set(std::move(key), engine::kvs::Val(bytes.begin(), bytes.end())));
    }
    ASSERT_TRUE((*tx)->commit());
  }

  // The one-get read's decision for qn_meta:`id`, whose stored bytes are
  // `bytes`, is the byte reader's: the same field where the row is handed
  // out whole, nothing where it is not.
  void expect_same_decision(const std::string& id, std::string_view bytes) {
    const auto opt = store().shared().datastore.session_options(store().shared().session);
    auto tx = store().shared().datastore.transaction(engine::kvs::TransactionMode::Read,
                                                     engine::kvs::LockMode::Optimistic);
    ASSERT_TRUE(tx);
    auto whole = engine::eval::read_plain_record(**tx, record_id("qn_meta", id).as_thing(), opt);
    (void)(*tx)->cancel();
    auto field = plain_row_field(bytes, "record", opt.depth);
    if (!whole || !*whole || !**whole) {
      EXPECT_FALSE(field.has_value());
      return;
    }
    ASSERT_TRUE(field.has_value());
    const Value* expected = (**whole)->as_object().get("record");
    ASSERT_EQ(field->found, expected != nullptr);
    if (expected == nullptr) return;
    auto value = engine::sql::decode_stored_record<Value>(field->bytes);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->to_sql(), expected->to_sql());
  }

  // Nodes as the tests compare them, or the failure.
  static std::string shown_nodes(const ports::Result<std::vector<model::Node>>& got) {
    if (!got) return "error: " + got.error().to_string();
    std::string out;
    for (const model::Node& node : *got) out += json_text(node).value_or("<unwritable>") + "\n";
    return out;
  }

  // The key row read with its target's text lent in place, shown as
  // shown_results shows the field read; none where it leaves the read to
  // the field read.
  std::optional<std::string> lent_answer(const Value& key) {
    std::string text;
    auto take = [](void* context, std::string_view t) { static_cast<std::string*>(context)->assign(t); };
    switch (field_text_in_place(store(), "RETURN $id.target.record;", key, {"target", "record"}, take, &text)) {
      case RowText::text: return json::to_compact(json::Value(text)).value_or("<unwritable>") + ";";
      case RowText::absent: return std::string("null;");
      case RowText::elsewhere: break;
    }
    return std::nullopt;
  }

  // What the field read of `record` answers for a row stored as `bytes`,
  // from the row decoded whole in the test: its field, or a failure where
  // the bytes do not decode as an object.
  static std::string modelled_answer(std::string_view bytes) {
    auto row = engine::sql::decode_stored_record<Value>(bytes);
    if (!row || !row->is_object()) return "error";
    const Value* field = row->as_object().get("record");
    if (field == nullptr) return "null;";
    return json::to_compact(field->into_json()).value_or("<unwritable>") + ";";
  }
  static std::string error_or_answer(const std::string& shown) {
    return shown.starts_with("error: ") ? "error" : shown;
  }

  // Both field reads of the row qn_meta:`id`, stored as `bytes`, directly
  // and through the key row qn_node_keys:`id`, with the byte reader on and
  // off, and as the row decoded whole answers.
  void expect_same_answers(const std::string& id, std::string_view bytes) {
    const std::string modelled = modelled_answer(bytes);
    const Value row = record_id("qn_meta", id);
    auto [fast, whole] = answers_with_and_without(store(), engine::dbs::Shortcut::StoreRewrites, [&] {
      return shown_results(run_field_read(store(), texts::kSelectRecordById, row, {"record"}));
    });
    EXPECT_EQ(fast, whole);
    EXPECT_EQ(error_or_answer(fast), modelled);
    EXPECT_EQ(error_or_answer(whole), modelled);
    const Value key = record_id("qn_node_keys", id);
    auto [fast_linked, whole_linked] = answers_with_and_without(store(), engine::dbs::Shortcut::StoreRewrites, [&] {
      return shown_results(run_field_read(store(), "RETURN $id.target.record;", key, {"target", "record"}));
    });
    EXPECT_EQ(fast_linked, whole_linked);
    EXPECT_EQ(error_or_answer(fast_linked), modelled);
    EXPECT_EQ(error_or_answer(whole_linked), modelled);
    if (auto lent = lent_answer(key)) EXPECT_EQ(*lent, fast_linked);
  }
};

TEST_F(RowFieldsTest, RowsOfEveryShapeAndDamagedBytesAnswerAsTheWholeRowRead) {
  ASSERT_TRUE(run_query(store(),
                        "CREATE qn_meta:text CONTENT { record: 'le texte écrit', n: 1, f: 1.5, d: 3dec, b: true,"
                        "  nul: NULL, at: d'2024-01-02T03:04:05Z', span: 1h30m, u: u'0190e0a0-0000-7000-8000-000000000001',"
                        "  bytes: <bytes>'ab', geo: (1.0, 2.0), list: [1, 'a', [2, { x: 'y' }]], obj: { a: { b: 'c' } },"
                        "  link: qn_meta:other, nlink: qn_meta:7, ulink: qn_meta:u'0190e0a0-0000-7000-8000-000000000002' };"
                        "CREATE qn_meta:linkid CONTENT { record: 'r', link: qn_meta:[1, 2] };"
                        "CREATE qn_meta:future SET record = 'avant', later = <future> { 'calculé' };"
                        "CREATE qn_meta:marker CONTENT { record: 'x', __: true };"
                        "CREATE qn_meta:innermarker CONTENT { record: 'x', o: { __: true } };"
                        "CREATE qn_meta:number CONTENT { record: -42 };"
                        "CREATE qn_meta:object CONTENT { record: { a: 1 } };"
                        "CREATE qn_meta:bare CONTENT { other: 'x' };"
                        "CREATE qn_meta:empty CONTENT {};",
                        std::nullopt));
  std::vector<std::pair<std::string, std::string>> rows;
  for (const char* id : {"text", "linkid", "future", "marker", "innermarker", "number", "object", "bare", "empty"}) {
    rows.emplace_back(id, row_bytes("qn_meta", id));
  }
  // Rows nested on both sides of the depth the one-get read admits, for the
  // session's depth and for the field read's, which is less.
  const int depth = static_cast<int>(store().shared().datastore.session_options(store().shared().session).depth);
  std::vector<std::pair<std::string, std::string>> deep;
  for (int levels = depth - 56; levels <= depth - 12; ++levels) {
    Value pad = Value::strand("fond");
    for (int i = 0; i < levels; ++i) {
      engine::sql::Object o;
      o.insert("n", std::move(pad));
      pad = Value(std::move(o));
    }
    deep.emplace_back("deep" + std::to_string(levels), object_bytes({{"pad", pad}, {"record", Value::strand("profond")}}));
  }
  // Shapes the writer never makes: repeated and unordered keys, a marker
  // after the field, a trailing byte, an old value revision.
  rows.emplace_back("repeated", object_bytes({{"record", Value::strand("premier")}, {"record", Value::strand("second")}}));
  rows.emplace_back("unordered", object_bytes({{"z", Value(1LL)}, {"record", Value::strand("r")}, {"a", Value(2LL)}}));
  rows.emplace_back("latemarker", object_bytes({{"record", Value::strand("r")}, {"__", Value(true)}}));
  rows.emplace_back("trailing", object_bytes({{"record", Value::strand("r")}}) + std::string(1, '\x07'));
  std::string old = object_bytes({{"record", Value::strand("ancien")}});
  old[0] = 1;
  rows.emplace_back("oldrevision", old);

  std::mt19937 rng(20261217);
  std::vector<std::pair<std::string, std::string>> written;
  std::vector<std::string> names;
  for (const auto& [name, bytes] : deep) {
    const std::string id = "m" + std::to_string(names.size());
    names.push_back(name + " as " + id);
    written.emplace_back("qn_meta:" + id, bytes);
    written.emplace_back("qn_node_keys:" + id, object_bytes({{"target", record_id("qn_meta", id)}}));
  }
  for (const auto& [name, bytes] : rows) {
    std::vector<std::string> variants = {bytes};
    for (std::size_t cut = 0; cut < bytes.size(); cut += 1 + bytes.size() / 12) variants.push_back(bytes.substr(0, cut));
    for (std::size_t at = 0; at < bytes.size(); at += 1 + bytes.size() / 16) {
      for (unsigned char b : {0x00, 0x01, 0x09, 0x16, 0xFB, 0xFF}) {
        std::string v = bytes;
        v[at] = static_cast<char>(b);
        variants.push_back(std::move(v));
      }
      std::string v = bytes;
      v[at] = static_cast<char>(rng());
      variants.push_back(std::move(v));
    }
    for (std::string& v : variants) {
      const std::string id = "m" + std::to_string(names.size());
      names.push_back(name + " as " + id);
      written.emplace_back("qn_meta:" + id, std::move(v));
      written.emplace_back("qn_node_keys:" + id, object_bytes({{"target", record_id("qn_meta", id)}}));
    }
  }
  put_rows(written);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string id = "m" + std::to_string(i);
    SCOPED_TRACE(names[i]);
    expect_same_answers(id, written[2 * i].second);
    expect_same_decision(id, written[2 * i].second);
  }
}

// A key row leads to the row its target names, whatever the target id's
// kind and the key row's own id kind.
TEST_F(RowFieldsTest, KeyRowsLeadToTheRowTheirTargetNames) {
  ASSERT_TRUE(run_query(store(),
                        "CREATE qn_meta:7 CONTENT { record: 'sept' }; CREATE qn_meta:-300 CONTENT { record: 'moins' };"
                        "CREATE qn_meta:9223372036854775807 CONTENT { record: 'grand' };"
                        "CREATE qn_meta:u'0190e0a0-0000-7000-8000-000000000003' CONTENT { record: 'uuid' };"
                        "CREATE qn_meta:['a', 1] CONTENT { record: 'tableau' };"
                        "CREATE qn_meta:⟨é 7⟩ CONTENT { record: 'accent' };"
                        "CREATE qn_node_keys:7 CONTENT { target: qn_meta:7 };"
                        "CREATE qn_node_keys:n300 CONTENT { target: qn_meta:-300 };"
                        "CREATE qn_node_keys:big CONTENT { target: qn_meta:9223372036854775807 };"
                        "CREATE qn_node_keys:u CONTENT { target: qn_meta:u'0190e0a0-0000-7000-8000-000000000003' };"
                        "CREATE qn_node_keys:array CONTENT { target: qn_meta:['a', 1] };"
                        "CREATE qn_node_keys:accent CONTENT { target: qn_meta:⟨é 7⟩ };"
                        "CREATE qn_node_keys:7s CONTENT { target: qn_meta:⟨7⟩ };",
                        std::nullopt));
  const std::vector<Value> keys = {record_id("qn_node_keys", std::int64_t{7}), record_id("qn_node_keys", "n300"),
                                   record_id("qn_node_keys", "big"),           record_id("qn_node_keys", "u"),
                                   record_id("qn_node_keys", "array"),         record_id("qn_node_keys", "accent"),
                                   record_id("qn_node_keys", "7s")};
  for (const Value& key : keys) {
    SCOPED_TRACE(key.as_thing().to_sql());
    auto [fast, whole] = answers_with_and_without(store(), engine::dbs::Shortcut::StoreRewrites, [&] {
      return shown_results(run_field_read(store(), "RETURN $id.target.record;", key, {"target", "record"}));
    });
    EXPECT_EQ(fast, whole);
    EXPECT_EQ(fast, shown_results(run_query(store(), "RETURN $id.target.record;", bind_list({{"id", key}}))));
    // Only the array id is left to the field read.
    auto lent = lent_answer(key);
    if (shortcuts_under_test().on(engine::dbs::Shortcut::StoreRewrites)) {
      EXPECT_EQ(lent.has_value(), key.as_thing().id.as_string() != "array");
    }
    if (lent) EXPECT_EQ(*lent, fast);
  }
}

// Nodes of texts with escapes, control characters and every UTF-8 width
// come back from a key or an id as the whole-row reads give them.
TEST_F(RowFieldsTest, NodesOfEveryTextComeBackAsFromTheWholeRowRead) {
  const std::vector<std::string> pieces = {"a", "Z", " ", "\"", "\\", "/", "\n", "\t", "\x01", "\x1f", "\x7f",
                                           "é", "€", "\xF0\x9F\x98\x80", "\u2028", "{", "]", "null", ",\"x\":"};
  std::mt19937 rng(4317);
  auto random_text = [&](std::size_t most) {
    std::string t;
    const std::size_t n = 1 + rng() % most;
    for (std::size_t i = 0; i < n; ++i) t += pieces[rng() % pieces.size()];
    return t;
  };
  std::vector<model::Node> made;
  for (int i = 0; i < 24; ++i) {
    model::Node node = make_node("clé " + std::to_string(i) + " " + random_text(6) + "k");
    node.state.title = "t" + random_text(12) + "t";
    if (i % 2 == 0) node.state.content = *model::Content::with_inline(node.header.kind, random_text(40));
    node.state.attributes.emplace("attr-" + std::to_string(i), model::AttrValue::text(random_text(10)));
    auto stored = store().create(node.header, node.state);
    ASSERT_TRUE(stored) << stored.error();
    made.push_back(*stored);
  }
  for (const model::Node& node : made) {
    auto show = [](const auto& got) -> std::string {
      if (!got) return "error: " + got.error().to_string();
      if (!*got) return "none";
      return json_text(**got).value_or("<unwritable>");
    };
    auto [fast, whole] = answers_with_and_without(store(), engine::dbs::Shortcut::StoreRewrites, [&] {
      return show(store().by_logical_key(*node.header.logical_key)) + " | " + show(store().get(node.header.id));
    });
    EXPECT_EQ(fast, whole);
    EXPECT_EQ(fast, *json_text(node) + " | " + *json_text(node));
  }
}

// The reader answers, for the rows the store itself writes, the field the
// full reader gives: no read of the store's own falls back.
TEST_F(RowFieldsTest, TheStoresOwnRowsAreReadFromTheirBytes) {
  model::Node node = make_node("clé-de-lecture");
  node.state.title = "Souvenir écrit";
  auto made = store().create(node.header, node.state);
  ASSERT_TRUE(made) << made.error();
  const std::string key_row = row_bytes("qn_node_keys", made->header.logical_key->as_str());
  const std::string node_row = row_bytes("qn_nodes", made->header.id.as_str());
  const auto depth = store().shared().datastore.session_options(store().shared().session).depth;
  for (const auto& [bytes, field] : {std::pair{key_row, "target"}, std::pair{node_row, "record"}}) {
    SCOPED_TRACE(field);
    auto full = engine::sql::decode_stored_record<Value>(bytes);
    ASSERT_TRUE(full && full->is_object());
    const Value* expected = full->as_object().get(field);
    ASSERT_NE(expected, nullptr);
    auto got = plain_row_field(bytes, field, depth - 32);
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(got->found);
    auto value = engine::sql::decode_stored_record<Value>(got->bytes);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->to_sql(), expected->to_sql());
    EXPECT_FALSE(plain_row_field(bytes, "absent", depth - 32).value_or(RowField{true, {}}).found);
  }
  auto text = stored_strand(plain_row_field(node_row, "record", depth - 32)->bytes);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(decode_record<model::Node>(*text).value(), *made);
  auto found = store().by_logical_key(*made->header.logical_key);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, *made);
}

// Reads of many nodes by id or by key, taken from the rows' bytes, answer
// as their statements: sound rows, missing ones, repeated ones, and rows
// of every odd shape, each among sound rows.
TEST_F(RowFieldsTest, ListReadsByIdAndByKeyAnswerAsTheirStatements) {
  std::vector<model::Node> made;
  for (int i = 0; i < 7; ++i) {
    model::Node node = make_node("liste " + std::to_string(i));
    node.state.title = "nœud " + std::to_string(i);
    auto stored = store().create(node.header, node.state);
    ASSERT_TRUE(stored) << stored.error();
    made.push_back(*stored);
  }
  const std::string sound = *json_text(made[0]);
  const std::string other = *json_text(made[1]);
  auto node_row = [](std::string_view id, Value record) {
    return object_bytes({{"id", record_id("qn_nodes", id)}, {"record", std::move(record)}, {"tombstoned", Value(false)}});
  };
  auto key_row = [](std::string_view key, Value target) {
    return object_bytes({{"id", record_id("qn_node_keys", key)}, {"target", std::move(target)}});
  };
  engine::sql::Object nested_target;
  nested_target.insert("record", Value::strand(sound));
  // Node rows under ids the statements read, and key rows leading to them.
  const std::vector<std::pair<std::string, std::string>> odd = {
      {"qn_nodes:copy", node_row("copy", Value::strand(sound))},
      {"qn_nodes:wrongid", node_row("autre", Value::strand(sound))},
      // A node's own row that names another id: the node read under it is
      // not the row's.
      {"qn_nodes:" + made[6].header.id.as_str(), node_row("autre", Value::strand(*json_text(made[6])))},
      {"qn_nodes:numberid", object_bytes({{"id", record_id("qn_nodes", std::int64_t{5})}, {"record", Value::strand(sound)}})},
      {"qn_nodes:noid", object_bytes({{"record", Value::strand(sound)}})},
      {"qn_nodes:norecord", object_bytes({{"id", record_id("qn_nodes", "norecord")}})},
      {"qn_nodes:intrecord", node_row("intrecord", Value(7LL))},
      {"qn_nodes:badtext", node_row("badtext", Value::strand("{\"pas\": un nœud"))},
      {"qn_nodes:marker", object_bytes({{"__", Value(true)}, {"id", record_id("qn_nodes", "marker")}, {"record", Value::strand(sound)}})},
      {"qn_nodes:param", object_bytes({{"id", record_id("qn_nodes", "param")}, {"record", Value::strand(sound)}, {"z", Value::param("p")}})},
      {"qn_nodes:cut", node_row("cut", Value::strand(other)).substr(0, 40)},
      {"qn_nodes:notobject", std::string("\x02\x04\x01\x01x", 5)},
      {"qn_node_keys:k-missing", key_row("k-missing", record_id("qn_nodes", "absent"))},
      {"qn_node_keys:k-text", key_row("k-text", Value::strand("qn_nodes:copy"))},
      {"qn_node_keys:k-null", key_row("k-null", Value::null())},
      {"qn_node_keys:k-none", object_bytes({{"id", record_id("qn_node_keys", "k-none")}})},
      {"qn_node_keys:k-object", key_row("k-object", Value(nested_target))},
      {"qn_node_keys:k-array", key_row("k-array", record_id("qn_nodes", engine::sql::Id(engine::sql::Array{Value(1LL)})))},
      {"qn_node_keys:k-copy", key_row("k-copy", record_id("qn_nodes", "copy"))},
      {"qn_node_keys:k-int", key_row("k-int", record_id("qn_nodes", "intrecord"))},
      {"qn_node_keys:k-badtext", key_row("k-badtext", record_id("qn_nodes", "badtext"))},
      {"qn_node_keys:k-param", key_row("k-param", record_id("qn_nodes", "param"))},
      {"qn_node_keys:k-cut", key_row("k-cut", record_id("qn_nodes", "cut"))},
      {"qn_node_keys:k-marker", object_bytes({{"__", Value(true)}, {"target", record_id("qn_nodes", "copy")}})},
  };
  put_rows(odd);
  const auto show = &RowFieldsTest::shown_nodes;
  std::vector<std::vector<std::string>> id_lists = {
      {made[0].header.id.as_str(), "absent", made[2].header.id.as_str(), made[0].header.id.as_str()},
      {made[5].header.id.as_str(), made[4].header.id.as_str(), made[3].header.id.as_str()},
      {"absent", "also-absent"}};
  std::vector<std::vector<std::string>> key_lists = {
      {"liste 0", "liste 3", "absente", "liste 0", "liste 5"}, {"absente"}, {"liste 4", "liste 1"}};
  // For the lists of sound and missing nodes only: the nodes they name,
  // each once, in the order shown_nodes shows them once sorted.
  const std::size_t modelled_lists = id_lists.size();
  auto sorted_lines = [](const std::string& shown) {
    std::set<std::string> lines;
    for (std::size_t at = 0; at < shown.size();) {
      const std::size_t end = shown.find('\n', at);
      lines.insert(shown.substr(at, end - at));
      if (end == std::string::npos) break;
      at = end + 1;
    }
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    return out;
  };
  auto modelled = [&](const std::vector<std::string>& list, bool by_key) {
    std::string out;
    for (const model::Node& node : made) {
      const std::string name = by_key ? node.header.logical_key->as_str() : node.header.id.as_str();
      if (std::ranges::find(list, name) != list.end()) out += *json_text(node) + "\n";
    }
    return sorted_lines(out);
  };
  ASSERT_EQ(key_lists.size(), modelled_lists);
  // Each odd row between two sound ones, worked out by hand: a node row
  // whose id is not its node's, or whose record is no node's text, fails
  // the list; a key row with no record target is passed over, one whose
  // target is no node of that key fails it.
  const std::string sound_pair = *json_text(made[1]) + "\n" + *json_text(made[2]) + "\n";
  const std::string node_identity = "error: magasin : identité du nœud corrompue";
  const std::string not_a_record =
      "error: magasin : Incorrect arguments for function record::id(). Argument 1 was the wrong type. Expected a "
      "record but found NONE";
  const std::string cut = "error: magasin : Versioned error: An IO error occured: failed to fill whole buffer";
  const std::string bad_json = "error: magasin : expected value at line 1 column 9";
  const std::string key_corrupt = "error: magasin : index de clé logique corrompu";
  const std::map<std::string, std::string> odd_answers = {
      {"qn_nodes:copy", node_identity},
      {"qn_nodes:wrongid", node_identity},
      {"qn_nodes:" + made[6].header.id.as_str(), node_identity},
      {"qn_nodes:numberid", "error: magasin : invalid type: integer `5`, expected a string"},
      {"qn_nodes:noid", not_a_record},
      {"qn_nodes:norecord", "error: magasin : invalid type: null, expected a string"},
      {"qn_nodes:intrecord", "error: magasin : invalid type: integer `7`, expected a string"},
      {"qn_nodes:badtext", bad_json},
      {"qn_nodes:marker", node_identity},
      {"qn_nodes:param", node_identity},
      {"qn_nodes:cut", cut},
      {"qn_nodes:notobject", not_a_record},
      {"qn_node_keys:k-missing", sound_pair},
      {"qn_node_keys:k-text", sound_pair},
      {"qn_node_keys:k-null", sound_pair},
      {"qn_node_keys:k-none", sound_pair},
      {"qn_node_keys:k-object", key_corrupt},
      {"qn_node_keys:k-array", sound_pair},
      {"qn_node_keys:k-copy", key_corrupt},
      {"qn_node_keys:k-int", "error: magasin : index de clé logique illisible"},
      {"qn_node_keys:k-badtext", bad_json},
      {"qn_node_keys:k-param", key_corrupt},
      {"qn_node_keys:k-cut", cut},
      {"qn_node_keys:k-marker", key_corrupt},
  };
  ASSERT_EQ(odd_answers.size(), odd.size());
  for (const auto& [table_id, bytes] : odd) {
    const std::string id = table_id.substr(table_id.find(':') + 1);
    auto& lists = table_id.starts_with("qn_nodes:") ? id_lists : key_lists;
    lists.push_back({table_id.starts_with("qn_nodes:") ? made[1].header.id.as_str() : "liste 1", id,
                     table_id.starts_with("qn_nodes:") ? made[2].header.id.as_str() : "liste 2"});
  }
  for (const auto& list : id_lists) {
    std::vector<model::NodeId> ids;
    for (const std::string& id : list) ids.push_back(model::NodeId::from_text_unchecked(id));
    SCOPED_TRACE("ids " + list.front() + " ... " + list.back());
    auto [fast, whole] = answers_with_and_without(store(), engine::dbs::Shortcut::StoreRewrites, [&] { return show(store().get_many(ids)); });
    EXPECT_EQ(fast, whole);
    if (&list - id_lists.data() < static_cast<std::ptrdiff_t>(modelled_lists)) {
      EXPECT_EQ(sorted_lines(fast), modelled(list, false));
      EXPECT_EQ(sorted_lines(whole), modelled(list, false));
    } else {
      EXPECT_EQ(fast, odd_answers.at("qn_nodes:" + list[1]));
      EXPECT_EQ(whole, odd_answers.at("qn_nodes:" + list[1]));
    }
  }
  for (const auto& list : key_lists) {
    std::vector<model::LogicalKey> keys;
    for (const std::string& key : list) keys.push_back(*model::LogicalKey::create(key));
    SCOPED_TRACE("keys " + list.front() + " ... " + list.back());
    auto [fast, whole] =
        answers_with_and_without(store(), engine::dbs::Shortcut::StoreRewrites, [&] { return show(store().by_logical_keys(keys)); });
    EXPECT_EQ(fast, whole);
    if (&list - key_lists.data() < static_cast<std::ptrdiff_t>(modelled_lists)) {
      EXPECT_EQ(sorted_lines(fast), modelled(list, true));
      EXPECT_EQ(sorted_lines(whole), modelled(list, true));
    } else {
      EXPECT_EQ(fast, odd_answers.at("qn_node_keys:" + list[1]));
      EXPECT_EQ(whole, odd_answers.at("qn_node_keys:" + list[1]));
    }
  }
  // The sound lists give their nodes.
  made.pop_back();
  std::vector<model::NodeId> ids;
  for (const model::Node& node : made) ids.push_back(node.header.id);
  EXPECT_EQ(show(store().get_many(ids)), show(ports::Result<std::vector<model::Node>>(made)));
}

// Reads whose rows lie in several tables, one of them without a definition,
// answer as when every row's table is looked up again, and as their
// statements.
TEST_F(RowFieldsTest, RowsOfSeveralTablesAnswerAsTheirReferenceReads) {
  std::vector<model::Node> made;
  for (int i = 0; i < 3; ++i) {
    const model::Node node = make_node("tables " + std::to_string(i));
    auto stored = store().create(node.header, node.state);
    ASSERT_TRUE(stored) << stored.error();
    made.push_back(*stored);
  }
  auto key_row = [](std::string_view key, Value target) {
    return object_bytes({{"id", record_id("qn_node_keys", key)}, {"target", std::move(target)}});
  };
  // qn_nowhere has rows but no definition; qn_meta is defined.
  put_rows({{"qn_nowhere:n", object_bytes({{"record", Value::strand(*json_text(made[0]))}})},
            {"qn_meta:m", object_bytes({{"record", Value::strand(*json_text(made[1]))}})},
            {"qn_node_keys:k-nowhere", key_row("k-nowhere", record_id("qn_nowhere", "n"))},
            {"qn_node_keys:k-meta", key_row("k-meta", record_id("qn_meta", "m"))}});
  const std::vector<std::vector<std::string>> key_lists = {
      {"tables 0", "k-nowhere"}, {"k-nowhere"}, {"k-meta", "tables 1", "k-nowhere"}, {"k-meta", "tables 2"},
      {"tables 1", "tables 0", "k-meta"}};
  for (const auto& list : key_lists) {
    std::vector<model::LogicalKey> keys;
    for (const std::string& key : list) keys.push_back(*model::LogicalKey::create(key));
    SCOPED_TRACE("keys " + list.front() + " ... " + list.back());
    const std::string statement = answers_with_and_without(store(), engine::dbs::Shortcut::StoreRewrites, [&] {
                                    return shown_nodes(store().by_logical_keys(keys));
                                  }).second;
    auto [fast, plain] = answers_with_and_without(store(), engine::dbs::Shortcut::Caches,
                                                  [&] { return shown_nodes(store().by_logical_keys(keys)); });
    EXPECT_EQ(fast, plain);
    EXPECT_EQ(fast, statement);
  }
  for (const char* key : {"k-nowhere", "k-meta", "tables 2"}) {
    SCOPED_TRACE(key);
    const Value row = record_id("qn_node_keys", key);
    const std::string statement =
        shown_results(run_query(store(), "RETURN $id.target.record;", bind_list({{"id", row}})));
    auto [fast, plain] = answers_with_and_without(store(), engine::dbs::Shortcut::Caches, [&] {
      return shown_results(run_field_read(store(), "RETURN $id.target.record;", row, {"target", "record"}));
    });
    EXPECT_EQ(fast, plain);
    EXPECT_EQ(fast, statement);
  }
  std::vector<model::NodeId> ids;
  for (const model::Node& node : made) ids.push_back(node.header.id);
  ids.push_back(model::NodeId::from_text_unchecked("absent"));
  EXPECT_EQ(shown_nodes(store().get_many(ids)), shown_nodes(ports::Result<std::vector<model::Node>>(made)));
}

// Pages of nodes read from the rows' bytes give the statement's pages, with
// and without tombstoned nodes, at every size and cursor; and a row of any
// odd shape among them gives the statement's answer or failure.
TEST_F(RowFieldsTest, PagesAnswerAsTheirStatement) {
  std::vector<model::Node> made;
  // More nodes than a batch of the table scan.
  for (int i = 0; i < 70; ++i) {
    model::Node node = make_node("page " + std::to_string(i), instant(1700000000 + (i * 7) % 70, 5));
    auto stored = store().create(node.header, node.state);
    ASSERT_TRUE(stored) << stored.error();
    made.push_back(*stored);
  }
  for (int i : {2, 3, 7}) {
    auto buried = store().update(made[i].header.id, made[i].state.version,
                                 model::StateChange::tombstone({"doublon", instant(1700001000), model::Actor::person()}),
                                 instant(1700001000));
    ASSERT_TRUE(buried) << buried.error();
  }
  // Every page in turn, each shown with its next cursor.
  auto pages = [&](const ports::NodeFilter& filter, std::uint64_t limit) {
    std::string out;
    ports::PageRequest request{std::nullopt, limit};
    for (int round = 0; round < 12; ++round) {
      auto page = store().page(filter, request);
      if (!page) return out + "error: " + page.error().to_string();
      for (const model::Node& node : page->nodes) out += node.header.id.as_str() + " ";
      out += "| " + page->next.value_or("end") + "\n";
      if (!page->next) break;
      request.after = page->next;
    }
    return out;
  };
  ports::NodeFilter live;
  ports::NodeFilter all;
  all.include_tombstoned = true;
  // The nodes in page order worked out here: by creation time, then in
  // creation order among nodes of one time.
  std::vector<std::size_t> order(made.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::stable_sort(order, {}, [](std::size_t i) { return (i * 7) % 70; });
  // The ids of the pages read as `pages` reads them, without the cursors.
  // `odd_first`: a row that holds the first node's record and sorts before
  // every node's row comes first. A page's cursor is its last node's, so a
  // page of one that ends on it resumes after the first node's own row.
  auto expected_ids = [&](bool with_buried, std::uint64_t limit, bool odd_first = false) {
    std::string out;
    std::uint64_t taken = 0;
    if (odd_first && limit > 1) {
      out += made[0].header.id.as_str() + " ";
      ++taken;
    }
    for (std::size_t i : order) {
      if (!with_buried && (i == 2 || i == 3 || i == 7)) continue;
      if (taken++ == 12 * limit) break;
      out += made[i].header.id.as_str() + " ";
    }
    return out;
  };
  auto ids_of = [](const std::string& shown) {
    std::string out;
    for (std::size_t at = 0; at < shown.size();) {
      const std::size_t bar = shown.find('|', at);
      if (bar == std::string::npos) return out + "<no cursor>";
      out += shown.substr(at, bar - at);
      at = shown.find('\n', bar);
      if (at == std::string::npos) break;
      ++at;
    }
    return out;
  };
  // Pages with and without the group, each held to the ids worked out here
  // (with the odd row, if any, where it is taken), or to the first page's
  // failure `error`.
  auto compare = [&](const std::string& what, bool odd_row, bool odd_live, const std::string& error = "") {
    for (const ports::NodeFilter* filter : {&live, &all}) {
      for (std::uint64_t limit : {1, 2, 4, 66, 100}) {
        SCOPED_TRACE(what + (filter == &all ? ", all" : ", live") + ", " + std::to_string(limit));
        auto [fast, whole] = answers_with_and_without(store(), engine::dbs::Shortcut::StoreRewrites, [&] { return pages(*filter, limit); });
        EXPECT_EQ(fast, whole);
        if (!error.empty()) {
          EXPECT_EQ(fast, "error: " + error);
          EXPECT_EQ(whole, "error: " + error);
          continue;
        }
        const std::string ids = expected_ids(filter == &all, limit, odd_row && (odd_live || filter == &all));
        EXPECT_EQ(ids_of(fast), ids) << fast;
        EXPECT_EQ(ids_of(whole), ids) << whole;
      }
    }
  };
  compare("sound rows", false, false);
  // The sound pages hold every live node, in creation order.
  const std::string whole_page = pages(live, 100);
  EXPECT_EQ(std::count(whole_page.begin(), whole_page.end(), ' '), 67 + 1) << whole_page;
  // A cursor after the last node, and one between nodes that no node has.
  // The three live nodes from the time given on.
  auto live_from = [&](std::size_t seconds) {
    std::string out;
    int taken = 0;
    for (std::size_t i : order) {
      if ((i * 7) % 70 < seconds || i == 2 || i == 3 || i == 7) continue;
      if (taken++ == 3) break;
      out += made[i].header.id.as_str() + " ";
    }
    return out;
  };
  const std::pair<std::string, std::string> afters[] = {{"[1800000000,0,\"z\"]", ""},
                                                        {"[1700000003,6,\"\"]", live_from(4)}};
  for (const auto& [after, ids] : afters) {
    auto [fast, whole] = answers_with_and_without(store(), engine::dbs::Shortcut::StoreRewrites, [&] {
      auto page = store().page(live, ports::PageRequest{after, 3});
      if (!page) return "error: " + page.error().to_string();
      std::string out;
      for (const model::Node& node : page->nodes) out += node.header.id.as_str() + " ";
      return out + "| " + page->next.value_or("end");
    });
    EXPECT_EQ(fast, whole) << after;
    EXPECT_EQ(ids_of(fast), ids) << after;
    EXPECT_EQ(ids_of(whole), ids) << after;
  }
  const std::string sound = *json_text(made[0]);
  // Each odd row, worked out by hand: its string id sorts before every
  // node's array id, so its record (the first node's) leads every page list
  // where it is taken; the live pages take it only for a stored false, the
  // last of an entry given twice standing; a record that is no node's text
  // fails the first page.
  struct Odd {
    std::string what;
    std::string bytes;
    bool live;          // among the live pages too
    std::string error;  // the first page's failure
  };
  const std::string not_a_text = "magasin : invalid type: integer `3`, expected a string";
  const std::vector<Odd> odd = {
      {"tombstone as a number", object_bytes({{"record", Value::strand(sound)}, {"tombstoned", Value(0LL)}}), false},
      {"no tombstone", object_bytes({{"record", Value::strand(sound)}}), false},
      {"buried", object_bytes({{"record", Value::strand(sound)}, {"tombstoned", Value(true)}}), false},
      {"tombstone null", object_bytes({{"record", Value::strand(sound)}, {"tombstoned", Value::null()}}), false},
      {"tombstone twice",
       object_bytes({{"record", Value::strand(sound)}, {"tombstoned", Value(true)}, {"tombstoned", Value(false)}}),
       true},
      {"record twice",
       object_bytes({{"record", Value(3LL)}, {"record", Value::strand(sound)}, {"tombstoned", Value(false)}}), true},
      {"record after a text",
       object_bytes({{"record", Value::strand(sound)}, {"record", Value(3LL)}, {"tombstoned", Value(false)}}), true,
       not_a_text},
      {"record a number", object_bytes({{"record", Value(3LL)}, {"tombstoned", Value(false)}}), true, not_a_text},
      {"no record", object_bytes({{"tombstoned", Value(false)}}), true,
       "magasin : invalid type: null, expected a string"},
      {"record no node", object_bytes({{"record", Value::strand("[1, 2]")}, {"tombstoned", Value(false)}}), true,
       "magasin : invalid type: integer `1`, expected struct NodeHeader"},
      {"stored syntax",
       object_bytes({{"record", Value::strand(sound)}, {"tombstoned", Value(false)}, {"z", Value::param("p")}}), true},
      {"edge marker",
       object_bytes({{"__", Value(true)}, {"record", Value::strand(sound)}, {"tombstoned", Value(false)}}), true},
      {"cut", object_bytes({{"record", Value::strand(sound)}, {"tombstoned", Value(false)}}).substr(0, 30), true,
       "magasin : Versioned error: An IO error occured: failed to fill whole buffer"},
  };
  for (const auto& [what, bytes, odd_live, error] : odd) {
    put_rows({{"qn_node_order:odd", bytes}});
    compare(what, true, odd_live, error);
    auto tx = store().shared().datastore.transaction(engine::kvs::TransactionMode::Write,
                                                     engine::kvs::LockMode::Optimistic);
    ASSERT_TRUE(tx);
    ASSERT_TRUE((*tx)->del(key_of("qn_node_order", "odd")));
    ASSERT_TRUE((*tx)->commit());
  }
}

}  // namespace
}  // namespace qlr::store::test
