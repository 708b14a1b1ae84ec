/*
 * Shares among the readers of one index state what they have already looked up: term ids, document
 * lists, frequencies, lengths, records, row keys and id ranks. of() hands out the holder whose
 * stamp still matches, or a fresh one. A batch lookup fills what is kept and lists the positions
 * still missing, for which the put functions take values later. Unread and known to be absent are
 * distinct marks throughout, so an absence is remembered too. One mutex guards the kept values,
 * and one byte budget limits them, so a put may silently keep nothing and callers cannot count on
 * finding what they put.
 */
#include "engine/idx/ft/query_reads.h"

#include <algorithm>

#include "engine/idx/tree/tree_store.h"
#include "engine/kvs/datastore.h"

namespace qlr::engine::idx::ft {

namespace {


bool same_totals(const FtTotals& a, const FtTotals& b) {
  return a.total_length == b.total_length && a.doc_count == b.doc_count;
}

}  // namespace


QueryReads::QueryReads(const ReadStamp& stamp)
    : states_(stamp.states), doc_ids_next_(stamp.doc_ids_next), terms_next_(stamp.terms_next), totals_(stamp.totals) {
  // The tree caches are held weakly, so kept reads do not keep a replaced cache alive and of() can
  // see when it is gone.
  for (size_t i = 0; i < trees_.size(); ++i) trees_[i] = stamp.trees[i];
}

// Compares cache identity, not content. It runs without mu_, as the fields it compares are set in
// the constructor and not changed by the functions here.
bool QueryReads::same_state(const ReadStamp& stamp) const {
  for (size_t i = 0; i < trees_.size(); ++i) {
    // A cache that is gone, or another one, is another state of its tree.
    auto held = trees_[i].lock();
    if (!held || held != stamp.trees[i]) return false;
  }
  return states_ == stamp.states && doc_ids_next_ == stamp.doc_ids_next && terms_next_ == stamp.terms_next &&
         same_totals(totals_, stamp.totals);
}

// Gives null when a tree has no cache, since there is then nothing to recognise the state by.
// Lookup, cleanup and replacement happen under one registry lock, so concurrent readers with the
// same stamp get the same holder.
std::shared_ptr<QueryReads> QueryReads::of(kvs::IndexStoreRegistry& registry, const std::string& key,
                                           const ReadStamp& stamp) {
  for (const auto& t : stamp.trees)
    if (!t) return nullptr;
  tree::IndexStores& s = tree::index_stores(registry);
  std::lock_guard<std::mutex> g(s.fulltext_reads_mutex);
  auto& slot = s.fulltext_reads[key];
  if (slot) {
    auto held = std::static_pointer_cast<QueryReads>(slot);
    if (held->same_state(stamp)) return held;
  }
  // Reads of another state go, and so do those of indexes whose trees'
  // caches are all gone (removed or rebuilt indexes).
  std::erase_if(s.fulltext_reads, [](const auto& e) {
    if (!e.second) return true;
    const auto& r = *std::static_pointer_cast<QueryReads>(e.second);
    return std::all_of(r.trees_.begin(), r.trees_.end(), [](const auto& w) { return w.expired(); });
  });
  auto fresh = std::make_shared<QueryReads>(stamp);
  // Looked up by key again because the erase above may have removed the empty entry `slot` refers
  // to. Readers still holding the replaced reads keep them alive through their own pointer.
  s.fulltext_reads[key] = fresh;
  return fresh;
}

// Charges `bytes` to the budget or refuses without charging. The caller must hold mu_. Nothing
// here gives bytes back, so the charge comes after the checks for duplicates.
bool QueryReads::room(size_t bytes) {
  if (bytes_ + bytes > kBudget) return false;
  bytes_ += bytes;
  return true;
}

// The outer optional says whether the text was looked up before, the inner one whether the index
// has the term. Merging the two would lose the remembered misses.
std::optional<std::optional<TermId>> QueryReads::term_id(std::string_view text) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = term_ids_.find(text);
  if (it == term_ids_.end()) return std::nullopt;
  return it->second;
}

