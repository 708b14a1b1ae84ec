// The versioned in-memory index: a persistent (copy-on-write) B+-tree keyed
// by byte strings in unsigned order. Cloning a tree copies one pointer; a change
// copies only the nodes on its path that a clone still shares, so snapshots
// stay immutable and a tree nobody cloned is edited in place.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kv/record.h"
#include "platform/result.h"

namespace qlr::kv {

// What a version holds: its metadata and either the value itself (in-memory
// stores, or an inline copy of a short logged value) or its log position.
struct IndexValue {
  std::optional<EntryMetadata> metadata;
  bool logged = false;      // Logged (persistent store) or InMemory
  bool has_inline = false;  // Logged: `value` holds an inline copy
  std::string value;
  uint64_t segment_id = 0;
  uint64_t offset = 0;
  uint64_t length = 0;

  bool live() const { return !is_deleted_or_cleared(metadata); }
};

struct Version {
  uint64_t version = 0;  // commit timestamp that published it
  uint64_t ts = 0;
  IndexValue value;
};

// A key's versions in insertion order (the last is the newest). The first
// lives inline: most keys hold one version, and a scan then reads it from
// the entry itself instead of chasing one more pointer.
class VersionList {
 public:
  size_t size() const { return first_ ? 1 + rest_.size() : 0; }
  bool empty() const { return !first_; }
  const Version& operator[](size_t i) const { return i == 0 ? *first_ : rest_[i - 1]; }
  const Version& back() const { return rest_.empty() ? *first_ : rest_.back(); }
  void push_back(Version v) {
    if (!first_) first_ = std::move(v);
    else rest_.push_back(std::move(v));
  }

 private:
  std::optional<Version> first_;
  std::vector<Version> rest_;
};

struct IndexEntry {
  std::string key;
  VersionList versions;
  // Version of the commit that removed the key, when it was removed by a
  // commit; lets the write-write check see removals. Entries with no
  // versions are otherwise invisible.
  uint64_t removed_at = 0;

  const Version* newest() const { return versions.empty() ? nullptr : &versions.back(); }
  const Version* by_version(uint64_t t) const;  // newest with version <= t
  const Version* by_ts(uint64_t t) const;       // greatest ts <= t, later wins ties
};

class IndexTree {
 public:
  struct Node;
  using NodePtr = std::shared_ptr<const Node>;

  static constexpr const char* kOlderVersion = "Given version is older than root's current version";

  IndexTree() = default;
  // A copy shares every node; a shared node is never edited in place.
  IndexTree(const IndexTree& o) : root_(o.root_), size_(o.size_), version_(o.version_) {}
  IndexTree& operator=(const IndexTree& o) {
    root_ = o.root_;
    size_ = o.size_;
    version_ = o.version_;
    in_place_ = false;
    hint_ = {};
    return *this;
  }
  IndexTree(IndexTree&&) noexcept = default;
  IndexTree& operator=(IndexTree&&) noexcept = default;

  // Between begin_batch and end_batch, nodes no other tree holds are edited
  // in place, and only nodes held by a copy are copied; an insert whose key
  // lies in the leaf the batch's last insert reached is placed there
  // without a descent from the root. Edits reach a node
  // from the root, so a node below a shared one is always copied too. The
  // caller keeps every other thread from copying this tree meanwhile (the
  // commit holds the index's write lock; the replay's tree is private).
  void begin_batch() {
    in_place_ = true;
    hint_ = {};
  }
  void end_batch() {
    in_place_ = false;
    hint_ = {};
  }

  // Adds a version (dropping the earlier ones with `replace`). With `check`,
  // a version below the tree's version is refused.
  Result<void, std::string> insert(std::string_view key, IndexValue value, uint64_t version, uint64_t ts,
                                   bool check, bool replace);
  // insert() that moves `key` into the entry instead of copying it; `key`
  // is left unspecified, and is not taken when the check refuses.
  Result<void, std::string> insert_taking_key(std::string& key, IndexValue value, uint64_t version, uint64_t ts,
                                              bool check, bool replace);
  // Removes the key with all its versions; a missing key is no error. A
  // nonzero `tombstone_version` keeps the removal visible to conflict checks.
  void remove(std::string_view key, uint64_t tombstone_version = 0);

  const IndexEntry* find(std::string_view key) const;
  uint64_t version() const { return version_; }
  size_t size() const { return size_; }
  bool empty() const { return !root_; }

  // In-order walk over entries with start <= key < end (no end: unbounded),
  // skipping entries without versions.
  class Cursor {
   public:
    bool valid() const { return !stack_.empty(); }
    const IndexEntry& entry() const;
    void next();
    // The entries from here on within the leaf the walk stands in, up to
    // `max` (at least 1) of them, into `out` in order; the walk then stands
    // past the last one taken. Valid walks only. Returns how many were taken.
    uint32_t take(const IndexEntry** out, uint32_t max);

   private:
    friend class IndexTree;
    void settle();
    struct Frame {
      const Node* node;
      uint32_t i;  // the slot at, in a leaf; the child walked, in an inner node
    };
    NodePtr root_;  // keeps the walked tree alive
    std::vector<Frame> stack_;
    std::optional<std::string> end_;
    uint64_t end_prefix_ = 0;
    // The last leaf reached, and its first slot at or past end_ (its count
    // when none is, or without end_), found once per leaf: the slots before
    // it need no end check. Table keys share a long prefix, so each check
    // compares far. A leaf the parent's separator after it shows wholly
    // below end_ (the walk has just read it) is not searched.
    const Node* checked_ = nullptr;
    uint32_t stop_ = 0;
    // Whether the parent's separator shows the leaf walked wholly below end_.
    bool below_by_parent() const;
  };
  Cursor range(std::string_view start, std::optional<std::string_view> end) const;

 private:
  Result<void, std::string> insert_entry(std::string_view key, std::string* owned, IndexValue value,
                                         uint64_t version, uint64_t ts, bool check, bool replace);
  // The leaf the batch's last insert reached; when armed (the next insert
  // tries it), the separators bounding its keys (null: open).
  struct Hint {
    Node* leaf = nullptr;
    const std::string* low = nullptr;
    const std::string* high = nullptr;
    bool armed = false;
  };
  Hint hint_;

  NodePtr root_;
  size_t size_ = 0;
  uint64_t version_ = 0;
  bool in_place_ = false;
};

}  // namespace qlr::kv
