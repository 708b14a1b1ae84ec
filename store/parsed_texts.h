// The store's query texts, parsed once per opened store.
//
// The texts are fixed constants or joins of fixed fragments (values are
// always bound), so a store meets few distinct texts and meets each of them
// thousands of times; parsing them again per call cost more than running
// most of them.
//
//   ParsedTexts parsed;
//   auto query = QLR_TRY(parsed.get(datastore, "SELECT VALUE record FROM ONLY $id;"));
//   auto rs = engine::exe::process(datastore, std::move(query), session, vars);
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/err/engine_error.h"

namespace qlr::engine::sql {
struct Query;
}  // namespace qlr::engine::sql

namespace qlr::engine::kvs {
class KvDatastore;
}  // namespace qlr::engine::kvs

namespace qlr::store {

class ParsedTexts {
 public:
  // A text count past which the table starts again: only texts joined from
  // caller-sized lists (one count statement per query term) grow it.
  static constexpr std::size_t kMaxTexts = 512;

  ParsedTexts();
  ~ParsedTexts();
  ParsedTexts(const ParsedTexts&) = delete;
  ParsedTexts& operator=(const ParsedTexts&) = delete;

  // The statements of `text` as the datastore's own parse gives them (its
  // experimental capabilities decide), parsed on first use. A parse failure
  // is returned exactly as the query entry would return it, and not kept.
  // The copy is cheap: statement trees are shared read-only.
  // `reads_only`, when given, is set to whether every statement of the
  // text runs in a read transaction (see reads_only below).
  [[nodiscard]] engine::EngineResult<engine::sql::Query> get(const engine::kvs::KvDatastore& ds,
                                                             std::string_view text, bool* reads_only = nullptr);

  // Whether the query provably writes nothing: no statement opens a
  // transaction block and none is one the executor runs in a write
  // transaction. Each such statement runs alone in a read transaction,
  // which the key-value layer refuses to write through (a stored future or
  // anything else computed while it runs included).
  [[nodiscard]] static bool reads_only(const engine::sql::Query& query);

  [[nodiscard]] std::size_t size() const;

 private:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  mutable std::mutex mutex_;
  struct Parsed {
    std::shared_ptr<const engine::sql::Query> query;
    bool reads_only = false;
  };
  std::unordered_map<std::string, Parsed, TextHash, std::equal_to<>> parsed_;
};

}  // namespace qlr::store
