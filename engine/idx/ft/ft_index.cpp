// The full-text index: opening, per-document indexing and removal, finish,
// the query side and BM25.
#include "engine/idx/ft/ft_index.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cerrno>
#include <compare>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "engine/dbs/options.h"
#include "engine/iam/file_allowlist.h"
#include "engine/idx/ft/analyzer.h"
#include "engine/idx/ft/query_reads.h"
#include "engine/idx/tree/tx_objects.h"
#include "engine/key/index_keys.h"
#include "engine/key/record_keys.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/syntax/index_kind.h"
#include "engine/sql/stored/stored_codec.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/value/stored_utf8.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"
#include "platform/os_error.h"
#include "platform/uuid.h"

namespace qlr::engine::idx::ft {

namespace {

// Tokens analysed and counted at a time when a document is indexed.
constexpr size_t kTokenBatch = size_t{1} << 16;

EngineResult<std::vector<uint8_t>> record_key(const sql::Thing& rid) {
  auto r = sql::encode_stored_record(rid);
  if (!r) return std::unexpected(sql::to_engine(r.error()));
  return std::move(*r);
}

MapperLookup mapper_lookup(kvs::IndexStoreRegistry* registry) {
  if (!registry) return {};
  return [registry](const std::string& path) -> SharedMapper {
    tree::IndexStores& s = tree::index_stores(*registry);
    std::lock_guard<std::mutex> g(s.mappers_mutex);
    auto it = s.mappers.find(path);
    return it == s.mappers.end() ? nullptr : it->second;
  };
}

// The identity of one index among the objects a transaction keeps.
std::string kept_index_key(std::string_view ns, std::string_view db, const sql::DefineIndexStatement& ix) {
  std::string k = "ft";
  for (std::string_view part : {ns, db, std::string_view(ix.what), std::string_view(ix.name)}) {
    k += std::to_string(part.size());
    k += ':';
    k += part;
  }
  return k;
}

}  // namespace

EngineResult<std::vector<std::optional<std::vector<uint8_t>>>> read_record_keys(kvs::KvTransaction& tx,
                                                                               const key::IndexKeyPrefix& prefix,
                                                                               DocIds& doc_ids,
                                                                               const std::vector<DocId>& ids) {
  std::vector<std::optional<std::vector<uint8_t>>> out(ids.size());
  if (ids.empty()) return out;
  // A document's key is a start common to all and its id's 8 bytes,
  // big-endian: checked on the first and last ids before it is relied on.
  const kvs::Key first = QLR_TRY(prefix.new_bi_key(ids.front()));
  const size_t base = first.size() >= 8 ? first.size() - 8 : 0;
  auto with_id = [&](DocId d) {
    kvs::Key k = first;
    for (size_t i = 0; i < 8; ++i) k[base + i] = static_cast<uint8_t>(d >> (56 - 8 * i));
    return k;
  };
  if (first.size() < 8 || with_id(ids.front()) != first || with_id(ids.back()) != QLR_TRY(prefix.new_bi_key(ids.back())))
    return doc_ids.get_record_keys(tx, ids);
  // Sparse ids: one read each. Dense ids (the range holds at most twice as
  // many ids as asked for): one read of the whole range.
  constexpr size_t kFewest = 8;
  if (ids.size() < kFewest || (ids.back() - ids.front()) / 2 >= ids.size()) {
    for (size_t i = 0; i < ids.size(); ++i) out[i] = QLR_TRY(tx.get(with_id(ids[i])));
    return out;
  }
  kvs::Key to = with_id(ids.back());
  to.push_back(0x00);
  auto got = QLR_TRY(tx.getr(kvs::KeyRange{first, std::move(to)}));
  size_t j = 0;
  for (auto& [k, v] : got) {
    if (k.size() != first.size() || !std::equal(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(base), k.begin()))
      continue;
    DocId d = 0;
    for (size_t i = 0; i < 8; ++i) d = (d << 8) | k[base + i];
    while (j < ids.size() && ids[j] < d) ++j;
    if (j == ids.size()) break;
    if (ids[j] == d) out[j] = std::move(v);
  }
  return out;
}

namespace {


// What a read opening took from one stored state (named by the backend's
// read state): the analyzer's definition and every state record it read.
// Openings that read the same state read the same bytes.
struct KeptOpening {
  uint64_t at = 0;
  std::string analyzer;
  std::shared_ptr<const sql::DefineAnalyzerStatement> def;
  StateRecords::List records;
  // Encoded from the index's identity alone (the kept key): none when the
  // opening encoded its own.
  Prefix prefix;
  std::vector<uint8_t> state_key;
  std::shared_ptr<const OpenedKeys> keys;
};

// Past this many indexes the kept openings start again.
constexpr size_t kMaxKeptOpenings = 256;

std::shared_ptr<const KeptOpening> kept_opening(kvs::IndexStoreRegistry& registry, const std::string& key,
                                                uint64_t at, std::string_view analyzer) {
  tree::IndexStores& s = tree::index_stores(registry);
  std::lock_guard<std::mutex> g(s.fulltext_opened_mutex);
  auto it = s.fulltext_opened.find(key);
  if (it == s.fulltext_opened.end()) return nullptr;
  auto kept = std::static_pointer_cast<const KeptOpening>(it->second);
  return kept->at == at && kept->analyzer == analyzer ? kept : nullptr;
}

void keep_opening(kvs::IndexStoreRegistry& registry, const std::string& key, std::shared_ptr<const KeptOpening> kept) {
  tree::IndexStores& s = tree::index_stores(registry);
  std::lock_guard<std::mutex> g(s.fulltext_opened_mutex);
  if (s.fulltext_opened.size() >= kMaxKeptOpenings && !s.fulltext_opened.contains(key)) s.fulltext_opened.clear();
  s.fulltext_opened[key] = std::move(kept);
}

// Whether two record ids encode to the same key, told without encoding
// them for the id kinds that compare exactly; false for the others.
bool plain_records_equal(const sql::Thing& a, const sql::Thing& b) {
  if (a.id.kind() != b.id.kind() || a.tb != b.tb) return false;
  switch (a.id.kind()) {
    case sql::Id::Kind::Number: return a.id.as_number() == b.id.as_number();
    case sql::Id::Kind::String: return a.id.as_string() == b.id.as_string();
    case sql::Id::Kind::Uuid: return a.id.as_uuid().bytes() == b.id.as_uuid().bytes();
    default: return false;
  }
}

// One integer of the stored form: a byte below 251 is its value; 251, 252
// and 253 lead 2, 4 and 8 little-endian bytes. False for anything else.
bool plain_varint(const uint8_t*& p, const uint8_t* end, uint64_t& v) {
  if (p == end) return false;
  const uint8_t b = *p++;
  if (b < 251) {
    v = b;
    return true;
  }
  const size_t n = b == 251 ? 2 : b == 252 ? 4 : b == 253 ? 8 : 0;
  if (n == 0 || static_cast<size_t>(end - p) < n) return false;
  v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t{p[i]} << (8 * i);
  p += n;
  return true;
}

// A length and that many bytes of well-formed UTF-8, viewed in place.
bool plain_text(const uint8_t*& p, const uint8_t* end, std::string_view& out) {
  uint64_t n = 0;
  if (!plain_varint(p, end, n) || n > static_cast<uint64_t>(end - p)) return false;
  out = std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
  if (sql::check_utf8(out)) return false;
  p += n;
  return true;
}

}  // namespace

std::optional<sql::Thing> read_plain_record_id(const uint8_t* data, size_t size) {
  const uint8_t* p = data;
  const uint8_t* const end = data + size;
  uint64_t rev = 0;
  std::string_view tb;
  if (!plain_varint(p, end, rev) || rev != 1 || !plain_text(p, end, tb)) return std::nullopt;
  // The id's revision, then its variant: 0 a number, 1 a text, and from
  // revision 2 on, 2 a uuid (revision 1's 2 is an array).
  uint64_t kind = 0;
  if (!plain_varint(p, end, rev) || (rev != 1 && rev != 2) || !plain_varint(p, end, kind)) return std::nullopt;
  switch (kind) {
    case 0: {
      uint64_t u = 0;
      if (!plain_varint(p, end, u)) return std::nullopt;
      return sql::Thing{std::string(tb), sql::Id(sql::unzigzag(u))};
    }
    case 1: {
      std::string_view s;
      if (!plain_text(p, end, s)) return std::nullopt;
      return sql::Thing{std::string(tb), sql::Id::string(std::string(s))};
    }
    case 2: {
      uint64_t uuid_rev = 0;
      if (rev != 2 || !plain_varint(p, end, uuid_rev) || uuid_rev != 1 || end - p < 16) return std::nullopt;
      platform::Uuid::Bytes raw{};
      std::copy(p, p + 16, raw.begin());
      return sql::Thing{std::string(tb), sql::Id(platform::Uuid(raw))};
    }
    default:
      return std::nullopt;
  }
}

std::vector<uint64_t> intersect_ascending(const std::vector<uint64_t>& a, const std::vector<uint64_t>& b) {
  const std::vector<uint64_t>& small = a.size() <= b.size() ? a : b;
  const std::vector<uint64_t>& large = a.size() <= b.size() ? b : a;
  std::vector<uint64_t> out;
  // Several times more on one side: each of those is found by steps that
  // double from where the last one was found, then a search within the
  // last step.
  if (small.size() * 4 <= large.size()) {
    const uint64_t* from = large.data();
    const uint64_t* const end = from + large.size();
    for (uint64_t x : small) {
      size_t step = 1;
      const uint64_t* lo = from;
      while (static_cast<size_t>(end - lo) > step && lo[step] < x) {
        lo += step;
        step *= 2;
      }
      from = std::lower_bound(lo, lo + std::min(step + 1, static_cast<size_t>(end - lo)), x);
      if (from == end) break;
      if (*from == x) out.push_back(x);
    }
    return out;
  }
  std::set_intersection(small.begin(), small.end(), large.begin(), large.end(), std::back_inserter(out));
  return out;
}

float bm25_term(float k1, float b, float doc_count, float avgdl, uint64_t n, uint64_t tf, uint64_t dl) {
  float nf = static_cast<float>(n);
  float idf = std::log((doc_count - nf + 0.5f) / (nf + 0.5f));
  if (std::isnan(idf)) return idf;
  float tff = static_cast<float>(tf);
  float dlf = static_cast<float>(dl);
  return idf * (k1 + 1.0f) * (1.0f + std::log(tff)) / (1.0f + k1 * (1.0f - b + b * dlf / avgdl));
}

Bm25Term::Bm25Term(float k1, float b, float doc_count, float avgdl, uint64_t n) : k1_(k1), b_(b), avgdl_(avgdl) {
  const float nf = static_cast<float>(n);
  idf_ = std::log((doc_count - nf + 0.5f) / (nf + 0.5f));
  nan_ = std::isnan(idf_);
  // The products and sums bm25_term makes first, in its order.
  weight_ = idf_ * (k1 + 1.0f);
  one_minus_b_ = 1.0f - b;
  static const std::array<float, kLogged> logged = [] {
    std::array<float, kLogged> t{};
    for (uint64_t tf = 0; tf < kLogged; ++tf) t[tf] = std::log(static_cast<float>(tf));
    return t;
  }();
  std::copy(logged.begin(), logged.end(), log_tf_);
}

float Bm25Term::operator()(uint64_t tf, uint64_t dl) const {
  if (nan_) return idf_;
  const float log_tf = tf < kLogged ? log_tf_[tf] : std::log(static_cast<float>(tf));
  const float dlf = static_cast<float>(dl);
  return weight_ * (1.0f + log_tf) / (1.0f + k1_ * (one_minus_b_ + b_ * dlf / avgdl_));
}

float Bm25Term::numerator(uint64_t tf) const {
  const float log_tf = tf < kLogged ? log_tf_[tf] : std::log(static_cast<float>(tf));
  return weight_ * (1.0f + log_tf);
}

float Bm25Term::denominator(uint64_t dl) const {
  const float dlf = static_cast<float>(dl);
  return 1.0f + k1_ * (one_minus_b_ + b_ * dlf / avgdl_);
}

struct FullTextIndex::Impl {
  std::shared_ptr<kvs::KvTransaction> tx;
  OpenCtx oc;
  Prefix prefix;
  std::vector<uint8_t> state_key;
  FtTotals state;
  std::shared_ptr<const Analyzer> analyzer;
  // One lock serves all structures: an opened index is used by one task,
  // and the query side only reads.
  std::mutex mu;
  std::unique_ptr<DocIds> doc_ids;
  std::unique_ptr<BStateTree> doc_lengths;
  std::unique_ptr<BStateTree> postings;
  std::unique_ptr<Terms> terms;
  TermDocs term_docs;
  Offsets offsets;
  std::optional<std::pair<float, float>> bm25;
  bool highlighting = false;
  // What the index was opened from, to tell when a kept index is stale.
  std::shared_ptr<const sql::DefineAnalyzerStatement> analyzer_def;
  sql::Index definition;
  // Keeps the registry that `oc` names alive while a transaction keeps the index.
  std::shared_ptr<kvs::IndexStoreRegistry> registry;
  // The transaction's shortcut set, as it stood at the opening.
  dbs::Shortcuts shortcuts;
  // How many top_matches() answers the ranked walk gave.
  uint64_t ranked_walks = 0;
  // What index_document() reuses from one document to the next: per term
  // id its place among the document's terms (emptied after each document).
  TermTable<uint32_t> doc_places;

