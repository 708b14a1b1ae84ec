/*
 * Encodes and decodes node records and carries out the operations that change them: registering,
 * refreshing, archiving one node and archiving those that have gone silent. Each operation turns a
 * Node into bytes, writes it under its NodeKey in an optimistic write transaction, and commits or
 * cancels before returning. Nothing here deletes a record: the archived flag is set, and the
 * clean-up acts on it later. Each operation's body runs inside a lambda passed to one logging
 * helper, so a failure at any step is reported once and still reaches the caller.
 */
#include "engine/kvs/datastore_node.h"

#include <string>
#include <vector>

#include "engine/cnf/system_information.h"
#include "engine/key/root_keys.h"
#include "engine/kvs/api_trace.h"
#include "engine/kvs/transaction.h"

namespace qlr::engine::sql {

// A timestamp carries its own revision even when nested in a node, so a stored node holds two
// revision numbers.
RevisionResult<void> Stored<kvs::Timestamp>::write(const kvs::Timestamp& v, Sink& out) {
  varint_write_u64(out, current_revision);
  varint_write_u64(out, v.value);
  return {};
}

RevisionResult<kvs::Timestamp> Stored<kvs::Timestamp>::read(Source& in) {
  QLR_TRY_VOID(read_revision(in, "Timestamp", 1, 1));
  return kvs::Timestamp{QLR_TRY(varint_read_u64(in))};
}

// The layout is positional: revision, 16 raw id bytes without a length, heartbeat, archived flag.
// The read below must take them in the same order, and a change to the layout needs a new
// revision.
RevisionResult<void> Stored<dbs::node::Node>::write(const dbs::node::Node& v, Sink& out) {
  varint_write_u64(out, current_revision);
  write_uuid_bytes(out, v.id.bytes());
  QLR_TRY_VOID(Stored<kvs::Timestamp>::write(v.heartbeat, out));
  write_bool(out, v.archived);
  return {};
}

RevisionResult<dbs::node::Node> Stored<dbs::node::Node>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "Node", 1, 2));
  // The older layout has a text name in place of the raw id and no archived flag, so the flag is
  // supplied here. A name that does not parse as a UUID fails the read, since no key could be
  // formed for such a node.
  if (revision == 1) {
    const std::string name = QLR_TRY(read_text(in));
    const kvs::Timestamp heartbeat = QLR_TRY(Stored<kvs::Timestamp>::read(in));
    std::optional<platform::Uuid> id = platform::Uuid::parse(name);
    if (!id) return fail(RevisionError::conversion("the node name '" + name + "' is not a UUID"));
    return dbs::node::Node::make(*id, heartbeat, true);
  }
  // Taking all 16 bytes at once makes a truncated record fail here, before the loop indexes into
  // it.
  std::string_view raw = QLR_TRY(in.take(16));
  platform::Uuid::Bytes bytes;
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(raw[i]);
  const kvs::Timestamp heartbeat = QLR_TRY(Stored<kvs::Timestamp>::read(in));
  const bool archived = QLR_TRY(read_bool(in));
  return dbs::node::Node::make(platform::Uuid(bytes), heartbeat, archived);
}

}  // namespace qlr::engine::sql

