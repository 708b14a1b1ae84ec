// The store's writes that answer nothing leave every row, count, event and
// answer of the operations exactly as the writes that answer their records,
// and both leave what each operation means: the answers and rows written
// out here by hand, with the nodes and relations by their names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/store_shortcuts.h"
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
#include "support/scan_rows.h"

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

// Every `from` in `text` replaced by `to`.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// Names for the nodes and relations of a run, whose ids are made at random:
// each item's text as the store answers or stores it (inside a row too)
// and each id, so that what a run leaves can be written out in full.
class Names {
 public:
  template <class Item>
  void text(const std::string& name, const Item& item) {
    const std::string text = json::to_compact(model::to_json(item)).value_or("?");
    const std::string quoted = json::quote(text);
    texts_.emplace_back(text, "<" + name + ">");
    texts_.emplace_back(quoted.substr(1, quoted.size() - 2), "<" + name + ">");
  }
  template <class Id>
  void id(const std::string& name, const Id& id) {
    ids_.emplace_back(std::string(id.as_str()), name);
  }
  // Each node's text and id named `prefix` and its place (one item alone,
  // `prefix` itself).
  void nodes(const std::string& prefix, const std::vector<model::Node>& items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      text(place(prefix, i, items.size()), items[i]);
      id(place(prefix, i, items.size()), items[i].header.id);
    }
  }
  void relations(const std::string& prefix, const std::vector<model::Relation>& items) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      text(place(prefix, i, items.size()), items[i]);
      id(place(prefix, i, items.size()), items[i].id);
    }
  }
  // `out` with the texts named first (they hold the ids), in the order added.
  std::string applied(std::string out) const {
    for (const auto& [from, to] : texts_) replace_all(out, from, to);
    for (const auto& [from, to] : ids_) replace_all(out, from, to);
    return out;
  }

 private:
  static std::string place(const std::string& prefix, std::size_t i, std::size_t n) {
    return n == 1 ? prefix : prefix + std::to_string(i);
  }
  std::vector<std::pair<std::string, std::string>> texts_, ids_;
};

// A fixture node's state in a creation's payload, and its rights, scope
// and status in its rows.
constexpr std::string_view kState =
    R"("scope":{"kind":"profile"},"title":"titre","status":"active","rights":{"retained":true,)"
    R"("transmissible":false,"applied":false,"scopes":[{"kind":"profile"}],"reserves":[]},"attributes":{},)"
    R"("content":{"hash":null,"excerpt":null})";
constexpr std::string_view kActive =
    R"("rights":{"applied":false,"reserves":[],"retained":true,"scopes":[{"kind":"profile"}],)"
    R"("transmissible":false},"scope":{"kind":"profile"},"status":"active","tombstoned":false)";

// An event's row: position, stream, sequence, class and name, then the
// time, actor and payload its record holds, which must name the row's
// stream, sequence, class and name.
std::string event_row(const std::string& text) {
  auto row = json::parse(text);
  if (!row || !row->is_object()) return "not an object: " + text;
  const auto field = [](const json::Value& v, std::string_view name) {
    const json::Value* f = v.find(name);
    return f != nullptr ? json::to_compact(*f).value_or("?") : "absent";
  };
  const json::Value* kept = row->find("record");
  auto record = json::parse(kept != nullptr && kept->is_string() ? std::string_view(kept->as_string()) : "");
  if (!record || !record->is_object()) return "record unreadable: " + text;
  const json::Value* stream = record->find("stream");
  const auto bare = [](std::string quoted) { return quoted.substr(1, quoted.size() - 2); };
  const std::string stream_named =
      stream != nullptr ? json::quote(bare(field(*stream, "kind")) + ":" + bare(field(*stream, "id"))) : "absent";
  std::string out = field(*row, "position") + " " + field(*row, "stream") + " " + field(*row, "sequence") + " " +
                    field(*row, "class") + " " + field(*row, "name");
  if (stream_named != field(*row, "stream") || field(*record, "sequence") != field(*row, "sequence") ||
      field(*record, "class") != field(*row, "class") || field(*record, "name") != field(*row, "name")) {
    out += " record of another event";
  }
  const json::Value* payload = record->find("payload");
  return out + " at " + field(*record, "occurred_at") + " by " + field(*record, "actor") + " " +
         (payload != nullptr ? field(*payload, "value") : "no payload");
}

