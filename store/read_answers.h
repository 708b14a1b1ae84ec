// Answers of the search's read statements kept between searches while the
// store writes nothing: the terms of a query text, the text table's row
// count and each term's row count, whether a node row passes the default
// live check (present, plain, not tombstoned), and the hits of a vector
// search's zero-rows statement.
//
// Every statement that may write bumps the store's write generation after
// it ran (run_query does, whatever its outcome); an answer is kept under the
// generation read before its statement ran and served only to searches that
// read the same one, so a search that starts after a write has returned
// never sees an answer read before it.
//
//   const std::uint64_t at = answers.generation();
//   if (auto n = answers.row_count(at)) use(*n);
//   else answers.keep_row_count(at, QLR_TRY(count_rows()));
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ports/node_records.h"

namespace qlr::store {

class ReadAnswers {
 public:
  // Past this many terms or query texts the table starts again.
  static constexpr std::size_t kMaxEntries = 4096;
  // Kept hits are bounded in total as well (~64 bytes each, ~4 MiB): a
  // search with a wide limit may keep many.
  static constexpr std::size_t kMaxHits = std::size_t{1} << 16;

  // Called after every statement that may have written.
  void note_write() noexcept { generation_.fetch_add(1, std::memory_order_acq_rel); }
  [[nodiscard]] std::uint64_t generation() const noexcept { return generation_.load(std::memory_order_acquire); }

  [[nodiscard]] std::optional<std::vector<std::string>> terms(std::uint64_t at, std::string_view query) const;
  void keep_terms(std::uint64_t at, std::string_view query, std::vector<std::string> terms);

  [[nodiscard]] std::optional<std::uint64_t> row_count(std::uint64_t at) const;
  void keep_row_count(std::uint64_t at, std::uint64_t n);

  [[nodiscard]] std::optional<std::uint64_t> term_count(std::uint64_t at, std::string_view term) const;
  void keep_term_count(std::uint64_t at, std::string_view term, std::uint64_t n);

  // The default live check's verdict on the node row of `node` (its id
  // text), as the byte reader of the check gave it.
  [[nodiscard]] std::optional<bool> node_live(std::uint64_t at, std::string_view node) const;
  void keep_node_live(std::uint64_t at, std::string_view node, bool live);

  // The hits a statement answered, under a key naming its text and binds.
  [[nodiscard]] std::optional<std::vector<ports::Hit>> hits(std::uint64_t at, std::string_view key) const;
  void keep_hits(std::uint64_t at, std::string key, std::vector<ports::Hit> hits);

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  template <class T>
  using TextMap = std::unordered_map<std::string, T, TextHash, std::equal_to<>>;

  // The answer kept at `at` under `key`, if any. Under mutex_.
  template <class T>
  [[nodiscard]] std::optional<T> kept(std::uint64_t at, const TextMap<T>& map, std::string_view key) const {
    if (at != kept_at_) return std::nullopt;
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
  }

  // Whether answers read at `at` may be kept: the tables move forward to a
  // newer generation, emptied, and refuse older ones. Under mutex_.
  bool settle(std::uint64_t at);

  std::atomic<std::uint64_t> generation_{0};
  mutable std::mutex mutex_;
  std::uint64_t kept_at_ = 0;
  std::optional<std::uint64_t> rows_;
  TextMap<std::vector<std::string>> terms_;
  TextMap<std::uint64_t> counts_;
  // Verdicts are many (one per node a search meets), so their own bound.
  static constexpr std::size_t kMaxVerdicts = std::size_t{1} << 16;
  TextMap<bool> live_;
  TextMap<std::vector<ports::Hit>> hits_;
  std::size_t hit_count_ = 0;
};

}  // namespace qlr::store
