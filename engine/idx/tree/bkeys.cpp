// Node key sets, the FST map layout and the Snappy framing they are stored in.
#include "engine/idx/tree/bkeys.h"

#include <snappy.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <span>

namespace qlr::engine::idx::tree {

namespace {

EngineError codec_error(std::string text) { return EngineError::make(ErrorCode::BinaryCodec, std::move(text)); }
EngineError fst_error(std::string text) { return EngineError::make(ErrorCode::FstError, std::move(text)); }

void put_u64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}
void put_u64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint64_t get_uint(const uint8_t* p, unsigned n) {
  uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}
// get_uint(p, 8) in one load, for the entry lists read per key.
uint64_t get_u64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native != std::endian::little) v = __builtin_bswap64(v);
  return v;
}

}  // namespace

void put_le64(uint8_t* p, uint64_t v) {
  // One store: the compiler does not merge a loop of byte shifts.
  if constexpr (std::endian::native != std::endian::little) v = __builtin_bswap64(v);
  std::memcpy(p, &v, 8);
}

// ---- CRC-32C and Snappy framing ---------------------------------------------

namespace {
#if defined(__x86_64__)
// The SSE 4.2 instruction computes the same Castagnoli CRC eight bytes at a
// time; every stored node is checksummed, so this is on the write path.
__attribute__((target("sse4.2"))) uint32_t crc32c_hw(const uint8_t* data, size_t size, uint32_t crc) {
  uint64_t c = ~crc;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t w;
    std::memcpy(&w, data + i, 8);
    c = __builtin_ia32_crc32di(c, w);
  }
  auto c32 = static_cast<uint32_t>(c);
  for (; i < size; ++i) c32 = __builtin_ia32_crc32qi(c32, data[i]);
  return ~c32;
}
bool crc32c_hw_available() {
  static const bool yes = __builtin_cpu_supports("sse4.2");
  return yes;
}

// One chain of the instruction waits for the previous step; three chains
// over three runs of this many bytes go side by side, and the registers are
// joined after each round of three.
constexpr size_t kCrcLane = 256;

// The raw register after kCrcLane zero bytes, a map linear in the register,
// as one table per register byte.
struct CrcLaneShift {
  uint32_t t[4][256];
};

__attribute__((target("sse4.2"))) uint32_t crc_raw_after_zeros(uint32_t c, size_t n) {
  uint64_t r = c;
  for (size_t i = 0; i < n; i += 8) r = __builtin_ia32_crc32di(r, 0);
  return static_cast<uint32_t>(r);
}

const CrcLaneShift& crc_lane_shift() {
  static const CrcLaneShift shift = [] {
    CrcLaneShift s{};
    uint32_t bit[32];
    for (int b = 0; b < 32; ++b) bit[b] = crc_raw_after_zeros(1u << b, kCrcLane);
    for (int k = 0; k < 4; ++k)
      for (uint32_t v = 0; v < 256; ++v) {
        uint32_t r = 0;
        for (int b = 0; b < 8; ++b)
          if ((v >> b) & 1) r ^= bit[8 * k + b];
        s.t[k][v] = r;
      }
    return s;
  }();
  return shift;
}

inline uint32_t shift_lane(const CrcLaneShift& s, uint32_t c) {
  return s.t[0][c & 0xFF] ^ s.t[1][(c >> 8) & 0xFF] ^ s.t[2][(c >> 16) & 0xFF] ^ s.t[3][c >> 24];
}

// crc32c_hw() with rounds of three chains; the rest goes through it.
__attribute__((target("sse4.2"))) uint32_t crc32c_hw3(const uint8_t* data, size_t size, uint32_t crc) {
  if (size < 3 * kCrcLane) return crc32c_hw(data, size, crc);
  const CrcLaneShift& s = crc_lane_shift();
  uint32_t c = ~crc;
  for (; size >= 3 * kCrcLane; data += 3 * kCrcLane, size -= 3 * kCrcLane) {
    uint64_t a = c, b = 0, d = 0;
    for (size_t i = 0; i < kCrcLane; i += 8) {
      uint64_t x, y, z;
      std::memcpy(&x, data + i, 8);
      std::memcpy(&y, data + kCrcLane + i, 8);
      std::memcpy(&z, data + 2 * kCrcLane + i, 8);
      a = __builtin_ia32_crc32di(a, x);
      b = __builtin_ia32_crc32di(b, y);
      d = __builtin_ia32_crc32di(d, z);
    }
    // A run's register carried over the next run's bytes is its register
    // shifted by them, joined with the next run's own from zero.
    c = shift_lane(s, shift_lane(s, static_cast<uint32_t>(a)) ^ static_cast<uint32_t>(b)) ^
        static_cast<uint32_t>(d);
  }
  return crc32c_hw(data, size, ~c);
}
#endif

}  // namespace

uint32_t crc32c(const uint8_t* data, size_t size, uint32_t crc) {
#if defined(__x86_64__)
  if (crc32c_hw_available()) return crc32c_hw3(data, size, crc);
#endif
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

uint32_t crc32c_masked(const uint8_t* data, size_t size) {
  uint32_t c = crc32c(data, size);
  return ((c >> 15) | (c << 17)) + 0xA282EAD8u;
}

namespace {
constexpr std::string_view kStreamId("\xff\x06\x00\x00sNaPpY", 10);
constexpr size_t kMaxBlock = 65536;

// A block that does not shrink by an eighth is kept as it is.
constexpr bool kept_raw(size_t block, size_t compressed) { return compressed >= block - block / 8; }

// The 8-byte head of a block of `body` bytes: type, length with the
// checksum, masked checksum.
void put_block_head(uint8_t* at, bool keep_raw, size_t body, uint32_t crc) {
  const size_t len = body + 4;
  const uint8_t head[8] = {static_cast<uint8_t>(keep_raw ? 0x01 : 0x00),
                           static_cast<uint8_t>(len & 0xFF),
                           static_cast<uint8_t>((len >> 8) & 0xFF),
                           static_cast<uint8_t>((len >> 16) & 0xFF),
                           static_cast<uint8_t>(crc),
                           static_cast<uint8_t>(crc >> 8),
                           static_cast<uint8_t>(crc >> 16),
                           static_cast<uint8_t>(crc >> 24)};
  std::memcpy(at, head, 8);
}

void put_chunk_header(std::string& out, uint8_t type, size_t len, uint32_t crc) {
  out.push_back(static_cast<char>(type));
  out.push_back(static_cast<char>(len & 0xFF));
  out.push_back(static_cast<char>((len >> 8) & 0xFF));
  out.push_back(static_cast<char>((len >> 16) & 0xFF));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(crc >> (8 * i)));
}
}  // namespace