// A run's output as the tests write it out, named: the answers, then each
// table's rows ("TABLE: [...]") one a line in text order (their ids order
// them otherwise), the fixture nodes' state and rights as @STATE and
// @ACTIVE, and an event's row as event_row gives it, in journal order.
std::string written_out(const Names& names, const std::string& out) {
  std::string kept;
  for (const std::string& line : qlr::test::answer_lines(names.applied(out))) {
    const std::size_t colon = line.find(": [");
    const std::string table = colon == std::string::npos ? "" : line.substr(0, colon);
    auto rows = colon == std::string::npos || table == "counts" ? std::nullopt
                                                                 : qlr::test::answer_items(line.substr(colon + 2));
    if (!rows) {
      kept += line + "\n";
      continue;
    }
    const bool events = table == "qn_journal" || table == "qn_stream_events";
    if (events) {
      for (std::string& row : *rows) row = event_row(row);
    }
    std::sort(rows->begin(), rows->end(), [&](const std::string& x, const std::string& y) {
      if (events) return std::pair(std::atol(x.c_str()), x) < std::pair(std::atol(y.c_str()), y);
      return x < y;
    });
    kept += table + ":\n";
    for (std::string& row : *rows) {
      replace_all(row, kActive, "@ACTIVE");
      replace_all(row, kState, "@STATE");
      kept += "  " + row + "\n";
    }
  }
  return kept;
}

// The shortcut sets the write path is run under: each group that reaches
// it off by itself, then every group off (the long way).
struct WriteShortcuts {
  const char* name;
  engine::dbs::Shortcuts set;
};
constexpr engine::dbs::Shortcuts without(engine::dbs::Shortcut s) { return engine::dbs::Shortcuts::all_on().without(s); }
constexpr WriteShortcuts kWriteShortcuts[] = {
    {"every group on", engine::dbs::Shortcuts::all_on()},
    {"store rewrites off", without(engine::dbs::Shortcut::StoreRewrites)},
    {"reused reads off", without(engine::dbs::Shortcut::ReusedReads)},
    {"skipped checks off", without(engine::dbs::Shortcut::SkippedChecks)},
    {"caches off", without(engine::dbs::Shortcut::Caches)},
    {"every group off", engine::dbs::Shortcuts::all_off()},
};

