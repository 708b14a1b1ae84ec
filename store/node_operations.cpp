// The node operations of the store: creation and update as journalled
// writes, reads by id and by logical key, pages in creation order, counts.
//
// Every read checks what it decodes against the row it came from, so an
// inconsistent database is reported, never returned.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/event.h"
#include "model/node.h"
#include "model/serde.h"
#include "ports/node_records.h"
#include "ports/replication.h"
#include "ports/store_records.h"
#include "store/journal.h"
#include "store/memory_store.h"
#include "store/node_events.h"
#include "store/node_paging.h"
#include "store/node_reads.h"
#include "store/node_record.h"
#include "store/node_rows.h"
#include "store/operation.h"
#include "store/query_runner.h"

namespace qlr::store {

namespace {

using engine::sql::Value;
using ports::PortError;

constexpr std::string_view kUpdateNodeRows =
    "IF (SELECT VALUE version FROM ONLY $entity_id) != $expected_version { THROW 'concurrent node version change'; }; "
    "UPDATE $entity_id CONTENT $entity; UPDATE $order_id CONTENT $entity;";
constexpr std::string_view kSelectNodesByIds = "SELECT record::id(id) AS id, record FROM $ids;";
constexpr std::string_view kSelectKeyTarget = "RETURN $id.target.record;";
constexpr std::string_view kSelectKeyTargets = "SELECT VALUE target.record FROM $source;";
// A page is the rows after the cursor in record-id order, cut at the
// limit: an index hands its rows out in its own key order (kind, then
// tombstoned, ...), where a cut would leave nodes out of the walk.
constexpr std::string_view kSelectPageHead = "SELECT VALUE record FROM $source WITH NOINDEX WHERE ";
constexpr std::string_view kSelectPageTail = " LIMIT $limit;";
constexpr std::string_view kCountHead = "SELECT count() AS count FROM qn_nodes WHERE ";
constexpr std::string_view kCountTail = " GROUP ALL;";

// The largest page; its bound plus the look-ahead row still fits 32 bits.
constexpr std::uint64_t kMaxPageNodes = 4294967294ULL;

PortError corrupt_key_index() { return PortError::store("index de clé logique corrompu"); }

// What by_logical_key answers for the record text of the node its key
// row names.
struct KeyTarget {
  const model::LogicalKey& key;
  ports::Result<std::optional<model::Node>> found{std::in_place, std::in_place};
};

void decode_key_target(void* context, std::string_view text) {
  auto& read = *static_cast<KeyTarget*>(context);
  model::Node& node = **read.found;
  if (auto decoded = decode_node_into(text, node); !decoded) {
    read.found = std::unexpected(std::move(decoded).error());
  } else if (!node.header.logical_key || *node.header.logical_key != read.key) {
    read.found = fail(corrupt_key_index());
  }
}

// Nodes in ascending byte order of their keys. std::sort takes the same
// steps over indices as over the nodes themselves (each step follows from
// the comparisons alone), so equal keys come out in the reference's order;
// each node then moves once instead of at every step.
void sort_by_key(std::vector<model::Node>& nodes) {
  auto key = [](const model::Node& node) -> const std::string& { return node.header.logical_key->as_str(); };
  std::vector<std::size_t> order(nodes.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(nodes[a]) < key(nodes[b]); });
  std::vector<model::Node> sorted;
  sorted.reserve(nodes.size());
  for (std::size_t at : order) sorted.push_back(std::move(nodes[at]));
  nodes = std::move(sorted);
}

// How a read over several key rows takes what the engine returns.
struct KeyRead {
  std::string_view unreadable;  // the result is not an array
  bool skip_missing = false;    // a key row whose node is gone gives null
};

// The nodes that key rows lead to: each a record text whose node carries a
// key `accepts` takes and passes the stored-node check; sorted by key.
template <class Accepts>
ports::Result<std::vector<model::Node>> key_targets(const json::Value& rows, KeyRead read, Accepts accepts) {
  if (!rows.is_array()) return fail(PortError::store(std::string(read.unreadable)));
  std::vector<model::Node> nodes;
  nodes.reserve(rows.as_array().size());
  for (const json::Value& row : rows.as_array()) {
    if (row.is_null() && read.skip_missing) continue;
    if (!row.is_string()) return fail(PortError::store("index de clé logique illisible"));
    model::Node& node = nodes.emplace_back();
    QLR_TRY_VOID(decode_node_into(row.as_string(), node));
    if (!node.header.logical_key || !accepts(node.header.logical_key->as_str())) return fail(corrupt_key_index());
    QLR_TRY_VOID(check_stored_node(node));
  }
  sort_by_key(nodes);
  return nodes;
}

// A node found by get_many and the last place of the request asking it.
struct FoundNode {
  model::Node node;
  std::size_t last = 0;
};
using FoundNodes = std::map<std::string, FoundNode, std::less<>>;

// The found nodes in the order of `ids`, once per time asked; one asked
// again is copied at its earlier places and moved at its last.
std::vector<model::Node> in_request_order(const std::vector<model::NodeId>& ids, FoundNodes& found) {
  std::vector<model::Node> nodes;
  nodes.reserve(ids.size());
  std::vector<FoundNodes::iterator> places;
  places.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto it = found.find(ids[i].as_str());
    if (it != found.end()) it->second.last = i;
    places.push_back(it);
  }
  for (std::size_t i = 0; i < places.size(); ++i) {
    if (places[i] == found.end()) continue;
    FoundNode& hit = places[i]->second;
    if (hit.last == i) {
      nodes.push_back(std::move(hit.node));
    } else {
      nodes.push_back(hit.node);
    }
  }
  return nodes;
}

}  // namespace

