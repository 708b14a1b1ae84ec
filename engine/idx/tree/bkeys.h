// The ordered key set of one B-tree node: byte-string keys with 64-bit
// payloads. Two stored forms exist and one tree uses one of them for all its
// nodes: Trie keys (a Snappy-framed entry list) and FST keys (a compiled
// finite-state-transducer map, used by the term dictionary).
//
// An FST set read from storage keeps its map bytes until it is edited, so a
// node written back unchanged produces the same bytes; before an edited FST
// set is written, to_map() compiles it again.
//
// In memory the keys are one ascending vector of slots over one byte arena: a
// position is a binary search and an index, not a walk, and the stored forms
// are written in that order. A Trie set read from storage borrows its
// decompressed entry list as the arena, so loading a node allocates no key;
// an insert appends the key's bytes and moves 24-byte slots.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/err/engine_error.h"

namespace qlr::engine::idx::tree {

enum class KeysKind : uint8_t { Trie, Fst };

using TreeKey = std::string;  // raw bytes
using KeyEntry = std::pair<TreeKey, uint64_t>;
using KeyEntries = std::vector<KeyEntry>;  // strictly ascending keys

struct SplitKeys;

class BKeys {
 public:
  explicit BKeys(KeysKind kind);
  [[nodiscard]] static BKeys with_key(KeysKind kind, std::string_view key, uint64_t payload);

  [[nodiscard]] KeysKind kind() const { return kind_; }
  [[nodiscard]] uint32_t len() const { return static_cast<uint32_t>(slots_.size()); }
  [[nodiscard]] std::optional<uint64_t> get(std::string_view key) const;
  // The number of keys strictly smaller than `key`.
  [[nodiscard]] uint64_t child_position(std::string_view key) const;
  // One search for both: the position child_position() gives and, when the
  // key is there, its payload.
  struct Located {
    uint64_t pos = 0;
    std::optional<uint64_t> payload;
  };
  [[nodiscard]] Located locate(std::string_view key) const;
  [[nodiscard]] std::optional<TreeKey> key_at(uint64_t pos) const;
  [[nodiscard]] std::optional<std::pair<TreeKey, uint64_t>> first_key() const;
  [[nodiscard]] std::optional<std::pair<TreeKey, uint64_t>> last_key() const;
  // The number of keys below `key`, and whether the key found there is `key`.
  struct Found {
    size_t pos;
    bool equal;
  };
  [[nodiscard]] Found find(std::string_view key) const;
  // The key's bytes are copied into the set.
  std::optional<uint64_t> insert(std::string_view key, uint64_t payload);
  // insert() where find(key) found the key's place, the set unchanged since.
  std::optional<uint64_t> insert_at(Found f, std::string_view key, uint64_t payload);
  std::optional<uint64_t> remove(std::string_view key);
  void append(BKeys other);
  [[nodiscard]] EngineResult<SplitKeys> split_keys() &&;
  // FST keys: compiles the map form; Trie keys have none.
  void to_map();
  // Lays the live keys out tightly, with room for a few more, and drops
  // spare capacity beyond that: a node written back stays in the tree
  // cache, whose budget it should weigh on little more than its keys do.
  void pack();
  // The same set, with that room for a few more keys: a node about to
  // change does not grow its arena and slots at its first insert.
  [[nodiscard]] BKeys edit_copy() const;
  [[nodiscard]] bool in_map_form() const { return map_.has_value(); }

  // Stored form inside a node value: u64 LE length then the blob.
  [[nodiscard]] EngineResult<void> write_to(std::vector<uint8_t>& out) const;
  // Bytes write_to() reserves beyond what `out` holds (Trie keys; FST keys
  // give 0, their map form being compiled late).
  [[nodiscard]] size_t write_room() const;
  // Trie keys: a room write_into() fills without fail, from the key bytes
  // the set counts (FST keys give 0).
  [[nodiscard]] size_t write_bound() const;
  // write_to()'s bytes into `out`, which holds `room` bytes; their count,
  // or 0 with nothing written past the room for FST keys or a room too
  // small (write_to() then decides).
  [[nodiscard]] size_t write_into(uint8_t* out, size_t room) const;
  // Reads from `data` at `pos`, advancing it.
  [[nodiscard]] static EngineResult<BKeys> read_from(KeysKind kind, const uint8_t* data, size_t size, size_t& pos);
  // The payloads of ascending `keys[lo, hi)` (none when absent) into `out`,
  // as a Trie set read_from() reads from `data` at `pos` would give them,
  // without building the set. False, `out` untouched, unless the stored
  // form is whole and its keys strictly ascending: read_from then decides
  // (with its errors, and its order for keys stored out of place).
  [[nodiscard]] static bool find_stored(const uint8_t* data, size_t size, size_t pos, const std::vector<TreeKey>& keys,
                                        size_t lo, size_t hi, std::vector<std::optional<uint64_t>>& out);

