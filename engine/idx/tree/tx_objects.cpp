// The per-transaction registry of index objects kept open between documents.
#include "engine/idx/tree/tx_objects.h"

#include <algorithm>
#include <map>
#include <vector>
#include <mutex>

#include "engine/kvs/transaction.h"

namespace qlr::engine::idx::tree {

namespace {

struct TxObjects {
  std::map<std::string, std::shared_ptr<TxIndexObject>> map;
  bool hooked = false;  // the before-commit finish is registered
  bool joined = false;  // restored with the transaction's savepoints
};

TxObjects& tx_objects(kvs::TreeCacheMap& slot) {
  if (!slot.slot) slot.slot = std::make_shared<TxObjects>();
  return *static_cast<TxObjects*>(slot.slot.get());
}

}  // namespace

std::shared_ptr<TxIndexObject> tx_index_object(kvs::KvTransaction& tx, const std::string& key) {
  kvs::TreeCacheMap& slot = *tx.tree_caches().objects;
  std::lock_guard<std::mutex> g(slot.mutex);
  TxObjects& mine = tx_objects(slot);
  auto it = mine.map.find(key);
  return it == mine.map.end() ? nullptr : it->second;
}

// Opening a savepoint finishes every kept object first, so the objects a
// rollback finds are all kept since: they are dropped unwritten (their
// changes went with the savepoint). The before-commit hook stays; it
// finishes whatever is kept then.
void join_save_points(kvs::KvTransaction& tx) {
  std::shared_ptr<kvs::TreeCacheMap> slot = tx.tree_caches().objects;
  {
    std::lock_guard<std::mutex> g(slot->mutex);
    TxObjects& mine = tx_objects(*slot);
    if (mine.joined) return;
    mine.joined = true;
  }
  tx.join_save_points([slot]() -> std::function<void()> {
    std::vector<const TxIndexObject*> kept;
    {
      std::lock_guard<std::mutex> g(slot->mutex);
      for (const auto& [key, obj] : tx_objects(*slot).map) kept.push_back(obj.get());
    }
    return [slot, kept = std::move(kept)] {
      std::vector<std::shared_ptr<TxIndexObject>> dropped;  // released without the lock
      std::lock_guard<std::mutex> g(slot->mutex);
      auto& map = tx_objects(*slot).map;
      for (auto it = map.begin(); it != map.end();) {
        if (std::find(kept.begin(), kept.end(), it->second.get()) != kept.end()) {
          ++it;
          continue;
        }
        dropped.push_back(std::move(it->second));
        it = map.erase(it);
      }
    };
  });
}

void keep_tx_index_object(kvs::KvTransaction& tx, const std::string& key, std::shared_ptr<TxIndexObject> obj) {
  join_save_points(tx);
  kvs::TreeCacheMap& slot = *tx.tree_caches().objects;
  bool hook = false;
  {
    std::lock_guard<std::mutex> g(slot.mutex);
    TxObjects& mine = tx_objects(slot);
    mine.map.insert_or_assign(key, std::move(obj));
    hook = !mine.hooked;
    mine.hooked = true;
  }
  if (!hook) return;
  // The transaction owns the hook and runs it itself, so it is alive then.
  kvs::KvTransaction* at = &tx;
  tx.before_commit([at]() -> EngineResult<void> { return finish_tx_index_objects(*at); });
}

EngineResult<void> finish_tx_index_object(kvs::KvTransaction& tx, const std::string& key) {
  std::shared_ptr<TxIndexObject> obj;
  {
    kvs::TreeCacheMap& slot = *tx.tree_caches().objects;
    std::lock_guard<std::mutex> g(slot.mutex);
    TxObjects& mine = tx_objects(slot);
    auto it = mine.map.find(key);
    if (it == mine.map.end()) return {};
    obj = std::move(it->second);
    mine.map.erase(it);
  }
  return obj->finish();
}

EngineResult<void> finish_tx_index_objects(kvs::KvTransaction& tx) {
  std::map<std::string, std::shared_ptr<TxIndexObject>> all;
  {
    kvs::TreeCacheMap& slot = *tx.tree_caches().objects;
    std::lock_guard<std::mutex> g(slot.mutex);
    TxObjects& mine = tx_objects(slot);
    all.swap(mine.map);
    mine.hooked = false;
  }
  // Finished without the slot's lock: finishing writes through the
  // transaction and may register after-commit work.
  for (auto& [key, obj] : all) QLR_TRY_VOID(obj->finish());
  return {};
}

}  // namespace qlr::engine::idx::tree
