// A B-tree node (internal or leaf) and its stored value: the kind byte
// (1 internal, 2 leaf), the key set, and for an internal node the u64 LE
// child count and ids.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/idx/tree/bkeys.h"

namespace qlr::engine::idx::tree {

using TreeNodeId = uint64_t;

struct BTreeNode {
  bool internal = false;
  BKeys keys{KeysKind::Trie};
  std::vector<TreeNodeId> children;  // internal only

  [[nodiscard]] static BTreeNode leaf(BKeys k) { return BTreeNode{false, std::move(k), {}}; }
  [[nodiscard]] static BTreeNode inner(BKeys k, std::vector<TreeNodeId> c) {
    return BTreeNode{true, std::move(k), std::move(c)};
  }

  // Internal: one more child than keys.
  [[nodiscard]] EngineResult<void> check_shape() const;
  // "(I) - k: ... - c: [..]" or "(L) - k: ...".
  [[nodiscard]] std::string text() const;

  [[nodiscard]] EngineResult<std::vector<uint8_t>> encode() const;
  // The same bytes into `out` (empty), whose capacity is used as it is.
  [[nodiscard]] EngineResult<void> encode_into(std::vector<uint8_t>& out) const;
  // A capacity encode_into() fills without growing (0: none known ahead).
  [[nodiscard]] size_t encoded_bound() const;
  // A room encode_direct() fills without fail (0: none known ahead).
  [[nodiscard]] size_t direct_bound() const;
  // The same bytes into `out`, which holds `room` bytes; their count, or 0
  // for FST keys or a room too small (encode_into() then decides).
  [[nodiscard]] size_t encode_direct(uint8_t* out, size_t room) const;
  [[nodiscard]] static EngineResult<BTreeNode> decode(KeysKind kind, const std::vector<uint8_t>& bytes);
  [[nodiscard]] static EngineResult<BTreeNode> decode(KeysKind kind, const uint8_t* data, size_t size);
  // For a stored leaf of Trie keys: the payloads of ascending keys[lo, hi)
  // into `out` as the decoded node would give them, without decoding it.
  // False, `out` untouched, for any other node or anything unusual (decode
  // then decides).
  [[nodiscard]] static bool find_in_stored_leaf(KeysKind kind, const uint8_t* data, size_t size,
                                                const std::vector<std::string>& keys, size_t lo, size_t hi,
                                                std::vector<std::optional<uint64_t>>& out);
};

// A node with its id, store key and stored size.
struct StoredNode {
  BTreeNode node;
  TreeNodeId id = 0;
  std::vector<uint8_t> key;
  uint32_t size = 0;

  [[nodiscard]] std::string text() const;  // "\tnode_id: <id> - <node>"
};

using SharedNode = std::shared_ptr<const StoredNode>;

}  // namespace qlr::engine::idx::tree
