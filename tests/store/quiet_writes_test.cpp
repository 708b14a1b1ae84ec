// The store's writes that answer nothing leave every row, count, event and
// answer of the operations exactly as the writes that answer their records.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "store/store_shortcuts.h"
#include "engine/kvs/rocksdb_datastore.h"
#include "model/event.h"
#include "model/relation.h"
#include "platform/json.h"
#include "ports/store_records.h"
#include "store/journal.h"
#include "store/operation.h"
#include "store/query_runner.h"
#include "store/relation_rows.h"
#include "tests/store/journal_fixture.h"
#include "tests/store/node_test_nodes.h"
#include "tests/store/search_fixture.h"

namespace qlr::store::test {
namespace {

// Every table the writes reach, read whole.
constexpr const char* kTables[] = {"qn_meta",  "qn_heads",     "qn_journal",       "qn_event_counts", "qn_stream_events",
                                   "qn_nodes", "qn_node_keys", "qn_node_order",    "qn_relations",    "qn_relation_keys",
                                   "qn_text"};

model::Relation relation(const model::NodeId& from, const model::NodeId& to, model::RelationStatus status) {
  model::Relation r;
  r.id = model::RelationId::create();
  r.key = model::RelationKey{from, to, model::RelationType::confirms};
  r.status = status;
  r.confidence = 0.5f;
  r.created_by = model::CreatedBy::worker("lecteur");
  r.provenance.source_id = "test";
  r.provenance.actor = model::Actor::worker("lecteur");
  r.version = 1;
  return r;
}

std::vector<model::NewEvent> events() {
  std::vector<model::NewEvent> batch;
  batch.push_back(journal_event(model::EventClass::matter, "node.noted"));
  batch.push_back(journal_event(model::EventClass::understanding, "node.noted"));
  return batch;
}

// The write path's switches, each with its reference path off.
struct WriteSwitch {
  const char* name;
  void (*set)(bool);
};
constexpr WriteSwitch kWriteSwitches[] = {
    {"quiet writes", keep_quiet_writes},
    {"node insert hints", engine::kvs::set_node_insert_hints},
    {"direct event rows", keep_direct_event_rows},
    {"fetched guards", keep_fetched_guards},
    {"inline head guard", keep_inline_head_guard},
    {"standing rows updated", keep_standing_rows_updated},
    {"shared reads", set_shared_reads},
    {"end texts in place", set_end_texts_in_place},
    {"transaction texts", keep_transaction_texts},
    {"relation key ids", keep_relation_key_ids},
    {"standing ends kept", keep_standing_ends},
};

// One run of the same operations on a fresh profile, with one write
// switch on or off: each operation's answer or failure, then every table's
// rows.
class QuietWrites : public StoreTest {
 protected:
  void TearDown() override {
    for (const WriteSwitch& s : kWriteSwitches) s.set(true);
  }

  std::string run(bool quiet, const std::filesystem::path& folder) { return run(kWriteSwitches[0], quiet, folder); }

