// A range read as a stream: items are pulled one at a time while the range
// is read page by page through the transactor, never more than one page
// buffered and never fetched ahead. Errors are yielded as elements; the
// failed request is sent again, unchanged, on the next pull.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>

#include "engine/err/engine_error.h"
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

 private:
  KvTransactor* tx_ = nullptr;
  KvTransaction* handle_ = nullptr;
  uint32_t batch_;
  KeyRange range_;
  std::deque<Item> results_;
  bool exhausted_ = false;
  Version version_;
  std::optional<uint64_t> limit_;
  ScanDirection dir_;
};

extern template class Scanner<KeyVal>;
extern template class Scanner<Key>;

using PairScanner = Scanner<KeyVal>;
using KeyScanner = Scanner<Key>;

}  // namespace qlr::engine::kvs
