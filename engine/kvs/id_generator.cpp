/*
 * Restores an id sequence from its stored bytes, hands out ids and encodes the state again. The
 * calls go create, next_id as often as needed, then finish, whose pair the caller has to store for
 * the ids to stay taken.
 */
#include "engine/kvs/id_generator.h"

#include <limits>
#include <string>

#include "engine/kvs/roaring32.h"

namespace qlr::engine::kvs {
namespace {

EngineError codec_error(std::string text) { return EngineError::make(ErrorCode::BinaryCodec, std::move(text)); }

uint64_t read_le(const Val& v, size_t at, size_t width) {
  uint64_t out = 0;
  for (size_t i = 0; i < width; ++i) out |= uint64_t{v[at + i]} << (8 * i);
  return out;
}

}  // namespace

EngineResult<U32IdGenerator> U32IdGenerator::create(Key state_key, const std::optional<Val>& stored) {
  U32IdGenerator g;
  g.state_key_ = std::move(state_key);
  if (!stored) return g;
  const Val& v = *stored;
  const std::string truncated = "unexpected end of the id sequence state";
  if (v.empty()) return fail(codec_error(truncated));
  // From here pos never exceeds the size, so the subtractions below cannot wrap.
  size_t pos = 1;
  if (v[0] == 1) {
    if (v.size() - pos < 8) return fail(codec_error(truncated));
    const uint64_t n = read_le(v, pos, 8);
    pos += 8;
    // Comparing n with the bytes left, instead of adding it to pos, cannot overflow for a huge
    // stored length.
    if (v.size() - pos < n) return fail(codec_error(truncated));
    size_t used = 0;
    auto ids = roaring32_decode(v.data() + pos, static_cast<size_t>(n), used);
    if (!ids) return fail(codec_error(ids.error()));
    g.available_ids_ = std::move(*ids);
    pos += static_cast<size_t>(n);
  } else if (v[0] != 0) {
    return fail(codec_error("invalid presence byte " + std::to_string(v[0]) + " of the free ids"));
  }
  if (v.size() - pos < 4) return fail(codec_error(truncated));
  g.next_id_ = static_cast<uint32_t>(read_le(v, pos, 4));
  return g;
}

std::optional<uint32_t> U32IdGenerator::next_id() {
  // With free ids 2 and 7 and a counter of 9, successive calls give 2, 7 and 9.
  if (!available_ids_.empty()) {
    updated_ = true;
    const uint32_t id = *available_ids_.begin();
    available_ids_.erase(available_ids_.begin());
    return id;
  }
  if (next_id_ == std::numeric_limits<uint32_t>::max()) return std::nullopt;
  updated_ = true;
  return next_id_++;
}

std::optional<std::pair<Key, Val>> U32IdGenerator::finish() const {
  // An untouched sequence needs no write, even if it was loaded from a stored state.
  if (!updated_) return std::nullopt;
  Val out;
  if (available_ids_.empty()) {
    out.push_back(0);
  } else {
    const std::vector<uint8_t> bitmap = roaring32_encode(available_ids_);
    out.push_back(1);
    for (size_t i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(uint64_t{bitmap.size()} >> (8 * i)));
    out.insert(out.end(), bitmap.begin(), bitmap.end());
  }
  // Without free ids and with a counter of 5, the whole state is the bytes 0, 5, 0, 0, 0.
  for (size_t i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(next_id_ >> (8 * i)));
  return std::make_pair(state_key_, std::move(out));
}

}  // namespace qlr::engine::kvs