  std::string run(const WriteSwitch& write_switch, bool on, const std::filesystem::path& folder) {
    write_switch.set(on);
    auto opened = open_store_under_test(folder, std::make_shared<ManualClock>(1700000100));
    if (!opened) return "open: " + opened.error().to_string();
    MemoryStore& store = *opened;
    std::string out;
    auto note = [&](const auto& result, auto describe) {
      out += result ? describe(*result) : "ERR " + result.error().to_string();
      out += "\n";
    };
    auto node_text = [](const model::Node& n) { return json::to_compact(model::to_json(n)).value_or("?"); };
    for (const model::Node& n : nodes_) note(store.create(n.header, n.state), node_text);
    // The same key again: the duplicate's failure.
    note(store.create(nodes_[0].header, nodes_[0].state), node_text);
    auto note_void = [&](const ports::Result<void>& result) {
      out += result ? std::string("done") : "ERR " + result.error().to_string();
      out += "\n";
    };
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
      note_void(store.upsert_text(
          text_document(nodes_[i], "Titre " + std::to_string(i), "vanne écluse " + std::to_string(i % 2))));
    }
    note_void(store.upsert_text(text_document(nodes_[1], "Titre remplacé", "crémaillère")));
    auto relation_text = [](const ports::RelationWrite& w) {
      return std::to_string(static_cast<int>(w.outcome)) + " " +
             json::to_compact(model::to_json(w.relation)).value_or("?");
    };
    // No counters record yet when the first relation is counted.
    out += last_json(store, "DELETE qn_meta:counts;") + "\n";
    for (const model::Relation& r : relations_) note(store.create_relation(r), relation_text);
    // Node rows no node write leaves, each then the target of a relation:
    // the record checked as a read of the node checks it.
    for (std::size_t i = 0; i < std::size(kEndRows); ++i) {
      const model::NodeId& end = to_ends_[i].key.to;
      std::string record = kEndRows[i].record;
      if (record == "other node") record = json_text(nodes_[1]).value_or("?");
      if (record == "own, version too large") record = json_text(ends_[i]).value_or("?");
      out += last_json(store, "CREATE type::thing('qn_nodes', $id) SET " + std::string(kEndRows[i].set) + ";",
                       bind_list({{"id", engine::sql::Value::strand(end.as_str())},
                                  {"record", engine::sql::Value::strand(record)}})) +
             "\n";
      note(store.create_relation(to_ends_[i]), relation_text);
    }
    // Neither end stands: the source is the one reported.
    note(store.create_relation(lost_), relation_text);
    // Updates, each then again from the version it no longer has.
    for (int i = 0; i < 2; ++i) {
      note(store.update(nodes_[0].header.id, 1, model::StateChange::set_title("renommé"),
                        *platform::UtcTime::from_unix_seconds(1700000150)),
           node_text);
      note(store.update_relation(relations_[1].id, 1, model::RelationChange::confirm(),
                                 *platform::UtcTime::from_unix_seconds(1700000160)),
           [](const model::Relation& r) { return json::to_compact(model::to_json(r)).value_or("?"); });
    }
    // No counts record when a node is counted, then a nodes count a
    // creation cannot be added to.
    out += last_json(store, "DELETE qn_meta:counts;") + "\n";
    note(store.create(spares_[3].header, spares_[3].state), node_text);
    out += last_json(store, "UPDATE qn_meta:counts SET nodes = { n: 1 };") + "\n";
    note(store.create(spares_[4].header, spares_[4].state), node_text);
    out += last_json(store, "UPDATE qn_meta:counts SET nodes = 1;") + "\n";
    auto event_count = [](const std::vector<model::Event>& events) { return std::to_string(events.size()) + " events"; };
    // A count record standing without a count: the append counts from 0.
    out += last_json(store, "UPSERT qn_event_counts:matter SET noted = true;") + "\n";
    note(append_events(store, model::StreamId::node(nodes_[2].header.id), 1, events()), event_count);
    // Two events of one class: one count row for two journal rows.
    std::vector<model::NewEvent> same_class;
    for (int i = 0; i < 2; ++i) same_class.push_back(journal_event(model::EventClass::understanding, "node.noted"));
    note(append_events(store, model::StreamId::node(nodes_[3].header.id), 1, std::move(same_class)), event_count);
    // A head standing where a new node's or relation's stream goes: one
    // with events is refused, one reading as none or 0 is written over, one
    // that is not a count is refused.
    auto plant_head = [&](const std::string& stream, const char* content) {
      out += last_json(store, "UPSERT type::thing('qn_heads', $key) CONTENT " + std::string(content) + ";",
                       bind_list({{"key", engine::sql::Value::strand(stream)}})) +
             "\n";
    };
    constexpr const char* kHeads[] = {"{ sequence: 3 }",   "{ sequence: 0 }",    "{ sequence: NULL }", "{ other: 1 }",
                                      "{ sequence: 0.0 }", "{ sequence: 0dec }", "{ sequence: -1 }",   "{ sequence: '0' }"};
    for (std::size_t i = 0; i < std::size(kHeads); ++i) {
      plant_head(model::StreamId::node(heads_[i].header.id).key(), kHeads[i]);
      note(store.create(heads_[i].header, heads_[i].state), node_text);
    }
    // Refused while its stream has an event, then written once the head is gone.
    plant_head(model::StreamId::relation(late_.id).key(), "{ sequence: 2 }");
    note(store.create_relation(late_), relation_text);
    out += last_json(store, "DELETE type::thing('qn_heads', $key);",
                     bind_list({{"key", engine::sql::Value::strand(model::StreamId::relation(late_.id).key())}})) +
           "\n";
    note(store.create_relation(late_), relation_text);
    // The counts as the appends left them, before the plants below replace them.
    out += "counts: " + last_json(store, "SELECT * FROM qn_event_counts;") + "\n";
    note(store.search_text("vanne", ports::NodeFilter{}, 10),
         [](const std::vector<ports::Hit>& hits) { return std::to_string(hits.size()) + " hits"; });
    // A record already standing where an event's journal row, then its
    // stream row, goes, and a count its event cannot be added to: each
    // creation fails and leaves nothing, and the next one numbers as before.
    const std::string next =
        std::to_string(std::stoull(last_json(store, "SELECT VALUE position FROM ONLY qn_meta:journal;")) + 1);
    out += last_json(store, "CREATE qn_journal:" + next + " CONTENT { planted: true };") + "\n";
    note(store.create(spares_[0].header, spares_[0].state), node_text);
    out += last_json(store, "DELETE qn_journal:" + next + ";") + "\n";
    const std::string stream_row = "qn_stream_events:['node:" + spares_[1].header.id.as_str() + "', 1]";
    out += last_json(store, "CREATE " + stream_row + " CONTENT { planted: true };") + "\n";
    note(store.create(spares_[1].header, spares_[1].state), node_text);
    out += last_json(store, "DELETE " + stream_row + ";") + "\n";
    note(store.create(spares_[1].header, spares_[1].state), node_text);
    out += last_json(store, "UPSERT qn_event_counts:understanding SET count = { n: 1 };") + "\n";
    note(store.create(spares_[2].header, spares_[2].state), node_text);
    // With no journal position, a stream with events is refused for its
    // head first, a new one for the position.
    out += last_json(store, "UPDATE qn_meta:journal UNSET position;") + "\n";
    plant_head(model::StreamId::node(heads_[8].header.id).key(), "{ sequence: 1 }");
    note(store.create(heads_[8].header, heads_[8].state), node_text);
    note(store.create(heads_[9].header, heads_[9].state), node_text);
    for (const char* table : kTables) {
      out += table;
      out += ": " + last_json(store, std::string("SELECT * FROM ") + table + ";") + "\n";
    }
    (void)store.close();
    return out;
  }

