// Document ids, term dictionary, postings, lengths, term documents, offsets.
#include "engine/idx/ft/stores.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <map>
#include <utility>

#include "engine/key/index_keys.h"
#include "engine/kvs/roaring32.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::idx::ft {

namespace {
EngineError io(std::string text) { return EngineError::make(ErrorCode::Io, std::move(text)); }
EngineError corrupted(const char* label) { return EngineError::make(ErrorCode::CorruptedIndex, label); }

void put_u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Overwrites four bytes at `at` with `v`, little-endian.
void set_u32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_u64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Ids in keys are 8-byte big-endian, so that keys sort by id.
template <class Byte>
void write_be64(Byte* w, uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  std::memcpy(w, &v, 8);  // one store
}
// A key that is an encoded start followed by one id.
std::vector<uint8_t> key_after_start(const std::vector<uint8_t>& start, uint64_t id) {
  std::vector<uint8_t> k(start.size() + 8);
  std::memcpy(k.data(), start.data(), start.size());
  write_be64(k.data() + start.size(), id);
  return k;
}

template <class U>
U load_le(const uint8_t* p) {
  U v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// Whether the id sets' fields are read with one load each: a little-endian
// host. Passed down by each caller, out of the loops that read the fields.
constexpr bool fields_whole() { return std::endian::native == std::endian::little; }
// A little-endian field of `n` bytes: with `whole` (see fields_whole), one
// load for the id sets' 2-, 4- and 8-byte fields, else byte by byte.
inline uint64_t get_le(const uint8_t* p, int n, bool whole) {
  if (whole) {
    switch (n) {
      case 2:
        return load_le<uint16_t>(p);
      case 4:
        return load_le<uint32_t>(p);
      case 8:
        return load_le<uint64_t>(p);
      default:
        break;
    }
  }
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}
// The id sets' bitmap form: its cookie (no run containers), the most values
// an array container holds, a bitmap container's bytes.
constexpr uint32_t kNoRunCookie = 12346;
constexpr size_t kArrayMax = 4096;
constexpr size_t kBitmapBytes = 8192;
}  // namespace

// ---- Id sets ---------------------------------------------------------------------

std::vector<uint8_t> encode_id_set(const IdSet& ids) {
  std::map<uint32_t, std::set<uint32_t>> buckets;
  for (uint64_t id : ids) buckets[static_cast<uint32_t>(id >> 32)].insert(static_cast<uint32_t>(id));
  std::vector<uint8_t> out;
  put_u64(out, buckets.size());
  for (const auto& [high, lows] : buckets) {
    put_u32(out, high);
    auto bm = kvs::roaring32_encode(lows);
    out.insert(out.end(), bm.begin(), bm.end());
  }
  return out;
}

std::vector<uint8_t> encode_id_run(const std::vector<uint64_t>& ids) {
  std::vector<uint8_t> out;
  out.reserve(8 + 16 + 2 * ids.size() + 8);
  put_u64(out, 0);  // bucket count, known at the end
  uint64_t buckets = 0;
  struct Container {
    size_t from, to;  // in ids
  };
  std::vector<Container> containers;
  for (size_t i = 0; i < ids.size();) {
    const uint64_t high = ids[i] >> 32;
    size_t end = i;
    while (end < ids.size() && (ids[end] >> 32) == high) ++end;
    containers.clear();
    for (size_t c = i; c < end;) {
      const uint64_t key = (ids[c] >> 16) & 0xFFFF;
      size_t e = c;
      while (e < end && ((ids[e] >> 16) & 0xFFFF) == key) ++e;
      containers.push_back({c, e});
      c = e;
    }
    ++buckets;
    put_u32(out, static_cast<uint32_t>(high));
    put_u32(out, kNoRunCookie);
    put_u32(out, static_cast<uint32_t>(containers.size()));
    for (const Container& c : containers) {
      const auto key = static_cast<uint32_t>((ids[c.from] >> 16) & 0xFFFF);
      const auto card = static_cast<uint32_t>(c.to - c.from - 1);
      put_u32(out, key | (card << 16));
    }
    uint64_t offset = 8 + 8 * containers.size();
    for (const Container& c : containers) {
      put_u32(out, static_cast<uint32_t>(offset));
      offset += c.to - c.from > kArrayMax ? kBitmapBytes : 2 * (c.to - c.from);
    }
    for (const Container& c : containers) {
      if (c.to - c.from > kArrayMax) {
        const size_t at = out.size();
        out.resize(at + kBitmapBytes, 0);
        for (size_t k = c.from; k < c.to; ++k) {
          const auto v = static_cast<uint32_t>(ids[k] & 0xFFFF);
          out[at + v / 8] |= static_cast<uint8_t>(1u << (v % 8));
        }
      } else {
        // Grown once, then written where the values go.
        const size_t at = out.size();
        out.resize(at + 2 * (c.to - c.from));
        uint8_t* w = out.data() + at;
        for (size_t k = c.from; k < c.to; ++k, w += 2) {
          w[0] = static_cast<uint8_t>(ids[k] & 0xFF);
          w[1] = static_cast<uint8_t>((ids[k] >> 8) & 0xFF);
        }
      }
    }
    i = end;
  }
  for (int b = 0; b < 8; ++b) out[b] = static_cast<uint8_t>(buckets >> (8 * b));
  return out;
}

EngineResult<IdSet> decode_id_set(const uint8_t* data, size_t size, size_t& used) {
  if (size < 8) return std::unexpected(io("failed to fill whole buffer"));
  const bool whole = fields_whole();
  uint64_t n = get_le(data, 8, whole);
  size_t at = 8;
  IdSet out;
  for (uint64_t b = 0; b < n; ++b) {
    if (size - at < 4) return std::unexpected(io("failed to fill whole buffer"));
    uint64_t high = get_le(data + at, 4, whole);
    at += 4;
    size_t took = 0;
    auto lows = kvs::roaring32_decode(data + at, size - at, took);
    if (!lows) return std::unexpected(io(lows.error()));
    at += took;
    for (uint32_t low : *lows) out.insert((high << 32) | low);
  }
  used = at;
  return out;
}

EngineResult<IdSet> decode_id_set(const std::vector<uint8_t>& bytes) {
  size_t used = 0;
  return decode_id_set(bytes.data(), bytes.size(), used);
}

EngineResult<std::vector<uint64_t>> decode_id_list(const std::vector<uint8_t>& bytes) {
  return decode_id_list(bytes.data(), bytes.size());
}

namespace {
// One bitmap without run containers appended to `out` as the bitmap
// reader's walk appends it, its errors the walk's: the sizes checked once
// a container instead of once a value. `rising` turns false when an id is
// not above the one before it. None: the bitmap has run containers (or no
// known cookie), left to the walk.
std::optional<Result<void, std::string>> plain_bitmap_append(const uint8_t* data, size_t size, size_t& used,
                                                             uint64_t high, std::vector<uint64_t>& out,
                                                             bool& rising) {
  const auto truncated = [] { return Result<void, std::string>(fail(std::string("the bitmap ends before its containers"))); };
  if (size < 4) return std::nullopt;
  if (load_le<uint32_t>(data) != kNoRunCookie) return std::nullopt;
  if (size < 8) return truncated();
  const uint32_t count = load_le<uint32_t>(data + 4);
  if (count > 65536) return Result<void, std::string>(fail(std::string("the bitmap holds more than 65536 containers")));
  const size_t headers = 8;
  if ((size - headers) / 4 < count) return truncated();
  size_t pos = headers + 4 * size_t{count};
  if (size - pos < 4 * size_t{count}) return truncated();
  pos += 4 * size_t{count};
  uint64_t last = out.empty() ? 0 : out.back();
  bool any = !out.empty();
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t base = high | (uint64_t{load_le<uint16_t>(data + headers + 4 * i)} << 16);
    const size_t card = size_t{load_le<uint16_t>(data + headers + 4 * i + 2)} + 1;
    const size_t at = out.size();
    if (card > kArrayMax) {
      if (size - pos < kBitmapBytes) return truncated();
      // Room for what the container claims (at most 65,536 ids), grown as
      // the vector grows: no copies while its ids are appended.
      if (out.capacity() < at + card) out.reserve(std::max(at + card, 2 * out.capacity()));
      for (size_t w = 0; w < kBitmapBytes / 8; ++w) {
        uint64_t bits = load_le<uint64_t>(data + pos + 8 * w);
        while (bits != 0) {
          out.push_back(base | (w * 64 + static_cast<uint64_t>(std::countr_zero(bits))));
          bits &= bits - 1;
        }
      }
      pos += kBitmapBytes;
      if (out.size() == at) continue;  // an empty bitmap container
    } else {
      // The walk appends what it reads before it finds the end: nothing of
      // that is returned on an error, so the whole check comes first.
      if ((size - pos) / 2 < card) return truncated();
      out.resize(at + card);
      uint64_t* o = out.data() + at;
      const uint8_t* p = data + pos;
      uint16_t prev = load_le<uint16_t>(p);
      bool up = true;
      o[0] = base | prev;
      for (size_t k = 1; k < card; ++k) {
        const uint16_t v = load_le<uint16_t>(p + 2 * k);
        up &= v > prev;
        prev = v;
        o[k] = base | v;
      }
      rising &= up;
      pos += 2 * card;
    }
    if (any && out[at] <= last) rising = false;
    last = out.back();
    any = true;
  }
  used = pos;
  return Result<void, std::string>();
}
}  // namespace