ports::Result<std::vector<model::Node>> by_logical_key_prefix(const MemoryStore& store, std::string_view prefix) {
  Value source = QLR_TRY(logical_key_prefix_range(prefix));
  auto results = QLR_TRY(run_read_query(store, kSelectKeyTargets, bind_list({{"source", std::move(source)}})));
  if (results.empty()) return fail(PortError::store("plage de clés logiques absente"));
  return key_targets(results.back(), KeyRead{"plage de clés logiques illisible", false},
                     [prefix](std::string_view key) { return key.starts_with(prefix); });
}

ports::Result<model::Node> MemoryStore::create(model::NodeHeader header, model::NodeState state) {
  QLR_TRY_VOID(state.validate(header.kind));
  QLR_TRY(int_value(state.version));
  platform::FifoGuard writer(shared().write_lock);
  const SharedReads reads(*this);

  if (header.logical_key) {
    auto found = QLR_TRY(by_logical_key(*header.logical_key));
    if (found) return fail(PortError::duplicate("clé logique " + header.logical_key->as_str()));
  }
  const platform::UtcTime at = ports::replication::current_context(*clock());

  model::Node node{std::move(header), std::move(state)};
  std::string record = QLR_TRY(json_text(node));
  json::Value payload = node_created_payload(node, record);
  model::NewEvent event = QLR_TRY(mutation_event(model::EventClass::understanding, "node.created",
                                                 node.header.provenance.actor, std::move(payload), at));

  const std::string& id = node.header.id.as_str();
  Bindings binds;
  binds.emplace_back("entity_id", record_id("qn_nodes", id));
  binds.emplace_back("order_id", record_id("qn_node_order", node_order_id(node_order_key(node.header))));
  binds.emplace_back("entity", QLR_TRY(node_entity(node, std::move(record))));
  if (node.header.logical_key) {
    binds.emplace_back("key_id", record_id("qn_node_keys", node.header.logical_key->as_str()));
  }
  const std::string statements =
      node_creation_statements(node.header.logical_key.has_value(), store_rewrites(*this));

  std::vector<model::NewEvent> events;
  events.push_back(std::move(event));
  QLR_TRY(store::append(*this, model::StreamId::node(node.header.id), ExpectedHead::empty(), std::move(events),
                        statements, std::move(binds)));
  return node;
}

ports::Result<std::optional<model::Node>> MemoryStore::get(const model::NodeId& id) {
  auto node = QLR_TRY(load_document<model::Node>(*this, "qn_nodes", id.as_str()));
  if (!node) return node;
  QLR_TRY_VOID(check_node_read(*node, id.as_str()));
  return node;
}

