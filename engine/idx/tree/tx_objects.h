// The index objects one write transaction keeps open from one document to
// the next, by index identity. Each is finished once, before the
// transaction commits (or before a range deletion or a savepoint of the
// transaction, or when a reader of the same index opens it), so that its
// trees are encoded and written once per transaction instead of once per
// document.
// A cancelled transaction drops them unwritten.
//
//   auto obj = tx_index_object(tx, key);                // null when none is kept
//   if (!obj) keep_tx_index_object(tx, key, make_object());
//   QLR_TRY_VOID(finish_tx_index_object(tx, key));      // before reading the index another way
#pragma once

#include <memory>
#include <string>

#include "engine/err/engine_error.h"

namespace qlr::engine::kvs {
class KvTransaction;
}

namespace qlr::engine::idx::tree {

class TxIndexObject {
 public:
  virtual ~TxIndexObject() = default;
  // Writes what the object holds in memory into the transaction.
  [[nodiscard]] virtual EngineResult<void> finish() = 0;
};

// The object kept under `key`, or null.
[[nodiscard]] std::shared_ptr<TxIndexObject> tx_index_object(kvs::KvTransaction& tx, const std::string& key);
// Keeps `obj` under `key` (replacing nothing: the caller finished any
// earlier one) until it is finished.
void keep_tx_index_object(kvs::KvTransaction& tx, const std::string& key, std::shared_ptr<TxIndexObject> obj);
// Finishes and forgets the object under `key`, if any.
[[nodiscard]] EngineResult<void> finish_tx_index_object(kvs::KvTransaction& tx, const std::string& key);
// Finishes and forgets every kept object, in key order; the first error
// ends the walk (the transaction cannot commit then).
[[nodiscard]] EngineResult<void> finish_tx_index_objects(kvs::KvTransaction& tx);

}  // namespace qlr::engine::idx::tree