// One run of the same operations on a fresh profile under one shortcut
// set: each operation's answer or failure, then every table's rows.
class QuietWrites : public StoreTest {
 protected:
  std::string run(engine::dbs::Shortcuts set, const std::filesystem::path& folder) {
    auto opened = MemoryStore::open(folder, std::make_shared<ManualClock>(1700000100), set);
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

  // The names written_out gives the fixture's texts and ids: N1, or N0'
  // for the first node renamed, R1' for the second relation confirmed.
  Names names() const {
    Names n;
    // The node after its title change, and the relations after their changes.
    model::Node renamed = nodes_[0];
    renamed.state.title = "renomm\u00e9";
    renamed.state.version = 2;
    renamed.state.updated_at = *platform::UtcTime::from_unix_seconds(1700000150);
    n.text("N0'", renamed);
    model::Relation decided = relations_[0];
    decided.status = model::RelationStatus::validated;
    decided.version = 2;
    n.text("R0'", decided);
    model::Relation confirmed = relations_[1];
    confirmed.last_confirmed_at = *platform::UtcTime::from_unix_seconds(1700000160);
    confirmed.version = 2;
    n.text("R1'", confirmed);
    n.nodes("N", nodes_);
    n.nodes("H", heads_);
    n.nodes("S", spares_);
    n.nodes("E", ends_);
    n.relations("R", relations_);
    n.relations("T", to_ends_);
    n.relations("L", {lost_});
    n.relations("RL", {late_});
    n.id("X4", relations_[4].key.to);
    n.id("XL", lost_.key.from);
    return n;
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

// Each event QuietWrites::run writes, as both its journal row and its
// stream row show it.
constexpr std::string_view kEvents = R"w(  1 "node:N0" 1 "understanding" "node.created" at "2023-11-14T22:15:00Z" by {"kind":"tool","name":"recovery"} {"kind":"note","logical_key":"cle:a",@STATE}
  2 "node:N1" 1 "understanding" "node.created" at "2023-11-14T22:15:00Z" by {"kind":"tool","name":"recovery"} {"kind":"note","logical_key":null,@STATE}
  3 "node:N2" 1 "understanding" "node.created" at "2023-11-14T22:15:00Z" by {"kind":"tool","name":"recovery"} {"kind":"note","logical_key":"cle:b",@STATE}
  4 "node:N3" 1 "understanding" "node.created" at "2023-11-14T22:15:00Z" by {"kind":"tool","name":"recovery"} {"kind":"note","logical_key":"cle:c",@STATE}
  5 "relation:R0" 1 "understanding" "relation.created" at "2023-11-14T22:15:00Z" by {"kind":"worker","name":"lecteur"} {"from":"N0","to":"N1","kind":"confirms","status":"proposed","created_by":{"kind":"worker","name":"lecteur"}}
  6 "relation:R1" 1 "understanding" "relation.created" at "2023-11-14T22:15:00Z" by {"kind":"worker","name":"lecteur"} {"from":"N1","to":"N2","kind":"confirms","status":"validated","created_by":{"kind":"worker","name":"lecteur"}}
  7 "relation:R0" 2 "understanding" "relation.status-set" at "2023-11-14T22:15:00Z" by {"kind":"worker","name":"lecteur"} {"version":2,"change":{"change":"set_status","value":{"status":"validated","by":{"kind":"worker","name":"lecteur"}}}}
  8 "node:N0" 2 "understanding" "node.title-set" at "2023-11-14T22:15:50Z" by {"kind":"system"} {"version":2,"change":{"change":"set_title","value":"renommé"}}
  9 "relation:R1" 2 "understanding" "relation.confirmed" at "2023-11-14T22:16:00Z" by {"kind":"system"} {"version":2,"change":{"change":"confirm"}}
  10 "node:S3" 1 "understanding" "node.created" at "2023-11-14T22:15:00Z" by {"kind":"tool","name":"recovery"} {"kind":"note","logical_key":"cle:f",@STATE}
  11 "node:N2" 2 "matter" "node.noted" at "1970-01-01T00:00:10Z" by {"kind":"system"} null
  12 "node:N2" 3 "understanding" "node.noted" at "1970-01-01T00:00:10Z" by {"kind":"system"} null
  13 "node:N3" 2 "understanding" "node.noted" at "1970-01-01T00:00:10Z" by {"kind":"system"} null
  14 "node:N3" 3 "understanding" "node.noted" at "1970-01-01T00:00:10Z" by {"kind":"system"} null
  15 "node:H1" 1 "understanding" "node.created" at "2023-11-14T22:15:00Z" by {"kind":"tool","name":"recovery"} {"kind":"note","logical_key":null,@STATE}
  16 "node:H2" 1 "understanding" "node.created" at "2023-11-14T22:15:00Z" by {"kind":"tool","name":"recovery"} {"kind":"note","logical_key":null,@STATE}
  17 "node:H3" 1 "understanding" "node.created" at "2023-11-14T22:15:00Z" by {"kind":"tool","name":"recovery"} {"kind":"note","logical_key":"cle:h3",@STATE}
  18 "relation:RL" 1 "understanding" "relation.created" at "2023-11-14T22:15:00Z" by {"kind":"worker","name":"lecteur"} {"from":"N2","to":"N3","kind":"confirms","status":"proposed","created_by":{"kind":"worker","name":"lecteur"}}
  19 "node:S1" 1 "understanding" "node.created" at "2023-11-14T22:15:00Z" by {"kind":"tool","name":"recovery"} {"kind":"note","logical_key":null,@STATE}
)w";
// What the operations of QuietWrites::run answer and leave, worked out from
// what each one means (as written_out shows it): each creation answers the
// node or relation as given, each refusal leaves no row, journal positions
// and stream sequences follow the writes that stand, and the counts count
// what was written since the record last stood.
const std::string kWritten = R"w(<N0>
<N1>
<N2>
<N3>
ERR déjà présent : clé logique cle:a
done
done
done
done
done
[]
0 <R0>
0 <R1>
1 <R0>
2 <R0'>
ERR introuvable : nœud X4
[{"id":"qn_nodes:E0","record":"<N1>"}]
ERR magasin : identité du nœud corrompue
[{"id":"qn_nodes:E1","record":"<E1>"}]
ERR magasin : out of range integral type conversion attempted
[{"id":"qn_nodes:E2","record":"pas du json"}]
ERR magasin : expected value at line 1 column 1
[{"id":"qn_nodes:E3","record":"{}"}]
ERR magasin : missing field `header`
[{"id":"qn_nodes:E4","record":5}]
ERR magasin : document illisible
[{"id":"qn_nodes:E5","record":null}]
ERR introuvable : nœud E5
[{"id":"qn_nodes:E6","other":"{}"}]
ERR introuvable : nœud E6
[{"id":"qn_nodes:E7","record":["{}"]}]
ERR magasin : document illisible
ERR introuvable : nœud XL
<N0'>
<R1'>
ERR conflit de version sur nœud N0 : attendu 1, trouvé 2
ERR conflit de version sur relation R1 : attendu 1, trouvé 2
[]
<S3>
[{"id":"qn_meta:counts","nodes":{"n":1}}]
ERR magasin : Cannot perform addition with '{ n: 1 }' and '1'
[{"id":"qn_meta:counts","nodes":1}]
[{"id":"qn_event_counts:matter","noted":true}]
2 events
2 events
[{"id":"qn_heads:`node:H0`","sequence":3}]
ERR conflit de version sur node:H0 : attendu 0, trouvé 3
[{"id":"qn_heads:`node:H1`","sequence":0}]
<H1>
[{"id":"qn_heads:`node:H2`","sequence":null}]
<H2>
[{"id":"qn_heads:`node:H3`","other":1}]
<H3>
[{"id":"qn_heads:`node:H4`","sequence":0.0}]
ERR magasin : compteur illisible
[{"id":"qn_heads:`node:H5`","sequence":"0"}]
ERR magasin : compteur illisible
[{"id":"qn_heads:`node:H6`","sequence":-1}]
ERR magasin : compteur illisible
[{"id":"qn_heads:`node:H7`","sequence":"0"}]
ERR magasin : compteur illisible
[{"id":"qn_heads:`relation:RL`","sequence":2}]
ERR conflit de version sur relation:RL : attendu 0, trouvé 2
[]
0 <RL>
counts: [{"count":1,"id":"qn_event_counts:matter","noted":true},{"count":17,"id":"qn_event_counts:understanding"}]
3 hits
[{"id":"qn_journal:19","planted":true}]
ERR magasin : Database record `qn_journal:19` already exists
[]
[{"id":"qn_stream_events:['node:S1', 1]","planted":true}]
ERR magasin : Database record `qn_stream_events:['node:S1', 1]` already exists
[]
<S1>
[{"count":{"n":1},"id":"qn_event_counts:understanding"}]
ERR magasin : Cannot perform addition with '{ n: 1 }' and '1'
[{"id":"qn_meta:journal","version":1}]
[{"id":"qn_heads:`node:H8`","sequence":1}]
ERR conflit de version sur node:H8 : attendu 0, trouvé 1
ERR magasin : position du journal absente
qn_meta:
  {"id":"qn_meta:counts","nodes":5,"relations":1}
  {"id":"qn_meta:journal","version":1}
  {"id":"qn_meta:node_labels","version":1}
qn_heads:
  {"id":"qn_heads:`node:H0`","sequence":3}
  {"id":"qn_heads:`node:H1`","sequence":1}
  {"id":"qn_heads:`node:H2`","sequence":1}
  {"id":"qn_heads:`node:H3`","sequence":1}
  {"id":"qn_heads:`node:H4`","sequence":0.0}
  {"id":"qn_heads:`node:H5`","sequence":"0"}
  {"id":"qn_heads:`node:H6`","sequence":-1}
  {"id":"qn_heads:`node:H7`","sequence":"0"}
  {"id":"qn_heads:`node:H8`","sequence":1}
  {"id":"qn_heads:`node:N0`","sequence":2}
  {"id":"qn_heads:`node:N1`","sequence":1}
  {"id":"qn_heads:`node:N2`","sequence":3}
  {"id":"qn_heads:`node:N3`","sequence":3}
  {"id":"qn_heads:`node:S1`","sequence":1}
  {"id":"qn_heads:`node:S3`","sequence":1}
  {"id":"qn_heads:`relation:R0`","sequence":2}
  {"id":"qn_heads:`relation:R1`","sequence":2}
  {"id":"qn_heads:`relation:RL`","sequence":1}
)w"
                             "qn_journal:\n" +
                             std::string(kEvents) + R"w(qn_event_counts:
  {"count":1,"id":"qn_event_counts:matter","noted":true}
  {"count":{"n":1},"id":"qn_event_counts:understanding"}
)w"
                             "qn_stream_events:\n" +
                             std::string(kEvents) + R"w(qn_nodes:
  {"id":"qn_nodes:E0","record":"<N1>"}
  {"id":"qn_nodes:E1","record":"<E1>"}
  {"id":"qn_nodes:E2","record":"pas du json"}
  {"id":"qn_nodes:E3","record":"{}"}
  {"id":"qn_nodes:E4","record":5}
  {"id":"qn_nodes:E5","record":null}
  {"id":"qn_nodes:E6","other":"{}"}
  {"id":"qn_nodes:E7","record":["{}"]}
  {"id":"qn_nodes:H1","kind":"note","record":"<H1>",@ACTIVE,"version":1}
  {"id":"qn_nodes:H2","kind":"note","record":"<H2>",@ACTIVE,"version":1}
  {"id":"qn_nodes:H3","kind":"note","record":"<H3>",@ACTIVE,"version":1}
  {"id":"qn_nodes:N0","kind":"note","record":"<N0'>",@ACTIVE,"version":2}
  {"id":"qn_nodes:N1","kind":"note","record":"<N1>",@ACTIVE,"version":1}
  {"id":"qn_nodes:N2","kind":"note","record":"<N2>",@ACTIVE,"version":1}
  {"id":"qn_nodes:N3","kind":"note","record":"<N3>",@ACTIVE,"version":1}
  {"id":"qn_nodes:S1","kind":"note","record":"<S1>",@ACTIVE,"version":1}
  {"id":"qn_nodes:S3","kind":"note","record":"<S3>",@ACTIVE,"version":1}