ports::Result<std::vector<model::Node>> MemoryStore::get_many(const std::vector<model::NodeId>& ids) {
  if (ids.empty()) return std::vector<model::Node>();
  std::vector<StoredNode> rows;
  std::vector<engine::sql::Thing> things;
  things.reserve(ids.size());
  for (const model::NodeId& id : ids) things.push_back(engine::sql::Thing{"qn_nodes", engine::sql::Id::string(id.as_str())});
  if (auto texts = rows_text_read(*this, kSelectNodesByIds, things, "record")) {
    // The rows come in the order of `ids`, one per place asking a present
    // row (an id asked twice reads the same bytes twice): each decodes into
    // its place of the answer, checked in the same order as the map's.
    std::vector<model::Node> nodes(texts->size());
    for (std::size_t i = 0; i < texts->size(); ++i) {
      const auto& [at, text] = (*texts)[i];
      QLR_TRY_VOID(decode_node_into(text, nodes[i]));
      QLR_TRY_VOID(check_node_read(nodes[i], ids[at].as_str()));
    }
    return nodes;
  }
  {
    engine::sql::Array row_ids;
    row_ids.reserve(ids.size());
    for (engine::sql::Thing& thing : things) row_ids.push_back(Value(std::move(thing)));
    auto results = QLR_TRY(run_read_query(*this, kSelectNodesByIds, bind_list({{"ids", Value(std::move(row_ids))}})));
    if (results.empty()) return fail(PortError::store("lot de nœuds absent"));
    if (auto decoded = model::serde::from_json(results.back(), rows); !decoded) {
      return fail(PortError::store(std::move(decoded).error().message));
    }
  }
  FoundNodes found;
  for (StoredNode& row : rows) {
    model::Node node = QLR_TRY(decode_record<model::Node>(row.record));
    QLR_TRY_VOID(check_node_read(node, row.id));
    found.insert_or_assign(std::move(row.id), FoundNode{std::move(node)});
  }
  return in_request_order(ids, found);
}

ports::Result<std::optional<model::Node>> MemoryStore::by_logical_key(const model::LogicalKey& key) {
  {
    KeyTarget read{key};
    switch (field_text_in_place(*this, kSelectKeyTarget, record_id("qn_node_keys", key.as_str()), {"target", "record"},
                                decode_key_target, &read)) {
      case RowText::text: return std::move(read.found);
      case RowText::absent: return std::optional<model::Node>();
      case RowText::elsewhere: break;
    }
  }
  auto results =
      QLR_TRY(run_field_read(*this, kSelectKeyTarget, record_id("qn_node_keys", key.as_str()), {"target", "record"}));
  if (results.empty()) return fail(PortError::store("index de clé logique illisible"));
  const json::Value& target = results.back();
  if (target.is_null()) return std::optional<model::Node>();
  if (!target.is_string()) return fail(PortError::store("index de clé logique illisible"));
  ports::Result<std::optional<model::Node>> found(std::in_place, std::in_place);
  QLR_TRY_VOID(decode_node_into(target.as_string(), **found));
  if (!(*found)->header.logical_key || *(*found)->header.logical_key != key) return fail(corrupt_key_index());
  return found;
}

// The list form of the key read: the nodes that hold any of the keys, once
// each, in ascending byte order of their keys, with one statement over the
// key rows; a key without a row (or whose node is gone) adds nothing.
ports::Result<std::vector<model::Node>> MemoryStore::by_logical_keys(const std::vector<model::LogicalKey>& keys) {
  std::set<std::string, std::less<>> wanted;
  for (const model::LogicalKey& key : keys) wanted.insert(key.as_str());
  if (wanted.empty()) return std::vector<model::Node>();
  engine::sql::Array row_ids;
  row_ids.reserve(wanted.size());
  for (const std::string& key : wanted) row_ids.push_back(record_id("qn_node_keys", key));
  auto accepts = [&wanted](std::string_view key) { return wanted.contains(key); };
  const KeyRead read{"lot de clés logiques illisible", true};
  if (auto targets = rows_field_read(*this, kSelectKeyTargets, row_ids, {"target", "record"})) {
    return key_targets(json::Value(std::move(*targets)), read, accepts);
  }
  auto results = QLR_TRY(run_read_query(*this, kSelectKeyTargets, bind_list({{"source", Value(std::move(row_ids))}})));
  if (results.empty()) return fail(PortError::store("lot de clés logiques absent"));
  return key_targets(results.back(), read, accepts);
}