  // The key and payload at `i` (below len()). The view lasts until the set
  // next changes.
  [[nodiscard]] std::string_view key_view(size_t i) const {
    return std::string_view(arena_.data() + slots_[i].off, slots_[i].len);
  }
  [[nodiscard]] uint64_t payload_at(size_t i) const { return slots_[i].payload; }
  // Bytes held in memory (arena, slots, map form).
  [[nodiscard]] size_t memory() const {
    return arena_.capacity() + slots_.capacity() * sizeof(Slot) + heads_.capacity() * sizeof(uint64_t) +
           (map_ ? map_->capacity() : 0);
  }
  // A copy of every entry, in order.
  [[nodiscard]] KeyEntries entries() const;
  // "k=>v, k2=>v2" (keys as UTF-8, invalid sequences replaced).
  [[nodiscard]] std::string text() const;

 private:
  struct Slot {
    uint64_t off;  // in arena_
    uint64_t payload;
    uint64_t len;
  };
  void edit() { map_.reset(); }
  // The stored entry list, in a buffer the calling thread keeps.
  [[nodiscard]] const std::string& entry_list() const;
  // The number of keys below `key`.
  [[nodiscard]] size_t lower(std::string_view key) const;
  // Both; equality only when asked for.
  [[nodiscard]] Found search(std::string_view key, bool equality) const;
  // The kHeadWords words of a key's head: bytes [head_at_, head_at_ + 8)
  // as a big-endian number, zero-padded past the key's end, then with two
  // words the next eight bytes likewise.
  void head_into(const char* key, size_t len, uint64_t* out) const;
  // Every head again, from the current shared prefix's end.
  void rehead();
  // Makes common_ the longest prefix of every key again (from the first
  // and the last).
  void settle_common();
  // Adds a key whose bytes already lie in the arena, as read from storage:
  // in place when it sorts last (the stored order), else where it belongs;
  // a repeated key keeps the first or the last payload, as the stored
  // form's reader did.
  void place(uint64_t off, uint64_t len, uint64_t payload, bool last_wins);
  uint64_t append_bytes(std::string_view key);
  // Rewrites the arena with the live keys only, once removals left more
  // dead bytes than live ones.
  void compact_if_sparse();
  [[nodiscard]] BKeys slice(size_t from, size_t to) const;

  KeysKind kind_;
  std::string arena_;
  std::vector<Slot> slots_;
  uint64_t live_ = 0;               // arena bytes the slots point at
  // A prefix of every key (the longest one but after removals at an end,
  // which may leave it shorter): searches compare only what follows it,
  // and test it without reading the first key.
  std::string common_;
  // One head per slot, in step with slots_: a search compares these bytes
  // of each key (16, see kHeadWords) first, without reading the
  // arena, and only equal heads go on to the key bytes. head_at_ never
  // exceeds common_'s length, so the bytes before it are the same in every
  // key and in any key a search gets as far as the heads with.
  std::vector<uint64_t> heads_;
  uint64_t head_at_ = 0;
  // Words per head in heads_: two cover keys whose bytes past the shared
  // prefix differ beyond the first eight (a posting's term and document
  // ids), so that a search in a cold node reads no key bytes, and a head
  // that differs settles equality.
  static constexpr size_t kHeadWords = 2;
  std::optional<std::string> map_;  // FST map form, when current
};

struct SplitKeys {
  BKeys left;
  BKeys right;
  uint64_t median_idx = 0;
  TreeKey median_key;
  uint64_t median_payload = 0;
};

// The FST map form: build from ascending unique keys, read back.
[[nodiscard]] std::string fst_build(const std::map<TreeKey, uint64_t>& entries);
// Validates the header and footer and streams every (key, output) pair.
[[nodiscard]] EngineResult<std::map<TreeKey, uint64_t>> fst_read(std::string_view bytes);

// `v` as 8 little-endian bytes at `p`, the stored form of lengths and ids.
void put_le64(uint8_t* p, uint64_t v);

// Snappy framing format with masked CRC-32C checksums.
[[nodiscard]] std::string snappy_frame_compress(std::string_view raw);
// The same bytes, appended to `out`.
void snappy_frame_compress_into(std::string_view raw, std::vector<uint8_t>& out);
// The most bytes snappy_frame_compress_to() writes for `raw` bytes.
[[nodiscard]] size_t snappy_frame_bound(size_t raw);
// The same bytes at `out`, which holds snappy_frame_bound() bytes; their count.
[[nodiscard]] size_t snappy_frame_compress_to(std::string_view raw, uint8_t* out);
[[nodiscard]] Result<std::string, std::string> snappy_frame_decompress(std::string_view framed);
// snappy_frame_decompress() into `out` (emptied first; on failure it holds
// no meaningful bytes), the same bytes and error texts; each block is
// decompressed in place at the end of `out`.
[[nodiscard]] Result<void, std::string> snappy_frame_decompress_into(std::string_view framed, std::string& out);
[[nodiscard]] uint32_t crc32c(const uint8_t* data, size_t size, uint32_t crc = 0);
[[nodiscard]] uint32_t crc32c_masked(const uint8_t* data, size_t size);

// Lossy UTF-8 text of raw key bytes.
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);

}  // namespace qlr::engine::idx::tree
