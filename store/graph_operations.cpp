// The graph operations of the memory store: relation writes (idempotent by
// key), relation reads checked against their rows, neighbour reads on the
// engine's edges, and the breadth-first walks built on them.
#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <limits>
#include <map>
#include <set>

#include "model/event.h"
#include "model/node.h"
#include "model/relation.h"
#include "model/serde.h"
#include "platform/fifo_mutex.h"
#include "platform/json.h"
#include "platform/record.h"
#include "ports/port_error_from.h"
#include "ports/relation_records.h"
#include "ports/replication.h"
#include "ports/store_records.h"
#include "store/graph_walk.h"
#include "store/journal.h"
#include "store/memory_store.h"
#include "store/node_record.h"
#include "store/node_rows.h"
#include "store/operation.h"
#include "store/query_runner.h"
#include "store/relation_rows.h"

namespace qlr::store {

namespace {

using ports::PortError;

// The largest limit sent to the engine, 2^32 - 1. neighbourhood asks for the 64-bit maximum to
// mean no limit, and neighbours lowers it to this.
constexpr std::uint64_t kLimitBound = 4294967295ull;

// `$id` is the key row; the path follows its `target` link to the relation and takes the record
// text in one read.
constexpr std::string_view kSelectRelationByKey = "RETURN $id.target.record;";

// One constant text per direction, so only the parameters change per call.
const std::string& neighbours_text(ports::Direction direction) {
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid.
  static const auto texts = [] {
    std::map<ports::Direction, std::string> out;
    for (ports::Direction d : {ports::Direction::outgoing, ports::Direction::incoming, ports::Direction::both}) {
      // An empty list binds as length 0 and lets every kind or status through, which spares a
      // separate text for each combination of filters.
      out.emplace(d, "SELECT VALUE record FROM $node" + std::string(ports::arrow(d)) +
                         "qn_relations WHERE (array::len($types) = 0 OR kind IN $types) AND (array::len($statuses) = "
                         "0 OR status IN $statuses) AND confidence >= $confidence LIMIT $limit;");
    }
    return out;
  }();
  return texts.at(direction);
}

// The actor a change records: the one who set a status, else the system.
ports::Result<model::Actor> change_actor(const model::RelationChange& change, const json::Value& serialised) {
  if (change.type() != model::RelationChange::Type::set_status) return model::Actor::system();
  // The actor is read back from the serialised change, at `value.by`; a status change without it
  // is an error, not a change by the system.
  const json::Value* value = serialised.find("value");
  const json::Value* by = value != nullptr ? value->find("by") : nullptr;
  if (by == nullptr) return fail(PortError::store(json::missing_field("by").message));
  model::Actor actor;
  if (auto st = model::from_json(*by, actor); !st) return fail(PortError::store(std::move(st).error().message));
  return actor;
}

// The event of one change: {version, change} in the relation's class.
ports::Result<model::NewEvent> change_event(const model::Relation& updated, const model::RelationChange& change,
                                            const json::Value& serialised, model::Actor actor, platform::UtcTime at) {
  // `updated` must be the relation after the change, since its version is the one the event
  // records.
  json::Value payload = QLR_TRY(change_payload(updated.version, serialised));
  return mutation_event(model::EventClass::understanding, std::string(change.event_name()), std::move(actor),
                        std::move(payload), at);
}

// The relation whose key row `key_id` names (relation_key_id of `key`).
ports::Result<std::optional<model::Relation>> relation_by_key_id(const MemoryStore& store,
                                                                 const model::RelationKey& key,
                                                                 engine::sql::Value key_id);

// The record texts of the last few ends this thread found standing, with
// their ids: decoding a text and checking it against an id answer the same
// each time, and a relation's end is often the end of the relation before
// it (a chain, or many relations of one node). Texts past kKeptEndBytes
// are not kept.
struct StandingEnds {
  // With eight slots of at most 16,384 bytes of text, a thread keeps no more than 131,072 bytes of
  // record text here.
  static constexpr std::size_t kKept = 8;
  static constexpr std::size_t kKeptEndBytes = 16384;
  struct End {
    std::string id;
    std::string text;
  };
  std::array<End, kKept> ends;
  std::size_t next = 0;