void QueryReads::put_term_id(std::string_view text, std::optional<TermId> id) {
  std::lock_guard<std::mutex> g(mu_);
  if (term_ids_.contains(text) || !room(text.size() + 64)) return;
  term_ids_.emplace(std::string(text), id);
}

// Three answers: none when the term was not kept, a null pointer when it is known to have no list,
// otherwise the shared list.
std::optional<QueryReads::SharedDocs> QueryReads::docs(TermId t) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = terms_.find(t);
  if (it == terms_.end()) return std::nullopt;
  if (!it->second.listed) return SharedDocs();
  return it->second.docs;
}

void QueryReads::put_docs(TermId t, const SharedDocs& docs) {
  std::lock_guard<std::mutex> g(mu_);
  if (terms_.contains(t)) return;
  const size_t n = docs ? docs->size() : 0;
  // An estimate: 16 bytes a document for its id and frequency slot, plus 96 for the entry. A list
  // of 100 documents is charged 1,696.
  if (!room(n * 16 + 96)) return;
  TermEntry e;
  e.listed = docs != nullptr;
  if (docs) {
    e.docs = docs;
    e.tfs.assign(n, kUnread);
    e.unread = n;
  }
  terms_.emplace(t, std::move(e));
}

// `hits` must be ascending, because the search position only moves forward. A frequency known to
// be absent leaves `out` empty without being listed in `missing`; a hit outside the kept list, or
// a term not kept, is reported missing.
void QueryReads::tfs(TermId t, const std::vector<DocId>& hits, std::vector<std::optional<uint64_t>>& out,
                     std::vector<size_t>& missing) {
  out.assign(hits.size(), std::nullopt);
  missing.clear();
  std::lock_guard<std::mutex> g(mu_);
  auto it = terms_.find(t);
  const TermEntry* e = it == terms_.end() ? nullptr : &it->second;
  // All the listed documents (a lone term's hits): aligned as they are.
  if (e && *e->docs == hits) {
    for (size_t i = 0; i < hits.size(); ++i) {
      const uint64_t v = e->tfs[i];
      if (v == kUnread) missing.push_back(i);
      else if (v != kAbsent) out[i] = v;
    }
    return;
  }
  auto from = e ? e->docs->begin() : std::vector<DocId>::const_iterator{};
  for (size_t i = 0; i < hits.size(); ++i) {
    if (e) {
      // With documents {2, 5, 9} and hits {5, 9}, the first search stops at index 1 and the second
      // starts there and stops at 2.
      from = std::lower_bound(from, e->docs->end(), hits[i]);
      if (from != e->docs->end() && *from == hits[i]) {
        const uint64_t v = e->tfs[static_cast<size_t>(from - e->docs->begin())];
        if (v == kAbsent) continue;
        if (v != kUnread) {
          out[i] = v;
          continue;
        }
      }
    }
    missing.push_back(i);
  }
}

// Needs put_docs() first: frequencies of a term without an entry are dropped, as are those of
// documents outside its list. `docs` must be ascending and aligned with `tfs`.
void QueryReads::put_tfs(TermId t, const std::vector<DocId>& docs, const std::vector<std::optional<uint64_t>>& tfs) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = terms_.find(t);
  if (it == terms_.end()) return;
  TermEntry& e = it->second;
  const auto keep = [&e](size_t at, const std::optional<uint64_t>& tf) {
    // A stored frequency that reads as a mark is not kept.
    if (tf && *tf >= kAbsent) return;
    uint64_t& kept = e.tfs[at];
    // Counted down once per slot, at its first value. spread() relies on this count to know when
    // every frequency is in.
    if (kept == kUnread) --e.unread;
    kept = tf ? *tf : kAbsent;
  };
  // All the listed documents (a lone term's hits): aligned as they are.
  if (*e.docs == docs) {
    for (size_t i = 0; i < docs.size(); ++i) keep(i, tfs[i]);
    return;
  }
  auto from = e.docs->begin();
  for (size_t i = 0; i < docs.size(); ++i) {
    from = std::lower_bound(from, e.docs->end(), docs[i]);
    if (from == e.docs->end()) break;
    if (*from != docs[i]) continue;
    keep(static_cast<size_t>(from - e.docs->begin()), tfs[i]);
  }
}