  // What a read index's last matches() found, for the calls that follow on
  // the same records (the MATCHES condition, then search::score of each):
  // their document ids by record key, and, read in one walk per tree when
  // the first score asks, their frequencies per term and their lengths.
  // They hold what the opened trees give; a write index changes its trees
  // and keeps none of this.
  std::unordered_map<std::string, DocId> hit_ids;
  // The record get_doc_id() last found among hit_ids (a score follows the
  // MATCHES of the same record), forgotten whenever hit_ids changes.
  struct FoundRecord {
    sql::Thing rid;
    DocId doc = 0;
  };
  std::optional<FoundRecord> last_found;
  // Its slot, which stays put while hit_ids grows (nothing is erased).
  const DocId* keep_hit_id(std::string_view key, DocId d) {
    // The pending hits are put first, as they would have been: this put
    // may share a slot with one.
    take_pending_ids();
    auto it = hit_ids.insert_or_assign(std::string(key), d).first;
    last_found.reset();
    return &it->second;
  }
  // Hits handed out with their shared records whose ids hit_ids takes only
  // once a lookup needs them, in the order they were handed out.
  std::vector<std::pair<QueryReads::SharedRecord, DocId>> pending_ids;
  // Whether hits pending are among `handed` (each with a null slot).
  bool handed_pending = false;
  // Puts the pending hits, older first; those handed out take their slots.
  void take_pending_ids() {
    const auto put = [&](const QueryReads::SharedRecord& record, DocId d) {
      std::string key(reinterpret_cast<const char*>(record->key.data()), record->key.size());
      return &hit_ids.insert_or_assign(std::move(key), d).first->second;
    };
    for (const auto& [record, d] : pending_ids) put(record, d);
    pending_ids.clear();
    if (!handed_pending) return;
    handed_pending = false;
    handed_unchecked = false;
    for (HandedHit& h : handed)
      if (h.doc == nullptr) h.doc = put(h.record, h.own_doc);
  }
  // hand_out() of a hit with keep_hit_id()'s slot, or, for a shared record,
  // with its id kept pending.
  void hand_out_hit(const QueryReads::SharedRecord& record, const sql::Thing& rid, std::string_view key, DocId d) {
    if (!record || !shortcuts.on(dbs::Shortcut::ReusedReads)) {
      hand_out(record, rid, keep_hit_id(key, d));
      return;
    }
    last_found.reset();
    HandedHit& h = handed.emplace_back();
    h.record = record;
    h.own_doc = d;
    handed_pending = true;
    handed_unchecked = true;
  }
  // The hits the last read handed out, in their order, each with its slot
  // in hit_ids: the scores that follow ask for them in that order, so
  // get_doc_id() tries the one after the last it gave before encoding a key.
  struct HandedHit {
    QueryReads::SharedRecord record;  // shared with the readers, else
    sql::Thing own;                   // a copy of the record
    const DocId* doc = nullptr;       // null: own_doc, its id being pending
    DocId own_doc = 0;
    [[nodiscard]] const sql::Thing& rid() const { return record ? record->thing : own; }
    [[nodiscard]] DocId doc_id() const { return doc != nullptr ? *doc : own_doc; }
  };
  std::vector<HandedHit> handed;
  size_t handed_next = 0;
  // Whether pending hits were handed out since their keys were compared.
  bool handed_unchecked = false;
  void begin_hand_out(size_t hits) {
    // The pending hits handed out last stay pending, in their order.
    if (handed_pending)
      for (HandedHit& h : handed)
        if (h.doc == nullptr) pending_ids.emplace_back(std::move(h.record), h.own_doc);
    handed_pending = false;
    handed.clear();
    handed_next = 0;
    handed_unchecked = false;
    if (shortcuts.on(dbs::Shortcut::ReusedReads)) handed.reserve(hits);
  }
  // A slot answers the last document put for its key: hits of one key (a
  // damaged index) answer the last handed out, as their shared slot would.
  void check_handed() {
    handed_unchecked = false;
    if (reads) {
      // Hits whose records the readers keep apart name no record twice.
      std::vector<std::pair<DocId, const QueryReads::Record*>> kept;
      kept.reserve(handed.size());
      for (const HandedHit& h : handed)
        if (h.doc == nullptr) kept.emplace_back(h.own_doc, h.record.get());
      if (reads->kept_apart(kept)) return;
    }
    const auto key = [&](uint32_t i) {
      const std::vector<uint8_t>& k = handed[i].record->key;
      return std::string_view(reinterpret_cast<const char*>(k.data()), k.size());
    };
    // Keys of one table differ at their ends (the ids): hits are grouped by
    // their keys' lengths and last bytes, in the order handed out, and only
    // those of one group have their keys compared.
    const auto tail = [&](uint32_t i) {
      const std::string_view k = key(i);
      uint64_t v = 0;
      const size_t n = std::min<size_t>(k.size(), 7);
      if (n > 0) std::memcpy(&v, k.data() + k.size() - n, n);
      return (v << 8) ^ k.size();
    };
    std::vector<std::pair<uint64_t, uint32_t>> at;
    for (size_t i = 0; i < handed.size(); ++i)
      if (handed[i].doc == nullptr) at.emplace_back(tail(static_cast<uint32_t>(i)), i);
    if (at.size() < 2) return;
    std::sort(at.begin(), at.end());
    for (size_t i = 0; i + 1 < at.size(); ++i) {
      if (at[i].first != at[i + 1].first) continue;
      size_t j = i + 1;
      while (j + 1 < at.size() && at[j + 1].first == at[i].first) ++j;
      for (size_t m = i; m < j; ++m) {
        for (size_t q = j; q > m; --q) {
          if (key(at[q].second) != key(at[m].second)) continue;
          handed[at[m].second].own_doc = handed[at[q].second].own_doc;
          break;
        }
      }
      i = j;
    }
  }
  // `record`, when not null, holds `rid`.
  void hand_out(const QueryReads::SharedRecord& record, const sql::Thing& rid, const DocId* slot) {
    if (!shortcuts.on(dbs::Shortcut::ReusedReads)) return;
    HandedHit& h = handed.emplace_back();
    if (record) h.record = record;
    else h.own = rid;
    h.doc = slot;
  }
  // The document of `rid` when it is the next hit handed out, or the one
  // last taken (asked again).
  std::optional<DocId> handed_doc(const sql::Thing& rid) {
    if (handed_unchecked) check_handed();
    if (handed_next < handed.size() && plain_records_equal(handed[handed_next].rid(), rid))
      return handed[handed_next++].doc_id();
    if (handed_next > 0 && plain_records_equal(handed[handed_next - 1].rid(), rid))
      return handed[handed_next - 1].doc_id();
    return std::nullopt;
  }
  std::vector<DocId> hits;  // ascending
  // The scores a score-ordered read gave its hits, aligned with `hits`, and
  // the term lists it summed them over (held, so that a list met again is
  // the same one); empty when the read scored none.
  std::vector<float> hit_scores;
  QueryDocs scored_docs;
  // Whether scores summed over `docs` are kept for the hits.
  bool keeps_hit_scores(const QueryDocs& docs) const {
    if (!shortcuts.on(dbs::Shortcut::Ranking)) return false;
    return std::all_of(docs.begin(), docs.end(), [](const auto& e) { return static_cast<bool>(e); });
  }
  void keep_hit_scores(const QueryDocs& docs, std::vector<float> scores) {
    forget_hit_scores();
    if (!keeps_hit_scores(docs)) return;
    scored_docs = docs;
    hit_scores = std::move(scores);
  }
  void keep_hit_scores(const QueryDocs& docs, const float* scores, size_t n) {
    forget_hit_scores();
    if (!keeps_hit_scores(docs)) return;
    scored_docs = docs;
    hit_scores.assign(scores, scores + n);
  }
  void forget_hit_scores() {
    hit_scores.clear();
    scored_docs.clear();
  }
  // The kept score of the hit at `at` when `docs` are the lists it was
  // ranked over.
  std::optional<float> kept_score(const QueryDocs& docs, size_t at) const {
    if (at >= hit_scores.size() || docs.size() != scored_docs.size()) return std::nullopt;
    for (size_t j = 0; j < docs.size(); ++j) {
      const auto& e = docs[j];
      if (!e || e->id != scored_docs[j]->id || e->docs.shared() != scored_docs[j]->docs.shared()) return std::nullopt;
    }
    return hit_scores[at];
  }
  std::unordered_map<TermId, std::vector<std::optional<uint64_t>>> hit_tfs;  // aligned with `hits`
  std::optional<std::vector<std::optional<uint64_t>>> hit_lengths;           // aligned with `hits`
  // What readers of the index in this state share (read transactions only).
  std::shared_ptr<QueryReads> reads;

  EngineResult<void> write_state() { return tx->set(state_key, encode_ft_state(state)); }