  bool holds(std::string_view id, std::string_view text) const {
    for (const End& e : ends) {
      // The id test stops an unused slot, whose id and text are both empty, from matching. The
      // text is compared in full, so a node whose row has since changed is decoded again.
      if (e.id == id && e.text == text && !e.id.empty()) return true;
    }
    return false;
  }
  void keep(std::string_view id, std::string text) {
    // Slots are filled in a ring: the ninth text replaces the first. An older text of the same id
    // may remain, but it matches only a row holding exactly that text.
    End& e = ends[next];
    next = (next + 1) % kKept;
    e.id.assign(id);
    e.text = std::move(text);
  }
};
// One per thread, so it is read and filled without a lock.
thread_local StandingEnds t_standing_ends;

// What get answers about the node `id` where it stands as get would give it:
// its row's record text is decoded where it lies, without the answer and
// record copies of the field read (a store rewrite), and a text kept above
// stands without being decoded again (a reused read). Nothing where get
// must answer.
std::optional<ports::Result<bool>> end_in_place(const MemoryStore& store, const model::NodeId& id) {
  if (!store_rewrites(store)) return std::nullopt;
  const engine::sql::Thing row{std::string(kNodeTable), engine::sql::Id::string(id.as_str())};
  // Carries the input and the results through the `void*` of the callback below, which captures
  // nothing. `id` is a view into the caller's node id, which outlives the call.
  struct Decoded {
    std::string_view id;
    bool keeping;
    bool kept = false;
    std::string text;
    model::Node node;
    ports::Result<void> read;
  } decoded{id.as_str(), store.shortcut(engine::dbs::Shortcut::ReusedReads)};
  auto decode = [](void* into, std::string_view text) {
    auto& d = *static_cast<Decoded*>(into);
    if (d.keeping) {
      // A text found among the kept ones has already passed the decoding and the id check below,
      // so neither is repeated.
      if (t_standing_ends.holds(d.id, text)) {
        d.kept = true;
        return;
      }
      // Copied now but kept only after the checks. A text over the bound leaves `d.text` empty,
      // which is how the end of the function knows not to keep it.
      if (text.size() <= StandingEnds::kKeptEndBytes) d.text.assign(text);
    }
    d.read = decode_node_into(text, d.node);
  };
  // An absent row is an answer, false; `elsewhere` is not one and sends the caller to get.
  switch (row_text_in_place(store, row, "record", decode, &decoded)) {
    case RowText::absent: return ports::Result<bool>(false);
    case RowText::elsewhere: return std::nullopt;
    case RowText::text: break;
  }
  // Must come before the checks: when the text was kept, `node` was not filled in and would not
  // match the id.
  if (decoded.kept) return ports::Result<bool>(true);
  if (!decoded.read) return ports::Result<bool>(fail(std::move(decoded.read).error()));
  if (auto checked = check_node_read(decoded.node, id.as_str()); !checked) {
    return ports::Result<bool>(fail(std::move(checked).error()));
  }
  // Reached only after decoding and the id check both succeeded, so a record that failed either is
  // not remembered as standing.
  if (!decoded.text.empty()) t_standing_ends.keep(decoded.id, std::move(decoded.text));
  return ports::Result<bool>(true);
}

}  // namespace

// Creates the relation, or settles it against the one stored under the same key. The outcome is
// `created`, `kept`, `unchanged` or `updated`; `kept` and `unchanged` write nothing, record no
// event and return the stored relation, not the caller's.
ports::Result<ports::RelationWrite> MemoryStore::create_relation(model::Relation relation) {
  using Outcome = ports::RelationWrite::Outcome;
  QLR_TRY_VOID(validate_relation(relation));
  // Taken before the ends and the key are read, so no other writer holding this lock can add the
  // same key between the lookup and the write.
  platform::FifoGuard writer(shared().write_lock);
  const SharedReads reads(*this);

  for (const model::NodeId* end : {&relation.key.from, &relation.key.to}) {
    bool stands = false;
    // An empty optional means the shortcut could not tell, and get decides. An error inside it is
    // returned, not retried through get.
    if (auto read = end_in_place(*this, *end)) {
      stands = QLR_TRY(std::move(*read));
    } else {
      stands = QLR_TRY(get(*end)).has_value();
    }
    if (!stands) return fail(PortError::not_found("nœud " + end->as_str()));
  }
  const platform::UtcTime now = ports::replication::current_context(*clock());
  // Worked out once for both uses: the lookup gets a copy, and a creation moves it into
  // write_relation.
  std::optional<engine::sql::Value> key_id = QLR_TRY(relation_key_id(relation.key));
  std::optional<model::Relation> existing = QLR_TRY(relation_by_key_id(*this, relation.key, *key_id));

  if (!existing) {
    json::Object payload;
    payload.push_back({"from", to_json(relation.key.from)});
    payload.push_back({"to", to_json(relation.key.to)});
    payload.push_back({"kind", to_json(relation.key.kind)});
    payload.push_back({"status", to_json(relation.status)});
    payload.push_back({"created_by", to_json(relation.created_by)});
    auto event = QLR_TRY(mutation_event(model::EventClass::understanding, "relation.created",
                                        relation.provenance.actor, json::Value(std::move(payload)), now));
    // The first write passes true and the key id; the two writes of a changed relation pass false
    // and no key id.
    QLR_TRY_VOID(write_relation(*this, relation, std::move(event), true, std::move(key_id)));
    return ports::RelationWrite{Outcome::created, std::move(relation)};
  }

  // Asked before the statuses are compared, so a protected decision is reported as `kept` even
  // when the incoming status is the same.
  if (existing->keeps_decision(relation.status, relation.created_by)) {
    return ports::RelationWrite{Outcome::kept, std::move(*existing)};
  }
  if (existing->status == relation.status) return ports::RelationWrite{Outcome::unchanged, std::move(*existing)};

  // Only the incoming status is merged into the stored relation.
  QLR_TRY_VOID(ensure_version("relation " + existing->id.as_str(), existing->version, existing->version));
  // The change is attributed to the incoming relation's provenance actor, the same one the event
  // gets below.
  auto change = model::RelationChange::set_status(relation.status, relation.provenance.actor);
  const json::Value serialised = to_json(change);
  auto updated = QLR_TRY(existing->apply_change(change, now));
  QLR_TRY_VOID(validate_relation(updated));
  auto event = QLR_TRY(change_event(updated, change, serialised, relation.provenance.actor, now));
  QLR_TRY_VOID(write_relation(*this, updated, std::move(event), false));
  return ports::RelationWrite{Outcome::updated, std::move(updated)};
}

// Takes no lock, and update_relation calls it while holding the write lock. The record's own id is
// compared with the one asked for, so a row holding another relation's record is an error and not
// an answer.
ports::Result<std::optional<model::Relation>> MemoryStore::get_relation(const model::RelationId& id) {
  auto relation = QLR_TRY(load_document<model::Relation>(*this, kRelationTable, id.as_str()));
  if (!relation) return std::optional<model::Relation>{};
  QLR_TRY_VOID(validate_relation(*relation));
  if (!(relation->id == id)) return fail(PortError::store("identité de relation corrompue"));
  return relation;
}

ports::Result<std::optional<model::Relation>> MemoryStore::relation_by_key(const model::RelationKey& key) {
  // create_relation skips this step and calls relation_by_key_id with the id it already has.
  return relation_by_key_id(*this, key, QLR_TRY(relation_key_id(key)));
}

namespace {

ports::Result<std::optional<model::Relation>> relation_by_key_id(const MemoryStore& store,
                                                                 const model::RelationKey& key,
                                                                 engine::sql::Value key_id) {
  auto results = QLR_TRY(run_field_read(store, kSelectRelationByKey, std::move(key_id), {"target", "record"}));
  if (results.empty()) return fail(PortError::store("index de relation illisible"));
  const json::Value& value = results.back();
  // Null means that the key leads to no relation, which lets create_relation go on to create one;
  // any other value that is not text is an error.
  if (value.is_null()) return std::optional<model::Relation>{};
  if (!value.is_string()) return fail(PortError::store("index de relation illisible"));
  auto relation = QLR_TRY(decode_record<model::Relation>(value.as_string()));
  QLR_TRY_VOID(validate_relation(relation));
  // The key inside the record must be the one asked for, because the link in the key row could
  // lead to a different relation.
  if (!(relation.key == key)) return fail(PortError::store("index de relation corrompu"));
  return std::optional<model::Relation>(std::move(relation));
}

}  // namespace

// Reads, checks, changes and writes the relation under one hold of the write lock. Everything that
// can be refused is worked out before write_relation, so an earlier failure leaves the stored
// relation as it was.
ports::Result<model::Relation> MemoryStore::update_relation(const model::RelationId& id, std::uint64_t expected_version,
                                                            model::RelationChange change, platform::UtcTime at) {
  platform::FifoGuard writer(shared().write_lock);
  const SharedReads reads(*this);
  auto stored = QLR_TRY(get_relation(id));
  if (!stored) return fail(PortError::not_found("relation " + id.as_str()));
  // Compared while the lock is held, so no other writer using it can change the relation between
  // this check and the write.
  QLR_TRY_VOID(ensure_version("relation " + id.as_str(), expected_version, stored->version));
  const json::Value serialised = to_json(change);
  auto actor = QLR_TRY(change_actor(change, serialised));
  auto updated = QLR_TRY(stored->apply_change(change, at));
  QLR_TRY_VOID(validate_relation(updated));
  auto event = QLR_TRY(change_event(updated, change, serialised, std::move(actor), at));
  QLR_TRY_VOID(write_relation(*this, updated, std::move(event), false));
  return updated;
}

ports::Result<std::vector<ports::Neighbour>> MemoryStore::neighbours(const model::NodeId& node,
                                                                     ports::Direction direction,
                                                                     const ports::RelationFilter& filter,
                                                                     std::uint64_t limit) {
  if (limit == 0) return std::vector<ports::Neighbour>{};
  BindList binds;
  binds.emplace("node", node_record_id(node));
  binds.emplace("types", QLR_TRY(bind_value(filter.types)));
  binds.emplace("statuses", QLR_TRY(bind_value(filter.statuses)));
  // Without a minimum the bound is 0, so one statement text covers both cases.
  binds.emplace("confidence", QLR_TRY(bind_value(filter.min_confidence.value_or(0.0f))));
  binds.emplace("limit", QLR_TRY(int_value(std::min(limit, kLimitBound))));

  auto results = QLR_TRY(run_read_query(*this, neighbours_text(direction), std::move(binds)));
  if (results.empty()) return fail(PortError::store("adjacence absente"));
  auto relations = QLR_TRY(decode_rows<model::Relation>(results.back()));

  std::vector<ports::Neighbour> out;
  out.reserve(relations.size());
  for (model::Relation& relation : relations) {
    QLR_TRY_VOID(validate_relation(relation));
    // The engine filters on the row's own fields, while the relation comes from its record text.
    // If the two disagree the read fails, instead of quietly dropping the row.
    if (!filter.matches(relation)) return fail(PortError::store("index de filtre de relation corrompu"));
    model::NodeId other;
    // The neighbour is the end that is not `node`. A relation from a node to itself takes this
    // first branch and gives the node as its own neighbour.
    if (relation.key.from == node) {
      other = relation.key.to;
    } else if (relation.key.to == node) {
      other = relation.key.from;
    } else {
      return fail(PortError::store("extrémité de relation corrompue"));
    }
    out.push_back(ports::Neighbour{std::move(relation), std::move(other)});
  }
  return out;
}

ports::Result<ports::Traversal> MemoryStore::traverse(const ports::TraversalRequest& request) {
  return walk_graph(*this, request);
}

// Finds a path with the fewest relations by a breadth-first walk along outgoing relations. Nodes
// are taken level by level, so the first time `to` is met is also the shortest way to it.
ports::Result<std::optional<ports::GraphPath>> MemoryStore::neighbourhood(const model::NodeId& from,
                                                                          const model::NodeId& to,
                                                                          const ports::RelationFilter& filter,
                                                                          std::uint8_t max_depth) {
  // The path of one node and no relations, given even for a `max_depth` of 0 and without looking
  // the node up.
  if (from == to) return std::optional<ports::GraphPath>(ports::GraphPath{{from}, {}});

  // `from` starts as seen, so a cycle back to it cannot give it a parent; the walk back along
  // parents relies on that to stop.
  std::set<std::string> seen{from.as_str()};
  std::map<std::string, std::pair<model::NodeId, model::RelationId>> parent;
  std::deque<std::pair<model::NodeId, std::uint32_t>> queue;
  queue.emplace_back(from, 0);

  while (!queue.empty()) {
    auto [node, depth] = std::move(queue.front());
    queue.pop_front();
    // With a `max_depth` of 2, `from` (depth 0) and its neighbours (depth 1) are expanded, while
    // nodes at depth 2 can be found but lead no further.
    if (depth >= max_depth) continue;
    auto found = QLR_TRY(neighbours(node, ports::Direction::outgoing, filter,
                                    std::numeric_limits<std::uint64_t>::max()));
    for (const ports::Neighbour& next : found) {
      // The first arrival wins: when several relations lead to the same node, the first one
      // returned becomes part of the path.
      if (!seen.insert(next.node.as_str()).second) continue;
      parent.insert_or_assign(next.node.as_str(), std::make_pair(node, next.relation.id));
      // Tested on discovery, not when the node leaves the queue, which saves the neighbour reads
      // of the nodes still waiting.
      if (next.node == to) {
        ports::GraphPath path;
        path.nodes.push_back(to);
        // Walks back to `from`, the one node without a parent.
        for (auto link = parent.find(to.as_str()); link != parent.end(); link = parent.find(link->second.first.as_str())) {
          path.relations.push_back(link->second.second);
          path.nodes.push_back(link->second.first);
        }
        std::reverse(path.nodes.begin(), path.nodes.end());
        std::reverse(path.relations.begin(), path.relations.end());
        return std::optional<ports::GraphPath>(std::move(path));
      }
      queue.emplace_back(next.node, depth + 1);
    }
  }
  // Empty both when `to` cannot be reached and when it lies further than `max_depth`.
  return std::optional<ports::GraphPath>{};
}

}  // namespace qlr::store