bool QueryReads::keeps_tfs(TermId t) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = terms_.find(t);
  return it != terms_.end() && it->second.listed;
}

// Lengths belong to documents, not terms, so they sit in one array indexed by document id that all
// terms share. An id past its end reads as unread.
void QueryReads::lengths(const std::vector<DocId>& docs, std::vector<std::optional<uint64_t>>& out,
                         std::vector<size_t>& missing) {
  out.assign(docs.size(), std::nullopt);
  missing.clear();
  std::lock_guard<std::mutex> g(mu_);
  for (size_t i = 0; i < docs.size(); ++i) {
    const uint64_t v = docs[i] < lengths_.size() ? lengths_[docs[i]] : kUnread;
    if (v == kUnread) missing.push_back(i);
    else if (v != kAbsent) out[i] = v;
  }
}

void QueryReads::put_lengths(const std::vector<DocId>& docs, const std::vector<std::optional<uint64_t>>& lengths) {
  std::lock_guard<std::mutex> g(mu_);
  for (size_t i = 0; i < docs.size(); ++i) {
    const DocId d = docs[i];
    // A length equal to a mark would later read as absent or unread, so it stays missing instead.
    if (d >= kMaxDoc || (lengths[i] && *lengths[i] >= kAbsent)) continue;
    if (d >= lengths_.size()) {
      // Grows to at least double so that rising ids do not resize each time: from 100 slots, id
      // 150 gives 200 and id 500 gives 501. Only the added slots are charged, and on refusal the
      // loop goes on, as smaller ids may still fit.
      const size_t grown = std::max<size_t>(static_cast<size_t>(d) + 1, lengths_.size() * 2);
      if (!room((grown - lengths_.size()) * sizeof(uint64_t))) continue;
      lengths_.resize(grown, kUnread);
    }
    lengths_[d] = lengths[i] ? *lengths[i] : kAbsent;
  }
}

// States per document: 0 is unread, 1 is known to have no record, 2 has its record in records_.
void QueryReads::records(const std::vector<DocId>& docs, std::vector<Found>& out, std::vector<size_t>& missing) {
  out.assign(docs.size(), Found{});
  missing.clear();
  std::lock_guard<std::mutex> g(mu_);
  for (size_t i = 0; i < docs.size(); ++i) {
    const DocId d = docs[i];
    const uint8_t st = d < record_state_.size() ? record_state_[d] : 0;
    if (st == 0) {
      missing.push_back(i);
      continue;
    }
    out[i].known = true;
    if (st == 2) out[i].record = records_[d];
  }
}

void QueryReads::put_records(const std::vector<DocId>& docs, std::vector<SharedRecord> records) {
  std::lock_guard<std::mutex> g(mu_);
  for (size_t i = 0; i < docs.size(); ++i) put_record_locked(docs[i], std::move(records[i]));
}

