// Snapshots: the state of one journal stream as it stood at a sequence.
#pragma once

#include <cstdint>
#include <memory>

#include "model/ids.h"
#include "model/serde_fwd.h"
#include "platform/json.h"
#include "platform/time.h"

namespace qlr::model {

// A plain record: nothing ties content_hash to state here; whoever builds a
// snapshot sets it to ContentHash::of_json(state), and the store checks it.
struct Snapshot {
  StreamId stream;
  StreamSequence through;
  json::Value state;  // object members keep their order
  platform::UtcTime taken_at;
  ContentHash content_hash;

  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

[[nodiscard]] json::Value to_json(const Snapshot& snapshot);
DecodeStatus from_json(const json::Value& value, Snapshot& out);

}  // namespace qlr::model
