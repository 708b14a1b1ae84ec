/*
 * Walks the relation graph outward from a set of roots, nearest nodes first, under limits on
 * nodes, depth and visits. The walk loads the taken roots, then expands queued nodes one at a
 * time; each expansion is a single query whose answer is decoded and tested again in memory before
 * it is used. Roots and relations read draw on one shared visit budget, and what is left of it
 * becomes the next query's LIMIT. A failed read or a row that contradicts the request ends the
 * walk with an error, not a partial result.
 */
#include "store/graph_walk.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>

#include "model/serde.h"
#include "platform/json.h"
#include "platform/record.h"
#include "ports/port_error_from.h"
#include "ports/relation_records.h"
#include "ports/store_records.h"
#include "store/operation.h"
#include "store/query_runner.h"
#include "store/relation_rows.h"
#include "store/search_filters.h"

namespace qlr::store {

namespace {

using ports::PortError;

// record::id strips the table part, so the answered ids compare equal to the plain strings
// load_roots looks up.
constexpr std::string_view kSelectRoots = "SELECT record::id(id) AS id, kind, status FROM $roots;";

// Keeps order and repeats. The values are record ids, not strings, because the step's text
// compares them with the relation ends in `target IN $centers`.
engine::sql::Value node_ids(const std::vector<model::NodeId>& ids) {
  engine::sql::Array items;
  items.reserve(ids.size());
  for (const model::NodeId& id : ids) items.push_back(node_record_id(id));
  return engine::sql::Value(std::move(items));
}

template <class T>
ports::Result<T> decode_value(const json::Value& value) {
  T out{};
  if (auto st = model::serde::from_json(value, out); !st) return fail(PortError::store(std::move(st).error().message));
  return out;
}

}  // namespace

// LIMIT applies to $edges, before the node clause, so relations whose other end is refused still
// count. The last two answers are the rows and then the count; neighbourhood_step takes them off
// the back in that order.
std::string neighbourhood_step_text(ports::Direction direction, std::string_view node_clause) {
  const std::string_view line = "\n            ";
  std::string t;
  t += "LET $edges = SELECT id, in, out, record FROM $node";
  t += ports::arrow(direction);
  t += "qn_relations";
  t += line;
  // An empty list switches its clause off, so the text doesn't depend on which relation filters
  // are set.
  t += "WHERE (array::len($types) = 0 OR kind IN $types)";
  t += line;
  t += "AND (array::len($relation_statuses) = 0 OR status IN $relation_statuses)";
  t += line;
  t += "AND confidence >= $confidence ORDER BY id ASC LIMIT $limit;";
  t += line;
  t += "LET $candidates = SELECT record,";
  t += line;
  // For a relation from a node to itself, `in` matches and `out` is that same node.
  t += "(IF in = $node { out } ELSE { in }) AS target,";
  t += line;
  t += "(IF in = $node { out.kind } ELSE { in.kind }) AS kind,";
  t += line;
  t += "(IF in = $node { out.scope } ELSE { in.scope }) AS scope FROM $edges;";
  t += line;
  t += "SELECT record, record::id(target) AS id, kind, target.status AS status FROM $candidates WHERE target IN "
       "$centers OR (";
  t += node_clause;
  t += ");";
  t += line;
  t += "RETURN array::len($edges);";
  return t;
}

ports::Result<std::vector<ports::Visited>> load_roots(const MemoryStore& store,
                                                      const std::vector<model::NodeId>& roots) {
  auto results = QLR_TRY(run_read_query(store, kSelectRoots, bind_list({{"roots", node_ids(roots)}})));
  if (results.empty()) return fail(PortError::store("ancres du graphe absentes"));
  auto records = QLR_TRY(decode_value<std::vector<ports::Visited>>(results.back()));
  // The answer is matched by id, not by position, so the result follows `roots` and a missing row
  // is noticed.
  std::map<std::string, ports::Visited> by_id;
  // A later record of the same id replaces an earlier one.
  for (ports::Visited& record : records) by_id.insert_or_assign(record.id.as_str(), std::move(record));
  std::vector<ports::Visited> out;
  out.reserve(roots.size());
  for (const model::NodeId& root : roots) {
    auto found = by_id.find(root.as_str());
    if (found == by_id.end()) return fail(PortError::not_found("nœud " + root.as_str()));
    // Copied, not moved: a root listed twice finds the same entry again.
    out.push_back(found->second);
  }
  return out;
}

ports::Result<NeighbourhoodStep> neighbourhood_step(const MemoryStore& store, const model::NodeId& node,
                                                    const ports::TraversalRequest& request,
                                                    const SearchFilter& node_filter, std::uint64_t limit) {
  const ports::RelationFilter& filter = request.filter;
  // The node filter owns `statuses`, hence `relation_statuses` here.
  BindList binds = QLR_TRY(search_binds(node_filter, limit));
  // Set after the node filter's binds, so these values win where a name is shared.
  binds.insert_or_assign("node", node_record_id(node));
  binds.insert_or_assign("centers", node_ids(request.roots));
  binds.insert_or_assign("types", QLR_TRY(bind_value(filter.types)));
  binds.insert_or_assign("relation_statuses", QLR_TRY(bind_value(filter.statuses)));
  // The confidence clause is part of the text in every case; without a minimum it compares with 0.
  binds.insert_or_assign("confidence", QLR_TRY(bind_value(filter.min_confidence.value_or(0.0f))));

  auto results = QLR_TRY(run_read_query(
      store, neighbourhood_step_text(request.direction, linked_node_clauses(node_filter)), std::move(binds)));

  std::uint64_t edges = 0;
  if (results.empty() || !results.back().get_u64(edges)) {
    return fail(PortError::store("compte de candidats du graphe illisible"));
  }
  results.pop_back();
  if (results.empty()) return fail(PortError::store("voisinage filtré du graphe absent"));
  auto rows = QLR_TRY(decode_value<std::vector<FilteredNeighbor>>(results.back()));
  // walk_graph relies on this bound: `used` can reach the budget but not pass it, so `budget -
  // used` can't wrap around.
  if (edges > limit || rows.size() > edges) return fail(PortError::store("voisinage du graphe hors borne"));

  NeighbourhoodStep step;
  step.edges = edges;
  step.items.reserve(rows.size());
  for (FilteredNeighbor& row : rows) {
    auto relation = QLR_TRY(decode_record<model::Relation>(row.record));
    QLR_TRY_VOID(validate_relation(relation));
    const bool touches = relation.key.from == node || relation.key.to == node;
    if (!filter.matches(relation) || !touches) return fail(PortError::store("adjacence filtrée du graphe corrompue"));
    const model::NodeId& other = relation.key.from == node ? relation.key.to : relation.key.from;
    // The row's node and the relation's far end come from separate fields, so they must agree
    // before they are paired.
    if (!(other == row.visited.id)) return fail(PortError::store("extrémité native du graphe corrompue"));
    step.items.emplace_back(std::move(row.visited), std::move(relation));
  }
  return step;
}

ports::Result<ports::Traversal> walk_graph(const MemoryStore& store, const ports::TraversalRequest& request) {
  if (request.roots.empty()) return fail(model::ModelError::invariant("frontière de parcours vide"));
  ports::Traversal out;
  const std::uint64_t budget = request.max_visits;
  // Answers before any read, so the roots aren't looked up here.
  if (request.max_nodes == 0 || budget == 0) {
    out.truncated = true;
    return out;
  }

  // The traversal request carries no node filter: every live node is
  // accepted, as under an empty search filter.
  const SearchFilter node_filter;
  std::set<std::string> visited;
  std::set<std::string> recorded;
  std::set<std::string> considered;  // roots taken or refused: a repeat costs nothing
  std::deque<std::pair<model::NodeId, std::uint32_t>> queue;
  std::vector<model::NodeId> taken;
  std::uint64_t used = 0;
  bool truncated = false;

  for (const model::NodeId& root : request.roots) {
    if (considered.contains(root.as_str())) continue;
    // Tested after the repeat check: with a budget of 2, roots A, B, A pass without a cut here,
    // while A, B, C stop at C.
    if (used == budget) {
      truncated = true;
      break;
    }
    used += 1;
    considered.insert(root.as_str());
    // A refused root has already cost its visit. With max_nodes 1 and roots A, B, `used` ends at 2
    // and only A is loaded.
    if (taken.size() == request.max_nodes) {
      truncated = true;
      continue;
    }
    visited.insert(root.as_str());
    taken.push_back(root);
    queue.emplace_back(root, 0);
  }

  out.nodes = QLR_TRY(load_roots(store, taken));

  while (!queue.empty()) {
    // Moved into locals because pop_front destroys the queue's element.
    auto [node, depth] = std::move(queue.front());
    queue.pop_front();
    // With max_depth 0 the roots come back without relations. Nodes at the depth limit cost no
    // further visits.
    if (depth >= request.max_depth) continue;
    if (used == budget) break;
    auto step = QLR_TRY(neighbourhood_step(store, node, request, node_filter, budget - used));
    used += step.edges;
    for (auto& [reached, relation] : step.items) {
      if (!visited.contains(reached.id.as_str())) {
        // A relation to a new node that no longer fits is left out with it.
        if (out.nodes.size() >= request.max_nodes) {
          truncated = true;
          continue;
        }
        visited.insert(reached.id.as_str());
        // The id is read here before the next push moves `reached` away.
        queue.emplace_back(reached.id, depth + 1);
        out.nodes.push_back(std::move(reached));
      }
      // A relation may be read from both of its ends; each read costs a visit, but it is recorded
      // once. One leading to a node already visited is kept too.
      if (recorded.insert(relation.id.as_str()).second) out.relations.push_back(std::move(relation));
    }
  }

  out.visits = used;
  // A spent budget counts as truncated even if nothing was left to read: one root with two
  // relations under a budget of 3 ends at 3 and reports true, since the LIMIT can't tell whether
  // more existed.
  out.truncated = truncated || used == budget;
  return out;
}

}  // namespace qlr::store
