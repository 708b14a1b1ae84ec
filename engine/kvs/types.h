// The byte-level vocabulary shared by the transactor and both backends.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace qlr::engine::kvs {

// An encoded key; keys compare as unsigned bytes, a proper prefix first.
using Key = std::vector<uint8_t>;
// A stored value.
using Val = std::vector<uint8_t>;
// Start included, end excluded.
using KeyRange = std::pair<Key, Key>;
using KeyVal = std::pair<Key, Val>;
using Version = std::optional<uint64_t>;

struct VersionedEntry {
  Key key;
  Val value;
  uint64_t version = 0;
  bool deleted = false;

  friend bool operator==(const VersionedEntry&, const VersionedEntry&) = default;
};

// One page of a paged range read: `next` is the part of the range still to
// read (absent once the range is exhausted) and is the whole state of the read.
template <class T>
struct Batch {
  std::optional<KeyRange> next;
  std::vector<T> result;
};

enum class ScanDirection : uint8_t { Forward = 0, Backward = 1 };

enum class TransactorBackend : uint8_t { Rocksdb, Veldrinkv };

}  // namespace qlr::engine::kvs