EngineResult<std::vector<uint64_t>> decode_id_list(const uint8_t* data, size_t size) {
  if (size < 8) return std::unexpected(io("failed to fill whole buffer"));
  const bool whole = fields_whole();
  const bool direct = whole;
  uint64_t n = get_le(data, 8, whole);
  size_t at = 8;
  std::vector<uint64_t> out;
  bool rising = true;
  for (uint64_t b = 0; b < n; ++b) {
    if (size - at < 4) return std::unexpected(io("failed to fill whole buffer"));
    uint64_t high = get_le(data + at, 4, whole);
    at += 4;
    size_t took = 0;
    const size_t before = out.size();
    auto plain = direct ? plain_bitmap_append(data + at, size - at, took, high << 32, out, rising) : std::nullopt;
    auto walked = plain ? std::move(*plain) : kvs::roaring32_decode_append(data + at, size - at, took, high << 32, out);
    if (!walked) return std::unexpected(io(walked.error()));
    // What the walk appended is checked below, as a whole.
    if (direct && !plain && out.size() > before) rising = false;
    at += took;
  }
  // Only damaged bytes hold buckets or containers out of order, or twice:
  // the set reader would have sorted and merged them.
  if ((!direct || !rising) && !std::is_sorted(out.begin(), out.end(), std::less_equal<>())) {
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return out;
}

// ---- State records ------------------------------------------------------------------

std::vector<uint8_t> encode_ids_state(const IdsState& s) {
  std::vector<uint8_t> out;
  sql::varint_write_u64(out, 1);
  tree::write_bstate(out, s.tree_state);
  sql::write_option_tag(out, s.free_ids.has_value());
  if (s.free_ids) {
    auto b = encode_id_set(*s.free_ids);
    out.insert(out.end(), b.begin(), b.end());
  }
  sql::varint_write_u64(out, s.next_id);
  return out;
}

namespace {
Result<IdsState, sql::RevisionError> read_ids_state(tree::BStateLayout layout, const std::vector<uint8_t>& bytes) {
  sql::Source in(bytes);
  IdsState s;
  QLR_TRY(sql::read_revision(in, "State", 1, 1));
  s.tree_state = QLR_TRY(tree::read_bstate(layout, in));
  if (QLR_TRY(sql::read_option_tag(in))) {
    std::string_view rest = in.rest();
    size_t used = 0;
    auto set = decode_id_set(reinterpret_cast<const uint8_t*>(rest.data()), rest.size(), used);
    if (!set) return std::unexpected(sql::RevisionError::deserialize(set.error().message()));
    (void)QLR_TRY(in.take(used));
    s.free_ids = std::move(*set);
  }
  s.next_id = QLR_TRY(sql::varint_read_u64(in));
  return s;
}
}  // namespace

EngineResult<IdsState> decode_ids_state(const std::vector<uint8_t>& bytes) {
  std::optional<sql::RevisionError> first;
  for (auto layout : {tree::BStateLayout::Current, tree::BStateLayout::State1skip, tree::BStateLayout::State1}) {
    auto r = read_ids_state(layout, bytes);
    if (r) return *r;
    if (!first) first = r.error();
  }
  return std::unexpected(sql::to_engine(*first));
}

std::vector<uint8_t> encode_ft_state(const FtTotals& s) {
  std::vector<uint8_t> out;
  sql::varint_write_u64(out, 1);
  sql::varint_write_u128(out, s.total_length);
  sql::varint_write_u64(out, s.doc_count);
  return out;
}

EngineResult<FtTotals> decode_ft_state(const std::vector<uint8_t>& bytes) {
  sql::Source in(bytes);
  auto r = [&]() -> Result<FtTotals, sql::RevisionError> {
    QLR_TRY(sql::read_revision(in, "State", 1, 1));
    FtTotals s;
    s.total_length = QLR_TRY(sql::varint_read_u128(in));
    s.doc_count = QLR_TRY(sql::varint_read_u64(in));
    return s;
  }();
  if (!r) return std::unexpected(sql::to_engine(r.error()));
  return *r;
}

// ---- Offsets ---------------------------------------------------------------------

std::vector<uint8_t> encode_offsets(const OffsetRecords& r) {
  std::vector<uint8_t> out;
  put_u64(out, 1 + 4 * r.size());
  put_u32(out, static_cast<uint32_t>(r.size()));
  for (const auto& o : r) put_u32(out, o.index);
  for (const auto& o : r) {
    put_u32(out, o.start);
    put_u32(out, o.gen_start);
    put_u32(out, o.end);
  }
  return out;
}

EngineResult<OffsetRecords> decode_offsets(const std::vector<uint8_t>& bytes) {
  OffsetRecords out;
  if (bytes.empty()) return out;
  auto codec = [] {
    return std::unexpected(EngineError::make(ErrorCode::BinaryCodec, std::string("io error: unexpected end of file")));
  };
  if (bytes.size() < 8) return codec();
  const bool whole = fields_whole();
  uint64_t m = get_le(bytes.data(), 8, whole);
  if ((bytes.size() - 8) / 4 < m) return codec();
  std::vector<uint32_t> v;
  v.reserve(std::min<uint64_t>(m, 65536));
  for (uint64_t i = 0; i < m; ++i) v.push_back(static_cast<uint32_t>(get_le(bytes.data() + 8 + 4 * i, 4, whole)));
  if (v.empty()) return std::unexpected(corrupted("OffsetRecords::try_from(1)"));
  uint64_t n = v[0];
  bool old = m == 3 * n + 1;
  size_t next = 1 + n;
  for (uint64_t i = 0; i < n; ++i) {
    Offset o;
    if (1 + i >= v.size()) return std::unexpected(corrupted("OffsetRecords::try_from(2)"));
    o.index = v[1 + i];
    if (next >= v.size()) return std::unexpected(corrupted("OffsetRecords::try_from(3)"));
    o.start = v[next++];
    if (old) {
      o.gen_start = o.start;
    } else {
      if (next >= v.size()) return std::unexpected(corrupted("OffsetRecords::try_from(4)"));
      o.gen_start = v[next++];
    }
    if (next >= v.size()) return std::unexpected(corrupted("OffsetRecords::try_from(5)"));
    o.end = v[next++];
    out.push_back(o);
  }
  return out;
}

namespace {

// Every posting key is this start and two 8-byte big-endian ids: the start
// is encoded once, not once per term of every document.
EngineResult<std::string> posting_start_of(const key::IndexKeyPrefix& prefix) {
  auto k = QLR_TRY(prefix.new_bf_key(0, 0));
  return std::string(k.begin(), k.end() - 16);
}

}  // namespace

EngineResult<OpenedKeys> OpenedKeys::of(const key::IndexKeyPrefix& prefix) {
  OpenedKeys k;
  k.doc_ids = QLR_TRY(prefix.new_bd_key(std::nullopt));
  k.terms = QLR_TRY(prefix.new_bt_key(std::nullopt));
  k.postings = QLR_TRY(prefix.new_bp_key(std::nullopt));
  k.doc_lengths = QLR_TRY(prefix.new_bl_key(std::nullopt));
  k.posting_start = QLR_TRY(posting_start_of(prefix));
  k.doc_id_root = QLR_TRY(prefix.new_bd_key(0));
  k.doc_length_root = QLR_TRY(prefix.new_bl_key(0));
  k.posting_root = QLR_TRY(prefix.new_bp_key(0));
  k.term_root = QLR_TRY(prefix.new_bt_key(0));
  return k;
}

const std::vector<uint8_t>* OpenedKeys::root_of(tree::TreeKeyFamily::Kind kind) const {
  switch (kind) {
    case tree::TreeKeyFamily::Kind::DocIdTree:
      return &doc_id_root;
    case tree::TreeKeyFamily::Kind::DocLengthTree:
      return &doc_length_root;
    case tree::TreeKeyFamily::Kind::PostingTree:
      return &posting_root;
    case tree::TreeKeyFamily::Kind::TermTree:
      return &term_root;
    default:
      return nullptr;
  }
}

// ---- IndexTree -------------------------------------------------------------------

IndexTree::IndexTree(tree::BTree t, tree::TreeStore&& s, tree::TreeKeyFamily f)
    : tree(std::move(t)), store(std::move(s)), family(std::move(f)) {}

EngineResult<std::unique_ptr<IndexTree>> IndexTree::open(const OpenCtx& oc, tree::TreeKeyFamily family,
                                                         tree::BState state, uint32_t cache_size) {
  if (state.minimum_degree < 2) return std::unexpected(EngineError::make(ErrorCode::Internal, "Minimum degree should be >= 2"));
  auto cache = QLR_TRY(tree::open_tree_cache(*oc.tx, oc.registry, family, state.generation, cache_size,
                                             oc.keys ? oc.keys->root_of(family.kind) : nullptr));
  tree::BTree bt(state);
  bt.set_keys_kind(family.keys_kind());
  const auto writes = oc.registry ? tree::index_stores(*oc.registry).writes : tree::TreeWriteOptions{};
  std::unique_ptr<IndexTree> it(new IndexTree(std::move(bt), tree::TreeStore(family, cache, oc.write, writes), family));
  it->cache = std::move(cache);
  return it;
}

EngineResult<std::optional<uint64_t>> IndexTree::get(kvs::KvTransaction& tx, std::string_view key) {
  if (store.is_write()) return tree.search_for_update(tx, store, key);
  return tree.search(tx, store, key);
}

EngineResult<void> IndexTree::get_sorted(kvs::KvTransaction& tx, const std::vector<std::string>& keys,
                                         std::vector<std::optional<uint64_t>>& out) {
  return tree.search_sorted(tx, store, keys, out);
}

EngineResult<void> IndexTree::get_sorted_sparse(kvs::KvTransaction& tx, const std::vector<std::string>& keys,
                                                std::vector<std::optional<uint64_t>>& out) {
  return tree.search_sorted_sparse(tx, store, keys, out);
}

void IndexTree::end_document() {
  if (store.changes() == counted_changes_) return;
  counted_changes_ = store.changes();
  ++generations_;
}

EngineResult<bool> IndexTree::finish(const OpenCtx& oc,
                                     const std::function<EngineResult<void>(const tree::BState&)>& write_state) {
  end_document();
  uint64_t steps = generations_;
  generations_ = 0;
  uint64_t base = tree.state().generation;
  // The successor's generation is the state's after `steps` advances; an
  // overflow fails below before anything is installed.
  uint64_t target = steps <= UINT64_MAX - base ? base + steps : UINT64_MAX;
  tree.forget_hints();
  auto next = QLR_TRY(store.finish(*oc.tx, target));
  if (!next) return false;
  for (uint64_t i = 0; i < steps; ++i) QLR_TRY_VOID(tree.advance_generation());
  QLR_TRY_VOID(write_state(tree.state()));
  published_ = next;
  tree::publish_tree_cache(*oc.tx, oc.registry, std::move(next));
  return true;
}

namespace {
EngineResult<IdsState> open_ids_state(const OpenCtx& oc, const std::vector<uint8_t>& key, uint32_t order) {
  auto val = QLR_TRY(read_state_record(oc, key));
  if (!val) {
    IdsState s;
    s.tree_state = QLR_TRY(tree::BState::make(order));
    return s;
  }
  return decode_ids_state(*val);
}
}  // namespace

EngineResult<std::optional<std::vector<uint8_t>>> read_state_record(const OpenCtx& oc,
                                                                  const std::vector<uint8_t>& key) {
  if (oc.states && oc.states->served) {
    for (const auto& [k, v] : *oc.states->served)
      if (k == key) return v;
  }
  auto val = QLR_TRY(oc.tx->get(key));
  if (oc.states && !oc.states->served) oc.states->read.emplace_back(key, val);
  return val;
}

// ---- DocIds ------------------------------------------------------------------------

EngineResult<std::unique_ptr<DocIds>> DocIds::open(const OpenCtx& oc, Prefix prefix, uint32_t order, uint32_t cache) {
  std::unique_ptr<DocIds> d(new DocIds());
  d->prefix_ = prefix;
  d->state_key_ = oc.keys ? oc.keys->doc_ids : QLR_TRY(prefix->new_bd_key(std::nullopt));
  d->state_ = QLR_TRY(open_ids_state(oc, d->state_key_, order));
  d->tree_ = QLR_TRY(IndexTree::open(oc, {tree::TreeKeyFamily::Kind::DocIdTree, prefix}, d->state_.tree_state, cache));
  return d;
}

uint64_t DocIds::take_next_id() {
  if (state_.free_ids) {
    uint64_t id = *state_.free_ids->begin();
    state_.free_ids->erase(state_.free_ids->begin());
    if (state_.free_ids->empty()) state_.free_ids.reset();
    return id;
  }
  return state_.next_id++;
}

EngineResult<std::optional<DocId>> DocIds::get_doc_id(kvs::KvTransaction& tx, const std::vector<uint8_t>& k) {
  return tree_->get(tx, std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
}

EngineResult<DocIds::Resolution> DocIds::resolve_doc_id(kvs::KvTransaction& tx, const std::vector<uint8_t>& k) {
  std::string key(k.begin(), k.end());
  if (auto found = QLR_TRY(tree_->tree.search_for_update(tx, tree_->store, key))) return Resolution{*found, false};
  DocId d = take_next_id();
  QLR_TRY_VOID(tx.set(QLR_TRY(prefix_->new_bi_key(d)), k));
  QLR_TRY_VOID(tree_->tree.insert(tx, tree_->store, std::move(key), d));
  return Resolution{d, true};
}

EngineResult<std::optional<DocId>> DocIds::remove_doc_id(kvs::KvTransaction& tx, const std::vector<uint8_t>& k) {
  auto removed = QLR_TRY(tree_->tree.remove(tx, tree_->store, std::string(k.begin(), k.end())));
  if (!removed) return removed;
  QLR_TRY_VOID(tx.del(QLR_TRY(prefix_->new_bi_key(*removed))));
  if (!state_.free_ids) state_.free_ids.emplace();
  state_.free_ids->insert(*removed);
  return removed;
}

EngineResult<std::optional<std::vector<uint8_t>>> DocIds::get_record_key(kvs::KvTransaction& tx, DocId d) {
  return tx.get(QLR_TRY(prefix_->new_bi_key(d)));
}

EngineResult<std::vector<std::optional<std::vector<uint8_t>>>> DocIds::get_record_keys(kvs::KvTransaction& tx,
                                                                                      const std::vector<DocId>& ids) {
  std::vector<std::optional<std::vector<uint8_t>>> out(ids.size());
  if (ids.empty()) return out;
  // Sparse ids: one read each. Dense ids (the range holds at most twice as
  // many ids as asked for): one read of the whole range.
  constexpr size_t kFewest = 8;
  if (ids.size() < kFewest || (ids.back() - ids.front()) / 2 >= ids.size()) {
    for (size_t i = 0; i < ids.size(); ++i) out[i] = QLR_TRY(get_record_key(tx, ids[i]));
    return out;
  }
  kvs::Key from = QLR_TRY(prefix_->new_bi_key(ids.front()));
  kvs::Key to = QLR_TRY(prefix_->new_bi_key(ids.back()));
  to.push_back(0x00);
  auto got = QLR_TRY(tx.getr(kvs::KeyRange{std::move(from), std::move(to)}));
  size_t j = 0;
  for (size_t i = 0; i < ids.size(); ++i) {
    const kvs::Key k = QLR_TRY(prefix_->new_bi_key(ids[i]));
    while (j < got.size() && got[j].first < k) ++j;
    if (j < got.size() && got[j].first == k) out[i] = std::move(got[j].second);
  }
  return out;
}

EngineResult<tree::TreeStatistics> DocIds::statistics(kvs::KvTransaction& tx) {
  return tree_->tree.statistics(tx, tree_->store);
}

EngineResult<void> DocIds::finish(const OpenCtx& oc) {
  QLR_TRY(tree_->finish(oc, [&](const tree::BState& bs) -> EngineResult<void> {
    state_.tree_state = bs;
    return oc.tx->set(state_key_, encode_ids_state(state_));
  }));
  return {};
}

// ---- Terms -------------------------------------------------------------------------

EngineResult<std::unique_ptr<Terms>> Terms::open(const OpenCtx& oc, Prefix prefix, uint32_t order, uint32_t cache) {
  std::unique_ptr<Terms> t(new Terms());
  t->prefix_ = prefix;
  t->state_key_ = oc.keys ? oc.keys->terms : QLR_TRY(prefix->new_bt_key(std::nullopt));
  t->state_ = QLR_TRY(open_ids_state(oc, t->state_key_, order));
  t->tree_ = QLR_TRY(IndexTree::open(oc, {tree::TreeKeyFamily::Kind::TermTree, prefix}, t->state_.tree_state, cache));
  if (oc.write) {
    // Only a writer's finish() leaves terms with a generation, and one
    // writer takes them: one without caches leaves none behind.
    auto kept = std::static_pointer_cast<ResolvedTerms>(t->tree_->cache->take());
    t->hand_on_ = oc.tx->shortcuts().on(dbs::Shortcut::Caches);
    if (kept && t->hand_on_) t->flat_ = std::move(*kept);
  }
  return t;
}

EngineResult<std::optional<TermId>> Terms::get_term_id(kvs::KvTransaction& tx, std::string_view term) {
  return tree_->get(tx, term);
}

EngineResult<TermId> Terms::resolve_term_id(kvs::KvTransaction& tx, std::string_view term) {
  if (auto known = flat_.find(term)) return *known;
  if (auto found = QLR_TRY(tree_->tree.search_for_update(tx, tree_->store, term))) {
    flat_.insert(term, *found);
    return *found;
  }
  TermId t;
  if (state_.free_ids) {
    t = *state_.free_ids->begin();
    state_.free_ids->erase(state_.free_ids->begin());
    if (state_.free_ids->empty()) state_.free_ids.reset();
  } else {
    t = state_.next_id++;
  }
  QLR_TRY_VOID(tx.set(QLR_TRY(term_key(t)), std::vector<uint8_t>(term.begin(), term.end())));
  QLR_TRY_VOID(tree_->tree.insert(tx, tree_->store, std::string(term), t));
  flat_.insert(term, t);
  return t;
}

EngineResult<std::vector<uint8_t>> Terms::term_key(TermId t) {
  if (term_key_start_.empty()) {
    auto k = QLR_TRY(prefix_->new_bu_key(0));
    term_key_start_.assign(k.begin(), k.end() - 8);
  }
  return key_after_start(term_key_start_, t);
}

EngineResult<void> Terms::remove_term_id(kvs::KvTransaction& tx, TermId id) {
  auto key = QLR_TRY(term_key(id));
  auto term = QLR_TRY(tx.get(key));
  if (!term) return {};
  std::string text(term->begin(), term->end());
  flat_.erase(text);
  (void)QLR_TRY(tree_->tree.remove(tx, tree_->store, std::move(text)));
  QLR_TRY_VOID(tx.del(key));
  if (!state_.free_ids) state_.free_ids.emplace();
  state_.free_ids->insert(id);
  return {};
}

EngineResult<tree::TreeStatistics> Terms::statistics(kvs::KvTransaction& tx) {
  return tree_->tree.statistics(tx, tree_->store);
}

EngineResult<void> Terms::finish(const OpenCtx& oc) {
  QLR_TRY(tree_->finish(oc, [&](const tree::BState& bs) -> EngineResult<void> {
    state_.tree_state = bs;
    return oc.tx->set(state_key_, encode_ids_state(state_));
  }));
  if (!hand_on_ || flat_.memory() > kHandedBudget) return {};
  // Every term held is in the tree as it now stands, with its id: the
  // table goes with the generation this writer published last (and reaches
  // other writers only if this transaction commits), or, when it never
  // changed the tree, back to the committed generation it was taken from.
  auto handed = std::make_shared<ResolvedTerms>(std::exchange(flat_, ResolvedTerms()));
  if (const auto& next = tree_->published()) next->attach(std::move(handed));
  else tree_->cache->attach_to_origin(std::move(handed));
  return {};
}

// ---- Postings and lengths ---------------------------------------------------------

EngineResult<std::unique_ptr<BStateTree>> BStateTree::open(const OpenCtx& oc, Kind kind, Prefix prefix,
                                                           uint32_t order, uint32_t cache) {
  std::unique_ptr<BStateTree> t(new BStateTree());
  t->prefix_ = prefix;
  if (oc.keys)
    t->state_key_ = kind == Kind::Postings ? oc.keys->postings : oc.keys->doc_lengths;
  else
    t->state_key_ = QLR_TRY(kind == Kind::Postings ? prefix->new_bp_key(std::nullopt) : prefix->new_bl_key(std::nullopt));
  auto val = QLR_TRY(read_state_record(oc, t->state_key_));
  tree::BState bs = val ? QLR_TRY(tree::decode_bstate_record(*val)) : QLR_TRY(tree::BState::make(order));
  auto family = kind == Kind::Postings ? tree::TreeKeyFamily::Kind::PostingTree : tree::TreeKeyFamily::Kind::DocLengthTree;
  if (kind == Kind::Postings && oc.keys) {
    t->posting_start_ = oc.keys->posting_start;
  } else if (kind == Kind::Postings) {
    t->posting_start_ = QLR_TRY(posting_start_of(*prefix));
  }
  t->tree_ = QLR_TRY(IndexTree::open(oc, {family, prefix}, bs, cache));
  return t;
}

EngineResult<std::string> BStateTree::posting_key(TermId t, DocId d) const {
  if (posting_start_.empty()) {
    auto k = QLR_TRY(prefix_->new_bf_key(t, d));
    return std::string(k.begin(), k.end());
  }
  std::string k(posting_start_.size() + 16, '\0');
  std::memcpy(k.data(), posting_start_.data(), posting_start_.size());
  char* w = k.data() + posting_start_.size();
  write_be64(w, t);
  write_be64(w + 8, d);
  return k;
}

std::string BStateTree::length_key(DocId d) {
  std::string k(8, '\0');
  write_be64(k.data(), d);
  return k;
}

EngineResult<std::optional<uint64_t>> BStateTree::get(kvs::KvTransaction& tx, std::string_view key) {
  return tree_->get(tx, key);
}

EngineResult<void> BStateTree::set(kvs::KvTransaction& tx, std::string key, uint64_t v) {
  return tree_->tree.insert(tx, tree_->store, std::move(key), v);
}

EngineResult<void> BStateTree::set_posting(kvs::KvTransaction& tx, TermId t, DocId d, uint64_t v) {
  if (posting_start_.empty()) return set(tx, QLR_TRY(posting_key(t, d)), v);
  posting_buf_.resize(posting_start_.size() + 16);
  std::memcpy(posting_buf_.data(), posting_start_.data(), posting_start_.size());
  char* w = posting_buf_.data() + posting_start_.size();
  write_be64(w, t);
  write_be64(w + 8, d);
  if (t >= kHintedTerms) return tree_->tree.insert(tx, tree_->store, posting_buf_, v);
  if (t >= leaf_hints_.size())
    leaf_hints_.resize(std::min<size_t>(kHintedTerms, std::max<size_t>(t + 1, 2 * leaf_hints_.size())));
  return tree_->tree.insert_hinted(tx, tree_->store, posting_buf_, v, leaf_hints_[t]);
}

BStateTree::LeafHints BStateTree::hand_on_hints() {
  return LeafHints{std::move(leaf_hints_), tree_->tree.hand_on_hints()};
}

void BStateTree::take_on_hints(LeafHints hints) {
  leaf_hints_ = std::move(hints.leaves);
  tree_->tree.take_on_hints(std::move(hints.tree));
}

EngineResult<std::optional<uint64_t>> BStateTree::remove(kvs::KvTransaction& tx, std::string key) {
  return tree_->tree.remove(tx, tree_->store, std::move(key));
}

EngineResult<tree::TreeStatistics> BStateTree::statistics(kvs::KvTransaction& tx) {
  return tree_->tree.statistics(tx, tree_->store);
}

EngineResult<void> BStateTree::finish(const OpenCtx& oc) {
  QLR_TRY(tree_->finish(oc, [&](const tree::BState& bs) -> EngineResult<void> {
    std::vector<uint8_t> out;
    tree::write_bstate(out, bs);
    return oc.tx->set(state_key_, std::move(out));
  }));
  return {};
}

// ---- Term documents and offsets ---------------------------------------------------

EngineResult<std::vector<uint8_t>> TermDocs::key(TermId t) const {
  if (key_start.empty()) {
    auto k = QLR_TRY(prefix->new_bc_key(0));
    key_start.assign(k.begin(), k.end() - 8);
  }
  return key_after_start(key_start, t);
}

namespace {
template <class V>
std::optional<TermTable<V>>& spare_table() {
  thread_local std::optional<TermTable<V>> spare;
  return spare;
}
}  // namespace

template <class V>
TermTable<V> reused_term_table() {
  std::optional<TermTable<V>>& spare = spare_table<V>();
  if (!spare) return TermTable<V>();
  TermTable<V> out = std::move(*spare);
  spare.reset();
  return out;
}

template <class V>
void keep_term_table(TermTable<V>&& emptied) {
  if (emptied.bound() != kTermTableBound || emptied.slots() == 0 || emptied.slots() > kKeptTableSlots) return;
  std::optional<TermTable<V>>& spare = spare_table<V>();
  if (spare && spare->slots() >= emptied.slots()) return;
  spare.emplace(std::move(emptied));
}

template TermTable<uint32_t> reused_term_table<uint32_t>();
template void keep_term_table<uint32_t>(TermTable<uint32_t>&&);
template TermTable<TermDocs::Held> reused_term_table<TermDocs::Held>();
template void keep_term_table<TermDocs::Held>(TermTable<TermDocs::Held>&&);

EngineResult<TermDocs::Held> TermDocs::fetch(kvs::KvTransaction& tx, TermId t) const {
  if (memo) {
    // Moved out: the buffer holds it now, and flush() puts it back.
    if (std::optional<Held> v = memo->values.take(t)) {
      memo->bytes -= v->bytes->size();
      return std::move(*v);
    }
  }
  return Held{QLR_TRY(tx.get(QLR_TRY(key(t))))};
}

EngineResult<std::optional<std::vector<uint8_t>>> TermDocs::read(kvs::KvTransaction& tx, TermId t) const {
  if (!buffer) return tx.get(QLR_TRY(key(t)));
  return QLR_TRY(held(tx, t))->bytes;
}

EngineResult<TermDocs::Held*> TermDocs::held(kvs::KvTransaction& tx, TermId t) const {
  if (auto* v = buffer->values.find(t)) return v;
  auto v = QLR_TRY(fetch(tx, t));
  buffer->ids.push_back(t);
  return &buffer->values.put(t, std::move(v));
}

void sort_ids(std::vector<uint64_t>& ids) {
  constexpr size_t kFew = 64;
  if (ids.size() < kFew) {
    std::sort(ids.begin(), ids.end());
    return;
  }
  constexpr unsigned kBits = 11;
  constexpr size_t kDigits = size_t{1} << kBits;
  uint64_t top = 0;
  for (uint64_t id : ids) top |= id;
  std::vector<uint64_t> other(ids.size());
  std::vector<uint32_t> counts(kDigits);
  for (unsigned shift = 0; shift < 64 && (shift == 0 || (top >> shift) != 0); shift += kBits) {
    std::fill(counts.begin(), counts.end(), 0);
    for (uint64_t id : ids) ++counts[(id >> shift) & (kDigits - 1)];
    uint32_t at = 0;
    for (uint32_t& c : counts) at += std::exchange(c, at);
    for (uint64_t id : ids) other[counts[(id >> shift) & (kDigits - 1)]++] = id;
    ids.swap(other);
  }
}

EngineResult<void> TermDocs::flush(kvs::KvTransaction& tx) const {
  if (!buffer) return {};
  Buffer taken;
  std::swap(taken, *buffer);
  // The held ids are unique: sorted alone, each value is written from
  // where it is held.
  sort_ids(taken.ids);
  for (TermId t : taken.ids) {
    std::optional<Held> v = taken.values.take(t);
    QLR_TRY_VOID(flush_one(tx, t, *v));
  }
  // Emptied, the table can serve the thread's next opening.
  keep_term_table(std::move(taken.values));
  return {};
}

EngineResult<void> TermDocs::flush_one(kvs::KvTransaction& tx, TermId t, Held& held_value) const {
  auto k = QLR_TRY(key(t));
  if (memo) {
    // Only a value moved out lies in the buffer, but nothing stale may stay.
    if (auto stale = memo->values.take(t)) memo->bytes -= stale->bytes->size();
  }
  std::optional<std::vector<uint8_t>>& v = held_value.bytes;
  if (!v) return tx.del(std::move(k));
  if (memo && memo->bytes + v->size() <= Memo::kBudget) {
    // The memo keeps the bytes: the write copies them where it buffers.
    QLR_TRY_VOID(tx.set_bytes(std::move(k), *v));
    memo->bytes += v->size();
    memo->values.put(t, std::move(held_value));
    return {};
  }
  return tx.set(std::move(k), std::move(*v));
}

EngineResult<std::optional<std::vector<DocId>>> TermDocs::get_doc_list(kvs::KvTransaction& tx, TermId t) const {
  if (!buffer) {
    // Decoded from the lent bytes: a query reads each list once.
    std::optional<EngineResult<std::vector<DocId>>> list;
    const bool found = QLR_TRY(tx.get_view(QLR_TRY(key(t)), [&](std::span<const uint8_t> v) {
      list.emplace(decode_id_list(v.data(), v.size()));
    }));
    if (!found || !list) return std::optional<std::vector<DocId>>();
    return QLR_TRY(std::move(*list));
  }
  auto val = QLR_TRY(read(tx, t));
  if (!val) return std::optional<std::vector<DocId>>();
  return QLR_TRY(decode_id_list(*val));
}

namespace {
// The set's bytes with a last container holding the one value `low`: its
// key and card after the other containers', its offset after theirs (each
// of which moves on by those eight bytes), its value at the end, as
// roaring32_encode lays out containers in key order.
void append_container(std::vector<uint8_t>& v, size_t base, uint64_t count, uint32_t low, bool whole) {
  const size_t headers_end = base + 8 + 4 * count;
  const size_t offsets_end = headers_end + 4 * count;
  const size_t size = v.size();
  v.resize(size + 10);
  uint8_t* p = v.data();
  // Back to front, so that nothing is overwritten before it moved: the
  // containers' data by eight bytes, the offsets by four (each eight more).
  std::memmove(p + offsets_end + 8, p + offsets_end, size - offsets_end);
  for (size_t at = offsets_end; at > headers_end;) {
    at -= 4;
    set_u32(p + at + 4, static_cast<uint32_t>(get_le(p + at, 4, whole) + 8));
  }
  set_u32(p + headers_end, low >> 16);  // the key, then a card of one (stored less one)
  set_u32(p + offsets_end + 4, static_cast<uint32_t>(size - base + 8));
  p[size + 8] = static_cast<uint8_t>(low & 0xFF);
  p[size + 9] = static_cast<uint8_t>((low >> 8) & 0xFF);
  set_u32(p + base + 4, static_cast<uint32_t>(count + 1));
}

constexpr size_t kSetBase = 12;  // bucket count, high half

// The container count of an encoded id set in the form encode_id_set writes
// for ids whose high half is `high` (one bucket, no run containers,
// canonical offsets, no bytes past the last container); none for any other
// form.
std::optional<uint64_t> one_bucket_containers(const std::vector<uint8_t>& v, uint64_t high, bool whole) {
  if (v.size() < kSetBase + 8 || get_le(v.data(), 8, whole) != 1 || get_le(v.data() + 8, 4, whole) != high) return std::nullopt;
  const uint8_t* bm = v.data() + kSetBase;
  const size_t bm_size = v.size() - kSetBase;
  if (get_le(bm, 4, whole) != kNoRunCookie) return std::nullopt;
  const uint64_t count = get_le(bm + 4, 4, whole);
  if (count == 0 || count > 65536 || bm_size < 8 + 8 * count) return std::nullopt;
  size_t offset = 8 + 8 * count;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t card = get_le(bm + 8 + 4 * i + 2, 2, whole) + 1;
    if (get_le(bm + 8 + 4 * count + 4 * i, 4, whole) != offset) return std::nullopt;
    offset += card > kArrayMax ? kBitmapBytes : 2 * card;
  }
  if (offset != bm_size) return std::nullopt;
  return count;
}

// Adds `d` to an encoded id set in place when it lands in the last
// container (at the end of an array, anywhere in a bitmap), or past it as
// a new last container, and the bytes are exactly what
// encode_id_set writes (one bucket, no run containers, canonical offsets).
// Documents mostly get ascending ids, so this spares decoding and
// re-encoding a set that grows with the index. `containers` is what
// one_bucket_containers gives for the bytes. False leaves the bytes
// untouched.
bool append_id_in_place(std::vector<uint8_t>& v, uint64_t d, std::optional<uint64_t> containers, bool whole) {
  if (!containers) return false;
  const uint64_t count = *containers;
  const uint8_t* bm = v.data() + kSetBase;
  const size_t bm_size = v.size() - kSetBase;
  const uint64_t key = get_le(bm + 8 + 4 * (count - 1), 2, whole);
  const uint64_t card = get_le(bm + 8 + 4 * (count - 1) + 2, 2, whole) + 1;
  auto low = static_cast<uint32_t>(d);
  if (key != (low >> 16)) {
    if (key > (low >> 16) || count == 65536) return false;
    append_container(v, kSetBase, count, low, whole);
    return true;
  }
  const uint32_t bit = low & 0xFFFF;
  size_t card_at = kSetBase + 8 + 4 * (count - 1) + 2;
  auto grow_card = [&] {
    v[card_at] = static_cast<uint8_t>(card & 0xFF);  // card - 1 + 1
    v[card_at + 1] = static_cast<uint8_t>(card >> 8);
  };
  if (card > kArrayMax) {
    // A bitmap container, the last 8192 bytes: the bit is set where it lies.
    uint8_t& byte = v[v.size() - kBitmapBytes + bit / 8];
    const auto mask = static_cast<uint8_t>(1u << (bit % 8));
    if ((byte & mask) != 0) return true;  // already held
    byte |= mask;
    grow_card();
    return true;
  }
  if (get_le(bm + bm_size - 2, 2, whole) >= bit) return false;
  if (card == kArrayMax) {
    // A full array container (4096 values, 8192 bytes) becomes the bitmap
    // the encoder writes for 4097 values, in the same bytes.
    std::vector<uint8_t> bits(kBitmapBytes, 0);
    const uint8_t* arr = v.data() + v.size() - 2 * kArrayMax;
    for (size_t i = 0; i < kArrayMax; ++i) {
      auto x = static_cast<uint32_t>(get_le(arr + 2 * i, 2, whole));
      bits[x / 8] |= static_cast<uint8_t>(1u << (x % 8));
    }
    bits[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
    std::copy(bits.begin(), bits.end(), v.end() - static_cast<std::ptrdiff_t>(kBitmapBytes));
    grow_card();
    return true;
  }
  grow_card();
  v.push_back(static_cast<uint8_t>(low & 0xFF));
  v.push_back(static_cast<uint8_t>((low >> 8) & 0xFF));
  return true;
}

// Whether a held set is known to be in the encoder's form; a transaction
// without reused verdicts never knows it and checks the whole set.
bool remembered_form(const TermDocs::Held& h, bool remember) { return remember && h.in_form; }
void remember_form(TermDocs::Held& h, bool in_form, bool remember) { h.in_form = remember && in_form; }

// Where an id's container lies in an encoded id set whose bytes are the
// encoder's throughout: one bucket of the id's high half, no run
// containers, canonical offsets, keys ascending, every array strictly
// ascending and every bitmap's count its bits.
struct Place {
  uint64_t count = 0;             // containers
  uint64_t total = 0;             // ids
  uint64_t at = 0;                // the container of the id's key, or where it would go
  bool found = false;             // the key has a container
  size_t data = 0;                // that container's bytes (or where they would go), from the bucket's start
};

uint8_t* set_header(std::vector<uint8_t>& v, uint64_t i) { return v.data() + kSetBase + 8 + 4 * i; }
uint64_t header_card(std::vector<uint8_t>& v, uint64_t i, bool whole) {
  return get_le(set_header(v, i) + 2, 2, whole) + 1;
}
void set_header_card(std::vector<uint8_t>& v, uint64_t i, uint64_t card) {
  const auto stored = static_cast<uint16_t>(card - 1);
  set_header(v, i)[2] = static_cast<uint8_t>(stored & 0xFF);
  set_header(v, i)[3] = static_cast<uint8_t>(stored >> 8);
}

// `containers` as append_id_in_place takes it. `in_form`: the bytes are
// known to be in that form, and only the place is looked for; set when they
// are found so.
std::optional<Place> place_of(std::vector<uint8_t>& v, uint64_t d, std::optional<uint64_t> containers, bool& in_form,
                              bool whole) {
  if (!containers) return std::nullopt;
  const bool check = !in_form;
  Place out;
  out.count = *containers;
  const uint64_t want = (d >> 16) & 0xFFFF;
  size_t data = 8 + 8 * out.count;
  out.at = out.count;
  out.data = v.size() - kSetBase;  // past the last container
  for (uint64_t i = 0; i < out.count; ++i) {
    const uint64_t key = get_le(set_header(v, i), 2, whole);
    const uint64_t card = header_card(v, i, whole);
    if (check) {
      if (i > 0 && key <= get_le(set_header(v, i - 1), 2, whole)) return std::nullopt;
      const uint8_t* p = v.data() + kSetBase + data;
      if (card > kArrayMax) {
        uint64_t bits = 0;
        for (size_t w = 0; w < kBitmapBytes; w += 8)
          bits += static_cast<uint64_t>(__builtin_popcountll(get_le(p + w, 8, whole)));
        if (bits != card) return std::nullopt;
      } else {
        for (uint64_t k = 1; k < card; ++k)
          if (get_le(p + 2 * k, 2, whole) <= get_le(p + 2 * (k - 1), 2, whole)) return std::nullopt;
      }
    }
    if (key >= want && out.at == out.count) {
      out.at = i;
      out.found = key == want;
      out.data = data;
    }
    out.total += card;
    data += card > kArrayMax ? kBitmapBytes : 2 * card;
  }
  in_form = true;
  return out;
}

// The offsets again, as the encoder counts them from the cards.
void rewrite_offsets(std::vector<uint8_t>& v, uint64_t count, bool whole) {
  set_u32(v.data() + kSetBase + 4, static_cast<uint32_t>(count));
  size_t offset = 8 + 8 * count;
  for (uint64_t i = 0; i < count; ++i) {
    set_u32(v.data() + kSetBase + 8 + 4 * count + 4 * i, static_cast<uint32_t>(offset));
    const uint64_t c = header_card(v, i, whole);
    offset += c > kArrayMax ? kBitmapBytes : 2 * c;
  }
}

// The position of `bit` in an array container of `card` values at `arr`,
// and whether it is there.
std::pair<size_t, bool> array_position(const uint8_t* arr, uint64_t card, uint32_t bit, bool whole) {
  size_t lo = 0, hi = card;
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (get_le(arr + 2 * mid, 2, whole) < bit) lo = mid + 1;
    else hi = mid;
  }
  return {lo, lo < card && get_le(arr + 2 * lo, 2, whole) == bit};
}

bool bitmap_holds(const uint8_t* bits, uint32_t bit) { return (bits[bit / 8] & (1u << (bit % 8))) != 0; }

struct Changed {
  uint64_t total;  // ids the set holds afterwards
  bool changed;
  bool emptied = false;  // the id was the last: the set goes, its bytes untouched
};

// Takes `d` out of an encoded id set in place, in exactly the bytes
// encode_id_set writes for the smaller set: an array container loses its
// value (or, holding only it, the container goes), a bitmap its bit (and
// becomes the array the encoder writes for 4,096 values); `emptied` when it
// held only `d`. None, the bytes untouched, unless the set is in the
// encoder's form throughout (see Place). `in_form` as place_of takes it.
std::optional<Changed> remove_id_in_place(std::vector<uint8_t>& v, uint64_t d, bool& in_form, bool whole) {
  const std::optional<Place> at = place_of(v, d, one_bucket_containers(v, d >> 32, whole), in_form, whole);
  if (!at) return std::nullopt;
  if (!at->found) return Changed{at->total, false};
  const auto bit = static_cast<uint32_t>(d & 0xFFFF);
  const uint64_t card = header_card(v, at->at, whole);
  const size_t base = kSetBase + at->data;
  uint64_t count = at->count;
  if (card > kArrayMax) {
    if (!bitmap_holds(v.data() + base, bit)) return Changed{at->total, false};
    v[base + bit / 8] = static_cast<uint8_t>(v[base + bit / 8] & ~(1u << (bit % 8)));
    if (card - 1 == kArrayMax) {
      // 4,096 values are written as an array, in the same 8,192 bytes.
      std::vector<uint8_t> arr;
      arr.reserve(kBitmapBytes);
      for (uint32_t x = 0; x < 65536; ++x) {
        if (!bitmap_holds(v.data() + base, x)) continue;
        arr.push_back(static_cast<uint8_t>(x & 0xFF));
        arr.push_back(static_cast<uint8_t>(x >> 8));
      }
      std::copy(arr.begin(), arr.end(), v.begin() + static_cast<std::ptrdiff_t>(base));
    }
    set_header_card(v, at->at, card - 1);
  } else {
    const auto [pos, held] = array_position(v.data() + base, card, bit, whole);
    if (!held) return Changed{at->total, false};
    if (at->total == 1) return Changed{0, true, true};
    const auto from = v.begin() + static_cast<std::ptrdiff_t>(base + 2 * pos);
    v.erase(from, from + 2);
    if (card == 1) {
      // The container goes with its value: its offset, then its header.
      const auto offset = v.begin() + static_cast<std::ptrdiff_t>(kSetBase + 8 + 4 * count + 4 * at->at);
      v.erase(offset, offset + 4);
      const auto head = v.begin() + static_cast<std::ptrdiff_t>(kSetBase + 8 + 4 * at->at);
      v.erase(head, head + 4);
      --count;
    } else {
      set_header_card(v, at->at, card - 1);
    }
    rewrite_offsets(v, count, whole);  // only bytes taken out move the containers
  }
  return Changed{at->total - 1, true};
}

// Takes `d` out of decoded ids and stores what is left through `put` (none
// when nothing is: the set goes); the ids left.
template <class Put>
EngineResult<uint64_t> store_without(IdSet docs, DocId d, Put&& put) {
  if (!docs.erase(d)) return static_cast<uint64_t>(docs.size());
  if (docs.empty()) {
    QLR_TRY_VOID(put(std::nullopt));
  } else {
    QLR_TRY_VOID(put(encode_id_set(docs)));
  }
  return static_cast<uint64_t>(docs.size());
}

// Adds `d` to an encoded id set in place, anywhere, in exactly the bytes
// encode_id_set writes for the grown set: a value placed in its array (which
// at 4,097 values becomes the bitmap the encoder writes, in the same bytes),
// a bit set in a bitmap, or a new container of one value among the others.
// None, the bytes untouched, unless the set is in the encoder's form
// throughout (see Place). `containers` as append_id_in_place takes it,
// `in_form` as place_of.
std::optional<Changed> insert_id_in_place(std::vector<uint8_t>& v, uint64_t d, std::optional<uint64_t> containers,
                                          bool& in_form, bool whole) {
  const std::optional<Place> at = place_of(v, d, containers, in_form, whole);
  if (!at) return std::nullopt;
  const auto bit = static_cast<uint32_t>(d & 0xFFFF);
  const size_t base = kSetBase + at->data;
  uint64_t count = at->count;
  const uint8_t low[2] = {static_cast<uint8_t>(bit & 0xFF), static_cast<uint8_t>(bit >> 8)};
  bool moved = true;  // bytes put in: the containers after them move
  if (!at->found) {
    // A container of one value: its bytes, its offset, its header.
    v.insert(v.begin() + static_cast<std::ptrdiff_t>(base), low, low + 2);
    const uint8_t zero[4] = {0, 0, 0, 0};
    v.insert(v.begin() + static_cast<std::ptrdiff_t>(kSetBase + 8 + 4 * count + 4 * at->at), zero, zero + 4);
    const uint8_t head[4] = {static_cast<uint8_t>(((d >> 16) & 0xFF)), static_cast<uint8_t>((d >> 24) & 0xFF), 0, 0};
    v.insert(v.begin() + static_cast<std::ptrdiff_t>(kSetBase + 8 + 4 * at->at), head, head + 4);
    ++count;
  } else {
    const uint64_t card = header_card(v, at->at, whole);
    if (card > kArrayMax) {
      if (bitmap_holds(v.data() + base, bit)) return Changed{at->total, false};
      v[base + bit / 8] = static_cast<uint8_t>(v[base + bit / 8] | (1u << (bit % 8)));
      moved = false;
    } else {
      const auto [pos, held] = array_position(v.data() + base, card, bit, whole);
      if (held) return Changed{at->total, false};
      if (card == kArrayMax) {
        // 4,097 values are written as a bitmap, in the same 8,192 bytes.
        std::vector<uint8_t> bits(kBitmapBytes, 0);
        for (size_t i = 0; i < kArrayMax; ++i) {
          const auto x = static_cast<uint32_t>(get_le(v.data() + base + 2 * i, 2, whole));
          bits[x / 8] = static_cast<uint8_t>(bits[x / 8] | (1u << (x % 8)));
        }
        bits[bit / 8] = static_cast<uint8_t>(bits[bit / 8] | (1u << (bit % 8)));
        std::copy(bits.begin(), bits.end(), v.begin() + static_cast<std::ptrdiff_t>(base));
        moved = false;
      } else {
        v.insert(v.begin() + static_cast<std::ptrdiff_t>(base + 2 * pos), low, low + 2);
      }
    }
    set_header_card(v, at->at, card + 1);
  }
  if (moved) rewrite_offsets(v, count, whole);
  return Changed{at->total + 1, true};
}
}  // namespace


EngineResult<void> TermDocs::add_doc(kvs::KvTransaction& tx, TermId t, DocId d) const {
  const bool whole = fields_whole();
  if (buffer) {
    // The held value is changed where it lies, without a copy.
    Held& h = *QLR_TRY(held(tx, t));
    std::optional<std::vector<uint8_t>>& val = h.bytes;
    if (!val) {
      h = Held{encode_id_run({d})};
      return {};
    }
    // Walked once for both ways in place: a failed append leaves the bytes.
    const std::optional<uint64_t> containers = one_bucket_containers(*val, d >> 32, whole);
    if (append_id_in_place(*val, d, containers, whole)) return {};
    const bool remember = tx.shortcuts().on(dbs::Shortcut::ReusedReads);
    bool in_form = remembered_form(h, remember);
    if (insert_id_in_place(*val, d, containers, in_form, whole)) {
      remember_form(h, in_form, remember);
      return {};
    }
    IdSet docs = QLR_TRY(decode_id_set(*val));
    if (!docs.insert(d).second) return {};
    h = Held{encode_id_set(docs)};
    return {};
  }
  auto k = QLR_TRY(key(t));
  auto val = QLR_TRY(tx.get(k));
  const std::optional<uint64_t> containers = val ? one_bucket_containers(*val, d >> 32, whole) : std::nullopt;
  if (val && append_id_in_place(*val, d, containers, whole)) return tx.set(std::move(k), std::move(*val));
  if (val) {
    bool in_form = false;
    if (auto r = insert_id_in_place(*val, d, containers, in_form, whole)) {
      if (r->changed) return tx.set(std::move(k), std::move(*val));
      return {};
    }
  }
  IdSet docs;
  if (val) docs = QLR_TRY(decode_id_set(*val));
  if (!docs.insert(d).second) return {};
  return tx.set(std::move(k), encode_id_set(docs));
}

EngineResult<uint64_t> TermDocs::remove_doc(kvs::KvTransaction& tx, TermId t, DocId d) const {
  using Bytes = std::optional<std::vector<uint8_t>>;
  const bool whole = fields_whole();
  // Bytes not in the encoder's form are decoded as fetched, not read again.
  if (buffer) {
    // The held value is changed where it lies, as by add_doc.
    Held& h = *QLR_TRY(held(tx, t));
    if (!h.bytes) return uint64_t{0};
    const bool remember = tx.shortcuts().on(dbs::Shortcut::ReusedReads);
    bool in_form = remembered_form(h, remember);
    if (auto r = remove_id_in_place(*h.bytes, d, in_form, whole)) {
      if (r->emptied) h = Held{};
      else remember_form(h, in_form, remember);
      return r->total;
    }
    return store_without(QLR_TRY(decode_id_set(*h.bytes)), d, [&](Bytes v) -> EngineResult<void> {
      h = Held{std::move(v)};
      return {};
    });
  }
  auto k = QLR_TRY(key(t));
  auto val = QLR_TRY(tx.get(k));
  if (!val) return uint64_t{0};
  bool in_form = false;
  if (auto r = remove_id_in_place(*val, d, in_form, whole)) {
    if (r->emptied) QLR_TRY_VOID(tx.del(std::move(k)));
    else if (r->changed) QLR_TRY_VOID(tx.set(std::move(k), std::move(*val)));
    return r->total;
  }
  return store_without(QLR_TRY(decode_id_set(*val)), d,
                       [&](Bytes v) { return v ? tx.set(std::move(k), std::move(*v)) : tx.del(std::move(k)); });
}

EngineResult<void> Offsets::set_offsets(kvs::KvTransaction& tx, DocId d, TermId t, const OffsetRecords& r) const {
  return tx.set(QLR_TRY(prefix->new_bo_key(d, t)), encode_offsets(r));
}

EngineResult<std::optional<OffsetRecords>> Offsets::get_offsets(kvs::KvTransaction& tx, DocId d, TermId t) const {
  auto val = QLR_TRY(tx.get(QLR_TRY(prefix->new_bo_key(d, t))));
  if (!val) return std::optional<OffsetRecords>();
  return QLR_TRY(decode_offsets(*val));
}

EngineResult<void> Offsets::remove_offsets(kvs::KvTransaction& tx, DocId d, TermId t) const {
  return tx.del(QLR_TRY(prefix->new_bo_key(d, t)));
}

}  // namespace qlr::engine::idx::ft