std::string snappy_frame_compress(std::string_view raw) {
  std::string out(kStreamId);
  for (size_t at = 0; at < raw.size(); at += kMaxBlock) {
    std::string_view block = raw.substr(at, kMaxBlock);
    uint32_t crc = crc32c_masked(reinterpret_cast<const uint8_t*>(block.data()), block.size());
    std::string compressed;
    snappy::Compress(block.data(), block.size(), &compressed);
    // A block that does not shrink by an eighth is kept as it is.
    if (kept_raw(block.size(), compressed.size())) {
      put_chunk_header(out, 0x01, block.size() + 4, crc);
      out.append(block);
    } else {
      put_chunk_header(out, 0x00, compressed.size() + 4, crc);
      out.append(compressed);
    }
  }
  return out;
}

void snappy_frame_compress_into(std::string_view raw, std::vector<uint8_t>& out) {
  out.insert(out.end(), kStreamId.begin(), kStreamId.end());
  // Blocks are compressed into a buffer kept per thread and never cleared:
  // only the bytes kept are copied, none is zeroed first.
  thread_local std::unique_ptr<char[]> scratch;
  thread_local size_t scratch_size = 0;
  for (size_t at = 0; at < raw.size(); at += kMaxBlock) {
    std::string_view block = raw.substr(at, kMaxBlock);
    uint32_t crc = crc32c_masked(reinterpret_cast<const uint8_t*>(block.data()), block.size());
    const size_t room = snappy::MaxCompressedLength(block.size());
    if (scratch_size < room) {
      scratch = std::make_unique_for_overwrite<char[]>(room);
      scratch_size = room;
    }
    size_t compressed = 0;
    snappy::RawCompress(block.data(), block.size(), scratch.get(), &compressed);
    const bool keep_raw = kept_raw(block.size(), compressed);
    const std::string_view body = keep_raw ? block : std::string_view(scratch.get(), compressed);
    const size_t end = out.size();
    out.resize(end + 8 + body.size());
    put_block_head(out.data() + end, keep_raw, body.size(), crc);
    std::memcpy(out.data() + end + 8, body.data(), body.size());
  }
}

size_t snappy_frame_bound(size_t raw) {
  size_t bound = kStreamId.size();
  for (size_t at = 0; at < raw; at += kMaxBlock) bound += 8 + snappy::MaxCompressedLength(std::min(kMaxBlock, raw - at));
  return bound;
}

size_t snappy_frame_compress_to(std::string_view raw, uint8_t* out) {
  std::memcpy(out, kStreamId.data(), kStreamId.size());
  size_t w = kStreamId.size();
  for (size_t at = 0; at < raw.size(); at += kMaxBlock) {
    std::string_view block = raw.substr(at, kMaxBlock);
    uint32_t crc = crc32c_masked(reinterpret_cast<const uint8_t*>(block.data()), block.size());
    // The block is compressed where its body goes; a block kept as it is
    // is copied over the compressed bytes.
    char* body = reinterpret_cast<char*>(out + w + 8);
    size_t compressed = 0;
    snappy::RawCompress(block.data(), block.size(), body, &compressed);
    const bool keep_raw = kept_raw(block.size(), compressed);
    if (keep_raw) std::memcpy(body, block.data(), block.size());
    const size_t len = keep_raw ? block.size() : compressed;
    put_block_head(out + w, keep_raw, len, crc);
    w += 8 + len;
  }
  return w;
}

namespace {

// The walk over a frame's chunks both decompressions share: `block` takes
// each data chunk's type (0 compressed, 1 kept), its stored checksum and
// its bytes, and returns its fault.
template <class Block>
Result<void, std::string> walk_frame(std::string_view in, Block&& block) {
  size_t at = 0;
  bool seen_id = false;
  while (at < in.size()) {
    if (in.size() - at < 4) return std::unexpected(std::string("failed to fill whole buffer"));
    auto type = static_cast<uint8_t>(in[at]);
    size_t len = static_cast<uint8_t>(in[at + 1]) | (static_cast<size_t>(static_cast<uint8_t>(in[at + 2])) << 8) |
                 (static_cast<size_t>(static_cast<uint8_t>(in[at + 3])) << 16);
    at += 4;
    if (in.size() - at < len) return std::unexpected(std::string("failed to fill whole buffer"));
    std::string_view body = in.substr(at, len);
    at += len;
    if (type == 0xFF) {
      if (body != kStreamId.substr(4)) return std::unexpected(std::string("invalid stream identifier"));
      seen_id = true;
      continue;
    }
    if (!seen_id) return std::unexpected(std::string("stream identifier missing"));
    if (type == 0x00 || type == 0x01) {
      if (body.size() < 4) return std::unexpected(std::string("chunk too short"));
      uint32_t want = static_cast<uint32_t>(get_uint(reinterpret_cast<const uint8_t*>(body.data()), 4));
      QLR_TRY_VOID(block(type, want, body.substr(4)));
    } else if (type >= 0x02 && type <= 0x7F) {
      return std::unexpected(std::string("unsupported unskippable chunk type"));
    }
    // 0x80..0xFE: padding and skippable chunks.
  }
  return {};
}

// The fault of a compressed block that states more than kMaxBlock bytes.
// Found without decompressing it: that would first allocate the stated
// length, up to 4 GiB for a chunk of a few bytes.
std::string oversized_block_fault(std::string_view data) {
  return snappy::IsValidCompressedBuffer(data.data(), data.size()) ? "block too large" : "snappy: corrupt input";
}

Result<void, std::string> check_block(const char* data, size_t size, uint32_t want) {
  if (crc32c_masked(reinterpret_cast<const uint8_t*>(data), size) != want)
    return std::unexpected(std::string("checksum mismatch"));
  return {};
}

}  // namespace

Result<std::string, std::string> snappy_frame_decompress(std::string_view in) {
  std::string out;
  QLR_TRY_VOID(walk_frame(in, [&](uint8_t type, uint32_t want, std::string_view data) -> Result<void, std::string> {
    std::string block;
    if (type == 0x00) {
      if (size_t n = 0; snappy::GetUncompressedLength(data.data(), data.size(), &n) && n > kMaxBlock)
        return std::unexpected(oversized_block_fault(data));
      if (!snappy::Uncompress(data.data(), data.size(), &block))
        return std::unexpected(std::string("snappy: corrupt input"));
    } else {
      block.assign(data);
    }
    if (block.size() > kMaxBlock) return std::unexpected(std::string("block too large"));
    QLR_TRY_VOID(check_block(block.data(), block.size(), want));
    out.append(block);
    return {};
  }));
  return out;
}

