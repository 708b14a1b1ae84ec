/*
 * Converts B-tree nodes to and from their stored bytes: a kind byte (1 internal, 2 leaf), the key
 * blob, then for an internal node a 64-bit child count and the child ids. Writing either appends
 * to a vector or fills a caller's buffer, and each way has its own size bound. Decoding walks the
 * same order with one running position, so a change to the layout has to be made in the writers,
 * the bounds and the reader together.
 */
#include "engine/idx/tree/tree_node.h"

namespace qlr::engine::idx::tree {

namespace {
EngineError internal_error(std::string text) { return EngineError::make(ErrorCode::Internal, std::move(text)); }

std::string ids_text(const std::vector<TreeNodeId>& ids) {
  std::string s = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(ids[i]);
  }
  return s + "]";
}
}  // namespace

// An internal node with n keys needs n + 1 children, so 3 keys go with 4 children. A leaf passes
// without a look at its children.
EngineResult<void> BTreeNode::check_shape() const {
  if (internal && children.size() != static_cast<size_t>(keys.len()) + 1) {
    return std::unexpected(internal_error("k: " + std::to_string(keys.len()) + " - c: " + std::to_string(children.size()) +
                                    " - " + text()));
  }
  return {};
}

std::string BTreeNode::text() const {
  if (internal) return "\t(I) - k: " + keys.text() + " - c: " + ids_text(children);
  return "\t(L) - k: " + keys.text();
}

std::string StoredNode::text() const { return "\tnode_id: " + std::to_string(id) + " - " + node.text(); }

EngineResult<std::vector<uint8_t>> BTreeNode::encode() const {
  std::vector<uint8_t> out;
  QLR_TRY_VOID(encode_into(out));
  return out;
}

namespace {
// The count takes 8 bytes and each id 8 more: 3 children give 32, a leaf gives 0.
size_t children_bytes(const BTreeNode& n) { return n.internal ? 8 + 8 * n.children.size() : 0; }
}  // namespace

size_t BTreeNode::encoded_bound() const {
  const size_t keys_room = keys.write_room();
  // A 0 from the keys is handed on as 0, not hidden under the kind byte and the children.
  if (keys_room == 0) return 0;
  return 1 + keys_room + children_bytes(*this);
}

EngineResult<void> BTreeNode::encode_into(std::vector<uint8_t>& out) const {
  // Appends after whatever the vector holds; if the keys then fail, this byte stays in it.
  out.push_back(internal ? 1 : 2);
  QLR_TRY_VOID(keys.write_to(out));
  if (internal) {
    auto put = [&](uint64_t v) {
      for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(children.size());
    for (TreeNodeId c : children) put(c);
  }
  return {};
}

size_t BTreeNode::direct_bound() const {
  const size_t keys_room = keys.write_bound();
  if (keys_room == 0) return 0;
  return 1 + keys_room + children_bytes(*this);
}

size_t BTreeNode::encode_direct(uint8_t* out, size_t room) const {
  // Checked first because the unsigned subtraction below would wrap. The children's bytes are set
  // aside before the keys get the rest: with room 100 and 3 children, the keys may use 67.
  if (room < 1 + children_bytes(*this)) return 0;
  const size_t keys_bytes = keys.write_into(out + 1, room - 1 - children_bytes(*this));
  if (keys_bytes == 0) return 0;
  out[0] = internal ? 1 : 2;
  uint8_t* w = out + 1 + keys_bytes;
  if (internal) {
    auto put = [&](uint64_t v) {
      put_le64(w, v);
      w += 8;
    };
    put(children.size());
    for (TreeNodeId c : children) put(c);
  }
  return static_cast<size_t>(w - out);
}

EngineResult<BTreeNode> BTreeNode::decode(KeysKind kind, const std::vector<uint8_t>& bytes) {
  return decode(kind, bytes.data(), bytes.size());
}

bool BTreeNode::find_in_stored_leaf(KeysKind kind, const uint8_t* data, size_t size,
                                    const std::vector<std::string>& keys, size_t lo, size_t hi,
                                    std::vector<std::optional<uint64_t>>& out) {
  if (kind != KeysKind::Trie || size == 0 || data[0] != 2) return false;
  // The 1 skips the kind byte, so the search starts at the key blob.
  return BKeys::find_stored(data, size, 1, keys, lo, hi, out);
}

EngineResult<BTreeNode> BTreeNode::decode(KeysKind kind, const uint8_t* data, size_t size) {
  auto eof = [] {
    return std::unexpected(EngineError::make(ErrorCode::BinaryCodec, std::string("io error: unexpected end of file")));
  };
  if (size == 0) return eof();
  uint8_t k = data[0];
  size_t pos = 1;
  // The key blob is read before the kind is checked.
  BKeys keys = QLR_TRY(BKeys::read_from(kind, data, size, pos));
  auto get = [&](uint64_t& v) {
    if (size - pos < 8) return false;
    v = 0;
    // Lowest byte first: 5, 1 and six zeros read as 261.
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(data[pos + i]) << (8 * i);
    pos += 8;
    return true;
  };
  if (k == 1) {
    uint64_t n = 0;
    if (!get(n)) return eof();
    std::vector<TreeNodeId> children;
    // The count comes from the stored bytes, so it only reserves up to a cap; a larger node still
    // grows, and a count beyond the data ends in eof.
    children.reserve(std::min<uint64_t>(n, 131072));
    for (uint64_t i = 0; i < n; ++i) {
      uint64_t c = 0;
      if (!get(c)) return eof();
      children.push_back(c);
    }
    return BTreeNode::inner(std::move(keys), std::move(children));
  }
  if (k == 2) return BTreeNode::leaf(std::move(keys));
  return std::unexpected(EngineError::make(ErrorCode::CorruptedIndex, std::string("BTreeNode::try_from_val")));
}

}  // namespace qlr::engine::idx::tree
