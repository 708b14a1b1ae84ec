/*
 * Reads the first CBOR item at the front of a byte buffer and returns it as a tree of items.
 * libcbor decodes one head per call and reports it to a callback, which forwards the event to a
 * builder whose address travels as the context pointer. The builder keeps the open containers on
 * its own stack and folds a finished one into its parent until the outermost item becomes the
 * root. Callbacks return nothing, so a refusal is a flag that stays set and that the read loop
 * tests between heads. Bytes after the first item are not looked at.
 */
#include "engine/api/cbor_item.h"

#include <cbor.h>

#include <string_view>
#include <utility>

#include "engine/sql/value/stored_utf8.h"

namespace qlr::engine::api {
namespace {

// An open container. Children are moved into `item` as they complete, so no
// pointer into a growing vector is ever kept.
struct CborFrame {
  enum class Kind : uint8_t { Array, Map, Tag, IndefBytes, IndefText };
  Kind kind;
  bool indefinite = false;
  // Counts items, not pairs: a map of 3 pairs starts at 6. It means nothing while indefinite is
  // set, since a break closes such a frame.
  uint64_t remaining = 0;  // items still due in a definite container
  CborItem item;
};

// A definite frame on the stack has at least one item still due, because open() completes a
// container of count 0 at once. The root is set only when the stack has run empty, and an event
// arriving after that sets failed.
struct CborBuilder {
  std::vector<CborFrame> stack;
  std::optional<CborItem> root;
  bool failed = false;

  [[nodiscard]] bool inside_indefinite_string() const {
    return !stack.empty() &&
           (stack.back().kind == CborFrame::Kind::IndefBytes || stack.back().kind == CborFrame::Kind::IndefText);
  }

  // Every item but a string chunk goes through here first.
  [[nodiscard]] bool may_start_item() {
    // Inside an indefinite string only definite chunks may arrive, and string() takes those
    // without calling this. An integer or a second indefinite string there fails.
    if (failed || root || inside_indefinite_string()) failed = true;
    return !failed;
  }

  // One item can close several containers, so this loops upwards. In [[1]] the 1 brings the inner
  // array to 0 due, the inner array then brings the outer one to 0, and the outer one becomes the
  // root.
  void complete(CborItem item) {
    while (true) {
      if (stack.empty()) {
        root = std::move(item);
        return;
      }
      CborFrame& top = stack.back();
      top.item.items.push_back(std::move(item));
      // This test must precede the decrement: an indefinite frame has remaining at 0, which would
      // wrap.
      if (top.indefinite) return;
      if (--top.remaining > 0) return;
      // The top frame is a reference into the stack, so its content has to be moved out before the
      // pop.
      item = finish(std::move(top));
      stack.pop_back();
      // A refused bignum comes back as an empty item, which must not be attached to the parent.
      if (failed) return;
    }
  }

  // A closed container becomes an item; the bignum tags become integers
  // here, as the codec's own reading of them.
  CborItem finish(CborFrame&& frame) {
    CborItem out = std::move(frame.item);
    if (frame.kind != CborFrame::Kind::Tag || (out.tag != 2 && out.tag != 3)) return out;
    // A tag frame opens with one item due and gets here once that item has arrived, so front()
    // exists.
    const CborItem& inner = out.items.front();
    if (inner.kind != CborItem::Kind::Bytes) return fail_item();
    unsigned __int128 magnitude = 0;
    // Leading zero bytes do not count towards the 16-byte limit, so a 20-byte string with 4
    // leading zeros still fits.
    size_t start = 0;
    while (start < inner.data.size() && inner.data[start] == '\0') ++start;
    if (inner.data.size() - start > 16) return fail_item();
    for (size_t i = start; i < inner.data.size(); ++i)
      magnitude = (magnitude << 8) | static_cast<uint8_t>(inner.data[i]);
    // The limit is 2^127-1, which keeps the signed cast exact. The bytes 01 00 give 256 under tag
    // 2 and -257 under tag 3; the lowest result, -2^127, still fits.
    if (magnitude > static_cast<unsigned __int128>(~static_cast<unsigned __int128>(0) >> 1)) return fail_item();
    CborItem n;
    n.kind = CborItem::Kind::Int;
    const auto m = static_cast<__int128>(magnitude);
    n.integer = out.tag == 2 ? m : -1 - m;
    return n;
  }