Result<void, std::string> snappy_frame_decompress_into(std::string_view in, std::string& out) {
  out.clear();
  // Each block is decompressed at the end of `out` rather than into a
  // zero-filled block of its own that is then copied.
  return walk_frame(in, [&](uint8_t type, uint32_t want, std::string_view data) -> Result<void, std::string> {
    const size_t base = out.size();
    if (type == 0x00) {
      size_t n = 0;
      if (!snappy::GetUncompressedLength(data.data(), data.size(), &n))
        return std::unexpected(std::string("snappy: corrupt input"));
      if (n > kMaxBlock) return std::unexpected(oversized_block_fault(data));
      bool ok = false;
      out.resize_and_overwrite(base + n, [&](char* p, size_t) {
        ok = snappy::RawUncompress(data.data(), data.size(), p + base);
        return base + n;
      });
      if (!ok) return std::unexpected(std::string("snappy: corrupt input"));
    } else {
      if (data.size() > kMaxBlock) return std::unexpected(std::string("block too large"));
      out.append(data);
    }
    return check_block(out.data() + base, out.size() - base, want);
  });
}

// ---- Lossy UTF-8 -------------------------------------------------------------

std::string lossy_utf8(std::string_view s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<uint8_t>(s[i]);
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool ok = n > 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<uint8_t>(s[i + k]) & 0xC0) == 0x80;
    if (ok && n == 2 && c < 0xC2) ok = false;
    if (ok && n == 3) {
      uint32_t cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
      ok = cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF);
    }
    if (ok && n == 4) {
      uint32_t cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
      ok = cp >= 0x10000 && cp <= 0x10FFFF;
    }
    if (ok) {
      out.append(s.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      ++i;
    }
  }
  return out;
}

// ---- FST map form ------------------------------------------------------------

namespace {

constexpr std::string_view kCommonInputs = "te/oasripcnw.hlm-du012g=:bf3y5&_4v9678k%?xCDASFIBEjPTzRNM+LOqHG";

uint8_t common_idx(uint8_t input) {
  size_t at = kCommonInputs.find(static_cast<char>(input));
  return at == std::string_view::npos ? 0 : static_cast<uint8_t>(at + 1);
}
uint8_t common_input(uint8_t idx) { return static_cast<uint8_t>(kCommonInputs[idx - 1]); }

unsigned pack_size(uint64_t v) {
  unsigned n = 1;
  while (n < 8 && (v >> (8 * n)) != 0) ++n;
  return n;
}
void pack_uint_in(std::string& w, uint64_t v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) w.push_back(static_cast<char>(v >> (8 * i)));
}

struct Trans {
  uint8_t inp = 0;
  uint64_t out = 0;
  uint64_t addr = 0;
};
struct Node {
  bool is_final = false;
  uint64_t final_output = 0;
  std::vector<Trans> trans;
};
struct Last {
  uint8_t inp;
  uint64_t out;
};
struct Unfinished {
  Node node;
  std::optional<Last> last;
};

class FstBuilder {
 public:
  FstBuilder() {
    w_.reserve(10240);
    put_u64(w_, 3);
    put_u64(w_, 0);
    stack_.push_back({});
  }

  // `shared` is how many leading bytes the next key added shares with this
  // one (0 for the last key): the nodes past it are final once this key is
  // in, so they are compiled at once instead of waiting on the stack, one
  // entry per key byte, until the next key comes. The bytes written are the
  // same either way.
  void add(std::string_view key, uint64_t out, size_t shared = SIZE_MAX) {
    ++len_;
    if (key.empty()) {
      stack_[0].node.is_final = true;
      stack_[0].node.final_output = out;
      return;
    }
    size_t prefix = 0;
    while (prefix < key.size()) {
      auto& u = stack_[prefix];
      if (!u.last || u.last->inp != static_cast<uint8_t>(key[prefix])) break;
      uint64_t common = std::min(u.last->out, out);
      uint64_t add = u.last->out - common;
      out -= common;
      u.last->out = common;
      ++prefix;
      if (add != 0) add_output_prefix(stack_[prefix], add);
    }
    compile_from(prefix);
    // The suffix: its first transition carries the remaining output.
    stack_.back().last = Last{static_cast<uint8_t>(key[prefix]), out};
    if (shared >= key.size()) {
      for (size_t i = prefix + 1; i < key.size(); ++i)
        stack_.push_back(Unfinished{Node{}, Last{static_cast<uint8_t>(key[i]), 0}});
      Unfinished fin;
      fin.node.is_final = true;
      stack_.push_back(fin);
      return;
    }
    // Only the nodes up to `shared` can still change.
    const size_t kept = std::max(prefix, shared);
    for (size_t i = prefix + 1; i <= kept; ++i)
      stack_.push_back(Unfinished{Node{}, Last{static_cast<uint8_t>(key[i]), 0}});
    uint64_t addr = compile(true, 0, {});
    for (size_t i = key.size() - 1; i > kept; --i) {
      const Trans link{static_cast<uint8_t>(key[i]), 0, addr};
      addr = compile(false, 0, std::span<const Trans>(&link, 1));
    }
    compile_from(shared, addr);
  }

  std::string finish() {
    compile_from(0);
    Node root = std::move(stack_[0].node);
    uint64_t root_addr = compile(root);
    put_u64(w_, len_);
    put_u64(w_, root_addr);
    uint32_t crc = crc32c_masked(reinterpret_cast<const uint8_t*>(w_.data()), w_.size());
    for (int i = 0; i < 4; ++i) w_.push_back(static_cast<char>(crc >> (8 * i)));
    return std::move(w_);
  }

 private:
  static void add_output_prefix(Unfinished& u, uint64_t prefix) {
    if (u.node.is_final) u.node.final_output += prefix;
    for (auto& t : u.node.trans) t.out += prefix;
    if (u.last) u.last->out += prefix;
  }

  // Compiles the stack down to `istate`; `addr`, when given, is the node
  // that the deepest entry's pending transition leads to.
  void compile_from(size_t istate, uint64_t addr = kNone) {
    while (istate + 1 < stack_.size()) {
      Unfinished u = std::move(stack_.back());
      stack_.pop_back();
      if (addr != kNone && u.last) u.node.trans.push_back(Trans{u.last->inp, u.last->out, addr});
      addr = compile(u.node);
    }
    auto& top = stack_.back();
    if (addr != kNone && top.last) {
      top.node.trans.push_back(Trans{top.last->inp, top.last->out, addr});
      top.last.reset();
    }
  }

  uint64_t compile(const Node& n) { return compile(n.is_final, n.final_output, n.trans); }

