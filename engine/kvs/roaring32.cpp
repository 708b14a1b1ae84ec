/*
 * Turns a set of 32-bit ids into a Roaring bitmap and back. Ids are grouped by their high 16 bits
 * into containers, each holding the low halves as an array or a bitmap; the reader also accepts
 * runs. Both decoders share one walk, which checks lengths as it goes, hands each id to a callback
 * and reports the bytes it used.
 */
#include "engine/kvs/roaring32.h"

#include <map>

namespace qlr::engine::kvs {
namespace {

constexpr uint32_t kCookieNoRun = 12346;
// In this layout the high half of the first word is the container count less one.
constexpr uint32_t kCookieRun = 12347;
// 4096 values of two bytes take 8192 bytes, as much as a bitmap, so only larger containers gain
// from one.
constexpr size_t kArrayMax = 4096;
constexpr size_t kNoOffsetThreshold = 4;
constexpr size_t kBitmapBytes = 8192;

void put16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Keeps pos at or below size, so `size - pos` does not wrap. A read that fails leaves pos where it
// was.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  bool take(size_t n) {
    if (size - pos < n) return false;
    pos += n;
    return true;
  }
  bool u16(uint32_t& v) {
    if (size - pos < 2) return false;
    v = data[pos] | (uint32_t{data[pos + 1]} << 8);
    pos += 2;
    return true;
  }
  bool u32(uint32_t& v) {
    uint32_t lo = 0, hi = 0;
    if (size - pos < 4) return false;
    (void)u16(lo);
    (void)u16(hi);
    v = lo | (hi << 16);
    return true;
  }
};

}  // namespace

std::vector<uint8_t> roaring32_encode(const std::set<uint32_t>& ids) {
  std::map<uint32_t, std::vector<uint16_t>> containers;
  for (uint32_t id : ids) containers[id >> 16].push_back(static_cast<uint16_t>(id));

  std::vector<uint8_t> out;
  put32(out, kCookieNoRun);
  put32(out, static_cast<uint32_t>(containers.size()));
  for (const auto& [key, low] : containers) {
    put16(out, key);
    // Stored less one so that a full container of 65536 fits 16 bits. A container is created only
    // with its first id, so the size is at least 1.
    put16(out, static_cast<uint32_t>(low.size() - 1));
  }
  // Offsets count from the start of the output and past this table: a single container starts at
  // 12 + 4 = 16.
  size_t offset = out.size() + 4 * containers.size();
  for (const auto& [key, low] : containers) {
    put32(out, static_cast<uint32_t>(offset));
    offset += low.size() > kArrayMax ? kBitmapBytes : 2 * low.size();
  }
  for (const auto& [key, low] : containers) {
    if (low.size() > kArrayMax) {
      std::vector<uint8_t> bits(kBitmapBytes, 0);
      for (uint16_t v : low) bits[v / 8] |= static_cast<uint8_t>(1u << (v % 8));
      out.insert(out.end(), bits.begin(), bits.end());
    } else {
      for (uint16_t v : low) put16(out, v);
    }
  }
  return out;
}

namespace {

// Walks one bitmap, giving every id to `add` in stored order.
template <class Add>
Result<void, std::string> roaring32_walk(const uint8_t* data, size_t size, size_t& used, Add&& add) {
  Reader r{data, size};
  const std::string truncated = "the bitmap ends before its containers";
  uint32_t cookie = 0;
  if (!r.u32(cookie)) return fail(truncated);
  size_t count = 0;
  std::vector<uint8_t> run_flags;
  if ((cookie & 0xFFFF) == kCookieRun) {
    count = (cookie >> 16) + 1;
    // The copy is clamped to the bytes left because it runs before the take that refuses short
    // input.
    run_flags.assign(data + r.pos, data + r.pos + std::min((count + 7) / 8, size - r.pos));
    if (!r.take((count + 7) / 8)) return fail(truncated);
  } else if (cookie == kCookieNoRun) {
    uint32_t n = 0;
    if (!r.u32(n)) return fail(truncated);
    if (n > 65536) return fail(std::string("the bitmap holds more than 65536 containers"));
    count = n;
  } else {
    return fail(std::string("the bitmap has no known cookie"));
  }
  std::vector<std::pair<uint32_t, uint32_t>> headers(count);
  for (auto& [key, card] : headers) {
    if (!r.u16(key) || !r.u16(card)) return fail(truncated);
    card += 1;
  }
  // The offsets are skipped, since containers are read one after another; the run layout omits
  // them below four containers.
  if (run_flags.empty() || count >= kNoOffsetThreshold) {
    if (!r.take(4 * count)) return fail(truncated);
  }
  for (size_t i = 0; i < count; ++i) {
    const uint32_t high = headers[i].first << 16;
    const uint32_t card = headers[i].second;
    const bool is_run = !run_flags.empty() && (run_flags[i / 8] >> (i % 8) & 1);
    if (is_run) {
      uint32_t runs = 0;
      if (!r.u16(runs)) return fail(truncated);
      // Runs may not claim more values than the container holds, so a
      // damaged state cannot make the reader walk billions of ids.
      uint64_t claimed = 0;
      for (uint32_t k = 0; k < runs; ++k) {
        uint32_t start = 0, len = 0;
        if (!r.u16(start) || !r.u16(len)) return fail(truncated);
        // len is the run's length less one: start 5 and len 2 give 5, 6 and 7.
        if (start + len > 0xFFFF) return fail(std::string("a run of the bitmap passes its container"));
        claimed += len + 1;
        if (claimed > card) return fail(std::string("the runs of the bitmap exceed its cardinality"));
        for (uint32_t v = start; v <= start + len; ++v) add(high | v);
      }
    } else if (card > kArrayMax) {
      const size_t at = r.pos;
      if (!r.take(kBitmapBytes)) return fail(truncated);
      for (size_t b = 0; b < kBitmapBytes; ++b) {
        for (uint32_t bit = 0; bit < 8; ++bit) {
          if (data[at + b] >> bit & 1) add(high | static_cast<uint32_t>(b * 8 + bit));
        }
      }
    } else {
      for (uint32_t k = 0; k < card; ++k) {
        uint32_t v = 0;
        if (!r.u16(v)) return fail(truncated);
        add(high | v);
      }
    }
  }
  used = r.pos;
  return {};
}

}  // namespace

Result<std::set<uint32_t>, std::string> roaring32_decode(const uint8_t* data, size_t size, size_t& used) {
  std::set<uint32_t> ids;
  QLR_TRY_VOID(roaring32_walk(data, size, used, [&](uint32_t v) { ids.insert(v); }));
  return ids;
}

// high is ORed into each id, so its low 32 bits must be zero for the ids to come out unchanged. On
// failure out keeps what was already appended, and used is not set.
Result<void, std::string> roaring32_decode_append(const uint8_t* data, size_t size, size_t& used, uint64_t high,
                                                  std::vector<uint64_t>& out) {
  return roaring32_walk(data, size, used, [&](uint32_t v) { out.push_back(high | v); });
}

}  // namespace qlr::engine::kvs
