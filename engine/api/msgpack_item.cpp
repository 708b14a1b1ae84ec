/*
 * Reads the first MessagePack value at the front of a buffer into a tree of items. The library's
 * parser walks the bytes and calls the visitor in wire order; scalars are attached at once, while
 * arrays and maps wait on a stack until their end event. A value that completes with the stack
 * empty becomes the root. A visitor method that returns false stops the parse, which is how the
 * nesting limit takes effect.
 */
#include "engine/api/msgpack_item.h"

// Only the parser is used; unpack.hpp brings the helper types it needs.
#define MSGPACK_NO_BOOST
#include <msgpack/unpack.hpp>
#include <msgpack/parse.hpp>

#include <utility>

namespace qlr::engine::api {
namespace {

// Assembles values from the parser's events. Containers are closed by the
// parser's end_array / end_map events, so only the open ones are kept.
class MsgpackBuilder {
 public:
  std::optional<MsgpackItem> root;

  bool visit_nil() { return leaf(MsgpackItem{}); }
  bool visit_boolean(bool v) {
    MsgpackItem it;
    it.kind = MsgpackItem::Kind::Bool;
    it.flag = v;
    return leaf(std::move(it));
  }
  bool visit_positive_integer(uint64_t v) {
    MsgpackItem it;
    it.kind = MsgpackItem::Kind::Unsigned;
    it.unsigned_value = v;
    return leaf(std::move(it));
  }
  bool visit_negative_integer(int64_t v) {
    MsgpackItem it;
    it.kind = MsgpackItem::Kind::Negative;
    it.negative_value = v;
    return leaf(std::move(it));
  }
  bool visit_float32(float v) {
    MsgpackItem it;
    it.kind = MsgpackItem::Kind::Float32;
    it.number = v;
    return leaf(std::move(it));
  }
  bool visit_float64(double v) {
    MsgpackItem it;
    it.kind = MsgpackItem::Kind::Float64;
    it.number = v;
    return leaf(std::move(it));
  }
  bool visit_str(const char* p, uint32_t n) { return bytes(MsgpackItem::Kind::Str, p, n); }
  bool visit_bin(const char* p, uint32_t n) { return bytes(MsgpackItem::Kind::Bin, p, n); }
  // The parser hands the type byte and the payload together.
  bool visit_ext(const char* p, uint32_t n) {
    // The length counts the type byte, so an empty payload arrives as 1. With 0 there would be no
    // type to read and n - 1 would wrap.
    if (n == 0) return false;
    MsgpackItem it;
    it.kind = MsgpackItem::Kind::Ext;
    it.ext_type = static_cast<int8_t>(p[0]);
    it.data.assign(p + 1, n - 1);
    return leaf(std::move(it));
  }
  // The declared count is dropped: the items vector grows as elements arrive, and the end event
  // tells when the array is complete.
  bool start_array(uint32_t) { return open(MsgpackItem::Kind::Array); }
  bool start_array_item() { return true; }
  bool end_array_item() { return true; }
  bool end_array() { return close(); }
  bool start_map(uint32_t) { return open(MsgpackItem::Kind::Map); }
  // Keys and values are told apart only by position, as they are appended in turn to the same
  // vector, so these events need no work.
  bool start_map_key() { return true; }
  bool end_map_key() { return true; }
  bool start_map_value() { return true; }
  bool end_map_value() { return true; }
  bool end_map() { return close(); }
  void parse_error(size_t, size_t) {}
  void insufficient_bytes(size_t, size_t) {}
  void init() {}
  // Strings and payloads are copied into the items, so the tree does not point into the input
  // buffer.
  bool referenced() const { return false; }
  void set_referenced(bool) {}

 private:
  std::vector<MsgpackItem> stack_;

  bool bytes(MsgpackItem::Kind kind, const char* p, uint32_t n) {
    MsgpackItem it;
    it.kind = kind;
    it.data.assign(p, n);
    return leaf(std::move(it));
  }
  bool leaf(MsgpackItem it) {
    if (stack_.empty()) {
      root = std::move(it);
      return true;
    }
    stack_.back().items.push_back(std::move(it));
    return true;
  }
  bool open(MsgpackItem::Kind kind) {
    // Counts open containers: 1024 may be nested and the next one stops the parse, even if it is
    // empty.
    if (stack_.size() >= kMsgpackNestingLimit) return false;
    MsgpackItem it;
    it.kind = kind;
    stack_.push_back(std::move(it));
    return true;
  }
  // The finished container is treated like a scalar and goes to its parent or becomes the root.
  // One level per call is enough, as the parser sends an end event for each container: [[1]]
  // closes twice.
  bool close() {
    if (stack_.empty()) return false;
    MsgpackItem it = std::move(stack_.back());
    stack_.pop_back();
    return leaf(std::move(it));
  }
};

}  // namespace

std::optional<MsgpackItem> read_msgpack_item(std::span<const uint8_t> body) {
  if (body.empty()) return std::nullopt;
  MsgpackBuilder b;
  size_t offset = 0;
  try {
    // Returns false for truncated or malformed input and for a visitor's refusal. The offset it
    // advances is not compared with the size, so bytes after the first value are accepted.
    if (!msgpack::parse(reinterpret_cast<const char*>(body.data()), body.size(), offset, b)) return std::nullopt;
  } catch (...) {
    // The parser throws only on allocation failure of its own stack.
    return std::nullopt;
  }
  return std::move(b.root);
}

}  // namespace qlr::engine::api
