/*
 * Looks a query text up in a mutex-guarded table and, on a miss, parses it, classifies it as
 * read-only or not and stores both results. The lock is released while parsing, so a slow parse
 * does not hold up other callers. Entries are keyed by text alone, so one instance must serve
 * datastores with the same capabilities.
 */
#include "store/parsed_texts.h"

#include <algorithm>

#include "engine/cnf/capabilities.h"
#include "engine/eval/eval.h"
#include "engine/kvs/datastore.h"
#include "engine/sql/statements/query.h"
#include "engine/syn/entry.h"

namespace qlr::store {

ParsedTexts::ParsedTexts() = default;
ParsedTexts::~ParsedTexts() = default;

engine::EngineResult<engine::sql::Query> ParsedTexts::get(const engine::kvs::KvDatastore& ds, std::string_view text,
                                                         bool* reads_only) {
  {
    std::lock_guard lock(mutex_);
    if (auto it = parsed_.find(text); it != parsed_.end()) {
      if (reads_only != nullptr) *reads_only = it->second.reads_only;
      return *it->second.query;
    }
  }
  const auto& caps = ds.get_capabilities();
  engine::syn::ExperimentalCapabilities exp;
  exp.record_references = caps.allows_experimental(engine::cnf::ExperimentalTarget::RecordReferences);
  exp.bearer_access = caps.allows_experimental(engine::cnf::ExperimentalTarget::BearerAccess);
  exp.define_api = caps.allows_experimental(engine::cnf::ExperimentalTarget::DefineApi);
  std::optional<engine::EngineResult<engine::sql::Query>> query;
  // The parser recurses as deep as the evaluator does.
  engine::eval::run_on_big_stack([&] { query.emplace(engine::syn::parse_with_capabilities(text, exp)); });
  // On failure the caller's reads_only flag is left untouched, so it must be initialised
  // beforehand.
  if (!*query) return fail(std::move(*query).error());
  Parsed entry{std::make_shared<const engine::sql::Query>(std::move(**query)), false};
  entry.reads_only = ParsedTexts::reads_only(*entry.query);
  if (reads_only != nullptr) *reads_only = entry.reads_only;
  std::lock_guard lock(mutex_);
  // With 512 texts held, the next miss empties the table and leaves one entry; queries already
  // returned are copies and survive.
  if (parsed_.size() >= kMaxTexts) parsed_.clear();
  // Two threads may have parsed the same text meanwhile; the later one replaces the entry.
  auto& kept = parsed_.insert_or_assign(std::string(text), std::move(entry)).first->second;
  return *kept.query;
}

bool ParsedTexts::reads_only(const engine::sql::Query& query) {
  // A query without statements counts as read-only.
  return std::none_of(query.statements.begin(), query.statements.end(), [](const engine::sql::Statement& s) {
    return s.kind() == engine::sql::StatementKind::Begin || engine::sql::is_write(s);
  });
}

std::size_t ParsedTexts::size() const {
  std::lock_guard lock(mutex_);
  return parsed_.size();
}

}  // namespace qlr::store