qn_node_keys:
  {"id":"qn_node_keys:`cle:a`","target":"qn_nodes:N0"}
  {"id":"qn_node_keys:`cle:b`","target":"qn_nodes:N2"}
  {"id":"qn_node_keys:`cle:c`","target":"qn_nodes:N3"}
  {"id":"qn_node_keys:`cle:f`","target":"qn_nodes:S3"}
  {"id":"qn_node_keys:`cle:h3`","target":"qn_nodes:H3"}
qn_node_order:
  {"id":"qn_node_order:[1700000000, 5, 'H1']","kind":"note","record":"<H1>",@ACTIVE,"version":1}
  {"id":"qn_node_order:[1700000000, 5, 'H2']","kind":"note","record":"<H2>",@ACTIVE,"version":1}
  {"id":"qn_node_order:[1700000000, 5, 'H3']","kind":"note","record":"<H3>",@ACTIVE,"version":1}
  {"id":"qn_node_order:[1700000000, 5, 'N0']","kind":"note","record":"<N0'>",@ACTIVE,"version":2}
  {"id":"qn_node_order:[1700000000, 5, 'N1']","kind":"note","record":"<N1>",@ACTIVE,"version":1}
  {"id":"qn_node_order:[1700000000, 5, 'N2']","kind":"note","record":"<N2>",@ACTIVE,"version":1}
  {"id":"qn_node_order:[1700000000, 5, 'N3']","kind":"note","record":"<N3>",@ACTIVE,"version":1}
  {"id":"qn_node_order:[1700000000, 5, 'S1']","kind":"note","record":"<S1>",@ACTIVE,"version":1}
  {"id":"qn_node_order:[1700000000, 5, 'S3']","kind":"note","record":"<S3>",@ACTIVE,"version":1}