ports::Result<model::Node> MemoryStore::update(const model::NodeId& id, std::uint64_t expected_version,
                                               model::StateChange change, platform::UtcTime at) {
  platform::FifoGuard writer(shared().write_lock);
  const SharedReads reads(*this);
  const std::string entity = "nœud " + id.as_str();
  auto stored = QLR_TRY(get(id));
  if (!stored) return fail(PortError::not_found(entity));
  QLR_TRY_VOID(ensure_version(entity, expected_version, stored->state.version));

  model::NodeState next = QLR_TRY(stored->state.apply_change(stored->header.kind, change, at));
  model::Node node{std::move(stored->header), std::move(next)};
  model::Actor actor = change.type() == model::StateChange::Type::tombstone && node.state.tombstone
                           ? node.state.tombstone->by
                           : model::Actor::system();

  std::string record = QLR_TRY(json_text(node));
  json::Value payload = QLR_TRY(node_changed_payload(node.state.version, change, record));
  model::NewEvent event = QLR_TRY(mutation_event(model::EventClass::understanding, std::string(change.event_name()),
                                                 std::move(actor), std::move(payload), at));

  Bindings binds;
  binds.emplace_back("entity_id", record_id("qn_nodes", id.as_str()));
  binds.emplace_back("order_id", record_id("qn_node_order", node_order_id(node_order_key(node.header))));
  binds.emplace_back("entity", QLR_TRY(node_entity(node, std::move(record))));
  binds.emplace_back("expected_version", QLR_TRY(int_value(expected_version)));

  std::vector<model::NewEvent> events;
  events.push_back(std::move(event));
  QLR_TRY(store::append(*this, model::StreamId::node(id), ExpectedHead::any(), std::move(events), kUpdateNodeRows,
                        std::move(binds)));
  return node;
}

ports::Result<ports::NodePage> MemoryStore::page(const ports::NodeFilter& filter, const ports::PageRequest& request) {
  if (request.limit == 0) return ports::NodePage{};
  FilterCondition condition = QLR_TRY(node_filter_clauses(filter));

  std::optional<engine::sql::Id> after_id;
  if (request.after) after_id = node_order_id(QLR_TRY(parse_node_cursor(*request.after)));
  const std::uint64_t limit = std::min(request.limit, kMaxPageNodes);
  condition.binds.insert_or_assign("limit", QLR_TRY(int_value(limit + 1)));

  std::string text(kSelectPageHead);
  text += condition.where;
  text += kSelectPageTail;
  // Without a kind, status, right or scope, the condition reads the
  // tombstone alone: the rows are read from their bytes in key order.
  std::optional<std::vector<std::string>> texts;
  if (!filter.kind && !filter.status && !filter.right && !filter.scope) {
    texts = table_texts_read(*this, text, "qn_node_order", after_id ? &*after_id : nullptr, "record",
                             !filter.include_tombstoned, limit + 1);
  }
  std::vector<model::Node> nodes;
  if (texts) {
    nodes.reserve(texts->size());
    for (const std::string& record : *texts) nodes.push_back(QLR_TRY(decode_record<model::Node>(record)));
  } else {
    Value source = Value::table("qn_node_order");
    if (after_id) {
      engine::sql::IdRange range;
      range.beg_kind = engine::sql::BoundKind::Excluded;
      range.beg = std::move(*after_id);
      source = record_id("qn_node_order", engine::sql::Id(std::move(range)));
    }
    condition.binds.insert_or_assign("source", std::move(source));
    auto results = QLR_TRY(run_read_query(*this, text, std::move(condition.binds)));
    if (results.empty()) return fail(PortError::store("page de nœuds absente"));
    nodes = QLR_TRY(decode_rows<model::Node>(results.back()));
  }
  for (const model::Node& node : nodes) {
    if (auto valid = node.state.validate(node.header.kind); !valid) {
      return fail(PortError::store(valid.error().to_string()));
    }
    if (!filter.matches(node)) return fail(PortError::store("index de filtre de nœuds corrompu"));
  }

  ports::NodePage page;
  const bool more = nodes.size() > limit;
  if (more) nodes.resize(static_cast<std::size_t>(limit));
  if (more) page.next = QLR_TRY(node_cursor_text(node_order_key(nodes.back().header)));
  page.nodes = std::move(nodes);
  return page;
}

ports::Result<std::uint64_t> MemoryStore::count(const ports::NodeFilter& filter) {
  FilterCondition condition = QLR_TRY(node_filter_clauses(filter));
  std::string text(kCountHead);
  text += condition.where;
  text += kCountTail;
  auto results = QLR_TRY(run_read_query(*this, text, std::move(condition.binds)));
  if (results.empty() || !results.back().is_array()) return fail(PortError::store("compte des nœuds absent"));
  const json::Array& rows = results.back().as_array();
  if (rows.empty()) return std::uint64_t{0};
  const json::Value* count = rows.front().find("count");
  std::uint64_t n = 0;
  if (count == nullptr || !count->is_integer() || !count->get_u64(n)) {
    return fail(PortError::store("compte des nœuds illisible"));
  }
  return n;
}

}  // namespace qlr::store