  uint64_t compile(bool is_final, uint64_t final_output, std::span<const Trans> trans) {
    if (is_final && trans.empty() && final_output == 0) return 0;
    uint64_t start = w_.size();
    if (trans.size() == 1 && !is_final) {
      const Trans& t = trans[0];
      if (t.addr == last_addr_ && t.out == 0) {
        uint8_t ci = common_idx(t.inp);
        if (ci == 0) w_.push_back(static_cast<char>(t.inp));
        w_.push_back(static_cast<char>(0xC0 | ci));
      } else {
        unsigned osize = 0;
        if (t.out != 0) {
          osize = pack_size(t.out);
          pack_uint_in(w_, t.out, osize);
        }
        uint64_t delta = t.addr == 0 ? 0 : start - t.addr;
        unsigned tsize = pack_size(delta);
        pack_uint_in(w_, delta, tsize);
        w_.push_back(static_cast<char>((tsize << 4) | osize));
        uint8_t ci = common_idx(t.inp);
        if (ci == 0) w_.push_back(static_cast<char>(t.inp));
        w_.push_back(static_cast<char>(0x80 | ci));
      }
    } else {
      unsigned tsize = 0;
      unsigned osize = pack_size(final_output);
      bool any_outs = final_output != 0;
      for (const auto& t : trans) {
        uint64_t delta = t.addr == 0 ? 0 : start - t.addr;
        tsize = std::max(tsize, pack_size(delta));
        osize = std::max(osize, pack_size(t.out));
        any_outs = any_outs || t.out != 0;
      }
      if (!any_outs) osize = 0;
      if (any_outs) {
        if (is_final) pack_uint_in(w_, final_output, osize);
        for (auto it = trans.rbegin(); it != trans.rend(); ++it) pack_uint_in(w_, it->out, osize);
      }
      for (auto it = trans.rbegin(); it != trans.rend(); ++it)
        pack_uint_in(w_, it->addr == 0 ? 0 : start - it->addr, tsize);
      for (auto it = trans.rbegin(); it != trans.rend(); ++it) w_.push_back(static_cast<char>(it->inp));
      if (trans.size() > 32) {
        std::array<uint8_t, 256> index;
        index.fill(0xFF);
        for (size_t i = 0; i < trans.size(); ++i) index[trans[i].inp] = static_cast<uint8_t>(i);
        w_.append(reinterpret_cast<const char*>(index.data()), index.size());
      }
      w_.push_back(static_cast<char>((tsize << 4) | osize));
      uint8_t state = is_final ? 0x40 : 0x00;
      if (trans.size() >= 1 && trans.size() <= 63) {
        state |= static_cast<uint8_t>(trans.size());
      } else {
        w_.push_back(static_cast<char>(trans.size() == 256 ? 1 : trans.size()));
      }
      w_.push_back(static_cast<char>(state));
    }
    last_addr_ = w_.size() - 1;
    return last_addr_;
  }

  static constexpr uint64_t kNone = ~uint64_t{0};
  std::string w_;
  std::vector<Unfinished> stack_;
  uint64_t len_ = 0;
  uint64_t last_addr_ = kNone;
};

// A decoded FST node, read backwards from its state byte.
struct ReadNode {
  bool is_final = false;
  uint64_t final_output = 0;
  std::vector<Trans> trans;  // ascending input order
};

class FstReader {
 public:
  FstReader(std::string_view data, uint64_t version) : d_(reinterpret_cast<const uint8_t*>(data.data())),
                                                       size_(data.size()), version_(version) {}

  EngineResult<ReadNode> node(uint64_t addr) const {
    ReadNode n;
    if (addr == 0) {
      n.is_final = true;
      return n;
    }
    if (addr >= size_) return std::unexpected(fst_error("node address out of range"));
    uint8_t s = d_[addr];
    int64_t at = static_cast<int64_t>(addr);
    auto need = [&](int64_t lo) -> bool { return lo >= 0; };
    switch (s >> 6) {
      case 3: {  // next-only
        uint8_t ci = s & 0x3F;
        int64_t first = at;
        uint8_t inp;
        if (ci != 0) {
          inp = common_input(ci);
        } else {
          if (!need(at - 1)) return std::unexpected(fst_error("truncated node"));
          inp = d_[at - 1];
          first = at - 1;
        }
        n.trans.push_back(Trans{inp, 0, static_cast<uint64_t>(first - 1)});
        return n;
      }
      case 2: {  // single transition
        uint8_t ci = s & 0x3F;
        int64_t i = at - 1;
        uint8_t inp;
        if (ci != 0) {
          inp = common_input(ci);
        } else {
          if (!need(i)) return std::unexpected(fst_error("truncated node"));
          inp = d_[i--];
        }
        if (!need(i)) return std::unexpected(fst_error("truncated node"));
        uint8_t sizes = d_[i];
        unsigned tsize = sizes >> 4, osize = sizes & 0x0F;
        int64_t first = i - tsize - osize;
        if (!need(first) || tsize > 8 || osize > 8) return std::unexpected(fst_error("truncated node"));
        uint64_t delta = get_uint(d_ + i - tsize, tsize);
        uint64_t out = osize ? get_uint(d_ + first, osize) : 0;
        if (delta > static_cast<uint64_t>(first)) return std::unexpected(fst_error("bad transition"));
        n.trans.push_back(Trans{inp, out, delta == 0 ? 0 : static_cast<uint64_t>(first) - delta});
        return n;
      }
      default: {
        n.is_final = (s & 0x40) != 0;
        size_t ntrans = s & 0x3F;
        int64_t i = at - 1;
        if (ntrans == 0) {
          if (!need(i)) return std::unexpected(fst_error("truncated node"));
          ntrans = d_[i--];
          if (ntrans == 1) ntrans = 256;
        }
        if (!need(i)) return std::unexpected(fst_error("truncated node"));
        uint8_t sizes = d_[i];
        unsigned tsize = sizes >> 4, osize = sizes & 0x0F;
        if (tsize > 8 || osize > 8) return std::unexpected(fst_error("bad pack sizes"));
        int64_t index_size = (version_ >= 2 && ntrans > 32) ? 256 : 0;
        int64_t inputs_top = i - index_size - 1;  // transition 0's input
        int64_t n64 = static_cast<int64_t>(ntrans);
        int64_t deltas_lo = inputs_top - n64 + 1 - n64 * tsize;
        int64_t outs_lo = deltas_lo - n64 * osize;
        int64_t final_lo = outs_lo - ((n.is_final && osize) ? osize : 0);
        if (!need(final_lo)) return std::unexpected(fst_error("truncated node"));
        int64_t first = final_lo;
        for (size_t k = 0; k < ntrans; ++k) {
          Trans t;
          t.inp = d_[inputs_top - static_cast<int64_t>(k)];
          int64_t dpos = inputs_top - n64 + 1 - static_cast<int64_t>(k + 1) * tsize;
          uint64_t delta = get_uint(d_ + dpos, tsize);
          if (delta > static_cast<uint64_t>(first)) return std::unexpected(fst_error("bad transition"));
          t.addr = delta == 0 ? 0 : static_cast<uint64_t>(first) - delta;
          if (osize) t.out = get_uint(d_ + deltas_lo - static_cast<int64_t>(k + 1) * osize, osize);
          n.trans.push_back(t);
        }
        if (n.is_final && osize) n.final_output = get_uint(d_ + final_lo, osize);
        return n;
      }
    }
  }