  std::vector<model::Node> nodes_ = {make_node("cle:a"), make_node(), make_node("cle:b"), make_node("cle:c")};
  std::vector<model::Node> heads_ = {make_node("cle:h0"), make_node(), make_node(), make_node("cle:h3"), make_node(),
                                     make_node(),          make_node(), make_node(), make_node(),         make_node()};
  std::vector<model::Node> spares_ = {make_node("cle:d"), make_node(), make_node("cle:e"), make_node("cle:f"),
                                      make_node("cle:g")};
  // Each planted node row: what its record is set to, with $record the
  // text named (or, for the two named cases, the other node's record and the
  // row's own node with a version the engine cannot hold).
  struct EndRow {
    const char* set;
    const char* record;
  };
  static constexpr EndRow kEndRows[] = {
      {"record = $record", "other node"},
      {"record = $record", "own, version too large"},
      {"record = $record", "pas du json"},
      {"record = $record", "{}"},
      {"record = 5", ""},
      {"record = NULL", ""},
      {"other = $record", "{}"},
      {"record = [$record]", "{}"},
  };
  std::vector<model::Node> ends_ = [] {
    std::vector<model::Node> out;
    for (std::size_t i = 0; i < std::size(kEndRows); ++i) out.push_back(make_node());
    out[1].state.version = 9223372036854775808ull;
    return out;
  }();
  std::vector<model::Relation> to_ends_ = [this] {
    std::vector<model::Relation> out;
    for (const model::Node& end : ends_) {
      out.push_back(relation(nodes_[0].header.id, end.header.id, model::RelationStatus::proposed));
    }
    return out;
  }();
  model::Relation lost_ = relation(model::NodeId::create(), ends_[2].header.id, model::RelationStatus::proposed);
  std::vector<model::Relation> relations_ = {
      relation(nodes_[0].header.id, nodes_[1].header.id, model::RelationStatus::proposed),
      relation(nodes_[1].header.id, nodes_[2].header.id, model::RelationStatus::validated),
      // The same key again: unchanged, then a new status: updated.
      relation(nodes_[0].header.id, nodes_[1].header.id, model::RelationStatus::proposed),
      relation(nodes_[0].header.id, nodes_[1].header.id, model::RelationStatus::validated),
      // An end that was never written.
      relation(nodes_[0].header.id, model::NodeId::create(), model::RelationStatus::proposed),
  };
  model::Relation late_ = relation(nodes_[2].header.id, nodes_[3].header.id, model::RelationStatus::proposed);
};

TEST_F(QuietWrites, OperationsLeaveTheRowsAndAnswersOfThePlainWrites) {
  const std::string quiet = run(true, profile_ / "quiet");
  const std::string plain = run(false, profile_ / "plain");
  EXPECT_EQ(quiet, plain);
  EXPECT_EQ(quiet.find("open: "), std::string::npos) << quiet;
  // The runs wrote what they were meant to: rows of every kind.
  EXPECT_NE(quiet.find("qn_relation_keys: [{"), std::string::npos) << quiet;
  EXPECT_NE(quiet.find("qn_text: [{"), std::string::npos) << quiet;
  EXPECT_NE(quiet.find("renommé"), std::string::npos) << quiet;
  EXPECT_NE(quiet.find("conflit de version sur relation 0"), std::string::npos) << quiet;
}

// Every other switch of the write path leaves the same answers and rows.
TEST_F(QuietWrites, EveryWriteSwitchLeavesTheRowsAndAnswersOfItsReferencePath) {
  for (const WriteSwitch& s : std::span(kWriteSwitches).subspan(1)) {
    SCOPED_TRACE(s.name);
    const std::string on = run(s, true, profile_ / (std::string(s.name) + " on"));
    const std::string off = run(s, false, profile_ / (std::string(s.name) + " off"));
    EXPECT_EQ(on, off);
    EXPECT_NE(on.find("qn_journal: [{"), std::string::npos) << on;
    s.set(true);
  }
}

// Relations whose ends were checked just before, on one thread: an end
// row set to another node's record, to text that is not a node, then back
// to its own record byte for byte, a node changed by an update, and more
// ends than the thread keeps texts of. Each creation answers as when
// every end is decoded again.
TEST_F(QuietWrites, EndsCheckedBeforeAnswerAsDecodedAgain) {
  std::vector<model::Node> nodes;
  for (int i = 0; i < 12; ++i) nodes.push_back(make_node());
  // The same relation ids in both runs, made on first use.
  std::map<std::pair<std::size_t, std::size_t>, model::Relation> relations;
  auto run = [&](bool on) {
    keep_standing_ends(on);
    auto opened =
        open_store_under_test(profile_ / (on ? "ends on" : "ends off"), std::make_shared<ManualClock>(1700000100));
    if (!opened) return "open: " + opened.error().to_string();
    MemoryStore& store = *opened;
    std::string out;
    auto relate = [&](std::size_t from, std::size_t to) {
      auto [at, fresh] = relations.try_emplace({from, to});
      if (fresh) at->second = relation(nodes[from].header.id, nodes[to].header.id, model::RelationStatus::proposed);
      auto made = store.create_relation(at->second);
      out += made ? std::to_string(static_cast<int>(made->outcome)) : "ERR " + made.error().to_string();
      out += "\n";
    };
    auto set_record = [&](std::size_t node, const std::string& record) {
      out += last_json(store, "UPDATE type::thing('qn_nodes', $id) SET record = $record RETURN NONE;",
                       bind_list({{"id", engine::sql::Value::strand(nodes[node].header.id.as_str())},
                                  {"record", engine::sql::Value::strand(record)}})) +
             "\n";
    };
    for (const model::Node& n : nodes) {
      if (auto made = store.create(n.header, n.state); !made) out += "ERR " + made.error().to_string() + "\n";
    }
    const std::string own = json_text(nodes[0]).value_or("?");
    relate(0, 1);
    set_record(0, json_text(nodes[1]).value_or("?"));
    relate(0, 2);
    set_record(0, "pas du json");
    relate(0, 2);
    set_record(0, own);
    relate(0, 2);
    auto renamed = store.update(nodes[0].header.id, 1, model::StateChange::set_title("renommé"),
                                *platform::UtcTime::from_unix_seconds(1700000150));
    out += renamed ? "renamed\n" : "ERR " + renamed.error().to_string() + "\n";
    relate(0, 3);
    // A chain over every node, then back to the first ones.
    for (std::size_t i = 1; i + 1 < nodes.size(); ++i) relate(i, i + 1);
    relate(1, 11);
    relate(2, 3);
    set_record(1, json_text(nodes[2]).value_or("?"));
    relate(1, 3);
    relate(4, 1);
    out += "relations: " + last_json(store, "SELECT * FROM qn_relations;") + "\n";
    (void)store.close();
    return out;
  };
  const std::string kept = run(true);
  const std::string plain = run(false);
  EXPECT_EQ(kept, plain);
  EXPECT_NE(plain.find("renamed"), std::string::npos) << plain;
  EXPECT_NE(plain.find("identité du nœud corrompue"), std::string::npos) << plain;
  EXPECT_NE(plain.find("relations: [{"), std::string::npos) << plain;
}

// Work items take random ids, so their run compares the answers and the
// works count only: with no counts record, with one lacking the field, with
// the field standing, and with a value a creation cannot be added to.
TEST_F(QuietWrites, WorkCountsFollowTheReferencePath) {
  auto run = [&](bool on) {
    keep_standing_rows_updated(on);
    auto opened =
        open_store_under_test(profile_ / (on ? "works on" : "works off"), std::make_shared<ManualClock>(1700000100));
    if (!opened) return "open: " + opened.error().to_string();
    MemoryStore& store = *opened;
    std::string out;
    struct Step {
      const char* plant;
      int key;
    };
    // The same key again is found, not counted.
    for (const Step& step : {Step{"DELETE qn_meta:counts;", 0}, Step{"RETURN 1;", 1}, Step{"RETURN 2;", 1},
                             Step{"DELETE qn_meta:counts; CREATE qn_meta:counts SET nodes = 4;", 2},
                             Step{"UPDATE qn_meta:counts SET works = 'x';", 3},
                             Step{"UPDATE qn_meta:counts SET works = 2;", 4}}) {
      out += last_json(store, step.plant) + "\n";
      auto created = store.create(
          model::WorkRequest{model::StreamId::node(nodes_[step.key % 2].header.id),
                             model::WorkKey{model::WorkKind::from_text_unchecked("resume"),
                                            "entree " + std::to_string(step.key), 1},
                             model::WorkClass::understanding, 5},
          *platform::UtcTime::from_unix_seconds(1700000200 + step.key));
      out += created ? (created->second ? "created" : "found") : "ERR " + created.error().to_string();
      out += " " + last_json(store, "SELECT VALUE works FROM ONLY qn_meta:counts;") + "\n";
    }
    (void)store.close();
    return out;
  };
  const std::string on = run(true);
  const std::string off = run(false);
  EXPECT_EQ(on, off);
  EXPECT_NE(on.find("created 3"), std::string::npos) << on;
  EXPECT_NE(on.find("found 2"), std::string::npos) << on;
  EXPECT_NE(on.find("ERR "), std::string::npos) << on;
}

}  // namespace
}  // namespace qlr::store::test
