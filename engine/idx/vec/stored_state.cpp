/*
 * Turns index state records into revision-tagged fields and back, and packs lists of 64-bit ids
 * into big-endian bytes. Each record opens with its revision, and its reader takes the fields in
 * the order the writer put them, so the two sides must change together. Layer records nest inside
 * the larger state with revisions of their own. A reader returns the first error it meets, never a
 * half-filled record.
 */
#include "engine/idx/vec/stored_state.h"

#include <bit>
#include <cstring>

namespace qlr::engine::idx::vec {

using sql::RevisionResult;
using sql::Sink;
using sql::Source;

void write_revisioned(Sink& out, const LayerState& s) {
  sql::varint_write_u64(out, 1);
  sql::varint_write_u64(out, s.version);
  sql::varint_write_u64(out, s.chunks);
}

void write_revisioned(Sink& out, const HnswState& s) {
  sql::varint_write_u64(out, 1);
  sql::write_option_tag(out, s.entry_point.has_value());
  // The id follows only a set tag; an empty optional is the tag alone, and the reader relies on
  // that to find the counter.
  if (s.entry_point) sql::varint_write_u64(out, *s.entry_point);
  sql::varint_write_u64(out, s.element_counter);
  write_revisioned(out, s.layer_zero);
  sql::varint_write_u64(out, s.upper_layers.size());
  for (const auto& l : s.upper_layers) write_revisioned(out, l);
}

void write_revisioned(Sink& out, const PrimaryAppending& s) {
  sql::varint_write_u64(out, 2);
  sql::varint_write_u64(out, s.appending_id);
  sql::varint_write_u64(out, s.batch_id);
}

RevisionResult<LayerState> read_layer_state(Source& in) {
  auto rev = sql::read_revision(in, "LayerState", 1, 1);
  if (!rev) return std::unexpected(rev.error());
  auto version = sql::varint_read_u64(in);
  if (!version) return std::unexpected(version.error());
  auto chunks = sql::read_u32(in);
  if (!chunks) return std::unexpected(chunks.error());
  return LayerState{*version, *chunks};
}

RevisionResult<HnswState> read_hnsw_state(Source& in) {
  auto rev = sql::read_revision(in, "HnswState", 1, 1);
  if (!rev) return std::unexpected(rev.error());
  HnswState s;
  auto tag = sql::read_option_tag(in);
  if (!tag) return std::unexpected(tag.error());
  if (*tag) {
    auto ep = sql::varint_read_u64(in);
    if (!ep) return std::unexpected(ep.error());
    s.entry_point = *ep;
  }
  auto counter = sql::varint_read_u64(in);
  if (!counter) return std::unexpected(counter.error());
  s.element_counter = *counter;
  auto zero = read_layer_state(in);
  if (!zero) return std::unexpected(zero.error());
  s.layer_zero = *zero;
  auto n = sql::varint_read_u64(in);
  if (!n) return std::unexpected(n.error());
  // Each record takes at least three bytes: a damaged count cannot make the
  // reader reserve more than the input could hold.
  s.upper_layers.reserve(std::min<uint64_t>(*n, in.remaining() / 3));
  // The loop runs to the stored count, not the reserved one, so a count beyond the records present
  // ends in a failed read.
  for (uint64_t i = 0; i < *n; ++i) {
    auto l = read_layer_state(in);
    if (!l) return std::unexpected(l.error());
    s.upper_layers.push_back(*l);
  }
  return s;
}

RevisionResult<PrimaryAppending> read_primary_appending(Source& in) {
  auto rev = sql::read_revision(in, "PrimaryAppending", 1, 2);
  if (!rev) return std::unexpected(rev.error());
  PrimaryAppending p;
  auto b = sql::read_u32(in);
  if (!b) return std::unexpected(b.error());
  p.appending_id = *b;
  // Revision 1 ends after the first field; batch_id then keeps its initial value.
  if (*rev >= 2) {
    auto a = sql::read_u32(in);
    if (!a) return std::unexpected(a.error());
    p.batch_id = *a;
  }
  return p;
}

namespace {
// Byte copy, since `at` need not be aligned: ids in a node start at offset 2. 258 is stored as six
// zero bytes, then 1, 2.
void put_be64(uint8_t* at, uint64_t v) {
  const uint64_t be = std::endian::native == std::endian::little ? __builtin_bswap64(v) : v;
  std::memcpy(at, &be, sizeof be);
}
}  // namespace

std::vector<uint8_t> node_to_bytes(std::span<const uint64_t> ids) {
  // Sized once, each id one store: a byte at a time, the pushes cost a
  // check and a shift each.
  std::vector<uint8_t> out(2 + 8 * ids.size());
  // The count takes two bytes, high one first: 258 ids give 1, 2.
  out[0] = uint8_t(ids.size() >> 8);
  out[1] = uint8_t(ids.size());
  for (size_t k = 0; k < ids.size(); ++k) put_be64(out.data() + 2 + 8 * k, ids[k]);
  return out;
}

// Copies `first` and overwrites its last eight bytes with `e`, so `first` must hold at least
// eight. Big-endian keeps keys that share a prefix in numeric order of `e`.
std::vector<uint8_t> node_key_of(const std::vector<uint8_t>& first, uint64_t e) {
  std::vector<uint8_t> key = first;
  put_be64(key.data() + key.size() - 8, e);
  return key;
}

std::optional<std::vector<uint64_t>> node_from_bytes(std::span<const uint8_t> bytes) {
  if (bytes.size() < 2) return std::nullopt;
  size_t n = (size_t(bytes[0]) << 8) | bytes[1];
  // A count of 3 needs 26 bytes. Longer input is accepted and its tail ignored; a count of 0 gives
  // an empty list, not nullopt.
  if (bytes.size() < 2 + 8 * n) return std::nullopt;
  std::vector<uint64_t> ids(n);
  for (size_t k = 0; k < n; ++k)
    for (size_t i = 0; i < 8; ++i) ids[k] = (ids[k] << 8) | bytes[2 + 8 * k + i];
  return ids;
}

}  // namespace qlr::engine::idx::vec