qn_relations:
  {"confidence":0.5,"id":"qn_relations:R0","in":"qn_nodes:N0","kind":"confirms","out":"qn_nodes:N1","record":"<R0'>","status":"validated","version":2}
  {"confidence":0.5,"id":"qn_relations:R1","in":"qn_nodes:N1","kind":"confirms","out":"qn_nodes:N2","record":"<R1'>","status":"validated","version":2}
  {"confidence":0.5,"id":"qn_relations:RL","in":"qn_nodes:N2","kind":"confirms","out":"qn_nodes:N3","record":"<RL>","status":"proposed","version":1}
qn_relation_keys:
  {"id":"qn_relation_keys:`{\"from\":\"N0\",\"to\":\"N1\",\"kind\":\"confirms\"}`","target":"qn_relations:R0"}
  {"id":"qn_relation_keys:`{\"from\":\"N1\",\"to\":\"N2\",\"kind\":\"confirms\"}`","target":"qn_relations:R1"}
  {"id":"qn_relation_keys:`{\"from\":\"N2\",\"to\":\"N3\",\"kind\":\"confirms\"}`","target":"qn_relations:RL"}
qn_text:
  {"id":"qn_text:N0","kind":"note","node":"N0","record":"{\"node\":\"N0\",\"kind\":\"note\",\"scope\":{\"kind\":\"profile\"},\"title\":\"Titre 0\",\"body\":\"vanne écluse 0\"}","scope":{"kind":"profile"},"target":"qn_nodes:N0","text":"Titre 0\nvanne écluse 0"}
  {"id":"qn_text:N1","kind":"note","node":"N1","record":"{\"node\":\"N1\",\"kind\":\"note\",\"scope\":{\"kind\":\"profile\"},\"title\":\"Titre remplacé\",\"body\":\"crémaillère\"}","scope":{"kind":"profile"},"target":"qn_nodes:N1","text":"Titre remplacé\ncrémaillère"}
  {"id":"qn_text:N2","kind":"note","node":"N2","record":"{\"node\":\"N2\",\"kind\":\"note\",\"scope\":{\"kind\":\"profile\"},\"title\":\"Titre 2\",\"body\":\"vanne écluse 0\"}","scope":{"kind":"profile"},"target":"qn_nodes:N2","text":"Titre 2\nvanne écluse 0"}
  {"id":"qn_text:N3","kind":"note","node":"N3","record":"{\"node\":\"N3\",\"kind\":\"note\",\"scope\":{\"kind\":\"profile\"},\"title\":\"Titre 3\",\"body\":\"vanne écluse 1\"}","scope":{"kind":"profile"},"target":"qn_nodes:N3","text":"Titre 3\nvanne écluse 1"}
)w";

