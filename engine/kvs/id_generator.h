// U32IdGenerator: a persistent sequence of 32-bit ids stored under one
// sequence key. Released ids are handed out again, smallest first, before
// the counter grows.
//
// Stored state, little-endian: one byte 0 (no free ids) or 1 followed by
// the free-id bitmap's length (8 bytes) and its portable Roaring bytes;
// then the counter (4 bytes).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <utility>

#include "engine/err/engine_error.h"
#include "engine/kvs/types.h"

namespace qlr::engine::kvs {

class U32IdGenerator {
 public:
  // A fresh sequence without a stored state; BinaryCodec for a state that
  // does not decode.
  [[nodiscard]] static EngineResult<U32IdGenerator> create(Key state_key, const std::optional<Val>& stored);

  // None once the counter has reached 2^32 - 1: the counter never wraps, so
  // an exhausted sequence cannot hand out an id a second time.
  [[nodiscard]] std::optional<uint32_t> next_id();
  // The key and encoded state to store when an id was taken, else none.
  [[nodiscard]] std::optional<std::pair<Key, Val>> finish() const;

  [[nodiscard]] const std::set<uint32_t>& available_ids() const { return available_ids_; }
  [[nodiscard]] uint32_t counter() const { return next_id_; }

 private:
  Key state_key_;
  std::set<uint32_t> available_ids_;  // empty stands for "no set"
  uint32_t next_id_ = 0;
  bool updated_ = false;
};

}  // namespace qlr::engine::kvs
