/*
 * Keeps read answers in tables that share one mutex and one generation, kept_at_. A getter answers
 * only when its `at` equals kept_at_, and a keeper first calls settle, which may empty all the
 * tables and move them to a newer generation. One newer answer of one kind therefore drops the old
 * answers of the other kinds too.
 */
#include "store/read_answers.h"

#include <utility>

namespace qlr::store {

// With kept_at_ at 5, an answer read at 7 empties everything and is accepted; one read at 5 that
// arrives later is refused, so a slow reader cannot bring old data back.
bool ReadAnswers::settle(std::uint64_t at) {
  if (at < kept_at_) return false;
  if (at > kept_at_) {
    kept_at_ = at;
    rows_.reset();
    terms_.clear();
    counts_.clear();
    live_.clear();
    hits_.clear();
    hit_count_ = 0;
  }
  return true;
}

std::optional<std::vector<std::string>> ReadAnswers::terms(std::uint64_t at, std::string_view query) const {
  std::lock_guard lock(mutex_);
  return kept(at, terms_, query);
}

void ReadAnswers::keep_terms(std::uint64_t at, std::string_view query, std::vector<std::string> terms) {
  std::lock_guard lock(mutex_);
  if (!settle(at)) return;
  // A full table is dropped whole, with no eviction order; the test comes before the insert, so
  // replacing a present key also empties a full table.
  if (terms_.size() >= kMaxEntries) terms_.clear();
  terms_.insert_or_assign(std::string(query), std::move(terms));
}

std::optional<std::uint64_t> ReadAnswers::row_count(std::uint64_t at) const {
  std::lock_guard lock(mutex_);
  if (at != kept_at_) return std::nullopt;
  return rows_;
}

void ReadAnswers::keep_row_count(std::uint64_t at, std::uint64_t n) {
  std::lock_guard lock(mutex_);
  if (settle(at)) rows_ = n;
}

std::optional<std::uint64_t> ReadAnswers::term_count(std::uint64_t at, std::string_view term) const {
  std::lock_guard lock(mutex_);
  return kept(at, counts_, term);
}

void ReadAnswers::keep_term_count(std::uint64_t at, std::string_view term, std::uint64_t n) {
  std::lock_guard lock(mutex_);
  if (!settle(at)) return;
  if (counts_.size() >= kMaxEntries) counts_.clear();
  counts_.insert_or_assign(std::string(term), n);
}

std::optional<bool> ReadAnswers::node_live(std::uint64_t at, std::string_view node) const {
  std::lock_guard lock(mutex_);
  return kept(at, live_, node);
}

void ReadAnswers::keep_node_live(std::uint64_t at, std::string_view node, bool live) {
  std::lock_guard lock(mutex_);
  if (!settle(at)) return;
  if (live_.size() >= kMaxVerdicts) live_.clear();
  live_.insert_or_assign(std::string(node), live);
}

std::optional<std::vector<ports::Hit>> ReadAnswers::hits(std::uint64_t at, std::string_view key) const {
  std::lock_guard lock(mutex_);
  return kept(at, hits_, key);
}

void ReadAnswers::keep_hits(std::uint64_t at, std::string key, std::vector<ports::Hit> hits) {
  std::lock_guard lock(mutex_);
  if (!settle(at) || hits.size() > kMaxHits) return;
  // The old list's size must leave hit_count_ before the erase, or the total would drift upward;
  // the erase also lets the emplace below insert.
  if (auto held = hits_.find(key); held != hits_.end()) {
    hit_count_ -= held->second.size();
    hits_.erase(held);
  }
  // With 65000 hits kept, 600 more would make 65600, above 65536, so the table empties and the
  // count restarts at 600.
  if (hits_.size() >= kMaxEntries || hit_count_ + hits.size() > kMaxHits) {
    hits_.clear();
    hit_count_ = 0;
  }
  hit_count_ += hits.size();
  hits_.emplace(std::move(key), std::move(hits));
}

}  // namespace qlr::store