  CborItem fail_item() {
    failed = true;
    return {};
  }

  void open(CborFrame::Kind kind, bool indefinite, uint64_t count) {
    if (!may_start_item()) return;
    // Up to 256 frames may be open at once, indefinite strings included. This bounds the depth of
    // the finished tree, which is destroyed, and later converted, by recursion.
    if (stack.size() >= kCborNestingLimit) {
      failed = true;
      return;
    }
    CborFrame frame{kind, indefinite, count, {}};
    frame.item.kind = kind == CborFrame::Kind::Array ? CborItem::Kind::Array
                      : kind == CborFrame::Kind::Map ? CborItem::Kind::Map
                      : kind == CborFrame::Kind::Tag ? CborItem::Kind::Tag
                      : kind == CborFrame::Kind::IndefBytes ? CborItem::Kind::Bytes
                                                            : CborItem::Kind::Text;
    // No child will arrive to close an empty definite container, so it completes here. An
    // indefinite one also has count 0 but must wait for its break.
    if (!indefinite && count == 0) {
      complete(std::move(frame.item));
      return;
    }
    stack.push_back(std::move(frame));
  }

  void leaf(CborItem item) {
    if (may_start_item()) complete(std::move(item));
  }

  void integer(__int128 v) {
    CborItem it;
    it.kind = CborItem::Kind::Int;
    it.integer = v;
    leaf(std::move(it));
  }

  void number(double v) {
    CborItem it;
    it.kind = CborItem::Kind::Float;
    it.number = v;
    leaf(std::move(it));
  }

  // Takes both whole strings and chunks of an indefinite one, hence its own state check in place
  // of may_start_item(), which would refuse the chunks.
  void string(CborItem::Kind kind, const unsigned char* data, size_t size) {
    if (failed || root) {
      failed = true;
      return;
    }
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // RFC 8949: every chunk of a text string is well-formed UTF-8 by itself.
    if (kind == CborItem::Kind::Text && sql::check_utf8(bytes)) {
      failed = true;
      return;
    }
    if (inside_indefinite_string()) {
      CborFrame& top = stack.back();
      if (top.item.kind != kind) {
        failed = true;
        return;
      }
      // A chunk extends the open string and is not a child, so complete() is not involved until
      // the break.
      top.item.data.append(bytes);
      return;
    }
    CborItem it;
    it.kind = kind;
    it.data.assign(bytes);
    complete(std::move(it));
  }