// The quiet, rewritten writes leave the rows and answers of the plain ones,
// and so does every other group the write path takes.
TEST_F(QuietWrites, OperationsLeaveTheRowsAndAnswersOfThePlainWrites) {
  const std::string plain = run(without(engine::dbs::Shortcut::StoreRewrites), profile_ / "plain");
  EXPECT_EQ(plain.find("open: "), std::string::npos) << plain;
  // The runs wrote what they were meant to: rows of every kind.
  EXPECT_NE(plain.find("qn_relation_keys: [{"), std::string::npos) << plain;
  EXPECT_NE(plain.find("qn_text: [{"), std::string::npos) << plain;
  EXPECT_NE(plain.find("qn_journal: [{"), std::string::npos) << plain;
  EXPECT_NE(plain.find("renommé"), std::string::npos) << plain;
  EXPECT_NE(plain.find("conflit de version sur relation 0"), std::string::npos) << plain;
  EXPECT_EQ(written_out(names(), plain), kWritten);
  for (const WriteShortcuts& w : kWriteShortcuts) {
    SCOPED_TRACE(w.name);
    const std::string out = run(w.set, profile_ / w.name);
    EXPECT_EQ(out, plain);
    EXPECT_EQ(written_out(names(), out), kWritten);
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
    auto opened = MemoryStore::open(profile_ / (on ? "ends on" : "ends off"), std::make_shared<ManualClock>(1700000100),
                                    on ? engine::dbs::Shortcuts::all_on() : without(engine::dbs::Shortcut::ReusedReads));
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
  // Each step's answer worked out by hand: an end whose row holds another
  // node's record or no node is refused, its own record again (renamed or
  // not) is taken, and a relation made before is found unchanged (1).
  std::string want =
      "0\n[]\nERR magasin : identit\u00e9 du n\u0153ud corrompue\n[]\n"
      "ERR magasin : expected value at line 1 column 1\n[]\n0\nrenamed\n0\n";
  // The chain and (1, 11) made, (2, 3) found.
  for (int i = 0; i < 11; ++i) want += "0\n";
  want += "1\n";
  want += "[]\nERR magasin : identit\u00e9 du n\u0153ud corrompue\nERR magasin : identit\u00e9 du n\u0153ud corrompue\n";
  // The relations that stand: each made once, proposed, at version 1.
  std::vector<std::pair<std::size_t, std::size_t>> made = {{0, 1}, {0, 2}, {0, 3}, {1, 11}};
  for (std::size_t i = 1; i + 1 < nodes.size(); ++i) made.emplace_back(i, i + 1);
  std::vector<std::string> rows;
  Names names;
  names.nodes("N", nodes);
  for (const auto& [from, to] : made) {
    const std::string r = "R" + std::to_string(from) + "-" + std::to_string(to);
    names.relations(r, {relations.at({from, to})});
    rows.push_back(R"({"confidence":0.5,"id":"qn_relations:)" + r + R"(","in":"qn_nodes:N)" + std::to_string(from) +
                   R"(","kind":"confirms","out":"qn_nodes:N)" + std::to_string(to) + R"(","record":"<)" + r +
                   R"(>","status":"proposed","version":1})");
  }
  std::sort(rows.begin(), rows.end());
  want += "relations:\n";
  for (const std::string& row : rows) want += "  " + row + "\n";
  EXPECT_EQ(written_out(names, kept), want);
  EXPECT_EQ(written_out(names, plain), want);
  EXPECT_NE(plain.find("renamed"), std::string::npos) << plain;
  EXPECT_NE(plain.find("identité du nœud corrompue"), std::string::npos) << plain;
  EXPECT_NE(plain.find("relations: [{"), std::string::npos) << plain;
}

