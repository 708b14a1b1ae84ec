// The membership entries of the maintenance loops and the clean-up of
// archived nodes with the live queries they registered.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/cnf/settings.h"
#include "engine/key/root_keys.h"
#include "engine/key/table_keys.h"
#include "engine/kvs/api_trace.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/datastore_node.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::kvs {

namespace {

using dbs::node::Node;
using platform::trace::Level;


// The part of a node's live-query value the clean-up needs: where the
// query's table entry lives.
struct LiveTarget {
  // Read from the value in this order; the query's own id is not here but in the key.
  std::string ns, db, tb;
};

// Accepts revision 1 only and reads the three texts by position; whatever follows them in the
// value is left unread and unchecked.
sql::RevisionResult<LiveTarget> read_live_target(const Val& value) {
  sql::Source in(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
  QLR_TRY_VOID(sql::read_revision(in, "Live", 1, 1));
  LiveTarget t;
  t.ns = QLR_TRY(sql::read_text(in));
  t.db = QLR_TRY(sql::read_text(in));
  t.tb = QLR_TRY(sql::read_text(in));
  return t;
}

// Cancels once, whatever the cancel says, and hands back the cause.
EngineResult<void> abort_with(KvTransaction& tx, EngineError cause) {
  (void)tx.cancel();
  return fail(std::move(cause));
}

// A page size of 0 would read no live query and leave every one of them
// behind once the node record is gone.
uint32_t live_query_page_size() {
  const uint32_t size = cnf::normal_fetch_size();
  return size == 0 ? 500 : size;
}

// One write transaction covers the node's live queries and its record, so either all of them go or
// none do. After a failure the record is still there and still marked archived, so a later
// remove_nodes finds the node again.
EngineResult<void> remove_node(const KvDatastore& ds, const platform::Uuid& id,
                               const std::vector<platform::Uuid>& archived) {
  key::KeyRange range = key::Lq::range(id);
  std::shared_ptr<KvTransaction> tx = QLR_TRY(ds.transaction(TransactionMode::Write, LockMode::Optimistic));
  QLR_EVENT(Level::trace, kTraceNode, "Deleting live queries for node", {"id", id.to_string()});
  // The part of the range not yet read. Each page hands back what is left of it, and an empty
  // value ends the loop, so memory holds one page at a time however many queries the node had.
  std::optional<KeyRange> remaining = KeyRange{std::move(range.start), std::move(range.end)};
  const uint32_t page_size = live_query_page_size();
  while (remaining) {
    EngineResult<Batch<KeyVal>> page = tx->batch_keys_vals(std::move(*remaining), page_size);
    if (!page) return abort_with(*tx, std::move(page.error()));
    remaining = std::move(page->next);
    for (const KeyVal& kv : page->result) {
      // An undecodable value abandons the transaction: none of this node's
      // removals are applied.
      auto live = read_live_target(kv.second);
      if (!live) return abort_with(*tx, sql::to_engine(live.error()));
      // Neither half of the entry is enough alone: the value gives namespace, database and table,
      // the key gives the live query's id, and the table's entry is addressed by all four.
      EngineResult<key::Lq> lq = key::Lq::decode(kv.first);
      if (!lq) return abort_with(*tx, std::move(lq.error()));
      const platform::Uuid node_id(lq->node);
      // The node is taken from the decoded key and checked against the archived list again; an
      // entry of a node outside the list is passed over, not treated as an error.
      if (std::find(archived.begin(), archived.end(), node_id) == archived.end()) continue;
      const platform::Uuid lq_id(lq->lq);
      // Both records of the query go together. The table's entry is located through the node's
      // entry, so clearing the latter alone would leave the former with nothing pointing to it.
      if (auto r = tx->clr(key::TableLqKey{live->ns, live->db, live->tb, lq_id}); !r)
        return abort_with(*tx, std::move(r.error()));
      if (auto r = tx->clr(key::Lq(node_id, lq_id)); !r) return abort_with(*tx, std::move(r.error()));
    }
  }
  QLR_EVENT(Level::trace, kTraceNode, "Deleting node from the cluster", {"id", id.to_string()});
  if (auto r = tx->clr(key::NodeKey{id}); !r) return abort_with(*tx, std::move(r.error()));
  if (auto r = tx->commit(); !r) return abort_with(*tx, std::move(r.error()));
  return {};
}

}  // namespace

// Lists the nodes in a read transaction, closes it, then gives each archived node a write
// transaction of its own. The first failure ends the run: with three archived nodes and the second
// failing, the first stays removed and the other two wait for the next call. The inner lambda
// brings every early return to the single error event below.
EngineResult<void> KvDatastore::remove_nodes() const {
  KVS_SPAN(span, kTraceNode, "remove_nodes");
  EngineResult<void> result = [&]() -> EngineResult<void> {
    QLR_EVENT(Level::trace, kTraceNode, "Cleaning up archived nodes in the cluster");
    std::shared_ptr<KvTransaction> read = QLR_TRY(transaction(TransactionMode::Read, LockMode::Optimistic));
    EngineResult<SharedList<Node>> nodes = read->all_nodes();
    if (!nodes) return abort_with(*read, std::move(nodes.error()));
    if (EngineResult<void> cancelled = read->cancel(); !cancelled)
      return abort_with(*read, std::move(cancelled.error()));
    std::vector<platform::Uuid> archived;
    for (const Node& node : **nodes)
      if (std::optional<platform::Uuid> id = node.archived_id()) archived.push_back(*id);
    for (const platform::Uuid& id : archived) QLR_TRY_VOID(remove_node(*this, id, archived));
    return {};
  }();
  if (!result) QLR_EVENT(Level::error, kTraceNode, "", {"error", result.error().message()});
  return result;
}

// Rewrites this node's record with the current time and the archived flag off, which is what keeps
// expire_nodes from archiving it.
EngineResult<void> KvDatastore::node_membership_update() const {
  KVS_SPAN(span, kTraceDs, "node_membership_update");
  QLR_EVENT(Level::trace, kTraceDs, "Updating node registration information");
  return update_node(node_id_);
}

// Only marks nodes as archived; their records and live queries stay until node_membership_remove.
EngineResult<void> KvDatastore::node_membership_expire() const {
  KVS_SPAN(span, kTraceDs, "node_membership_expire");
  QLR_EVENT(Level::trace, kTraceDs, "Processing and archiving inactive nodes");
  return expire_nodes();
}

// Deletes only what is already marked, so a silent node goes in two steps: first expired, then
// removed.
EngineResult<void> KvDatastore::node_membership_remove() const {
  KVS_SPAN(span, kTraceDs, "node_membership_remove");
  QLR_EVENT(Level::trace, kTraceDs, "Processing and cleaning archived nodes");
  return remove_nodes();
}

}  // namespace qlr::engine::kvs
