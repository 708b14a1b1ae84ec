// Keys at the top of the key space: those outside any namespace (cluster
// nodes, namespaces, root users and access methods, the compaction queue,
// the id sequence, task leases, the storage version, live queries) and
// those of one namespace (databases, users, access methods, grants).
//
// Key records borrow their names: they must not outlive the texts they were
// built from. Encoding fails only when a name holds NUL ("Key encoding
// error: ..."); no partial key is returned.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/key/key_writer.h"

namespace qlr::engine::key {

struct NodeKey {
  platform::Uuid node;
  [[nodiscard]] EngineResult<Bytes> encode() const;
  [[nodiscard]] static KeyRange range();
};

struct NamespaceKey {
  std::string_view ns;
  [[nodiscard]] EngineResult<Bytes> encode() const;
  [[nodiscard]] static Bytes prefix();
  [[nodiscard]] static Bytes suffix();
};

// The name the namespace lookups use.
using RootNamespaceKey = NamespaceKey;

struct RootUserKey {
  std::string_view user;
  [[nodiscard]] EngineResult<Bytes> encode() const;
  [[nodiscard]] static Bytes prefix();
  [[nodiscard]] static Bytes suffix();
};

struct RootAccessKey {
  std::string_view access;
  [[nodiscard]] EngineResult<Bytes> encode() const;
  [[nodiscard]] static Bytes prefix();
  [[nodiscard]] static Bytes suffix();
};

struct RootGrantKey {
  std::string_view access;
  std::string_view grant;
  [[nodiscard]] EngineResult<Bytes> encode() const;
  // The grants of one root access method.
  [[nodiscard]] static EngineResult<KeyRange> range(std::string_view access);
};

// An index waiting for compaction. Always holds owned names, so a decoded
// entry can be kept after its key buffer is gone.
struct IndexCompactionKey {
  std::string ns, db, tb, ix;
  platform::Uuid first;   // passed by the writer's caller
  platform::Uuid second;  // fresh per entry, so entries of one index coexist
  std::array<uint8_t, 4> markers{'/', '!', 'i', 'c'};

  [[nodiscard]] EngineResult<Bytes> encode() const;
  [[nodiscard]] static KeyRange range();
  [[nodiscard]] static EngineResult<IndexCompactionKey> decode(const Bytes& key);
  [[nodiscard]] static DecodeResult<IndexCompactionKey> read(Reader& r, size_t count = 10);
  // Same index: the UUIDs take no part.
  [[nodiscard]] bool eq(const IndexCompactionKey& other) const;
};

struct NsIdSequenceKey {
  [[nodiscard]] static Bytes encode();
};

struct TaskLeaseKey {
  // The index compaction, the only leased task.
  static constexpr uint16_t kIndexCompaction = 1;
  uint16_t task = kIndexCompaction;
  [[nodiscard]] Bytes encode() const;
};

// The storage version: the only key that does not begin with '/'.
struct VersionKey {
  [[nodiscard]] static Bytes encode();
  // Every other engine key.
  [[nodiscard]] static KeyRange range_after();
};

// A live query registered by a node; both ids are 16 raw bytes.
struct Lq {
  std::array<uint8_t, 16> node{};
  std::array<uint8_t, 16> lq{};
  std::array<uint8_t, 5> markers{'/', '$', '!', 'l', 'q'};

  Lq() = default;
  Lq(const platform::Uuid& node_id, const platform::Uuid& lq_id);
  [[nodiscard]] Bytes encode() const;
  // The live queries of one node.
  [[nodiscard]] static KeyRange range(const platform::Uuid& node_id);
  [[nodiscard]] static EngineResult<Lq> decode(const Bytes& key);
  [[nodiscard]] static DecodeResult<Lq> read(Reader& r, size_t count = 7);
};

struct NsRootKey {
  std::string_view ns;
  [[nodiscard]] EngineResult<Bytes> encode() const;
};

struct DatabaseKey {
  std::string_view ns, db;
  [[nodiscard]] EngineResult<Bytes> encode() const;
  [[nodiscard]] static EngineResult<KeyRange> range(std::string_view ns);
};

struct NsUserKey {
  std::string_view ns, user;
  [[nodiscard]] EngineResult<Bytes> encode() const;
  [[nodiscard]] static EngineResult<KeyRange> range(std::string_view ns);
};

struct NsAccessKey {
  std::string_view ns, access;
  [[nodiscard]] EngineResult<Bytes> encode() const;
  [[nodiscard]] static EngineResult<KeyRange> range(std::string_view ns);
};

struct NsAccessRootKey {
  std::string_view ns, access;
  [[nodiscard]] EngineResult<Bytes> encode() const;
};

struct NsGrantKey {
  std::string_view ns, access, grant;
  [[nodiscard]] EngineResult<Bytes> encode() const;
  [[nodiscard]] static EngineResult<KeyRange> range(std::string_view ns, std::string_view access);
};

struct DbIdSequenceKey {
  uint32_t ns_id = 0;
  [[nodiscard]] Bytes encode() const;
};

// Shared by the decoders: the first missing element names the expectation.
[[nodiscard]] DecodeResult<void> read_marker(Elements& el, Reader& r, uint8_t& out);
[[nodiscard]] DecodeResult<void> read_name(Elements& el, Reader& r, std::string_view& out);
template <size_t N>
[[nodiscard]] DecodeResult<void> read_markers(Elements& el, Reader& r, uint8_t* out) {
  for (size_t i = 0; i < N; ++i) QLR_TRY_VOID(read_marker(el, r, out[i]));
  return {};
}
// A fixed array of raw bytes read as its own element list ("an array of
// length N").
[[nodiscard]] DecodeResult<void> read_byte_array(Reader& r, uint8_t* out, size_t n, size_t count);

}  // namespace qlr::engine::key
