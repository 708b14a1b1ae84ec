// A range read as a stream: items are pulled one at a time while the range
// is read page by page through the transactor, never more than one page
// buffered and never fetched ahead. Errors are yielded as elements; the
// failed request is sent again, unchanged, on the next pull.
#pragma once

#include <concepts>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/kvs/pair_page.h"
#include "engine/kvs/types.h"

namespace qlr::engine::kvs {

class KvTransactor;
class KvTransaction;

// Item is KeyVal (pair scanner over scan/scanr) or Key (key scanner over
// keys/keysr).
template <class Item>
class Scanner {
 public:
  Scanner(KvTransactor& tx, uint32_t batch, KeyRange range, Version version, std::optional<uint64_t> limit,
          ScanDirection dir);
  // Over the engine transaction: every page takes the transaction's lock,
  // and the lock is released between pages.
  Scanner(KvTransaction& tx, uint32_t batch, KeyRange range, Version version, std::optional<uint64_t> limit,
          ScanDirection dir);

  // An item, an error, or none at the end of the stream.
  std::optional<EngineResult<Item>> next();

  // The pair scanner read in place: the next pair (its bytes valid until
  // the next call), an error, or none at the end. `take` copies out the
  // pair last returned. A scanner is read with next or with next_ref,
  // never both.
  struct PairRef {
    std::span<const uint8_t> key, val;
  };
  std::optional<EngineResult<PairRef>> next_ref()
    requires std::same_as<Item, KeyVal>;
  KeyVal take()
    requires std::same_as<Item, KeyVal>;

 private:
  // Reads the next page into page_ (or list_ where the backend has no flat
  // page) and moves the range past it; false at the end.
  EngineResult<bool> fill()
    requires std::same_as<Item, KeyVal>;

  KvTransactor* tx_ = nullptr;
  KvTransaction* handle_ = nullptr;
  uint32_t batch_;
  KeyRange range_;
  std::deque<Item> results_;
  bool exhausted_ = false;
  Version version_;
  std::optional<uint64_t> limit_;
  ScanDirection dir_;
  // next_ref's page: lent, flat, or as a list where the backend offers
  // neither.
  PairPage page_;
  LentPage lent_page_;
  std::vector<KeyVal> list_;
  size_t at_ = 0;
  bool flat_ = false;
  bool lent_ = false;
  [[nodiscard]] size_t page_size() const { return lent_ ? lent_page_.size() : flat_ ? page_.size() : list_.size(); }
};

extern template class Scanner<KeyVal>;
extern template class Scanner<Key>;

using PairScanner = Scanner<KeyVal>;
using KeyScanner = Scanner<Key>;

}  // namespace qlr::engine::kvs