// The caller holds mu_. The first answer for a document stays. If the arrays grow but the record
// itself does not fit, the state stays 0 and the document is reported missing again.
void QueryReads::put_record_locked(DocId d, SharedRecord record) {
  if (d >= kMaxDoc) return;
  if (d < record_state_.size() && record_state_[d] != 0) return;
  const size_t bytes = record ? record->key.size() * 2 + 160 : 0;
  if (d >= record_state_.size()) {
    const size_t grown = std::max<size_t>(static_cast<size_t>(d) + 1, record_state_.size() * 2);
    if (!room((grown - record_state_.size()) * (sizeof(SharedRecord) + 1))) return;
    record_state_.resize(grown, 0);
    records_.resize(grown);
  }
  if (!room(bytes)) return;
  if (record) {
    const std::string_view k(reinterpret_cast<const char*>(record->key.data()), record->key.size());
    // Must precede the move below, which empties `record`. A key seen under a second document sets
    // a flag nothing here clears, and count_records() and kept_apart() then decline to answer.
    if (!record_keys_.insert(k).second) shared_record_key_ = true;
    records_[d] = std::move(record);
    record_state_[d] = 2;
  } else {
    record_state_[d] = 1;
  }
}

// All or nothing: on false, `out` may be partly filled and must not be used. The views point into
// this object, so the caller has to keep it alive while using them.
bool QueryReads::row_keys(const std::vector<DocId>& docs, std::vector<std::string_view>& out) {
  std::lock_guard<std::mutex> g(mu_);
  out.resize(docs.size());
  for (size_t i = 0; i < docs.size(); ++i) {
    auto it = row_keys_.find(docs[i]);
    if (it == row_keys_.end()) return false;
    // A kept key is never dropped nor moved: the map's nodes stay put.
    out[i] = it->second;
  }
  return true;
}

void QueryReads::put_row_keys(const std::vector<DocId>& docs, const std::vector<std::string>& keys) {
  std::lock_guard<std::mutex> g(mu_);
  for (size_t i = 0; i < docs.size() && i < keys.size(); ++i) {
    if (docs[i] >= kMaxDoc || row_keys_.contains(docs[i]) || !room(keys[i].size() + 64)) continue;
    row_keys_.emplace(docs[i], keys[i]);
  }
}

// Answers only when each document's state is known. States 2, 1, 2 count as 2. With a shared key
// it gives none, as one record would be counted once per document.
std::optional<uint64_t> QueryReads::count_records(const std::vector<DocId>& docs) {
  std::lock_guard<std::mutex> g(mu_);
  if (shared_record_key_) return std::nullopt;
  uint64_t n = 0;
  for (DocId d : docs) {
    const uint8_t st = d < record_state_.size() ? record_state_[d] : 0;
    if (st == 0) return std::nullopt;
    n += st == 2;
  }
  return n;
}

bool QueryReads::shared_record_key() {
  std::lock_guard<std::mutex> g(mu_);
  return shared_record_key_;
}

// Compares pointers, so a hit passes only with the very record object kept here; an equal copy
// does not.
bool QueryReads::kept_apart(const std::vector<std::pair<DocId, const Record*>>& hits) {
  std::lock_guard<std::mutex> g(mu_);
  if (shared_record_key_) return false;
  for (const auto& [d, record] : hits) {
    if (d >= record_state_.size() || record_state_[d] != 2 || records_[d].get() != record) return false;
  }
  return true;
}

std::optional<QueryReads::IdRanks> QueryReads::id_ranks() {
  std::lock_guard<std::mutex> g(mu_);
  return id_ranks_;
}

void QueryReads::put_id_ranks(IdRanks ranks) {
  std::lock_guard<std::mutex> g(mu_);
  if (id_ranks_) return;
  // Ranks over budget are kept as null, which id_ranks() reports as tried without result, unlike
  // none for never tried.
  if (ranks && !room(ranks->size() * sizeof(uint32_t) + 64)) ranks = nullptr;
  id_ranks_ = std::move(ranks);
}

