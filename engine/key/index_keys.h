// Keys of the state that serves one index (full-text, HNSW, M-tree, count
// index, index builder), formed from the index base and '!' two letters.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/key/key_writer.h"
#include "engine/key/value_key.h"
#include "engine/sql/value/thing.h"

namespace qlr::engine::key {

// Owned names of one index, shared by the structures that serve it.
class IndexKeyPrefix {
 public:
  [[nodiscard]] static std::shared_ptr<const IndexKeyPrefix> make(std::string ns, std::string db, std::string tb,
                                                                  std::string ix);

  [[nodiscard]] EngineResult<Bytes> new_bc_key(uint64_t term_id) const;
  [[nodiscard]] EngineResult<Bytes> new_bd_key(std::optional<uint64_t> node_id) const;
  [[nodiscard]] EngineResult<Bytes> new_bf_key(uint64_t term_id, uint64_t doc_id) const;
  [[nodiscard]] EngineResult<Bytes> new_bi_key(uint64_t doc_id) const;
  [[nodiscard]] EngineResult<Bytes> new_bk_key(uint64_t doc_id) const;
  [[nodiscard]] EngineResult<Bytes> new_bl_key(std::optional<uint64_t> node_id) const;
  [[nodiscard]] EngineResult<Bytes> new_bo_key(uint64_t doc_id, uint64_t term_id) const;
  [[nodiscard]] EngineResult<Bytes> new_bp_key(std::optional<uint64_t> node_id) const;
  [[nodiscard]] EngineResult<Bytes> new_bt_key(std::optional<uint64_t> node_id) const;
  [[nodiscard]] EngineResult<Bytes> new_bu_key(uint64_t term_id) const;
  [[nodiscard]] EngineResult<Bytes> new_hd_key(std::optional<uint64_t> doc_id) const;
  [[nodiscard]] EngineResult<Bytes> new_he_key(uint64_t element_id) const;
  [[nodiscard]] EngineResult<Bytes> new_hi_key(const sql::Id& id) const;
  [[nodiscard]] EngineResult<Bytes> new_hl_key(uint16_t layer, uint32_t chunk) const;
  [[nodiscard]] EngineResult<Bytes> new_hn_key(uint16_t layer, uint64_t element_id) const;
  [[nodiscard]] EngineResult<Bytes> new_hs_key() const;
  [[nodiscard]] EngineResult<Bytes> new_hv_key(const KeyVector& vector) const;
  [[nodiscard]] EngineResult<Bytes> new_vm_key(std::optional<uint64_t> node_id) const;
  // Below the table base, not the index base: '!' 'b' 's' then the index name.
  [[nodiscard]] EngineResult<Bytes> new_bs_key() const;
  // One layer's chunks / nodes; the end key itself is excluded.
  [[nodiscard]] EngineResult<KeyRange> new_hl_range(uint16_t layer) const;
  [[nodiscard]] EngineResult<KeyRange> new_hn_range(uint16_t layer) const;

  [[nodiscard]] const std::string& ns() const { return ns_; }
  [[nodiscard]] const std::string& db() const { return db_; }
  [[nodiscard]] const std::string& tb() const { return tb_; }
  [[nodiscard]] const std::string& ix() const { return ix_; }

 private:
  IndexKeyPrefix(std::string ns, std::string db, std::string tb, std::string ix)
      : ns_(std::move(ns)), db_(std::move(db)), tb_(std::move(tb)), ix_(std::move(ix)) {}
  [[nodiscard]] KeyWriter& start(KeyWriter& w, std::string_view marker) const;
  std::string ns_, db_, tb_, ix_;
};

// One signed change of a count index, or (pair absent) the folded total.
struct IndexCountKey {
  std::string_view ns, db, tb, ix;
  std::optional<std::pair<platform::Uuid, platform::Uuid>> pair;
  bool positive = true;  // zero is written as not positive
  uint64_t magnitude = 0;
  std::array<uint8_t, 8> markers{'/', '*', '*', '*', '+', '!', 'i', 'u'};

  [[nodiscard]] EngineResult<Bytes> encode() const;
  [[nodiscard]] static EngineResult<KeyRange> range(std::string_view ns, std::string_view db, std::string_view tb,
                                                    std::string_view ix);
  [[nodiscard]] static EngineResult<IndexCountKey> decode(const Bytes& key);
  // The names are views into the key: it must outlive the record.
  static EngineResult<IndexCountKey> decode(Bytes&&) = delete;
  [[nodiscard]] static DecodeResult<IndexCountKey> read(Reader& r, size_t count = 15);
};

// One queued change of the index builder. The appending id comes first so
// that the stored queue reads back in the order the changes were queued.
struct Ib {
  std::string_view ns, db, tb, ix;
  uint32_t appending = 0;
  uint32_t batch = 0;
  std::array<uint8_t, 8> markers{'/', '*', '*', '*', '+', '!', 'i', 'b'};

  // The session's namespace and database must be chosen.
  [[nodiscard]] static EngineResult<Ib> make(std::optional<std::string_view> ns, std::optional<std::string_view> db,
                                             std::string_view tb, std::string_view ix, uint32_t appending,
                                             uint32_t batch);
  [[nodiscard]] EngineResult<Bytes> encode() const;
  [[nodiscard]] static EngineResult<KeyRange> range(std::string_view ns, std::string_view db, std::string_view tb,
                                                    std::string_view ix);
  [[nodiscard]] static EngineResult<Ib> decode(const Bytes& key);
  // The names are views into the key: it must outlive the record.
  static EngineResult<Ib> decode(Bytes&&) = delete;
  [[nodiscard]] static DecodeResult<Ib> read(Reader& r, size_t count = 14);
};

// A record whose change waits for the index build.
struct Ip {
  std::string_view ns, db, tb, ix;
  sql::Id id;

  [[nodiscard]] static EngineResult<Ip> make(std::optional<std::string_view> ns, std::optional<std::string_view> db,
                                             std::string_view tb, std::string_view ix, sql::Id id);
  [[nodiscard]] EngineResult<Bytes> encode() const;
};

struct DeferredIndexKey {
  std::string_view ns, db, tb, ix;
  [[nodiscard]] EngineResult<Bytes> encode() const;
};

// The node key of one HNSW layer, read back while loading the layer.
struct HnswNode {
  std::string_view ns, db, tb, ix;
  uint16_t layer = 0;
  uint64_t node = 0;
  std::array<uint8_t, 8> markers{'/', '*', '*', '*', '+', '!', 'h', 'n'};
  [[nodiscard]] static DecodeResult<HnswNode> read(Reader& r, size_t count = 14);
};

}  // namespace qlr::engine::key