  // Calls sink(key, output) for every key, in the order of the transitions
  // (ascending for a well-formed map).
  template <class Sink>
  EngineResult<void> stream(uint64_t addr, std::string& key, uint64_t out, Sink& sink, unsigned depth) const {
    if (depth > 65536) return std::unexpected(fst_error("transducer too deep"));
    auto n = QLR_TRY(node(addr));
    if (n.is_final) sink(key, out + n.final_output);
    for (const auto& t : n.trans) {
      if (t.addr >= addr && addr != 0 && t.addr != 0) return std::unexpected(fst_error("transition cycle"));
      key.push_back(static_cast<char>(t.inp));
      QLR_TRY_VOID(stream(t.addr, key, out + t.out, sink, depth + 1));
      key.pop_back();
    }
    return {};
  }

 private:
  const uint8_t* d_;
  size_t size_;
  uint64_t version_;
};

size_t shared_prefix(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

template <class Entries>
std::string fst_build_from(const Entries& entries) {
  FstBuilder b;
  for (auto it = entries.begin(); it != entries.end();) {
    const auto& [k, v] = *it;
    ++it;
    b.add(k, v, it == entries.end() ? 0 : shared_prefix(k, it->first));
  }
  return b.finish();
}

template <class Sink>
EngineResult<void> fst_stream(std::string_view bytes, Sink& sink) {
  if (bytes.size() < 36) return std::unexpected(fst_error("Format"));
  const auto* d = reinterpret_cast<const uint8_t*>(bytes.data());
  uint64_t version = get_uint(d, 8);
  if (version < 1 || version > 3)
    return std::unexpected(
        fst_error("Error opening FST: expected API version 3, got API version " + std::to_string(version)));
  size_t footer = version >= 3 ? bytes.size() - 20 : bytes.size() - 16;
  uint64_t root = get_uint(d + footer + 8, 8);
  if (root == 0 && bytes.size() != 36) return std::unexpected(fst_error("Format"));
  // Nodes live before the footer; the reader never looks past it.
  FstReader r(bytes.substr(0, footer), version);
  std::string key;
  return r.stream(root, key, 0, sink, 0);
}

}  // namespace

std::string fst_build(const std::map<TreeKey, uint64_t>& entries) { return fst_build_from(entries); }

EngineResult<std::map<TreeKey, uint64_t>> fst_read(std::string_view bytes) {
  std::map<TreeKey, uint64_t> out;
  auto sink = [&](const std::string& k, uint64_t v) { out.emplace(k, v); };
  QLR_TRY_VOID(fst_stream(bytes, sink));
  return out;
}

// ---- BKeys -------------------------------------------------------------------

BKeys BKeys::with_key(KeysKind kind, std::string_view key, uint64_t payload) {
  BKeys k(kind);
  (void)k.insert(key, payload);
  return k;
}

namespace {

// Whether a[0, an) sorts before b[0, bn), bytes unsigned, eight at a time:
// the keys left to compare past a node's shared prefix are short.
inline bool bytes_less(const char* a, size_t an, const char* b, size_t bn) {
  const size_t n = std::min(an, bn);
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) return __builtin_bswap64(x) < __builtin_bswap64(y);
  }
  for (; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<uint8_t>(a[i]) < static_cast<uint8_t>(b[i]);
  }
  return an < bn;
}

}  // namespace

namespace {
// A packed set keeps room for a few more keys: the next transaction's
// inserts into a written node then append in place instead of growing
// (copying) its arena and slots, and packing it again copies nothing.
constexpr size_t room_for(size_t n) { return n / 8 + 4; }
// Packing copies only when the spare room is beyond twice that.
constexpr bool too_roomy(size_t capacity, size_t n) { return capacity > n + 2 * room_for(n) + 64; }
}  // namespace

BKeys::BKeys(KeysKind kind) : kind_(kind) {}