  void brk() {
    // A break can close only the innermost container: inside a definite array it fails even if an
    // outer array is indefinite.
    if (failed || root || stack.empty() || !stack.back().indefinite) {
      failed = true;
      return;
    }
    CborFrame& top = stack.back();
    // Keys and values lie flat in one vector, so an odd count means a key without its value.
    if (top.kind == CborFrame::Kind::Map && top.item.items.size() % 2 != 0) {
      failed = true;
      return;
    }
    CborItem item = std::move(top.item);
    stack.pop_back();
    complete(std::move(item));
  }
};

CborBuilder& builder(void* ctx) { return *static_cast<CborBuilder*>(ctx); }

void on_u8(void* c, uint8_t v) { builder(c).integer(v); }
void on_u16(void* c, uint16_t v) { builder(c).integer(v); }
void on_u32(void* c, uint32_t v) { builder(c).integer(v); }
void on_u64(void* c, uint64_t v) { builder(c).integer(v); }
// CBOR carries a negative integer as n, meaning -1 - n. Widening first lets on_n64 reach -2^64
// without overflow.
void on_n8(void* c, uint8_t v) { builder(c).integer(-1 - static_cast<__int128>(v)); }
void on_n16(void* c, uint16_t v) { builder(c).integer(-1 - static_cast<__int128>(v)); }
void on_n32(void* c, uint32_t v) { builder(c).integer(-1 - static_cast<__int128>(v)); }
void on_n64(void* c, uint64_t v) { builder(c).integer(-1 - static_cast<__int128>(v)); }
void on_bytes(void* c, cbor_data d, size_t n) { builder(c).string(CborItem::Kind::Bytes, d, n); }
void on_text(void* c, cbor_data d, size_t n) { builder(c).string(CborItem::Kind::Text, d, n); }
void on_indef_bytes(void* c) { builder(c).open(CborFrame::Kind::IndefBytes, true, 0); }
void on_indef_text(void* c) { builder(c).open(CborFrame::Kind::IndefText, true, 0); }
void on_array(void* c, size_t n) { builder(c).open(CborFrame::Kind::Array, false, n); }
void on_indef_array(void* c) { builder(c).open(CborFrame::Kind::Array, true, 0); }
void on_map(void* c, size_t n) {
  // A count of pairs this large cannot be followed by its items anyway.
  if (n > (UINT64_MAX >> 1)) {
    builder(c).failed = true;
    return;
  }
  // Two pairs become 4 items due; the check above keeps the doubling from wrapping.
  builder(c).open(CborFrame::Kind::Map, false, uint64_t{n} * 2);
}
void on_indef_map(void* c) { builder(c).open(CborFrame::Kind::Map, true, 0); }
void on_tag(void* c, uint64_t tag) {
  CborBuilder& b = builder(c);
  b.open(CborFrame::Kind::Tag, false, 1);
  // With one item due the frame stays on the stack, so back() is the tag just opened. After a
  // failure the stack may be empty.
  if (!b.failed) b.stack.back().item.tag = tag;
}
void on_f4(void* c, float v) { builder(c).number(v); }
void on_f8(void* c, double v) { builder(c).number(v); }
void on_null(void* c) { builder(c).leaf(CborItem{}); }
void on_bool(void* c, bool v) {
  CborItem it;
  it.kind = CborItem::Kind::Bool;
  it.flag = v;
  builder(c).leaf(std::move(it));
}
void on_break(void* c) { builder(c).brk(); }

constexpr cbor_callbacks kCborCallbacks = {
    .uint8 = on_u8,
    .uint16 = on_u16,
    .uint32 = on_u32,
    .uint64 = on_u64,
    .negint64 = on_n64,
    .negint32 = on_n32,
    .negint16 = on_n16,
    .negint8 = on_n8,
    .byte_string_start = on_indef_bytes,
    .byte_string = on_bytes,
    .string = on_text,
    .string_start = on_indef_text,
    .indef_array_start = on_indef_array,
    .array_start = on_array,
    .indef_map_start = on_indef_map,
    .map_start = on_map,
    .tag = on_tag,
    .float2 = on_f4,
    .float4 = on_f4,
    .float8 = on_f8,
    .undefined = on_null,  // undefined reads as null
    .null = on_null,
    .boolean = on_bool,
    .indef_break = on_break,
};

}  // namespace

std::optional<CborItem> read_cbor_item(std::span<const uint8_t> body) {
  CborBuilder b;
  size_t offset = 0;
  while (!b.root && !b.failed) {
    if (offset >= body.size()) return std::nullopt;  // truncated
    // libcbor 0.8 refuses the one-byte heads of tags 6 to 20 as unassigned;
    // the engine assigns several of them, so those heads are read here.
    if (const uint8_t head = body[offset]; head >= 0xC6 && head <= 0xD4) {
      // The low five bits are the tag number: 0xC6 gives 6 and 0xD4 gives 20. The offset stands on
      // a head here, as the decoder consumes a definite string's payload together with its head.
      on_tag(&b, head & 0x1F);
      ++offset;
      continue;
    }
    const cbor_decoder_result r = cbor_stream_decode(body.data() + offset, body.size() - offset, &kCborCallbacks, &b);
    if (r.status != CBOR_DECODER_FINISHED || r.read == 0) return std::nullopt;
    offset += r.read;
  }
  if (b.failed) return std::nullopt;
  return std::move(b.root);
}

}  // namespace qlr::engine::api