namespace qlr::engine::kvs {

namespace {

using platform::trace::Level;
using dbs::node::Node;


// Passes the result through unchanged, so it can wrap a whole operation.
EngineResult<void> logged(EngineResult<void> r) {
  if (!r) QLR_EVENT(Level::error, kTraceNode, "", {"error", r.error().message()});
  return r;
}

// Turns a codec error into an engine error, so that callers deal with one error type.
EngineResult<Val> encode_node(const Node& node) {
  auto bytes = sql::encode_stored_record(node);
  if (!bytes) return fail(sql::to_engine(bytes.error()));
  return std::move(*bytes);
}

// The single write of a node operation, then the commit; a failure of
// either cancels and wins over whatever the cancel says.
template <class Write>
EngineResult<void> run_in_transaction(KvTransaction& tx, Write&& write) {
  // The transaction must be open on entry, and the caller must not use it afterwards: it has been
  // committed or cancelled on every path.
  EngineResult<void> written = write();
  if (!written) {
    (void)tx.cancel();
    return written;
  }
  EngineResult<void> committed = tx.commit();
  if (!committed) (void)tx.cancel();
  return committed;
}

// Compared with the difference between the clock's value and a heartbeat, so both must count
// milliseconds.
constexpr uint64_t kExpiryMillis = 30'000;

EngineResult<std::shared_ptr<KvTransaction>> begin_write(const KvDatastore& ds) {
  return ds.transaction(TransactionMode::Write, LockMode::Optimistic);
}

}  // namespace

// Writes with put, which reports a key that is already present, so a second node with the same id
// is refused instead of overwriting the first.
EngineResult<void> KvDatastore::insert_node(platform::Uuid id) const {
  KVS_SPAN(span, kTraceNode, "insert_node", {"id", id.to_string()});
  return logged([&]() -> EngineResult<void> {
    QLR_EVENT(Level::trace, kTraceNode, "Inserting node in the cluster");
    cnf::refresh_system_information();
    // Encoded before the transaction begins, so that no failure leaves it open.
    Val value = QLR_TRY(encode_node(Node::make(id, clock_now(), false)));
    std::shared_ptr<KvTransaction> tx = QLR_TRY(begin_write(*this));
    EngineResult<void> r =
        run_in_transaction(*tx, [&] { return tx->put(key::NodeKey{id}, std::move(value)); });
    // The storage-level error is replaced by a cluster-level one naming the id; other errors pass
    // through as they are.
    if (!r && r.error().is(ErrorCode::TxKeyAlreadyExists))
      return fail(EngineError::make(ErrorCode::ClAlreadyExists, id.to_string()));
    return r;
  }());
}

// Builds the whole record afresh without reading the stored one, so a node that had been archived
// becomes active again with its next update.
EngineResult<void> KvDatastore::update_node(platform::Uuid id) const {
  KVS_SPAN(span, kTraceNode, "update_node", {"id", id.to_string()});
  return logged([&]() -> EngineResult<void> {
    QLR_EVENT(Level::trace, kTraceNode, "Updating node in the cluster");
    cnf::refresh_system_information();
    Val value = QLR_TRY(encode_node(Node::make(id, clock_now(), false)));
    std::shared_ptr<KvTransaction> tx = QLR_TRY(begin_write(*this));
    return run_in_transaction(*tx, [&] { return tx->replace(key::NodeKey{id}, std::move(value)); });
  }());
}

// Archives the node and keeps its record, because the clean-up needs the record to find the node's
// live queries. The read and the write share one transaction, and the heartbeat written back is
// the one just read.
EngineResult<void> KvDatastore::delete_node(platform::Uuid id) const {
  KVS_SPAN(span, kTraceNode, "delete_node", {"id", id.to_string()});
  return logged([&]() -> EngineResult<void> {
    QLR_EVENT(Level::trace, kTraceNode, "Archiving node in the cluster");
    std::shared_ptr<KvTransaction> tx = QLR_TRY(begin_write(*this));
    EngineResult<std::shared_ptr<const Node>> node = tx->get_node(id);
    if (!node) {
      (void)tx->cancel();
      return fail(std::move(node.error()));
    }
    EngineResult<Val> value = encode_node((*node)->archive());
    if (!value) {
      (void)tx->cancel();
      return fail(std::move(value).error());
    }
    return run_in_transaction(*tx, [&] { return tx->replace(key::NodeKey{id}, std::move(*value)); });
  }());
}

// Reads the list in one transaction and archives in a second, opened only when some node has
// expired, so the usual idle run writes nothing. All expired nodes share that second transaction:
// if one of them fails to encode or write, none is archived.
EngineResult<void> KvDatastore::expire_nodes() const {
  KVS_SPAN(span, kTraceNode, "expire_nodes");
  return logged([&]() -> EngineResult<void> {
    QLR_EVENT(Level::trace, kTraceNode, "Archiving expired nodes in the cluster");
    std::shared_ptr<KvTransaction> read = QLR_TRY(transaction(TransactionMode::Read, LockMode::Optimistic));
    EngineResult<SharedList<Node>> listed = read->all_nodes();
    if (!listed) {
      (void)read->cancel();
      return fail(std::move(listed.error()));
    }
    // Taken once, so that every node is judged against the same instant.
    const uint64_t now = clock_now().value;
    if (EngineResult<void> cancelled = read->cancel(); !cancelled) {
      (void)read->cancel();
      return cancelled;
    }
    // A clock less than 30 s past the epoch has nothing older than the
    // threshold.
    std::vector<Node> expired;
    // The bound is strict: at now = 100000 the threshold is 70000, so a heartbeat of 69999 expires
    // and one of 70000 does not. Testing now first keeps the unsigned subtraction from wrapping
    // round to a huge threshold that would expire every active node.
    for (const Node& node : **listed)
      if (node.is_active() && now >= kExpiryMillis && node.heartbeat.value < now - kExpiryMillis)
        expired.push_back(node);
    if (expired.empty()) return {};
    std::shared_ptr<KvTransaction> tx = QLR_TRY(transaction(TransactionMode::Write, LockMode::Optimistic));
    for (const Node& node : expired) {
      QLR_EVENT(Level::trace, kTraceNode, "Archiving node in the cluster", {"id", node.id.to_string()});
      EngineResult<Val> value = encode_node(node.archive());
      if (!value) {
        (void)tx->cancel();
        return fail(std::move(value).error());
      }
      if (EngineResult<void> r = tx->replace(key::NodeKey{node.id}, std::move(*value)); !r) {
        (void)tx->cancel();
        return r;
      }
    }
    EngineResult<void> committed = tx->commit();
    if (!committed) (void)tx->cancel();
    return committed;
  }());
}

}  // namespace qlr::engine::kvs
