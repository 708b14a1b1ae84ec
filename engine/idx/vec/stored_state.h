// Stored forms of the HNSW index records: the graph state ("!hs"), the
// per-layer state inside it, a layer node's neighbour list ("!hn"), and the
// index builder's pointer to a queued change.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::idx::vec {

struct LayerState {
  uint64_t version = 0;
  uint32_t chunks = 0;
  friend bool operator==(const LayerState&, const LayerState&) = default;
};

struct HnswState {
  std::optional<uint64_t> entry_point;
  uint64_t element_counter = 0;
  LayerState layer_zero;
  std::vector<LayerState> upper_layers;
  friend bool operator==(const HnswState&, const HnswState&) = default;
};

// Revision 2 holds the appending id and the batch id of the record's queued
// change; revision 1 held the appending id alone and reads with batch 0.
struct PrimaryAppending {
  uint32_t appending_id = 0;
  uint32_t batch_id = 0;
  friend bool operator==(const PrimaryAppending&, const PrimaryAppending&) = default;
};

void write_revisioned(sql::Sink& out, const LayerState& s);
void write_revisioned(sql::Sink& out, const HnswState& s);
void write_revisioned(sql::Sink& out, const PrimaryAppending& s);
[[nodiscard]] sql::RevisionResult<LayerState> read_layer_state(sql::Source& in);
[[nodiscard]] sql::RevisionResult<HnswState> read_hnsw_state(sql::Source& in);
[[nodiscard]] sql::RevisionResult<PrimaryAppending> read_primary_appending(sql::Source& in);

// A node value: u16 BE count, then the ids as u64 BE, in set order.
[[nodiscard]] std::vector<uint8_t> node_to_bytes(std::span<const uint64_t> ids);
// The node key of element e on the layer whose node key of element 0 is
// `first`: a node key ends in the element id, u64 BE.
[[nodiscard]] std::vector<uint8_t> node_key_of(const std::vector<uint8_t>& first, uint64_t e);
// Bytes after the last id are ignored; a short value gives none.
[[nodiscard]] std::optional<std::vector<uint64_t>> node_from_bytes(std::span<const uint8_t> bytes);

}  // namespace qlr::engine::idx::vec
