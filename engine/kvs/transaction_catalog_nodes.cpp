// The catalog reads keyed by 16 raw id bytes: the cluster nodes and a
// table's live queries. Both families end their range after sixteen 0xFF
// bytes, so an id made of 0xFF bytes alone is still listed.
#include "engine/key/root_keys.h"
#include "engine/key/table_keys.h"
#include "engine/kvs/api_trace.h"
#include "engine/kvs/datastore_node.h"
#include "engine/kvs/transaction_catalog.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/stored/stored_stmt_control.h"

namespace qlr::engine::kvs {

using E = tx::EntryKind;
using L = tx::Lookup::Kind;
using dbs::node::Node;

EngineResult<SharedList<Node>> KvTransaction::all_nodes() {
  KVS_SPAN(span_, kTraceTx, "all_nodes");
  return catalog::list<E::Nds>(*this, tx::Lookup::of(L::Nds), key::NodeKey::range(), std::nullopt);
}

EngineResult<std::shared_ptr<const Node>> KvTransaction::get_node(const platform::Uuid& id) {
  KVS_SPAN(span_, kTraceTx, "get_node", {"id", id.to_string()});
  return catalog::one<Node>(*this, tx::Lookup::node(id), key::NodeKey{id}.encode(),
                            [&] { return EngineError::make(ErrorCode::NdNotFound, id.to_string()); });
}

EngineResult<SharedList<sql::LiveStatement>> KvTransaction::all_tb_lives(std::string_view ns, std::string_view db,
                                                                         std::string_view tb) {
  KVS_SPAN(span_, kTraceTx, "all_tb_lives", {"ns", ns}, {"db", db}, {"tb", tb});
  return catalog::list<E::Lvs>(*this, tx::Lookup::of(L::Lvs, {ns, db, tb}), key::TableLqKey::range(ns, db, tb),
                               std::nullopt);
}

}  // namespace qlr::engine::kvs
