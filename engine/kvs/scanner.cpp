/*
 * Reads a key range in pages and hands out its items one by one. The range itself is the cursor:
 * after a page with items, what was read is cut off it and the limit is lowered. next() moves
 * items through a queue, while next_ref() steps through the page that fill() leaves in one of
 * three forms. Both share the cursor but not their buffers, so mixing them would skip items.
 */
#include "engine/kvs/scanner.h"

#include <algorithm>
#include <atomic>
#include <type_traits>

#include "engine/kvs/backend_transaction.h"
#include "engine/kvs/transaction.h"
#include "engine/kvs/transactor.h"

namespace qlr::engine::kvs {

namespace {

const Key& key_of(const KeyVal& kv) { return kv.first; }
const Key& key_of(const Key& k) { return k; }

}  // namespace

// The transactor is kept as a plain pointer and has to outlive the scanner; the reads use tx_ only
// while handle_ is null.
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
  // The last page is cut to what the limit leaves. With batch 100 and limit 250 the pages ask for
  // 100, 100 and 50, and the third, being shorter than the batch, sets exhausted_, so no fourth
  // read follows.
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
  // Returned before limit_, range_ or exhausted_ change, which is what lets the next pull repeat
  // the same request.
  if (!page) return EngineResult<Item>(fail(std::move(page).error()));
  auto& items = *page;
  if (items.empty()) return std::nullopt;
  if (limit_) *limit_ -= items.size();
  if (items.size() < batch_) exhausted_ = true;
  // This refers into the page, so the new bound has to be taken before the loop below moves the
  // items out.
  const Key& last = key_of(items.back());
  if (forward) {
    // Right after the last key, so keys extending it are still read.
    range_.first = key_successor(last);
  } else {
    // A reverse page ends with its smallest key. Making it the new end relies on ranges leaving
    // their end out; otherwise the key would come twice.
    range_.second = last;
  }
  for (auto& it : items) results_.push_back(std::move(it));
  Item item = std::move(results_.front());
  results_.pop_front();
  return EngineResult<Item>(std::move(item));
}

template <class Item>
EngineResult<bool> Scanner<Item>::fill()
  requires std::same_as<Item, KeyVal>
{
  // The pages are emptied before the exhausted check: with at_ back at 0, a page left in place
  // would be handed out again after the end.
  at_ = 0;
  page_.clear();
  lent_page_.clear();
  list_.clear();
  lent_ = false;
  if (exhausted_) return false;
  uint32_t count = batch_;
  if (limit_) count = static_cast<uint32_t>(std::min<uint64_t>(*limit_, batch_));
  const bool forward = dir_ == ScanDirection::Forward;
  EngineResult<void> read_result;
  auto read = [&](auto& t) {
    if (forward) {
      auto lent = t.scan_lent(range_, count, version_, lent_page_);
      if (!lent) {
        read_result = fail(std::move(lent).error());
        return;
      }
      // False sends the read on to the flat page and then to the list. flat_ is not reset between
      // pages, so lent_ has to be tested before it wherever a page is used.
      lent_ = *lent;
      if (lent_) return;
    }
    if (forward) {
      auto flat = t.scan_page(range_, count, version_, page_);
      if (!flat) {
        read_result = fail(std::move(flat).error());
        return;
      }
      flat_ = *flat;
      if (flat_) return;
    }
    auto list = forward ? t.scan(range_, count, version_) : t.scanr(range_, count, version_);
    if (!list) {
      read_result = fail(std::move(list).error());
      return;
    }
    list_ = std::move(*list);
  };
  if (handle_ != nullptr) {
    read(*handle_);
  } else {
    read(*tx_);
  }
  if (!read_result) {
    page_.clear();
    lent_page_.clear();
    list_.clear();
    return fail(std::move(read_result).error());
  }
  const size_t n = page_size();
  if (n == 0) {
    exhausted_ = true;
    return false;
  }
  if (limit_) *limit_ -= n;
  if (n < batch_) exhausted_ = true;
  if (lent_) {
    const auto last = lent_page_.key(n - 1);
    range_.first = key_successor(Key(last.begin(), last.end()));
  } else if (flat_) {
    const auto last = page_.key(n - 1);
    if (forward) {
      range_.first = key_successor(Key(last.begin(), last.end()));
    } else {
      range_.second = Key(last.begin(), last.end());
    }
  } else if (forward) {
    range_.first = key_successor(list_.back().first);
  } else {
    range_.second = list_.back().first;
  }
  return true;
}

template <class Item>
std::optional<EngineResult<typename Scanner<Item>::PairRef>> Scanner<Item>::next_ref()
  requires std::same_as<Item, KeyVal>
{
  // at_ is one past the pair last returned.
  if (at_ >= page_size()) {
    auto more = fill();
    if (!more) return EngineResult<PairRef>(fail(std::move(more).error()));
    if (!*more) return std::nullopt;
  }
  const size_t i = at_++;
  if (lent_) return EngineResult<PairRef>(PairRef{lent_page_.key(i), lent_page_.val(i)});
  if (flat_) return EngineResult<PairRef>(PairRef{page_.key(i), page_.val(i)});
  return EngineResult<PairRef>(PairRef{list_[i].first, list_[i].second});
}

template <class Item>
KeyVal Scanner<Item>::take()
  requires std::same_as<Item, KeyVal>
{
  // Needs a pair returned by next_ref() first, as at_ is one past it. A list pair is moved out, so
  // take it once.
  const size_t i = at_ - 1;
  if (!flat_ && !lent_) return std::move(list_[i]);
  const auto k = lent_ ? lent_page_.key(i) : page_.key(i);
  const auto v = lent_ ? lent_page_.val(i) : page_.val(i);
  return KeyVal(Key(k.begin(), k.end()), Val(v.begin(), v.end()));
}

template class Scanner<KeyVal>;
template class Scanner<Key>;

}  // namespace qlr::engine::kvs