// Work items take random ids, so their run writes out the answers, the
// works count and how many work and key rows stand: with no counts record,
// with one lacking the field, with the field standing, and with a value a
// creation cannot be added to.
TEST_F(QuietWrites, WorkCountsFollowTheReferencePath) {
  auto run = [&](bool on) {
    auto opened =
        MemoryStore::open(profile_ / (on ? "works on" : "works off"), std::make_shared<ManualClock>(1700000100),
                          on ? engine::dbs::Shortcuts::all_on() : without(engine::dbs::Shortcut::StoreRewrites));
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
      out += " " + last_json(store, "SELECT VALUE works FROM ONLY qn_meta:counts;") + " " +
             last_json(store, "RETURN [array::len(SELECT * FROM qn_works), array::len(SELECT * FROM qn_work_keys)];") +
             "\n";
    }
    (void)store.close();
    return out;
  };
  const std::string on = run(true);
  const std::string off = run(false);
  EXPECT_EQ(on, off);
  // Worked out by hand: a creation counts from the standing count, or from
  // 0 where the record or its field is missing; a work found again writes
  // nothing, and a creation the count refuses leaves no row.
  constexpr const char* kWant =
      "[]\ncreated 1 [1,1]\n1\ncreated 2 [2,2]\n2\nfound 2 [2,2]\n"
      "[{\"id\":\"qn_meta:counts\",\"nodes\":4}]\ncreated 1 [3,3]\n"
      "[{\"id\":\"qn_meta:counts\",\"nodes\":4,\"works\":\"x\"}]\n"
      "ERR magasin : Cannot perform addition with ''x'' and '1' \"x\" [3,3]\n"
      "[{\"id\":\"qn_meta:counts\",\"nodes\":4,\"works\":2}]\ncreated 3 [4,4]\n";
  EXPECT_EQ(on, kWant);
  EXPECT_EQ(off, kWant);
  EXPECT_NE(on.find("created 3"), std::string::npos) << on;
  EXPECT_NE(on.find("found 2"), std::string::npos) << on;
  EXPECT_NE(on.find("ERR "), std::string::npos) << on;
}

}  // namespace
}  // namespace qlr::store::test