  // The position of `doc` among the hits, when it is one of them.
  std::optional<size_t> hit_position(DocId doc) const {
    if (oc.write) return std::nullopt;
    auto it = std::lower_bound(hits.begin(), hits.end(), doc);
    if (it == hits.end() || *it != doc) return std::nullopt;
    return static_cast<size_t>(it - hits.begin());
  }
  EngineResult<const std::vector<std::optional<uint64_t>>*> term_tfs(TermId t) {
    auto it = hit_tfs.find(t);
    if (it == hit_tfs.end()) {
      std::vector<std::optional<uint64_t>> got;
      if (reads) QLR_TRY_VOID(shared_tfs(t, got));
      else QLR_TRY_VOID(postings->get_sorted(*tx, QLR_TRY(posting_keys(t, hits)), got));
      it = hit_tfs.emplace(t, std::move(got)).first;
    }
    return &it->second;
  }
  EngineResult<std::optional<uint64_t>> hit_tf(TermId t, size_t at) { return (*QLR_TRY(term_tfs(t)))[at]; }
  // The posting keys of `t` in ascending `docs`. A key ends with its
  // document's 8 bytes, big-endian: each is the first key with those bytes
  // replaced, once the last key built so agrees with the one the postings
  // build.
  EngineResult<std::vector<std::string>> posting_keys(TermId t, const std::vector<DocId>& docs) const {
    std::vector<std::string> keys;
    QLR_TRY_VOID(posting_keys_into(t, docs, keys));
    return keys;
  }
  // posting_keys() into `keys`, whose strings are overwritten where they
  // are: a buffer kept between calls builds keys without allocating.
  EngineResult<void> posting_keys_into(TermId t, const std::vector<DocId>& docs, std::vector<std::string>& keys) const {
    keys.resize(docs.size());
    if (docs.empty()) return {};
    const std::string first = QLR_TRY(postings->posting_key(t, docs.front()));
    auto with_doc = [&](DocId d, std::string& k) {
      k.assign(first);
      for (size_t i = 0; i < 8; ++i) k[k.size() - 8 + i] = static_cast<char>(d >> (56 - 8 * i));
    };
    std::string probe;
    bool built = first.size() >= 8;
    if (built) {
      with_doc(docs.front(), probe);
      built = probe == first;
    }
    if (built) {
      with_doc(docs.back(), probe);
      built = probe == QLR_TRY(postings->posting_key(t, docs.back()));
    }
    if (!built) {
      for (size_t i = 0; i < docs.size(); ++i) keys[i] = QLR_TRY(postings->posting_key(t, docs[i]));
      return {};
    }
    for (size_t i = 0; i < docs.size(); ++i) with_doc(docs[i], keys[i]);
    return {};
  }
  std::vector<std::string> key_buffer;  // posting_keys_into()'s, kept by a read index
  // The frequencies of `t` in the hits, and their lengths, from what the
  // readers share, the rest read (and shared).
  EngineResult<void> shared_tfs(TermId t, std::vector<std::optional<uint64_t>>& out) {
    std::vector<size_t> missing;
    reads->tfs(t, hits, out, missing);
    if (missing.empty()) return {};
    std::vector<DocId> docs;
    docs.reserve(missing.size());
    for (size_t at : missing) docs.push_back(hits[at]);
    std::vector<std::optional<uint64_t>> got;
    // When the readers keep what is read here, the leaves it passes
    // through (one term's, met by few queries) need not stay cached.
    std::vector<std::string>& keys = key_buffer;
    QLR_TRY_VOID(posting_keys_into(t, docs, keys));
    if (reads->keeps_tfs(t)) QLR_TRY_VOID(postings->get_sorted_sparse(*tx, keys, got));
    else QLR_TRY_VOID(postings->get_sorted(*tx, keys, got));
    for (size_t i = 0; i < missing.size(); ++i) out[missing[i]] = got[i];
    reads->put_tfs(t, docs, got);
    return {};
  }
  EngineResult<void> shared_lengths(std::vector<std::optional<uint64_t>>& out) {
    std::vector<size_t> missing;
    reads->lengths(hits, out, missing);
    if (missing.empty()) return {};
    std::vector<DocId> docs;
    std::vector<std::string> keys;
    docs.reserve(missing.size());
    keys.reserve(missing.size());
    for (size_t at : missing) {
      docs.push_back(hits[at]);
      keys.push_back(BStateTree::length_key(hits[at]));
    }
    std::vector<std::optional<uint64_t>> got;
    QLR_TRY_VOID(doc_lengths->get_sorted(*tx, keys, got));
    for (size_t i = 0; i < missing.size(); ++i) out[missing[i]] = got[i];
    reads->put_lengths(docs, got);
    return {};
  }
  // The record key of each of ascending `ids`: shared decoded records where
  // the readers share them (decoded records are shared as they are read);
  // else the stored key, which the caller decodes, or none.
  struct RecordKey {
    QueryReads::SharedRecord record;
    std::optional<std::vector<uint8_t>> stored;
    [[nodiscard]] bool present() const { return record || stored; }
    [[nodiscard]] std::string_view bytes() const {
      const std::vector<uint8_t>& k = record ? record->key : *stored;
      return {reinterpret_cast<const char*>(k.data()), k.size()};
    }
  };
  EngineResult<std::vector<RecordKey>> record_keys(const std::vector<DocId>& ids);
  // score_of() of every hit when the hits are the documents holding every
  // term of `docs`: each term's frequencies and the lengths are read in one
  // walk, and the sums are made term by term, in the same order, so they are
  // the same; with the best score and how many hits reach it (unset when a
  // score is not a number).
  struct Scored {
    std::unique_ptr<float[]> scores;
    bool nan = false;
    std::pair<float, size_t> best;
  };
  EngineResult<Scored> score_hits_tight(const QueryDocs& docs);
  // The scores of the hits just resolved, all of which the statement asks
  // for, summed at once and kept as a ranking keeps them; a failed read is
  // left to the scores asked later, which meet it as they would have.
  void score_resolved(const QueryDocs& docs);
  // The hits of `docs`, resolved to their records (a document without one
  // is left out); a read index keeps them as its hits.
  EngineResult<std::vector<std::pair<DocId, sql::Thing>>> resolve_hits(const std::vector<DocId>& docs);
  // BM25 of `doc` (the index scores); the lock is held.
  EngineResult<float> score_of(const QueryDocs& docs, DocId doc);
  // Each document's place in record-id order, as the readers share it;
  // null when it cannot be made.
  EngineResult<QueryReads::IdRanks> id_ranks();
  // top_matches() with ties cut by id through id_ranks(), when many hits
  // reach the k-th best score; none: the plain cut serves.
  // `best`: the best score and how many reach it; when k do, the hits
  // reaching it are cut by rank alone.
  EngineResult<std::optional<std::vector<std::pair<DocId, sql::Thing>>>> top_by_id_rank(
      const QueryDocs& docs, const std::vector<DocId>& acc, const float* scores, size_t k, bool ascending,
      std::pair<float, size_t> best);
  // top_matches() with ties cut by id, found by walking the hits in
  // record-id order and stopping once no hit further on can score above
  // the k-th kept one: a bound on every hit's score is made from the values
  // the hits' frequencies and lengths take. None (nothing changed) unless
  // the readers keep all it needs and the bound proves the cut early.
  EngineResult<std::optional<std::vector<std::pair<DocId, sql::Thing>>>> top_by_rank_walk(
      const QueryDocs& docs, const std::vector<DocId>& acc, size_t k, bool ascending);
  EngineResult<std::optional<uint64_t>> hit_length(size_t at) {
    if (!hit_lengths && reads) {
      std::vector<std::optional<uint64_t>> got;
      QLR_TRY_VOID(shared_lengths(got));
      hit_lengths = std::move(got);
    }
    if (!hit_lengths) {
      std::vector<std::string> keys;
      keys.reserve(hits.size());
      for (DocId d : hits) keys.push_back(BStateTree::length_key(d));
      std::vector<std::optional<uint64_t>> got;
      QLR_TRY_VOID(doc_lengths->get_sorted(*tx, keys, got));
      hit_lengths = std::move(got);
    }
    return (*hit_lengths)[at];
  }
};

FullTextIndex::FullTextIndex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The places are emptied after each document (index_document).
FullTextIndex::~FullTextIndex() {
  if (impl_) keep_term_table(std::move(impl_->doc_places));
}

const FtTotals& FullTextIndex::totals() const { return impl_->state; }
bool FullTextIndex::highlighting() const { return impl_->highlighting; }
std::optional<std::pair<float, float>> FullTextIndex::bm25() const { return impl_->bm25; }

EngineResult<std::unique_ptr<FullTextIndex>> FullTextIndex::open(eval::Stk&, const dbs::FrozenContext& ctx,
                                                                 const dbs::Options& opt,
                                                                 const sql::DefineIndexStatement& ix, OpenMode mode) {
  auto tx = QLR_TRY(ctx->transaction_handle());
  if (tx->write()) {
    std::string_view ns = QLR_TRY(opt.ns());
    std::string_view db = QLR_TRY(opt.db());
    QLR_TRY_VOID(tree::finish_tx_index_object(*tx, kept_index_key(ns, db, ix)));
  }
  return open_here(ctx, opt, ix, mode);
}

EngineResult<std::unique_ptr<FullTextIndex>> FullTextIndex::open_here(const dbs::FrozenContext& ctx,
                                                                      const dbs::Options& opt,
                                                                      const sql::DefineIndexStatement& ix,
                                                                      OpenMode mode) {
  auto im = std::make_unique<Impl>();
  if (mode == OpenMode::Write) im->doc_places = reused_term_table<uint32_t>();
  im->tx = QLR_TRY(ctx->transaction_handle());
  im->shortcuts = im->tx->shortcuts();
  std::string_view ns = QLR_TRY(opt.ns());
  std::string_view db = QLR_TRY(opt.db());
  const sql::SearchParams& p = ix.index.search;
  kvs::IndexStoreRegistry* registry = ctx->index_caches().get();
  // A reader of a stored state an earlier reader opened takes what that one
  // read (the analyzer, the state records, the encoded keys) instead of
  // reading it again, unless its transaction runs without reused reads.
  std::optional<uint64_t> read_at;
  std::string opened_key;
  std::shared_ptr<const KeptOpening> kept;
  StateRecords states;
  if (mode == OpenMode::Read && registry && im->tx->shortcuts().on(dbs::Shortcut::ReusedReads)) {
    read_at = im->tx->read_state();  // none for a transaction that may write
    if (read_at) {
      opened_key = kept_index_key(ns, db, ix);
      kept = kept_opening(*registry, opened_key, *read_at, p.az);
      if (kept) states.served = &kept->records;
    }
  }
  auto def = kept ? kept->def : QLR_TRY(im->tx->get_db_analyzer(ns, db, p.az));
  im->analyzer_def = def;
  im->definition = ix.index;
  im->registry = ctx->index_caches();
  if (registry && def->filters) {
    for (const auto& f : *def->filters) {
      if (f.kind != sql::Filter::Kind::Mapper) continue;
      if (mapper_lookup(registry)(f.path)) continue;
      QLR_TRY_VOID(load_mapper(*registry, f.path));
    }
  }
  std::shared_ptr<const OpenedKeys> keys;
  if (kept && kept->keys) {
    im->prefix = kept->prefix;
    im->state_key = kept->state_key;
    keys = kept->keys;
  } else {
    im->prefix = key::IndexKeyPrefix::make(std::string(ns), std::string(db), ix.what, ix.name);
    im->state_key = QLR_TRY(im->prefix->new_bs_key());
    if (read_at) keys = std::make_shared<const OpenedKeys>(QLR_TRY(OpenedKeys::of(*im->prefix)));
  }
  im->oc = OpenCtx{im->tx.get(), registry, mode == OpenMode::Write, read_at ? &states : nullptr, keys.get()};
  if (auto v = QLR_TRY(read_state_record(im->oc, im->state_key))) im->state = QLR_TRY(decode_ft_state(*v));
  im->doc_ids = QLR_TRY(DocIds::open(im->oc, im->prefix, p.doc_ids_order, p.doc_ids_cache));
  im->doc_lengths = QLR_TRY(BStateTree::open(im->oc, BStateTree::Kind::DocLengths, im->prefix, p.doc_lengths_order,
                                             p.doc_lengths_cache));
  im->postings =
      QLR_TRY(BStateTree::open(im->oc, BStateTree::Kind::Postings, im->prefix, p.postings_order, p.postings_cache));
  im->terms = QLR_TRY(Terms::open(im->oc, im->prefix, p.terms_order, p.terms_cache));
  im->oc.states = nullptr;
  im->oc.keys = nullptr;
  if (read_at && !kept) {
    keep_opening(*registry, opened_key,
                 std::make_shared<const KeptOpening>(KeptOpening{*read_at, p.az, def, std::move(states.read),
                                                                 keys ? im->prefix : nullptr,
                                                                 keys ? im->state_key : std::vector<uint8_t>{}, keys}));
  }
  im->term_docs = TermDocs{im->prefix};
  im->offsets = Offsets{im->prefix};
  if (p.sc.kind == sql::Scoring::Kind::Bm) im->bm25 = std::make_pair(p.sc.k1, p.sc.b);
  im->highlighting = p.hl;
  im->analyzer = QLR_TRY(Analyzer::make(def, mapper_lookup(registry)));
  if (mode == OpenMode::Read && !im->tx->write() && registry && registry->fulltext.read_memo) {
    ReadStamp stamp;
    IndexTree* trees[] = {&im->doc_ids->index_tree(), &im->doc_lengths->index_tree(), &im->postings->index_tree(),
                          &im->terms->index_tree()};
    for (size_t i = 0; i < 4; ++i) {
      stamp.trees[i] = trees[i]->cache;
      stamp.states[i] = trees[i]->tree.state();
    }
    stamp.doc_ids_next = im->doc_ids->state().next_id;
    stamp.totals = im->state;
    im->reads = QueryReads::of(*registry, opened_key.empty() ? kept_index_key(ns, db, ix) : opened_key, stamp);
  }
  return std::unique_ptr<FullTextIndex>(new FullTextIndex(std::move(im)));
}

EngineResult<void> FullTextIndex::index_document(eval::Stk& stk, const dbs::FrozenContext& ctx,
                                                 const dbs::Options& opt, const sql::Thing& rid,
                                                 std::vector<sql::Value> content) {
  Impl& im = *impl_;
  std::lock_guard<std::mutex> g(im.mu);
  kvs::KvTransaction& tx = *im.tx;
  auto rk = QLR_TRY(record_key(rid));
  auto res = QLR_TRY(im.doc_ids->resolve_doc_id(tx, rk));
  DocId d = res.id;

  // Terms with frequencies (and offsets), first occurrence first. The
  // tokens come a batch at a time, so a long text's are never all held.
  uint64_t length = 0;
  std::vector<std::pair<TermId, uint64_t>> freqs;
  std::vector<std::pair<TermId, OffsetRecords>> offs;
  auto offset = [&](size_t vi, const Token& t) {
    return Offset{static_cast<uint32_t>(vi), t.char_start, t.gen_start, t.char_end};
  };
  {
    // The places go with the document, whether it is indexed or fails.
    struct Forget {
      Impl& im;
      const std::vector<std::pair<TermId, uint64_t>>& freqs;
      ~Forget() {
        for (const auto& f : freqs) (void)im.doc_places.take(f.first);
      }
    } forget{im, freqs};
    // The batch's term texts are checked before any is resolved; then each
    // token's term is resolved (a term met again is found by the
    // dictionary's memory) and counted by its id, so new terms still get
    // their ids in order of first occurrence.
    auto count = [&](size_t vi, const Tokens& part) -> EngineResult<void> {
      for (const auto& t : part.tokens) QLR_TRY_VOID(part.term(t));
      length += part.tokens.size();
      for (const auto& t : part.tokens) {
        const TermId id = QLR_TRY(im.terms->resolve_term_id(tx, *part.term(t)));
        uint32_t* place = im.doc_places.find(id);
        if (!place) {
          place = &im.doc_places.put(id, static_cast<uint32_t>(freqs.size()));
          freqs.emplace_back(id, 0);
          if (im.highlighting) offs.emplace_back(id, OffsetRecords{});
        }
        freqs[*place].second += 1;
        if (im.highlighting) offs[*place].second.push_back(offset(vi, t));
      }
      return {};
    };
    QLR_TRY_VOID(im.analyzer->analyze_content_in_batches(stk, ctx, opt, std::move(content), FilteringStage::Indexing,
                                                         kTokenBatch, count));
  }

  auto lkey = BStateTree::length_key(d);
  if (!res.is_new) {
    if (auto old = QLR_TRY(im.doc_lengths->get(tx, lkey))) {
      // A total below a stored length means damaged totals: clamp at zero.
      im.state.total_length = im.state.total_length >= *old ? im.state.total_length - *old : 0;
    }
  }
  QLR_TRY_VOID(im.doc_lengths->set(tx, lkey, length));

  auto bk = QLR_TRY(im.prefix->new_bk_key(d));
  std::optional<IdSet> old_terms;
  if (auto v = QLR_TRY(tx.get(bk))) old_terms = QLR_TRY(decode_id_set(*v));
  std::vector<TermId> new_terms;
  new_terms.reserve(freqs.size());
  for (const auto& [t, f] : freqs) {
    QLR_TRY_VOID(im.postings->set_posting(tx, t, d, f));
    if (old_terms) old_terms->erase(t);
    QLR_TRY_VOID(im.term_docs.add_doc(tx, t, d));
    new_terms.push_back(t);
  }
  std::sort(new_terms.begin(), new_terms.end());
  new_terms.erase(std::unique(new_terms.begin(), new_terms.end()), new_terms.end());
  if (old_terms) {
    for (TermId t : *old_terms) {
      (void)QLR_TRY(im.postings->remove(tx, QLR_TRY(im.postings->posting_key(t, d))));
      if (QLR_TRY(im.term_docs.remove_doc(tx, t, d)) == 0) QLR_TRY_VOID(im.terms->remove_term_id(tx, t));
    }
  }
  if (im.highlighting) {
    for (const auto& [t, r] : offs) QLR_TRY_VOID(im.offsets.set_offsets(tx, d, t, r));
    if (old_terms)
      for (TermId t : *old_terms) QLR_TRY_VOID(im.offsets.remove_offsets(tx, d, t));
  }
  QLR_TRY_VOID(tx.set(bk, encode_id_run(new_terms)));
  im.state.total_length += length;
  if (res.is_new) im.state.doc_count += 1;
  return im.write_state();
}

EngineResult<void> FullTextIndex::remove_document(const sql::Thing& rid) {
  Impl& im = *impl_;
  std::lock_guard<std::mutex> g(im.mu);
  kvs::KvTransaction& tx = *im.tx;
  auto rk = QLR_TRY(record_key(rid));
  auto d = QLR_TRY(im.doc_ids->remove_doc_id(tx, rk));
  if (!d) return {};
  if (im.state.doc_count > 0) im.state.doc_count -= 1;
  if (auto len = QLR_TRY(im.doc_lengths->remove(tx, BStateTree::length_key(*d))))
    im.state.total_length = im.state.total_length >= *len ? im.state.total_length - *len : 0;
  auto bk = QLR_TRY(im.prefix->new_bk_key(*d));
  if (auto v = QLR_TRY(tx.get(bk))) {
    IdSet terms = QLR_TRY(decode_id_set(*v));
    for (TermId t : terms) {
      (void)QLR_TRY(im.postings->remove(tx, QLR_TRY(im.postings->posting_key(t, *d))));
      if (QLR_TRY(im.term_docs.remove_doc(tx, t, *d)) == 0) QLR_TRY_VOID(im.terms->remove_term_id(tx, t));
    }
    if (im.highlighting)
      for (TermId t : terms) QLR_TRY_VOID(im.offsets.remove_offsets(tx, *d, t));
  }
  return im.write_state();
}

EngineResult<void> FullTextIndex::finish() {
  Impl& im = *impl_;
  std::lock_guard<std::mutex> g(im.mu);
  QLR_TRY_VOID(im.doc_ids->finish(im.oc));
  QLR_TRY_VOID(im.doc_lengths->finish(im.oc));
  // The postings' hints go with the memo, which describes the same nodes.
  if (im.term_docs.memo) im.term_docs.memo->hold_hints(im.postings->hand_on_hints());
  QLR_TRY_VOID(im.postings->finish(im.oc));
  QLR_TRY_VOID(im.terms->finish(im.oc));
  QLR_TRY_VOID(im.term_docs.flush(*im.tx));
  // Every change of the term documents goes with a change of the postings:
  // the memo describes the postings' new generation and goes with it (it
  // reaches other transactions only when this one commits). Without a new
  // generation it is dropped.
  if (im.term_docs.memo) {
    if (const auto& next = im.postings->index_tree().published()) next->attach(std::move(im.term_docs.memo));
    im.term_docs.memo.reset();
  } else if (im.oc.write) {
    // A writer without the memo changed what a memo left at its generation
    // describes.
    (void)im.postings->index_tree().cache->take();
  }
  return {};
}

void FullTextIndex::end_document() {
  Impl& im = *impl_;
  std::lock_guard<std::mutex> g(im.mu);
  im.doc_ids->index_tree().end_document();
  im.doc_lengths->index_tree().end_document();
  im.postings->index_tree().end_document();
  im.terms->index_tree().end_document();
}

void FullTextIndex::discard() {
  Impl& im = *impl_;
  std::lock_guard<std::mutex> g(im.mu);
  im.doc_ids->index_tree().discard();
  im.doc_lengths->index_tree().discard();
  im.postings->index_tree().discard();
  im.terms->index_tree().discard();
}

EngineResult<bool> FullTextIndex::serves(std::string_view ns, std::string_view db,
                                         const sql::DefineIndexStatement& ix) {
  Impl& im = *impl_;
  if (!sql::node_eq(ix.index, im.definition)) return false;
  auto def = QLR_TRY(im.tx->get_db_analyzer(ns, db, ix.index.search.az));
  return def == im.analyzer_def;
}

namespace {

// A query token as far as its identity goes: kind, places, length and, for
// a term a filter made, that term. A word written twice is two tokens, each
// weighing in the score; only one token met again (a filter giving the same
// term at the same places) is taken once.
struct TokenKey {
  std::optional<std::string_view> owned;
  uint32_t byte_start, byte_end, char_start, char_end, len;
  bool operator==(const TokenKey&) const = default;
};

struct TokenKeyHash {
  size_t operator()(const TokenKey& k) const noexcept {
    size_t h = k.owned ? std::hash<std::string_view>{}(*k.owned) : 0x9e3779b97f4a7c15ULL;
    for (uint32_t v : {k.byte_start, k.byte_end, k.char_start, k.char_end, k.len})
      h = (h ^ v) * 0x100000001b3ULL;
    return h;
  }
};

}  // namespace

EngineResult<std::vector<QueryTerm>> FullTextIndex::extract_querying_terms(eval::Stk& stk,
                                                                           const dbs::FrozenContext& ctx,
                                                                           const dbs::Options& opt,
                                                                           const sql::Value& query) {
  Impl& im = *impl_;
  std::vector<std::string> texts;
  Analyzer::value_texts(query, texts);
  std::vector<QueryTerm> out;
  for (auto& text : texts) {
    Tokens toks = QLR_TRY(im.analyzer->generate_tokens(stk, ctx, opt, std::move(text), FilteringStage::Querying));
    // Places are those of one text: each text has its own tokens.
    std::unordered_set<TokenKey, TokenKeyHash> seen;
    for (const auto& t : toks.tokens) {
      const TokenKey key{t.has_owned() ? std::optional<std::string_view>(toks.terms[t.owned]) : std::nullopt,
                         t.byte_start, t.byte_end, t.char_start, t.char_end, t.len};
      if (!seen.insert(key).second) continue;
      QueryTerm q;
      q.text = std::string(QLR_TRY(toks.term(t)));
      q.length = t.len;
      std::lock_guard<std::mutex> g(im.mu);
      if (auto known = im.reads ? im.reads->term_id(q.text) : std::nullopt) {
        q.id = *known;
      } else {
        q.id = QLR_TRY(im.terms->get_term_id(*im.tx, q.text));
        if (im.reads) im.reads->put_term_id(q.text, q.id);
      }
      out.push_back(std::move(q));
    }
  }
  return out;
}

EngineResult<bool> FullTextIndex::value_holds_terms(eval::Stk& stk, const dbs::FrozenContext& ctx,
                                                    const dbs::Options& opt, const sql::Value& value,
                                                    const std::vector<QueryTerm>& terms) {
  if (terms.empty()) return false;
  for (const auto& q : terms) {
    if (!q.id) return false;
  }
  auto all = QLR_TRY(impl_->analyzer->analyze_content(stk, ctx, opt, {value}, FilteringStage::Indexing));
  std::unordered_set<std::string_view> held;
  for (const auto& v : all) {
    for (const auto& t : v.tokens) held.insert(QLR_TRY(v.term(t)));
  }
  return std::all_of(terms.begin(), terms.end(), [&](const QueryTerm& q) { return held.contains(q.text); });
}

EngineResult<QueryDocs> FullTextIndex::term_docs(const std::vector<QueryTerm>& terms) {
  Impl& im = *impl_;
  QueryDocs out;
  for (const auto& q : terms) {
    if (!q.id) {
      out.emplace_back();
      continue;
    }
    std::shared_ptr<const std::vector<DocId>> docs;
    if (auto known = im.reads ? im.reads->docs(*q.id) : std::nullopt) {
      docs = std::move(*known);
    } else {
      auto read = QLR_TRY(im.term_docs.get_doc_list(*im.tx, *q.id));
      if (read) docs = std::make_shared<const std::vector<DocId>>(std::move(*read));
      if (im.reads) im.reads->put_docs(*q.id, docs);
    }
    if (!docs) {
      out.emplace_back();
      continue;
    }
    out.push_back(TermDocSet{*q.id, DocList(std::move(docs))});
  }
  return out;
}

namespace {


// The documents holding every term, ascending; none when a term is unknown.
// The lists meet smallest first, so the running result only shrinks.
std::vector<DocId> intersection(const QueryDocs& docs) {
  std::vector<const std::vector<DocId>*> lists;
  lists.reserve(docs.size());
  for (const auto& e : docs) {
    if (!e) return {};
    lists.push_back(&e->docs.vec());
  }
  if (lists.empty()) return {};
  std::stable_sort(lists.begin(), lists.end(), [](const auto* x, const auto* y) { return x->size() < y->size(); });
  // The smallest list meets the next where it lies, not through a copy.
  if (lists.size() == 1) return *lists.front();
  std::vector<DocId> acc = intersect_ascending(*lists[0], *lists[1]);
  for (size_t i = 2; i < lists.size() && !acc.empty(); ++i) acc = intersect_ascending(acc, *lists[i]);
  return acc;
}

}  // namespace

EngineResult<std::vector<std::pair<DocId, sql::Thing>>> FullTextIndex::Impl::resolve_hits(
    const std::vector<DocId>& docs) {
  std::vector<std::pair<DocId, sql::Thing>> out;
  std::vector<DocId> found;
  found.reserve(docs.size());
  auto rks = QLR_TRY(record_keys(docs));
  if (!oc.write) begin_hand_out(docs.size());
  for (size_t i = 0; i < docs.size(); ++i) {
    const DocId d = docs[i];
    const RecordKey& rk = rks[i];
    if (!rk.present()) continue;
    if (rk.record) {
      out.emplace_back(d, rk.record->thing);
    } else {
      auto thing = sql::decode_stored_record<sql::Thing>(*rk.stored);
      if (!thing) return std::unexpected(sql::to_engine(thing.error()));
      out.emplace_back(d, std::move(*thing));
    }
    found.push_back(d);
    if (!oc.write) hand_out_hit(rk.record, out.back().second, rk.bytes(), d);
  }
  if (!oc.write) {
    hits = std::move(found);
    forget_hit_scores();
    hit_tfs.clear();
    hit_lengths.reset();
  }
  return out;
}

EngineResult<std::vector<FullTextIndex::Impl::RecordKey>> FullTextIndex::Impl::record_keys(
    const std::vector<DocId>& ids) {
  std::vector<RecordKey> out(ids.size());
  if (!reads) {
    auto rks = QLR_TRY(read_record_keys(*tx, *prefix, *doc_ids, ids));
    for (size_t i = 0; i < ids.size(); ++i) out[i].stored = std::move(rks[i]);
    return out;
  }
  std::vector<QueryReads::Found> known;
  std::vector<size_t> missing;
  reads->records(ids, known, missing);
  for (size_t i = 0; i < ids.size(); ++i) out[i].record = std::move(known[i].record);
  if (missing.empty()) return out;
  std::vector<DocId> unread;
  unread.reserve(missing.size());
  for (size_t at : missing) unread.push_back(ids[at]);
  auto rks = QLR_TRY(read_record_keys(*tx, *prefix, *doc_ids, unread));
  // What is read is handed to the readers' state at the end, in the order
  // it was read, under one lock.
  std::vector<DocId> put_docs;
  std::vector<QueryReads::SharedRecord> put;
  put_docs.reserve(missing.size());
  put.reserve(missing.size());
  const auto keep = [&](DocId d, QueryReads::SharedRecord r) {
    put_docs.push_back(d);
    put.push_back(std::move(r));
  };
  for (size_t i = 0; i < missing.size(); ++i) {
    auto& rk = rks[i];
    if (!rk) {
      keep(unread[i], nullptr);
      continue;
    }
    std::shared_ptr<QueryReads::Record> record;
    if (auto plain = read_plain_record_id(rk->data(), rk->size()))
      record = std::make_shared<QueryReads::Record>(std::move(*rk), std::move(*plain));
    if (!record) {
      // A key that does not decode is left to the caller, which fails on it.
      auto thing = sql::decode_stored_record<sql::Thing>(*rk);
      if (!thing) {
        out[missing[i]].stored = std::move(rk);
        continue;
      }
      record = std::make_shared<QueryReads::Record>(QueryReads::Record{std::move(*rk), std::move(*thing)});
    }
    keep(unread[i], record);
    out[missing[i]].record = std::move(record);
  }
  reads->put_records(put_docs, std::move(put));
  return out;
}

EngineResult<float> FullTextIndex::Impl::score_of(const QueryDocs& docs, DocId doc) {
  auto [k1, b] = *bm25;
  float n_docs = static_cast<float>(state.doc_count);
  float avgdl = static_cast<float>(state.total_length) / n_docs;
  const std::optional<size_t> hit = hit_position(doc);
  if (hit && shortcuts.on(dbs::Shortcut::Ranking))
    if (auto kept = kept_score(docs, *hit)) return *kept;
  std::optional<uint64_t> dl;  // read once, when a term first needs it
  float sum = 0.0f;
  for (const auto& e : docs) {
    if (!e || !e->contains(doc)) continue;
    std::optional<uint64_t> tf;
    if (hit) tf = QLR_TRY(hit_tf(e->id, *hit));
    else tf = QLR_TRY(postings->get(*tx, QLR_TRY(postings->posting_key(e->id, doc))));
    if (!tf) continue;
    if (!dl) {
      dl = hit ? QLR_TRY(hit_length(*hit)) : QLR_TRY(doc_lengths->get(*tx, BStateTree::length_key(doc)));
      if (!dl) dl = 0;
    }
    sum += bm25_term(k1, b, n_docs, avgdl, e->docs.size(), *tf, *dl);
  }
  return sum;
}

EngineResult<FullTextIndex::Impl::Scored> FullTextIndex::Impl::score_hits_tight(const QueryDocs& docs) {
  auto [k1, b] = *bm25;
  float n_docs = static_cast<float>(state.doc_count);
  float avgdl = static_cast<float>(state.total_length) / n_docs;
  struct Term {
    const std::optional<uint64_t>* tfs;
    Bm25Term weight;
  };
  std::vector<Term> terms;
  terms.reserve(docs.size());
  for (const auto& e : docs)
    terms.push_back(Term{QLR_TRY(term_tfs(e->id))->data(), Bm25Term(k1, b, n_docs, avgdl, e->docs.size())});
  const size_t n = hits.size();
  Scored out;
  out.scores = std::make_unique_for_overwrite<float[]>(n);
  float* const sc = out.scores.get();
  // The lengths are read, all at once, when some hit holds a frequency.
  const std::optional<uint64_t>* lengths = nullptr;
  for (size_t j = 0; j < terms.size() && !lengths; ++j) {
    for (size_t i = 0; i < n; ++i) {
      if (!terms[j].tfs[i]) continue;
      (void)QLR_TRY(hit_length(i));
      lengths = hit_lengths->data();
      break;
    }
  }
  for (size_t i = 0; i < n; ++i) sc[i] = 0.0f;
  bool nan = terms.empty();
  float best = -std::numeric_limits<float>::infinity();
  size_t reach = 0;
  for (size_t j = 0; j < terms.size(); ++j) {
    const std::optional<uint64_t>* tfs = terms[j].tfs;
    // A copy: the stores into the scores cannot change it, so nothing of it
    // is read again per hit.
    const Bm25Term w = terms[j].weight;
    const bool nan_idf = w.nan();
    const bool last = j + 1 == terms.size();
    // The numerators of the frequencies whose logarithm the weight keeps,
    // and, over many hits, the denominators of the shorter lengths.
    float num[16];
    for (uint64_t tf = 0; tf < 16; ++tf) num[tf] = w.numerator(tf);
    const uint64_t tabling = std::min<uint64_t>(1024, n / 4);
    std::vector<float> den;
    if (!nan_idf && tabling >= 16) {
      den.resize(tabling);
      for (uint64_t dl = 0; dl < tabling; ++dl) den[dl] = w.denominator(dl);
    }
    const uint64_t tabled = den.size();
    const float* const den_of = den.data();
    for (size_t i = 0; i < n; ++i) {
      const std::optional<uint64_t>& tf = tfs[i];
      if (tf) {
        float term;
        if (nan_idf) {
          term = w.idf();
        } else {
          const uint64_t dl = lengths[i].value_or(0);
          term = (*tf < 16 ? num[*tf] : w.numerator(*tf)) / (dl < tabled ? den_of[dl] : w.denominator(dl));
        }
        sc[i] += term;
      }
      if (!last) continue;
      const float v = sc[i];
      if (v > best) {
        best = v;
        reach = 1;
      } else if (v == best) {
        ++reach;
      } else if (v != v) {
        nan = true;
      }
    }
  }
  out.nan = nan;
  out.best = {best, reach};
  return out;
}

void FullTextIndex::Impl::score_resolved(const QueryDocs& docs) {
  if (hits.empty() || !keeps_hit_scores(docs)) return;
  auto tight = score_hits_tight(docs);
  if (!tight) {
    // Each row's score reads again and meets the error itself.
    hit_tfs.clear();
    hit_lengths.reset();
    return;
  }
  // What was read stays for the rows' scores; a score that is not a
  // number is not kept (the rows sum theirs).
  if (tight->nan) return;
  keep_hit_scores(docs, tight->scores.get(), hits.size());
}

EngineResult<std::vector<std::pair<DocId, sql::Thing>>> FullTextIndex::matches(const QueryDocs& docs) {
  Impl& im = *impl_;
  std::vector<DocId> acc = intersection(docs);
  std::lock_guard<std::mutex> g(im.mu);
  return im.resolve_hits(acc);
}

EngineResult<std::vector<float>> FullTextIndex::ranking_scores(const QueryDocs& docs) {
  Impl& im = *impl_;
  std::vector<DocId> all = intersection(docs);
  std::lock_guard<std::mutex> g(im.mu);
  if (!im.bm25 || im.oc.write || all.empty()) return std::vector<float>();
  im.hits = std::move(all);
  im.forget_hit_scores();
  im.hit_tfs.clear();
  im.hit_lengths.reset();
  Impl::Scored tight = QLR_TRY(im.score_hits_tight(docs));
  return std::vector<float>(tight.scores.get(), tight.scores.get() + im.hits.size());
}

EngineResult<uint64_t> FullTextIndex::count_matches(const QueryDocs& docs) {
  Impl& im = *impl_;
  std::vector<DocId> acc = intersection(docs);
  std::lock_guard<std::mutex> g(im.mu);
  if (im.reads)
    if (auto n = im.reads->count_records(acc)) return *n;
  auto rks = QLR_TRY(im.record_keys(acc));
  std::vector<std::string_view> keys;
  keys.reserve(rks.size());
  bool all_shared = true;
  for (const auto& rk : rks) {
    if (!rk.present()) continue;
    if (!rk.record) {
      // Decoded only to fail where matches() fails on a damaged key.
      auto thing = sql::decode_stored_record<sql::Thing>(*rk.stored);
      if (!thing) return std::unexpected(sql::to_engine(thing.error()));
      all_shared = false;
    }
    keys.push_back(rk.bytes());
  }
  // Shared records of which no two name one record need no sorting.
  if (all_shared && im.reads && !im.reads->shared_record_key()) return static_cast<uint64_t>(keys.size());
  // A damaged index may give two documents one record: the pipeline counts
  // that record once, so this count does too.
  std::sort(keys.begin(), keys.end());
  return static_cast<uint64_t>(std::unique(keys.begin(), keys.end()) - keys.begin());
}

bool FullTextIndex::hit_row_keys(const std::vector<std::pair<DocId, sql::Thing>>& hits, std::string_view ns,
                                 std::string_view db, std::vector<std::string_view>& out,
                                 std::vector<std::string>& made) {
  Impl& im = *impl_;
  std::vector<DocId> docs;
  docs.reserve(hits.size());
  for (const auto& h : hits) docs.push_back(h.first);
  if (im.reads && im.reads->row_keys(docs, out)) return true;
  made.clear();
  made.reserve(hits.size());
  for (const auto& [doc, rid] : hits) {
    auto k = key::Thing::encode(ns, db, rid.tb, rid.id);
    if (!k) return false;
    made.emplace_back(reinterpret_cast<const char*>(k->data()), k->size());
  }
  if (im.reads) im.reads->put_row_keys(docs, made);
  out.assign(made.begin(), made.end());
  return true;
}

EngineResult<std::vector<std::pair<DocId, sql::Thing>>> FullTextIndex::top_matches(const QueryDocs& docs, size_t k,
                                                                                    std::optional<bool> ties_by_id) {
  Impl& im = *impl_;
  const bool walk = ties_by_id && im.reads && im.shortcuts.on(dbs::Shortcut::Ranking);
  // A lone term's documents are its hits: the walk reads them in place.
  const bool lone = walk && docs.size() == 1 && docs.front();
  std::vector<DocId> all;
  if (!lone) all = intersection(docs);
  const std::vector<DocId>& met = lone ? docs.front()->docs.vec() : all;
  std::lock_guard<std::mutex> g(im.mu);
  if (k == 0 || !im.bm25 || im.oc.write) return im.resolve_hits(met);
  if (met.size() <= k) {
    auto out = QLR_TRY(im.resolve_hits(met));
    im.score_resolved(docs);
    return out;
  }
  if (walk) {
    if (auto walked = QLR_TRY(im.top_by_rank_walk(docs, met, k, *ties_by_id))) {
      ++im.ranked_walks;
      return std::move(*walked);
    }
  }
  if (lone) all = met;
  // Every candidate is scored from the stored frequencies and lengths, read
  // in one walk per tree; only the best are then resolved to records.
  // The tight walk keeps the candidates only as the hits (each step that
  // replaces the hits is done reading them).
  im.hits = std::move(all);
  const std::vector<DocId>& acc = im.hits;
  im.forget_hit_scores();
  im.hit_tfs.clear();
  im.hit_lengths.reset();
  Impl::Scored tight = QLR_TRY(im.score_hits_tight(docs));
  const float* scores = tight.scores.get();
  if (tight.nan) return im.resolve_hits(acc);
  if (ties_by_id && im.reads) {
    auto cut = QLR_TRY(im.top_by_id_rank(docs, acc, scores, k, *ties_by_id, tight.best));
    if (cut) return std::move(*cut);
  }
  std::vector<std::pair<float, size_t>> ranked;  // (score, position in acc)
  ranked.reserve(acc.size());
  for (size_t i = 0; i < acc.size(); ++i) ranked.emplace_back(scores[i], i);
  const auto better = [](const std::pair<float, size_t>& x, const std::pair<float, size_t>& y) {
    return x.first != y.first ? x.first > y.first : x.second < y.second;
  };
  // The order is total, so only its start needs sorting: the k best and
  // those tied with the k-th; the rest is sorted if ever reached.
  size_t sorted = ranked.size();
  if (!std::is_sorted(ranked.begin(), ranked.end(), better)) {
    const auto kth = ranked.begin() + static_cast<std::ptrdiff_t>(k - 1);
    std::nth_element(ranked.begin(), kth, ranked.end(), better);
    const float cut_score = kth->first;
    const auto tied_end =
        std::partition(kth + 1, ranked.end(), [&](const std::pair<float, size_t>& x) { return x.first >= cut_score; });
    std::sort(ranked.begin(), tied_end, better);
    sorted = static_cast<size_t>(tied_end - ranked.begin());
  }
  // A document without a record key is no hit: it takes no place among the
  // k. Ties with the k-th best are all kept, unless cut by id below.
  struct Kept {
    size_t at;
    float score;
    Impl::RecordKey rk;
    std::optional<sql::Thing> thing;  // decoded here when not shared
    [[nodiscard]] const sql::Thing& id() const { return rk.record ? rk.record->thing : *thing; }
  };
  // The hits scoring at least the k-th best are resolved in one batch;
  // past them, when some had no record, one at a time.
  size_t batch = k;
  while (batch < ranked.size() && ranked[batch].first >= ranked[k - 1].first) ++batch;
  std::vector<size_t> batch_at;
  batch_at.reserve(batch);
  for (size_t r = 0; r < batch; ++r) batch_at.push_back(ranked[r].second);
  // Mostly the ranking keeps the hits' order (equal scores): then the
  // batch's r-th is its r-th hit.
  const bool batch_in_rank_order = std::is_sorted(batch_at.begin(), batch_at.end());
  if (!batch_in_rank_order) std::sort(batch_at.begin(), batch_at.end());
  std::vector<DocId> batch_docs;
  batch_docs.reserve(batch);
  for (size_t at : batch_at) batch_docs.push_back(acc[at]);
  auto batch_rks = QLR_TRY(im.record_keys(batch_docs));
  std::vector<Kept> kept;
  kept.reserve(batch);
  float cut = 0.0f;
  for (size_t r = 0; r < ranked.size(); ++r) {
    if (r == sorted) {
      std::sort(ranked.begin() + static_cast<std::ptrdiff_t>(r), ranked.end(), better);
      sorted = ranked.size();
    }
    const auto [s, i] = ranked[r];
    if (kept.size() >= k && s < cut) break;
    Impl::RecordKey rk;
    if (r < batch) {
      const size_t b = batch_in_rank_order ? r
                                           : static_cast<size_t>(std::lower_bound(batch_at.begin(), batch_at.end(), i) -
                                                                 batch_at.begin());
      rk = std::move(batch_rks[b]);
    } else if (im.reads) {
      rk = std::move(QLR_TRY(im.record_keys({acc[i]})).front());
    } else {
      rk.stored = QLR_TRY(im.doc_ids->get_record_key(*im.tx, acc[i]));
    }
    if (!rk.present()) continue;
    kept.push_back(Kept{i, s, std::move(rk), std::nullopt});
    if (kept.size() == k) cut = s;
  }
  for (Kept& x : kept) {
    if (x.rk.record) continue;
    auto thing = sql::decode_stored_record<sql::Thing>(*x.rk.stored);
    if (!thing) return std::unexpected(sql::to_engine(thing.error()));
    x.thing = std::move(*thing);
  }
  // The kept hits are ordered through their places in `kept`, not moved.
  std::vector<uint32_t> order(kept.size());
  for (size_t j = 0; j < order.size(); ++j) order[j] = static_cast<uint32_t>(j);
  if (ties_by_id && kept.size() > k) {
    // `kept` is in (score descending, position) order: only the hits tied
    // at the k-th score compete, by id as the statement orders them (ids
    // that do not compare are equal).
    const bool ascending = *ties_by_id;
    size_t first_tied = k - 1;
    while (first_tied > 0 && kept[first_tied - 1].score == kept[k - 1].score) --first_tied;
    std::partial_sort(order.begin() + static_cast<std::ptrdiff_t>(first_tied),
                      order.begin() + static_cast<std::ptrdiff_t>(k), order.end(), [&](uint32_t xi, uint32_t yi) {
                        const Kept& x = kept[xi];
                        const Kept& y = kept[yi];
                        const auto c = sql::node_cmp(x.id(), y.id()).value_or(std::strong_ordering::equal);
                        if (c != 0) return ascending ? c < 0 : c > 0;
                        return x.at < y.at;
                      });
    order.resize(k);
  }
  std::sort(order.begin(), order.end(), [&](uint32_t x, uint32_t y) { return kept[x].at < kept[y].at; });
  std::vector<std::pair<DocId, sql::Thing>> out;
  std::vector<DocId> found;
  std::vector<float> found_scores;
  found_scores.reserve(order.size());
  std::unordered_map<TermId, std::vector<std::optional<uint64_t>>> tfs;
  std::vector<std::optional<uint64_t>> lengths;
  im.begin_hand_out(order.size());
  for (uint32_t j : order) {
    Kept& x = kept[j];
    const DocId d = acc[x.at];
    if (x.thing) out.emplace_back(d, std::move(*x.thing));
    else out.emplace_back(d, x.rk.record->thing);
    im.hand_out_hit(x.rk.record, out.back().second, x.rk.bytes(), d);
    found.push_back(d);
    found_scores.push_back(x.score);
    for (const auto& [t, v] : im.hit_tfs) tfs[t].push_back(v[x.at]);
    if (im.hit_lengths) lengths.push_back((*im.hit_lengths)[x.at]);
  }
  // What was read for the kept hits stays for their scores.
  im.hits = std::move(found);
  im.keep_hit_scores(docs, std::move(found_scores));
  im.hit_tfs = std::move(tfs);
  if (im.hit_lengths) im.hit_lengths = std::move(lengths);
  return out;
}

namespace {


// Ids whose order is total, so that ranks can stand for node_cmp.
bool totally_ordered(const sql::Id& id) {
  return id.kind() == sql::Id::Kind::Number || id.kind() == sql::Id::Kind::String || id.kind() == sql::Id::Kind::Uuid;
}

}  // namespace

uint64_t FullTextIndex::ranked_walks() const { return impl_->ranked_walks; }

EngineResult<QueryReads::IdRanks> FullTextIndex::Impl::id_ranks() {
  if (auto known = reads->id_ranks()) return *known;
  const uint64_t next = doc_ids->state().next_id;
  if (next > QueryReads::kMaxDoc) {
    reads->put_id_ranks(nullptr);
    return QueryReads::IdRanks();
  }
  std::vector<DocId> all(static_cast<size_t>(next));
  for (size_t d = 0; d < all.size(); ++d) all[d] = d;
  // A read that fails leaves the plain cut to meet (or not) the same fault.
  auto rks = record_keys(all);
  if (!rks) return QueryReads::IdRanks();
  // node_cmp's order worked out on plain parts (table, id kind, then the
  // number, text or uuid bytes), then checked pair by pair with node_cmp.
  struct Entry {
    std::string_view tb;
    std::string_view text;  // a text id or a uuid's bytes
    int64_t number = 0;
    sql::Id::Kind kind;
    uint32_t doc;
  };
  std::vector<Entry> with;  // the documents with a record
  with.reserve(rks->size());
  bool one_table = true;
  for (size_t d = 0; d < rks->size(); ++d) {
    const RecordKey& rk = (*rks)[d];
    if (!rk.present()) continue;
    // A key that does not decode fails the plain cut when reached.
    if (!rk.record || !totally_ordered(rk.record->thing.id)) {
      reads->put_id_ranks(nullptr);
      return QueryReads::IdRanks();
    }
    const sql::Thing& t = rk.record->thing;
    Entry e{t.tb, {}, 0, t.id.kind(), static_cast<uint32_t>(d)};
    if (e.kind == sql::Id::Kind::Number) e.number = t.id.as_number();
    else if (e.kind == sql::Id::Kind::String) e.text = t.id.as_string();
    else e.text = std::string_view(reinterpret_cast<const char*>(t.id.as_uuid().bytes().data()), 16);
    one_table = one_table && (with.empty() || e.tb == with.front().tb);
    with.push_back(e);
  }
  std::sort(with.begin(), with.end(), [one_table](const Entry& a, const Entry& b) {
    if (!one_table)
      if (const int c = a.tb.compare(b.tb); c != 0) return c < 0;
    if (a.kind != b.kind) return a.kind < b.kind;
    return a.kind == sql::Id::Kind::Number ? a.number < b.number : a.text < b.text;
  });
  const auto thing = [&](const Entry& e) -> const sql::Thing& { return (*rks)[e.doc].record->thing; };
  // Two documents naming one record tie by position in the plain cut.
  for (size_t r = 1; r < with.size(); ++r) {
    if (sql::node_cmp(thing(with[r - 1]), thing(with[r])) != std::strong_ordering::less) {
      reads->put_id_ranks(nullptr);
      return QueryReads::IdRanks();
    }
  }
  auto ranks = std::make_shared<std::vector<uint32_t>>(all.size(), QueryReads::kNoRank);
  for (size_t r = 0; r < with.size(); ++r) (*ranks)[with[r].doc] = static_cast<uint32_t>(r);
  reads->put_id_ranks(ranks);
  return QueryReads::IdRanks(std::move(ranks));
}

EngineResult<std::optional<std::vector<std::pair<DocId, sql::Thing>>>> FullTextIndex::Impl::top_by_id_rank(
    const QueryDocs& docs, const std::vector<DocId>& acc, const float* scores, size_t k, bool ascending,
    std::pair<float, size_t> best_known) {
  using None = std::optional<std::vector<std::pair<DocId, sql::Thing>>>;
  const float* const scores_end = scores + acc.size();
  // The k-th best score: mostly the best one, reached k times or more.
  auto [kth, reach] = best_known;
  // Every candidate then ties at the best score: only ranks compete.
  const bool all_tied = reach >= k;
  if (reach < k) {
    std::vector<float> best(scores, scores_end);
    std::nth_element(best.begin(), best.begin() + static_cast<std::ptrdiff_t>(k - 1), best.end(), std::greater<>());
    kth = best[k - 1];
    reach = static_cast<size_t>(std::count_if(scores, scores_end, [&](float s) { return s >= kth; }));
  }
  const size_t floor = registry ? registry->fulltext.ranked_tie_floor : kvs::FullTextReadOptions{}.ranked_tie_floor;
  if (reach < floor || reach * 4 < doc_ids->state().next_id) return None();
  const QueryReads::IdRanks ranks = QLR_TRY(id_ranks());
  if (!ranks) return None();
  // The hits with a record scoring at least the k-th best: when k of them
  // have one, the k best by score, then id, are among them.
  struct Candidate {
    float score;
    uint32_t rank;
    uint32_t at;
  };
  const auto better = [&](const Candidate& x, const Candidate& y) {
    if (x.score != y.score) return x.score > y.score;
    return ascending ? x.rank < y.rank : x.rank > y.rank;
  };
  // The k best so far, the worst of them on top.
  std::vector<Candidate> cands;
  cands.reserve(k);
  const uint32_t* rank_of = ranks->data();
  const size_t ranked = ranks->size();
  if (all_tied) {
    // The k best ranks so far, the worst on top: keys that order the wanted
    // ranks first either way.
    struct Tied {
      uint32_t key;
      uint32_t at;
    };
    std::vector<Tied> heap;
    heap.reserve(k);
    const auto worse_on_top = [](const Tied& x, const Tied& y) { return x.key < y.key; };
    const uint32_t flip = ascending ? 0 : ~uint32_t{0};
    const DocId* docs_at = acc.data();
    const size_t n = acc.size();
    size_t held = 0;
    uint32_t worst = 0;  // the key on top once k are held
    for (size_t i = 0; i < n; ++i) {
      if (scores[i] < kth) continue;
      const DocId d = docs_at[i];
      if (d >= ranked) return None();
      const uint32_t rank = rank_of[d];
      if (rank == QueryReads::kNoRank) continue;
      const uint32_t key = rank ^ flip;
      if (held < k) {
        heap.push_back(Tied{key, static_cast<uint32_t>(i)});
        std::push_heap(heap.begin(), heap.end(), worse_on_top);
        if (++held == k) worst = heap.front().key;
      } else if (key < worst) {
        std::pop_heap(heap.begin(), heap.end(), worse_on_top);
        heap.back() = Tied{key, static_cast<uint32_t>(i)};
        std::push_heap(heap.begin(), heap.end(), worse_on_top);
        worst = heap.front().key;
      }
    }
    for (const Tied& t : heap) cands.push_back(Candidate{scores[t.at], t.key ^ flip, t.at});
  }
  for (size_t i = 0; i < acc.size() && !all_tied; ++i) {
    if (scores[i] < kth) continue;
    if (acc[i] >= ranked) return None();
    const uint32_t rank = rank_of[acc[i]];
    if (rank == QueryReads::kNoRank) continue;
    const Candidate c{scores[i], rank, static_cast<uint32_t>(i)};
    if (cands.size() < k) {
      cands.push_back(c);
      std::push_heap(cands.begin(), cands.end(), better);
    } else if (better(c, cands.front())) {
      std::pop_heap(cands.begin(), cands.end(), better);
      cands.back() = c;
      std::push_heap(cands.begin(), cands.end(), better);
    }
  }
  if (cands.size() < k) return None();
  std::sort(cands.begin(), cands.end(), [](const Candidate& x, const Candidate& y) { return x.at < y.at; });
  std::vector<DocId> found;
  found.reserve(k);
  for (const Candidate& c : cands) found.push_back(acc[c.at]);
  auto rks = QLR_TRY(record_keys(found));
  for (const RecordKey& rk : rks)
    if (!rk.record) return None();
  std::vector<std::pair<DocId, sql::Thing>> out;
  out.reserve(k);
  std::vector<float> found_scores;
  found_scores.reserve(k);
  std::unordered_map<TermId, std::vector<std::optional<uint64_t>>> tfs;
  std::vector<std::optional<uint64_t>> lengths;
  begin_hand_out(cands.size());
  for (size_t j = 0; j < cands.size(); ++j) {
    const uint32_t at = cands[j].at;
    out.emplace_back(found[j], rks[j].record->thing);
    hand_out_hit(rks[j].record, out.back().second, rks[j].bytes(), found[j]);
    found_scores.push_back(cands[j].score);
    for (const auto& [t, v] : hit_tfs) tfs[t].push_back(v[at]);
    if (hit_lengths) lengths.push_back((*hit_lengths)[at]);
  }
  // What was read for the kept hits stays for their scores.
  hits = std::move(found);
  keep_hit_scores(docs, std::move(found_scores));
  hit_tfs = std::move(tfs);
  if (hit_lengths) hit_lengths = std::move(lengths);
  return None(std::move(out));
}

EngineResult<std::optional<std::vector<std::pair<DocId, sql::Thing>>>> FullTextIndex::Impl::top_by_rank_walk(
    const QueryDocs& docs, const std::vector<DocId>& acc, size_t k, bool ascending) {
  using None = std::optional<std::vector<std::pair<DocId, sql::Thing>>>;
  // Worth it only where the hits are dense among the ranked documents.
  if (acc.empty() || acc.size() * 4 < doc_ids->state().next_id) return None();
  auto known = reads->id_ranks();
  if (!known || !*known) return None();
  const std::vector<uint32_t>& ranks = **known;
  if (acc.back() >= ranks.size()) return None();
  const QueryReads::RankOrder order = reads->rank_order();
  if (!order) return None();
  auto [k1, b] = *bm25;
  const float n_docs = static_cast<float>(state.doc_count);
  const float avgdl = static_cast<float>(state.total_length) / n_docs;
  const size_t n_terms = docs.size();
  std::vector<TermId> ids;
  std::vector<Bm25Term> weights;
  ids.reserve(n_terms);
  weights.reserve(n_terms);
  // The highest and lowest score any hit can reach: each term's part lies
  // between its lowest and highest numerator over the lowest and highest
  // denominator (a division rounds monotonically), an absent frequency
  // adding nothing, and sums round monotonically too. Every part finite,
  // and both sums, means no score is NaN.
  float top = 0.0f;
  float bottom = 0.0f;
  for (const auto& e : docs) {
    if (!e) return None();
    const QueryReads::SharedSpread sp = reads->spread(e->id);
    if (!sp) return None();
    const Bm25Term w(k1, b, n_docs, avgdl, e->docs.size());
    if (w.nan()) return None();
    float hi = -std::numeric_limits<float>::infinity();
    float lo = std::numeric_limits<float>::infinity();
    if (!sp->tfs.empty()) {
      float dmin = std::numeric_limits<float>::infinity();
      float dmax = -std::numeric_limits<float>::infinity();
      auto den = [&](uint64_t dl) {
        const float d = w.denominator(dl);
        dmin = std::min(dmin, d);
        dmax = std::max(dmax, d);
        return d;
      };
      for (uint64_t dl : sp->lengths) (void)den(dl);
      if (sp->length_absent) (void)den(0);
      if (!(dmin > 0.0f) || !std::isfinite(dmax)) return None();
      for (uint64_t tf : sp->tfs) {
        const float num = w.numerator(tf);
        if (!std::isfinite(num)) return None();
        hi = std::max(hi, num >= 0.0f ? num / dmin : num / dmax);
        lo = std::min(lo, num >= 0.0f ? num / dmax : num / dmin);
      }
    }
    if (sp->tf_absent) {
      hi = std::max(hi, 0.0f);
      lo = std::min(lo, 0.0f);
    }
    if (!std::isfinite(hi) || !std::isfinite(lo)) return None();
    top += hi;
    bottom += lo;
    ids.push_back(e->id);
    weights.push_back(w);
  }
  if (!std::isfinite(top) || !std::isfinite(bottom)) return None();
  // The k best so far by score, then walking order; the worst on top.
  // Each holds a slot of `held_values`: the frequencies and length it was
  // scored from, which the kept hits take again.
  struct Held {
    float score;
    size_t step;
    DocId doc;
    size_t slot;
  };
  const auto better = [](const Held& x, const Held& y) {
    return x.score != y.score ? x.score > y.score : x.step < y.step;
  };
  std::vector<Held> heap;
  heap.reserve(k);
  std::vector<std::optional<uint64_t>> tfs(n_terms);
  std::optional<uint64_t> length;
  // The kept hits take the frequencies and length each was scored from.
  const size_t width = n_terms + 1;
  std::vector<std::optional<uint64_t>> held_values(k * width);
  const auto hold = [&](size_t slot) {
    std::optional<uint64_t>* at = held_values.data() + slot * width;
    std::copy(tfs.begin(), tfs.end(), at);
    at[n_terms] = length;
  };
  const std::vector<DocId>& by_rank = *order;
  const size_t n = by_rank.size();
  // Past this many steps the full ranking is cheaper.
  const size_t budget = 4 * k + 256;
  size_t step = 0;
  bool proven = false;
  for (; step < n && step < budget; ++step) {
    if (heap.size() == k && heap.front().score >= top) {
      proven = true;
      break;
    }
    const DocId d = by_rank[ascending ? step : n - 1 - step];
    if (!std::binary_search(acc.begin(), acc.end(), d)) continue;
    if (!reads->kept_values(ids.data(), n_terms, d, tfs.data(), length)) return None();
    // As score_hits_tight sums it.
    float sc = 0.0f;
    for (size_t j = 0; j < n_terms; ++j) {
      if (!tfs[j]) continue;
      sc += weights[j].numerator(*tfs[j]) / weights[j].denominator(length.value_or(0));
    }
    Held h{sc, step, d, heap.size()};
    if (heap.size() < k) {
      hold(h.slot);
      heap.push_back(h);
      std::push_heap(heap.begin(), heap.end(), better);
    } else if (better(h, heap.front())) {
      std::pop_heap(heap.begin(), heap.end(), better);
      // The worst's slot is free once it leaves.
      h.slot = heap.back().slot;
      hold(h.slot);
      heap.back() = h;
      std::push_heap(heap.begin(), heap.end(), better);
    }
  }
  // A walk through every ranked document holds the cut without the bound.
  if (heap.size() < k || (!proven && step < n && heap.front().score < top)) return None();
  std::sort(heap.begin(), heap.end(), [](const Held& x, const Held& y) { return x.doc < y.doc; });
  std::vector<DocId> found;
  std::vector<float> found_scores;
  found.reserve(k);
  found_scores.reserve(k);
  for (const Held& h : heap) {
    found.push_back(h.doc);
    found_scores.push_back(h.score);
  }
  auto rks = QLR_TRY(record_keys(found));
  for (const RecordKey& rk : rks)
    if (!rk.record) return None();
  std::vector<std::pair<DocId, sql::Thing>> out;
  out.reserve(k);
  std::unordered_map<TermId, std::vector<std::optional<uint64_t>>> kept_tfs;
  std::vector<std::optional<uint64_t>> lengths;
  lengths.reserve(k);
  for (size_t j = 0; j < found.size(); ++j) {
    // Kept values never change within one state: what the walk read.
    const std::optional<uint64_t>* at = held_values.data() + heap[j].slot * width;
    std::copy(at, at + n_terms, tfs.begin());
    length = at[n_terms];
    for (size_t t = 0; t < n_terms; ++t) {
      auto& v = kept_tfs[ids[t]];
      if (v.size() == j) v.push_back(tfs[t]);
    }
    lengths.push_back(length);
    out.emplace_back(found[j], rks[j].record->thing);
  }
  begin_hand_out(found.size());
  for (size_t j = 0; j < found.size(); ++j)
    hand_out_hit(rks[j].record, out[j].second, rks[j].bytes(), found[j]);
  // What was read for the kept hits stays for their scores.
  hits = std::move(found);
  keep_hit_scores(docs, std::move(found_scores));
  hit_tfs = std::move(kept_tfs);
  hit_lengths = std::move(lengths);
  return None(std::move(out));
}

EngineResult<std::optional<DocId>> FullTextIndex::get_doc_id(const sql::Thing& rid) {
  Impl& im = *impl_;
  {
    std::lock_guard<std::mutex> g(im.mu);
    if (!im.oc.write && im.last_found && im.shortcuts.on(dbs::Shortcut::ReusedReads) &&
        plain_records_equal(im.last_found->rid, rid))
      return std::optional<DocId>(im.last_found->doc);
    if (!im.oc.write) {
      if (auto d = im.handed_doc(rid)) return d;
    }
  }
  auto rk = QLR_TRY(record_key(rid));
  std::lock_guard<std::mutex> g(im.mu);
  if (!im.oc.write) im.take_pending_ids();
  if (!im.oc.write && !im.hit_ids.empty()) {
    auto it = im.hit_ids.find(std::string(rk.begin(), rk.end()));
    if (it != im.hit_ids.end()) {
      im.last_found = Impl::FoundRecord{rid, it->second};
      return std::optional<DocId>(it->second);
    }
  }
  return im.doc_ids->get_doc_id(*im.tx, rk);
}

EngineResult<std::optional<float>> FullTextIndex::score(const QueryDocs& docs, DocId doc) {
  Impl& im = *impl_;
  if (!im.bm25) return std::optional<float>();
  std::lock_guard<std::mutex> g(im.mu);
  return std::optional<float>(QLR_TRY(im.score_of(docs, doc)));
}

EngineResult<std::optional<OffsetRecords>> FullTextIndex::get_offsets(DocId doc, TermId term) {
  return impl_->offsets.get_offsets(*impl_->tx, doc, term);
}

EngineResult<sql::Value> FullTextIndex::statistics() {
  Impl& im = *impl_;
  std::lock_guard<std::mutex> g(im.mu);
  auto a = QLR_TRY(im.doc_ids->statistics(*im.tx));
  auto b = QLR_TRY(im.terms->statistics(*im.tx));
  auto c = QLR_TRY(im.doc_lengths->statistics(*im.tx));
  auto d = QLR_TRY(im.postings->statistics(*im.tx));
  sql::Object o;
  o.insert("doc_ids", a.into_value());
  o.insert("terms", b.into_value());
  o.insert("doc_lengths", c.into_value());
  o.insert("postings", d.into_value());
  return sql::Value(std::move(o));
}

namespace {

// An index kept open by its write transaction between documents.
class KeptIndex final : public tree::TxIndexObject {
 public:
  explicit KeptIndex(std::unique_ptr<FullTextIndex> index) : index_(std::move(index)) {}
  ~KeptIndex() override {
    if (!finished_) index_->discard();
  }
  EngineResult<void> finish() override {
    finished_ = true;
    return index_->finish();
  }
  FullTextIndex& index() { return *index_; }
  // One document's update and its closing run together.
  std::mutex& use() { return use_; }