// Inverts the ranks into documents by rank, built once on first use: ranks {1, kNoRank, 0} give
// {2, 0}. The result is sized by the number of ranked documents, so ranks must run from 0 without
// gaps or repeats.
QueryReads::RankOrder QueryReads::rank_order() {
  std::lock_guard<std::mutex> g(mu_);
  if (rank_order_ || !id_ranks_ || !*id_ranks_) return rank_order_;
  const std::vector<uint32_t>& ranks = **id_ranks_;
  size_t ranked = 0;
  for (uint32_t r : ranks) ranked += r != kNoRank;
  if (!room(ranked * sizeof(DocId) + 64)) return nullptr;
  auto order = std::make_shared<std::vector<DocId>>(ranked);
  for (size_t d = 0; d < ranks.size(); ++d) {
    if (ranks[d] != kNoRank) (*order)[ranks[d]] = d;
  }
  rank_order_ = std::move(order);
  return rank_order_;
}

// The distinct frequencies and lengths among a term's documents, sorted, with flags for absent
// ones. It can be built only once every frequency and length of the list is known; until then it
// gives null and a later call may succeed.
QueryReads::SharedSpread QueryReads::spread(TermId t) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = terms_.find(t);
  if (it == terms_.end() || !it->second.listed) return nullptr;
  TermEntry& e = it->second;
  if (e.spread || e.unspread || e.unread > 0) return e.spread;
  // Lengths, once kept, stay: the walk goes on where it stopped.
  const std::vector<DocId>& docs = *e.docs;
  // Resuming from lengths_kept spares repeated calls from rescanning the documents already found
  // complete.
  while (e.lengths_kept < docs.size() && docs[e.lengths_kept] < lengths_.size() &&
         lengths_[docs[e.lengths_kept]] != kUnread)
    ++e.lengths_kept;
  if (e.lengths_kept < docs.size()) return nullptr;
  Spread s;
  for (size_t i = 0; i < e.docs->size(); ++i) {
    const uint64_t tf = e.tfs[i];
    if (tf == kUnread) return nullptr;
    if (tf == kAbsent) s.tf_absent = true;
    else s.tfs.push_back(tf);
    const DocId d = (*e.docs)[i];
    const uint64_t len = d < lengths_.size() ? lengths_[d] : kUnread;
    if (len == kUnread) return nullptr;
    if (len == kAbsent) s.length_absent = true;
    else s.lengths.push_back(len);
  }
  for (auto* v : {&s.tfs, &s.lengths}) {
    std::sort(v->begin(), v->end());
    v->erase(std::unique(v->begin(), v->end()), v->end());
    v->shrink_to_fit();
  }
  // Unlike the null results above, this one is final: the values are complete, and the budget does
  // not free up, so trying again would only repeat the sorting.
  if (s.lengths.size() > kMaxSpread || !room((s.tfs.size() + s.lengths.size()) * sizeof(uint64_t) + 96)) {
    e.unspread = true;
    return nullptr;
  }
  e.spread = std::make_shared<const Spread>(std::move(s));
  return e.spread;
}

// Reads one document's length and its frequency for each of `n` terms under a single lock; `tfs`
// needs room for `n`. A known absence counts as kept and gives none. On false, `tfs` and `length`
// may already be partly written.
bool QueryReads::kept_values(const TermId* terms, size_t n, DocId d, std::optional<uint64_t>* tfs,
                             std::optional<uint64_t>& length) {
  std::lock_guard<std::mutex> g(mu_);
  const uint64_t len = d < lengths_.size() ? lengths_[d] : kUnread;
  if (len == kUnread) return false;
  length = len == kAbsent ? std::nullopt : std::optional<uint64_t>(len);
  for (size_t j = 0; j < n; ++j) {
    auto it = terms_.find(terms[j]);
    if (it == terms_.end() || !it->second.listed) return false;
    const TermEntry& e = it->second;
    auto at = std::lower_bound(e.docs->begin(), e.docs->end(), d);
    if (at == e.docs->end() || *at != d) return false;
    const uint64_t tf = e.tfs[static_cast<size_t>(at - e.docs->begin())];
    if (tf == kUnread) return false;
    tfs[j] = tf == kAbsent ? std::nullopt : std::optional<uint64_t>(tf);
  }
  return true;
}

}  // namespace qlr::engine::idx::ft
