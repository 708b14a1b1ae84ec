#include "engine/kvs/scanner.h"

#include <algorithm>
#include <type_traits>

#include "engine/kvs/backend_transaction.h"
#include "engine/kvs/transaction.h"
#include "engine/kvs/transactor.h"

namespace qlr::engine::kvs {

namespace {

const Key& key_of(const KeyVal& kv) { return kv.first; }
const Key& key_of(const Key& k) { return k; }

}  // namespace

template <class Item>
Scanner<Item>::Scanner(KvTransactor& tx, uint32_t batch, KeyRange range, Version version,
                       std::optional<uint64_t> limit, ScanDirection dir)
    : tx_(&tx), batch_(batch), range_(std::move(range)), version_(version), limit_(limit), dir_(dir) {}

template <class Item>
Scanner<Item>::Scanner(KvTransaction& tx, uint32_t batch, KeyRange range, Version version,
                       std::optional<uint64_t> limit, ScanDirection dir)
    : handle_(&tx), batch_(batch), range_(std::move(range)), version_(version), limit_(limit), dir_(dir) {}

template <class Item>
std::optional<EngineResult<Item>> Scanner<Item>::next() {
  if (!results_.empty()) {
    Item item = std::move(results_.front());
    results_.pop_front();
    return EngineResult<Item>(std::move(item));
  }
  if (exhausted_) return std::nullopt;
  uint32_t count = batch_;
  if (limit_) count = static_cast<uint32_t>(std::min<uint64_t>(*limit_, batch_));
  const bool forward = dir_ == ScanDirection::Forward;
  EngineResult<std::vector<Item>> page;
  auto read = [&](auto& t) {
    if constexpr (std::is_same_v<Item, KeyVal>) {
      page = forward ? t.scan(range_, count, version_) : t.scanr(range_, count, version_);
    } else {
      page = forward ? t.keys(range_, count, version_) : t.keysr(range_, count, version_);
    }
  };
  if (handle_ != nullptr) {
    read(*handle_);
  } else {
    read(*tx_);
  }
  if (!page) return EngineResult<Item>(fail(std::move(page).error()));
  auto& items = *page;
  if (items.empty()) return std::nullopt;
  if (limit_) *limit_ -= items.size();
  if (items.size() < batch_) exhausted_ = true;
  const Key& last = key_of(items.back());
  if (forward) {
    // Right after the last key, so keys extending it are still read.
    range_.first = key_successor(last);
  } else {
    range_.second = last;
  }
  for (auto& it : items) results_.push_back(std::move(it));
  Item item = std::move(results_.front());
  results_.pop_front();
  return EngineResult<Item>(std::move(item));
}

template class Scanner<KeyVal>;
template class Scanner<Key>;

}  // namespace qlr::engine::kvs