 private:
  std::mutex use_;
  std::unique_ptr<FullTextIndex> index_;
  bool finished_ = false;
};

}  // namespace

EngineResult<void> index_fulltext(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                  const sql::DefineIndexStatement& ix, std::optional<std::vector<sql::Value>>,
                                  std::optional<std::vector<sql::Value>> new_values, const sql::Thing& rid) {
  std::string_view ns = QLR_TRY(opt.ns());
  std::string_view db = QLR_TRY(opt.db());
  auto tx = QLR_TRY(ctx->transaction_handle());
  auto apply = [&](FullTextIndex& fti) -> EngineResult<void> {
    if (new_values) return fti.index_document(stk, ctx, opt, rid, std::move(*new_values));
    return fti.remove_document(rid);
  };
  if (!tx->write()) {
    auto fti = QLR_TRY(FullTextIndex::open_here(ctx, opt, ix, OpenMode::Write));
    QLR_TRY_VOID(apply(*fti));
    return fti->finish();
  }
  std::string key = kept_index_key(ns, db, ix);
  FullTextIndex* fti = nullptr;
  std::shared_ptr<tree::TxIndexObject> obj = tree::tx_index_object(*tx, key);
  if (obj) {
    auto& kept = static_cast<KeptIndex&>(*obj);
    if (QLR_TRY(kept.index().serves(ns, db, ix))) {
      fti = &kept.index();
    } else {
      // The definition or its analyzer changed within the transaction:
      // what was indexed so far is written, and the index opened again.
      QLR_TRY_VOID(tree::finish_tx_index_object(*tx, key));
    }
  }
  if (fti == nullptr) {
    auto opened = QLR_TRY(FullTextIndex::open_here(ctx, opt, ix, OpenMode::Write));
    // The transaction keeps the index: the index must not keep it alive.
    opened->impl_->tx = std::shared_ptr<kvs::KvTransaction>(std::shared_ptr<void>(), tx.get());
    opened->impl_->term_docs.buffer = std::make_shared<TermDocs::Buffer>(TermDocs::Buffer{reused_term_table<TermDocs::Held>(), {}});
    if (tx->shortcuts().on(dbs::Shortcut::Caches)) {
      // The memo of the generation the postings were opened at, if a writer
      // left one there; the postings cache holds nothing else beside it.
      auto kept = std::static_pointer_cast<TermDocs::Memo>(opened->impl_->postings->index_tree().cache->take());
      opened->impl_->term_docs.memo = kept ? std::move(kept) : std::make_shared<TermDocs::Memo>();
      opened->impl_->postings->take_on_hints(opened->impl_->term_docs.memo->take_hints());
    }
    auto kept = std::make_shared<KeptIndex>(std::move(opened));
    fti = &kept->index();
    obj = kept;
    tree::keep_tx_index_object(*tx, key, std::move(kept));
  }
  std::lock_guard<std::mutex> g(static_cast<KeptIndex&>(*obj).use());
  EngineResult<void> r = apply(*fti);
  fti->end_document();
  return r;
}

// ---- Mapper files ---------------------------------------------------------------------

EngineResult<void> load_mapper(kvs::IndexStoreRegistry& registry, const std::string& path) {
  auto canonical = QLR_TRY(iam::is_path_allowed(path));
  std::error_code ec;
  auto st = std::filesystem::status(canonical, ec);
  if (ec || !std::filesystem::is_regular_file(st))
    return std::unexpected(EngineError::make(ErrorCode::Internal, "Invalid mapper path: " + path));
  canonical = QLR_TRY(iam::is_path_allowed(path));
  std::ifstream in(canonical, std::ios::binary);
  // The stream keeps no cause; errno still holds the failed open's.
  if (!in) return std::unexpected(EngineError::make(ErrorCode::Io, platform::system_error_text(errno)));
  auto m = std::make_shared<tree::MapperMap>();
  std::string line;
  size_t n = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Terms are text: a line that is not UTF-8 is a failed read, not a term.
    if (auto fault = sql::check_utf8(line))
      return std::unexpected(EngineError::make(
          ErrorCode::Io, "line " + std::to_string(n) + " of the mapper file is not valid UTF-8: " + fault->text()));
    QLR_TRY_VOID(parse_mapper_line(n++, line, *m));
  }
  if (in.bad()) return std::unexpected(EngineError::make(ErrorCode::Io, platform::system_error_text(errno)));
  tree::IndexStores& s = tree::index_stores(registry);
  std::lock_guard<std::mutex> g(s.mappers_mutex);
  s.mappers[path] = std::move(m);
  return {};
}

void drop_mapper_paths(kvs::IndexStoreRegistry& registry, const std::vector<std::string>& paths) {
  tree::IndexStores& s = tree::index_stores(registry);
  std::lock_guard<std::mutex> g(s.mappers_mutex);
  for (const auto& p : paths) s.mappers.erase(p);
}

}  // namespace qlr::engine::idx::ft