namespace {
// Bytes [from, from + 8) of a key of `len` bytes as a big-endian number,
// zero-padded past its end, without a copy of variable length: a short
// tail is the top of the key's last eight bytes.
__attribute__((always_inline)) inline uint64_t word_at(const char* key, size_t from, size_t len) {
  const auto load = [](const char* at) {
    uint64_t v;
    std::memcpy(&v, at, 8);
    return __builtin_bswap64(v);
  };
  if (len >= from + 8) return load(key + from);
  const size_t r = len > from ? len - from : 0;
  if (r == 0) return 0;
  if (len >= 8) return load(key + len - 8) << (8 * (8 - r));
  uint8_t b[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(b, key + from, r);
  return load(reinterpret_cast<const char*>(b));
}
}  // namespace

inline void BKeys::head_into(const char* key, size_t len, uint64_t* out) const {
  out[0] = word_at(key, head_at_, len);
  out[1] = word_at(key, head_at_ + 8, len);
}

BKeys::Found BKeys::search(std::string_view key, bool equality) const {
  const size_t n = slots_.size();
  if (n == 0) return {0, false};
  // Every key starts with common_: the search compares only what follows.
  const size_t p = common_.size();
  const size_t kp = std::min(p, key.size());
  if (kp > 0) {
    if (const int c = std::memcmp(key.data(), common_.data(), kp); c != 0) return {c < 0 ? size_t{0} : n, false};
  }
  if (key.size() < p) return {0, false};  // a proper prefix of every key
  const char* kd = key.data() + p;
  const size_t kn = key.size() - p;
  const char* base = arena_.data() + p;
  // The bytes before head_at_ are equal (head_at_ <= p and the key holds
  // common_): heads that differ order the keys as their bytes do, since a
  // zero pad never differs from a byte the other key has there unless that
  // byte is above zero, where the shorter key sorts first anyway.
  const uint64_t kh[kHeadWords] = {word_at(key.data(), head_at_, key.size()),
                                   word_at(key.data(), head_at_ + 8, key.size())};
  const uint64_t* heads = heads_.data();
  const Slot* slots = slots_.data();
  size_t lo = 0, len = n;
  while (len > 0) {
    const size_t half = len / 2;
    const size_t mid = lo + half;
    const uint64_t* h = heads + kHeadWords * mid;
    bool less;
    if (h[0] != kh[0]) less = h[0] < kh[0];
    else if (h[1] != kh[1]) less = h[1] < kh[1];
    else less = bytes_less(base + slots[mid].off, slots[mid].len - p, kd, kn);
    if (less) {
      lo = mid + 1;
      len -= half + 1;
    } else {
      len = half;
    }
  }
  if (!equality || lo == n) return {lo, false};
  // Heads that differ mean different keys.
  const uint64_t* h = heads + kHeadWords * lo;
  if (h[0] != kh[0] || h[1] != kh[1]) return {lo, false};
  return {lo, key_view(lo) == key};
}

size_t BKeys::lower(std::string_view key) const {
  return search(key, false).pos;
}

BKeys::Found BKeys::find(std::string_view key) const {
  return search(key, true);
}

void BKeys::rehead() {
  head_at_ = common_.size();
  heads_.resize(slots_.size() * kHeadWords);
  for (size_t i = 0; i < slots_.size(); ++i)
    head_into(arena_.data() + slots_[i].off, slots_[i].len, heads_.data() + kHeadWords * i);
}

namespace {
size_t shared_length(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  size_t p = 0;
  for (uint64_t x, y; p + 8 <= n; p += 8) {
    std::memcpy(&x, a.data() + p, 8);
    std::memcpy(&y, b.data() + p, 8);
    if (x != y) break;
  }
  while (p < n && a[p] == b[p]) ++p;
  return p;
}
}  // namespace

void BKeys::settle_common() {
  if (slots_.empty()) {
    common_.clear();
    return;
  }
  const std::string_view first = key_view(0);
  common_.assign(first.substr(0, shared_length(first, key_view(slots_.size() - 1))));
}

uint64_t BKeys::append_bytes(std::string_view key) {
  uint64_t off = arena_.size();
  arena_.append(key);
  return off;
}

void BKeys::place(uint64_t off, uint64_t len, uint64_t payload, bool last_wins) {
  const std::string_view key(arena_.data() + off, len);
  // Heads are taken from the start while reading (head_at_ stays 0, which
  // every prefix allows); read_from sets them from the shared prefix once.
  if (slots_.empty()) common_.assign(key);
  else common_.resize(shared_length(common_, key));
  uint64_t h[2];
  if (slots_.empty() || key_view(slots_.size() - 1) < key) {
    slots_.push_back(Slot{off, payload, len});
    head_into(key.data(), key.size(), h);
    heads_.insert(heads_.end(), h, h + kHeadWords);
    live_ += len;
    return;
  }
  const Found f = find(key);
  if (f.equal) {
    if (last_wins) slots_[f.pos].payload = payload;
    return;
  }
  slots_.insert(slots_.begin() + static_cast<long>(f.pos), Slot{off, payload, len});
  head_into(key.data(), key.size(), h);
  heads_.insert(heads_.begin() + static_cast<long>(f.pos * kHeadWords), h, h + kHeadWords);
  live_ += len;
}

void BKeys::compact_if_sparse() {
  // Slots of a borrowed entry list also leave 16 framing bytes per key.
  if (arena_.size() <= 2 * (live_ + 16 * slots_.size()) + 4096) return;
  std::string packed;
  packed.reserve(live_);
  for (Slot& s : slots_) {
    uint64_t off = packed.size();
    packed.append(arena_.data() + s.off, s.len);
    s.off = off;
  }
  arena_ = std::move(packed);
}

BKeys BKeys::slice(size_t from, size_t to) const {
  BKeys out(kind_);
  uint64_t bytes = 0;
  for (size_t i = from; i < to; ++i) bytes += slots_[i].len;
  out.arena_.reserve(bytes + room_for(bytes));
  out.slots_.reserve(to - from + room_for(to - from));
  for (size_t i = from; i < to; ++i) {
    const Slot& s = slots_[i];
    out.slots_.push_back(Slot{out.append_bytes(key_view(i)), s.payload, s.len});
  }
  out.live_ = bytes;
  out.settle_common();
  out.heads_.reserve(out.slots_.capacity() * kHeadWords);
  out.rehead();
  return out;
}

std::optional<uint64_t> BKeys::get(std::string_view key) const {
  const Found f = find(key);
  if (!f.equal) return std::nullopt;
  return slots_[f.pos].payload;
}

uint64_t BKeys::child_position(std::string_view key) const { return lower(key); }

BKeys::Located BKeys::locate(std::string_view key) const {
  const Found f = find(key);
  Located out{f.pos, std::nullopt};
  if (f.equal) out.payload = slots_[f.pos].payload;
  return out;
}

std::optional<TreeKey> BKeys::key_at(uint64_t pos) const {
  if (pos >= slots_.size()) return std::nullopt;
  return TreeKey(key_view(pos));
}

std::optional<std::pair<TreeKey, uint64_t>> BKeys::first_key() const {
  if (slots_.empty()) return std::nullopt;
  return std::make_pair(TreeKey(key_view(0)), slots_.front().payload);
}

std::optional<std::pair<TreeKey, uint64_t>> BKeys::last_key() const {
  if (slots_.empty()) return std::nullopt;
  return std::make_pair(TreeKey(key_view(slots_.size() - 1)), slots_.back().payload);
}

std::optional<uint64_t> BKeys::insert(std::string_view key, uint64_t payload) {
  return insert_at(find(key), key, payload);
}

std::optional<uint64_t> BKeys::insert_at(Found f, std::string_view key, uint64_t payload) {
  edit();
  const size_t at = f.pos;
  if (f.equal) {
    uint64_t old = slots_[at].payload;
    slots_[at].payload = payload;
    return old;
  }
  // A key between the first and the last shares their prefix; one at an
  // end shortens it to what the two share.
  const size_t shared_before = common_.size();
  if (slots_.empty()) common_.assign(key);
  else if (at == 0 || at == slots_.size()) common_.resize(shared_length(common_, key));
  uint64_t off = append_bytes(key);
  slots_.insert(slots_.begin() + static_cast<long>(at), Slot{off, payload, key.size()});
  live_ += key.size();
  if (slots_.size() == 1 || common_.size() != shared_before) {
    // The heads move to the new end of the shared prefix.
    rehead();
  } else {
    uint64_t h[2];
    head_into(key.data(), key.size(), h);
    heads_.insert(heads_.begin() + static_cast<long>(at * kHeadWords), h, h + kHeadWords);
  }
  return std::nullopt;
}

std::optional<uint64_t> BKeys::remove(std::string_view key) {
  edit();
  const Found f = find(key);
  if (!f.equal) return std::nullopt;
  const size_t at = f.pos;
  uint64_t old = slots_[at].payload;
  live_ -= slots_[at].len;
  const bool end = at == 0 || at + 1 == slots_.size();
  slots_.erase(slots_.begin() + static_cast<long>(at));
  const auto h = heads_.begin() + static_cast<long>(at * kHeadWords);
  heads_.erase(h, h + static_cast<long>(kHeadWords));
  compact_if_sparse();
  if (end) settle_common();  // the prefix may grow
  if (slots_.empty()) head_at_ = 0;
  return old;
}

void BKeys::append(BKeys other) {
  if (other.slots_.empty()) return;
  edit();
  // A merge appends the right sibling's keys, all above ours; the general
  // case is a sorted merge where the other set's payload wins on a tie.
  if (slots_.empty() || key_view(slots_.size() - 1) < other.key_view(0)) {
    slots_.reserve(slots_.size() + other.slots_.size());
    for (size_t i = 0; i < other.slots_.size(); ++i) {
      const Slot& s = other.slots_[i];
      slots_.push_back(Slot{append_bytes(other.key_view(i)), s.payload, s.len});
      live_ += s.len;
    }
    settle_common();
    rehead();
    return;
  }
  BKeys merged(kind_);
  size_t a = 0, b = 0;
  auto take = [&](const BKeys& from, size_t i) {
    const Slot& s = from.slots_[i];
    merged.slots_.push_back(Slot{merged.append_bytes(from.key_view(i)), s.payload, s.len});
    merged.live_ += s.len;
  };
  while (a < slots_.size() || b < other.slots_.size()) {
    if (b == other.slots_.size() || (a < slots_.size() && key_view(a) < other.key_view(b))) {
      take(*this, a++);
    } else {
      if (a < slots_.size() && key_view(a) == other.key_view(b)) ++a;
      take(other, b++);
    }
  }
  arena_ = std::move(merged.arena_);
  slots_ = std::move(merged.slots_);
  live_ = merged.live_;
  settle_common();
  rehead();
}

EngineResult<SplitKeys> BKeys::split_keys() && {
  edit();
  if (slots_.empty()) {
    return std::unexpected(EngineError::make(
        ErrorCode::Unreachable, std::string(kind_ == KeysKind::Fst ? "idx/tree/bkeys: BKeys/FSTKeys::split_keys"
                                                                   : "idx/tree/bkeys: BKeys/TrieKeys::split_keys")));
  }
  const size_t mid = slots_.size() / 2;
  SplitKeys s{slice(0, mid), slice(mid + 1, slots_.size()), mid, TreeKey(key_view(mid)), slots_[mid].payload};
  arena_.clear();
  slots_.clear();
  heads_.clear();
  head_at_ = 0;
  live_ = 0;
  common_.clear();
  return s;
}

void BKeys::pack() {
  size_t bytes = 0;
  for (const Slot& s : slots_) bytes += s.len;
  if (arena_.size() != bytes || too_roomy(arena_.capacity(), bytes)) {
    // Every byte is copied in: none is zeroed first.
    std::string packed;
    packed.reserve(bytes + room_for(bytes));
    packed.resize_and_overwrite(bytes, [&](char* base, size_t) {
      char* w = base;
      for (Slot& s : slots_) {
        std::memcpy(w, arena_.data() + s.off, s.len);
        s.off = static_cast<uint64_t>(w - base);
        w += s.len;
      }
      return bytes;
    });
    arena_ = std::move(packed);
  }
  live_ = bytes;
  if (too_roomy(slots_.capacity(), slots_.size()) || slots_.capacity() == slots_.size()) {
    std::vector<Slot> kept;
    kept.reserve(slots_.size() + room_for(slots_.size()));
    kept.assign(slots_.begin(), slots_.end());
    slots_ = std::move(kept);
  }
  if (too_roomy(heads_.capacity() / kHeadWords, slots_.size()) || heads_.capacity() == heads_.size()) {
    std::vector<uint64_t> kept;
    kept.reserve(heads_.size() + kHeadWords * room_for(slots_.size()));
    kept.assign(heads_.begin(), heads_.end());
    heads_ = std::move(kept);
  }
  // A set left with a longer shared prefix by removals searches better with
  // heads taken past it.
  if (head_at_ < common_.size()) rehead();
}

BKeys BKeys::edit_copy() const {
  BKeys out(kind_);
  // Only the live key bytes are copied, in key order (a set read from
  // storage borrows an arena that also holds the stored framing): the
  // copy's arena is then tight, and packing it once written copies nothing.
  size_t bytes = 0;
  for (const Slot& s : slots_) bytes += s.len;
  out.arena_.reserve(bytes + room_for(bytes));
  out.arena_.resize_and_overwrite(bytes, [&](char* base, size_t) {
    char* w = base;
    for (const Slot& s : slots_) {
      std::memcpy(w, arena_.data() + s.off, s.len);
      w += s.len;
    }
    return static_cast<size_t>(w - base);
  });
  out.slots_.reserve(slots_.size() + room_for(slots_.size()));
  out.slots_.assign(slots_.begin(), slots_.end());
  uint64_t at = 0;
  for (Slot& s : out.slots_) {
    s.off = at;
    at += s.len;
  }
  out.heads_.reserve(heads_.size() + kHeadWords * room_for(slots_.size()));
  out.heads_.assign(heads_.begin(), heads_.end());
  out.head_at_ = head_at_;
  out.live_ = bytes;
  out.map_ = map_;
  out.common_ = common_;
  return out;
}

void BKeys::to_map() {
  if (kind_ != KeysKind::Fst || map_) return;
  FstBuilder b;
  for (size_t i = 0; i < slots_.size(); ++i)
    b.add(key_view(i), slots_[i].payload, i + 1 < slots_.size() ? shared_prefix(key_view(i), key_view(i + 1)) : 0);
  map_ = b.finish();
}

namespace {
constexpr size_t room_for_list(size_t raw) { return 8 + 10 + raw + 8 * (raw / kMaxBlock + 1) + 1024; }
}  // namespace

size_t BKeys::write_room() const {
  if (kind_ == KeysKind::Fst) return 0;
  return room_for_list(8 + 16 * slots_.size() + live_);
}

// The entry list is laid out in one pass into a buffer kept per thread:
// every changed node of a commit goes through here.
const std::string& BKeys::entry_list() const {
  thread_local std::string raw;
  raw.resize(8 + 16 * slots_.size() + live_);
  auto* w = reinterpret_cast<uint8_t*>(raw.data());
  auto put = [&](uint64_t v) {
    put_le64(w, v);
    w += 8;
  };
  put(slots_.size());
  for (size_t i = 0; i < slots_.size(); ++i) {
    const Slot& s = slots_[i];
    put(s.len);
    std::memcpy(w, arena_.data() + s.off, s.len);
    w += s.len;
    put(s.payload);
  }
  return raw;
}

size_t BKeys::write_bound() const {
  if (kind_ == KeysKind::Fst) return 0;
  return 8 + snappy_frame_bound(8 + 16 * slots_.size() + live_);
}

size_t BKeys::write_into(uint8_t* out, size_t room) const {
  if (kind_ == KeysKind::Fst) return 0;
  if (write_bound() > room) return 0;
  const std::string& raw = entry_list();
  const uint64_t framed = snappy_frame_compress_to(raw, out + 8);
  put_le64(out, framed);
  return 8 + framed;
}

EngineResult<void> BKeys::write_to(std::vector<uint8_t>& out) const {
  if (kind_ == KeysKind::Fst) {
    if (!map_) return std::unexpected(codec_error("bkeys.to_map() should be called prior serializing"));
    put_u64(out, map_->size());
    out.insert(out.end(), map_->begin(), map_->end());
    return {};
  }
  const std::string& raw = entry_list();
  const size_t len_at = out.size();
  // Room for the framing of an incompressible list, so that the node's
  // buffer grows once.
  out.reserve(len_at + room_for_list(raw.size()));
  out.resize(len_at + 8);
  snappy_frame_compress_into(raw, out);
  const uint64_t framed = out.size() - len_at - 8;
  put_le64(out.data() + len_at, framed);
  return {};
}

EngineResult<BKeys> BKeys::read_from(KeysKind kind, const uint8_t* data, size_t size, size_t& pos) {
  auto eof = [] { return std::unexpected(codec_error("io error: unexpected end of file")); };
  if (size - pos < 8) return eof();
  uint64_t len = get_uint(data + pos, 8);
  pos += 8;
  if (size - pos < len) return eof();
  std::string_view blob(reinterpret_cast<const char*>(data + pos), len);
  pos += len;
  BKeys keys(kind);
  if (kind == KeysKind::Fst) {
    auto sink = [&](const std::string& k, uint64_t v) { keys.place(keys.append_bytes(k), k.size(), v, false); };
    QLR_TRY_VOID(fst_stream(blob, sink));
    keys.map_ = std::string(blob);
    keys.compact_if_sparse();  // repeated keys left their bytes behind
    keys.rehead();
    return keys;
  }
  std::string raw;
  if (auto done = snappy_frame_decompress_into(blob, raw); !done)
    return std::unexpected(EngineError::make(ErrorCode::Io, done.error()));
  // The entry list becomes the arena: each key is read where it lies.
  keys.arena_ = std::move(raw);
  const auto* r = reinterpret_cast<const uint8_t*>(keys.arena_.data());
  size_t rs = keys.arena_.size(), at = 0;
  if (rs < 8) return eof();
  uint64_t count = get_uint(r, 8);
  at = 8;
  // Each entry takes at least 16 bytes, so a reserve bounded by the blob is safe.
  keys.slots_.reserve(std::min<uint64_t>(count, (rs - at) / 16));
  keys.heads_.reserve(keys.slots_.capacity() * kHeadWords);
  for (uint64_t i = 0; i < count; ++i) {
    if (rs - at < 8) return eof();
    uint64_t kl = get_u64(r + at);
    at += 8;
    if (rs - at < kl || rs - at - kl < 8) return eof();
    const uint64_t off = at;
    at += kl;
    keys.place(off, kl, get_u64(r + at), true);
    at += 8;
  }
  keys.rehead();
  return keys;
}

bool BKeys::find_stored(const uint8_t* data, size_t size, size_t pos, const std::vector<TreeKey>& keys, size_t lo,
                        size_t hi, std::vector<std::optional<uint64_t>>& out) {
  if (pos > size || size - pos < 8) return false;
  const uint64_t len = get_uint(data + pos, 8);
  pos += 8;
  if (size - pos < len) return false;
  // A buffer kept per thread: a leaf read here is read in passing.
  thread_local std::string raw_buffer;
  std::string* const raw = &raw_buffer;
  if (!snappy_frame_decompress_into(std::string_view(reinterpret_cast<const char*>(data + pos), len), *raw))
    return false;
  const auto* r = reinterpret_cast<const uint8_t*>(raw->data());
  const size_t rs = raw->size();
  if (rs < 8) return false;
  const uint64_t count = get_uint(r, 8);
  if (count > (rs - 8) / 16) return false;
  // Where each key starts; its length is the 8 bytes before it.
  thread_local std::vector<uint64_t> starts;
  starts.clear();
  starts.reserve(count);
  size_t at = 8;
  std::string_view prev;
  for (uint64_t i = 0; i < count; ++i) {
    if (rs - at < 8) return false;
    const uint64_t kl = get_u64(r + at);
    at += 8;
    if (rs - at < kl || rs - at - kl < 8) return false;
    const std::string_view k(raw->data() + at, kl);
    if (i > 0 && !(prev < k)) return false;
    prev = k;
    starts.push_back(at);
    at += kl + 8;
  }
  auto key_of = [&](size_t j) { return std::string_view(raw->data() + starts[j], get_u64(r + starts[j] - 8)); };
  size_t from = 0;
  for (size_t i = lo; i < hi; ++i) {
    const std::string_view want(keys[i]);
    size_t a = from, b = starts.size();
    while (a < b) {
      const size_t m = a + (b - a) / 2;
      if (key_of(m) < want) a = m + 1;
      else b = m;
    }
    from = a;
    if (a < starts.size() && key_of(a) == want) out[i] = get_u64(r + starts[a] + want.size());
    else out[i] = std::nullopt;
  }
  return true;
}

KeyEntries BKeys::entries() const {
  KeyEntries out;
  out.reserve(slots_.size());
  for (size_t i = 0; i < slots_.size(); ++i) out.emplace_back(TreeKey(key_view(i)), slots_[i].payload);
  return out;
}

std::string BKeys::text() const {
  std::string s;
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (!s.empty()) s += ", ";
    s += lossy_utf8(key_view(i)) + "=>" + std::to_string(slots_[i].payload);
  }
  return s;
}

}  // namespace qlr::engine::idx::tree
