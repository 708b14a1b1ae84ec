/*
 * Builds the WHERE clauses and binds of a search filter, checks candidates against their node
 * rows, and reads and orders hits. The clause texts name parameters such as $kinds that
 * search_binds supplies, so the two must change together. check_candidates first tries to read the
 * stored rows directly and falls back to a statement whenever that route gives no answer. The
 * remaining functions are independent helpers for scores, embeddings and the search breadth
 * setting.
 */
#include "store/search_filters.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <cmath>

#include "engine/dbs/options.h"
#include "engine/key/record_keys.h"
#include "engine/kvs/datastore_cache.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/stored/stored_object_fields.h"
#include "model/embedding.h"
#include "model/serde.h"
#include "platform/env.h"
#include "store/memory_store.h"

namespace qlr::store {

namespace {

using ports::PortError;

// Ends in an open WHERE, which is valid because node_row_clauses puts out at least the tombstone
// test.
constexpr std::string_view kCandidateCheck = "SELECT VALUE record::id(id) FROM $ids WHERE ";


std::string_view right_name(ports::RightKind right) {
  switch (right) {
    case ports::RightKind::retained: return "retained";
    case ports::RightKind::transmissible: return "transmissible";
    case ports::RightKind::applied: return "applied";
  }
  // Reached only by a value outside the enumerators, which is then named as retained.
  return "retained";
}

std::string joined(const std::vector<std::string>& clauses) {
  std::string out;
  for (const std::string& clause : clauses) {
    if (!out.empty()) out += " AND ";
    out += clause;
  }
  return out;
}

// The node-row clauses, each node field behind `prefix` ("" or "target.").
std::vector<std::string> node_clauses(const SearchFilter& filter, std::string_view prefix, bool linked) {
  const std::string p(prefix);
  std::vector<std::string> out;
  out.push_back(p + "tombstoned = false");
  // `linked` marks rows that carry their own target, kind and scope. Without it those three
  // criteria are left out, so node_row_clauses does not enforce them. Empty lists add no clause,
  // because IN over an empty list would match nothing instead of lifting the restriction.
  if (linked && !filter.excluded.empty()) out.emplace_back("target NOT IN $excluded");
  if (linked && !filter.kinds.empty()) out.emplace_back("kind IN $kinds");
  if (!filter.labels.empty()) out.push_back(p + "label IN $labels");
  if (linked && !filter.scopes.empty()) out.emplace_back("scope IN $scopes");
  if (!filter.statuses.empty()) out.push_back(p + "status IN $statuses");
  // With the prefix "target." and the right transmissible this gives "target.rights.transmissible
  // = true", and given scopes add "$scopes ANYINSIDE target.rights.scopes". The scopes clause on
  // rights depends on a right being set.
  if (filter.right) {
    out.push_back(p + "rights." + std::string(right_name(*filter.right)) + " = true");
    if (!filter.scopes.empty()) out.push_back("$scopes ANYINSIDE " + p + "rights.scopes");
  }
  return out;
}

// Ids are bound as record links, not text, so they can be compared with `target` links and
// selected from directly.
engine::sql::Value node_links(const std::vector<model::NodeId>& ids) {
  engine::sql::Array links;
  links.reserve(ids.size());
  for (const model::NodeId& id : ids) links.push_back(record_id("qn_nodes", id.as_str()));
  return engine::sql::Value(std::move(links));
}

// What the check statement answers when it reads nothing but `id` and
// `tombstoned` (no label, status or right criterion) and every candidate's
// row is missing or plain with a text id and a boolean tombstone: those
// two fields are read straight from each row's stored bytes. None whenever
// only the statement can tell, and then it runs and its answer or error
// stands.
// With `answers`, the verdicts kept at `at` are taken instead of reading
// their rows, and those read are kept once every candidate is decided
// (a row left to the statement keeps none).
std::optional<std::set<model::NodeId>> read_live_candidates(const StoreShared& shared,
                                                           const std::vector<model::NodeId>& candidates,
                                                           const SearchFilter& filter, ReadAnswers* answers,
                                                           std::uint64_t at) {
  using engine::sql::Value;
  // Excluded ids, kinds and scopes do not stop the direct read: without a right, the statement's
  // node_row_clauses would not test them either.
  if (!filter.labels.empty() || !filter.statuses.empty() || filter.right) return std::nullopt;
  if (shared.closed.load(std::memory_order_acquire) || shared.session.expired()) return std::nullopt;
  const engine::dbs::Options opt = shared.datastore.session_options(shared.session);
  // A session with a permission clause to run reads through the statement.
  auto perms = opt.check_perms(engine::iam::Action::View);
  if (!opt.perms || !perms || *perms) return std::nullopt;
  auto ns = opt.ns();
  auto db = opt.db();
  if (!ns || !db) return std::nullopt;
  auto tx = shared.datastore.transaction(engine::kvs::TransactionMode::Read, engine::kvs::LockMode::Optimistic);
  if (!tx) return std::nullopt;
  // The lambda gives its many early returns one common exit, so the read transaction is cancelled
  // below whichever way the loop ends.
  std::optional<std::set<model::NodeId>> passed = [&]() -> std::optional<std::set<model::NodeId>> {
    engine::kvs::KvTransaction& t = **tx;
    // In strict mode the namespace, database and table must all be found first; otherwise the
    // statement decides the outcome.
    if (opt.strict && (!engine::kvs::shared_ns(t, *ns) || !engine::kvs::shared_get_db(t, *ns, *db) ||
                       !engine::kvs::shared_tb(t, *ns, *db, "qn_nodes"))) {
      return std::nullopt;
    }
    static const std::vector<std::string> kRead{"id", "tombstoned"};
    std::set<model::NodeId> live;
    engine::sql::Object fields;
    // Verdicts wait here until the loop has finished, so an early return publishes nothing. The
    // pointers refer to elements of `candidates`, which outlives this list.
    std::vector<std::pair<const model::NodeId*, bool>> read;
    for (const model::NodeId& node : candidates) {
      if (answers != nullptr) {
        // A kept false verdict also settles the candidate: it is skipped without a read and stays
        // out of `live`.
        if (auto kept = answers->node_live(at, node.as_str())) {
          if (*kept) live.insert(node);
          continue;
        }
      }
      const engine::sql::Id id = engine::sql::Id::string(node.as_str());
      auto key = engine::key::Thing::encode(*ns, *db, "qn_nodes", id);
      if (!key) return std::nullopt;
      auto bytes = t.get(std::move(*key), opt.version);
      if (!bytes) return std::nullopt;
      // A missing row passes no WHERE.
      if (!*bytes) {
        // Absence can be kept as a false verdict because creating the row later is a write, which
        // moves the generation on.
        read.emplace_back(&node, false);
        continue;
      }
      const std::string_view stored(reinterpret_cast<const char*>((*bytes)->data()), (*bytes)->size());
      if (!engine::sql::read_object_fields_into(stored, kRead, fields)) return std::nullopt;
      const Value* own = fields.get("id");
      const Value* tombstoned = fields.get("tombstoned");
      // The statement answers from the row's `id` field, so the field must be a link to this very
      // node before the requested id can stand in for it.
      if (own == nullptr || !own->is_thing() || tombstoned == nullptr || !tombstoned->is_bool()) return std::nullopt;
      const engine::sql::Thing& thing = own->as_thing();
      if (thing.tb != "qn_nodes" || thing.id.kind() != engine::sql::Id::Kind::String ||
          thing.id.as_string() != node.as_str()) {
        return std::nullopt;
      }
      if (!tombstoned->as_bool()) live.insert(node);
      read.emplace_back(&node, !tombstoned->as_bool());
    }
    if (answers != nullptr) {
      for (const auto& [node, verdict] : read) answers->keep_node_live(at, node->as_str(), verdict);
    }
    return live;
  }();
  (void)(*tx)->cancel();
  return passed;
}

}  // namespace


SearchFilter search_filter(const ports::NodeFilter& filter) {
  SearchFilter out;
  if (filter.kind) out.kinds.push_back(*filter.kind);
  if (filter.scope) out.scopes.push_back(*filter.scope);
  if (filter.status) out.statuses.push_back(*filter.status);
  out.right = filter.right;
  return out;
}

// Label, status and right are not tested here; a caller needing them has to pass the hits through
// check_candidates. Kinds and scopes alone give " AND kind IN $kinds AND scope IN $scopes".
std::string text_row_clauses(const SearchFilter& filter) {
  std::string out;
  if (!filter.excluded.empty()) out += " AND target NOT IN $excluded";
  if (!filter.kinds.empty()) out += " AND kind IN $kinds";
  if (!filter.scopes.empty()) out += " AND scope IN $scopes";
  return out;
}

std::string linked_node_clauses(const SearchFilter& filter) { return joined(node_clauses(filter, "target.", true)); }

std::string node_row_clauses(const SearchFilter& filter) { return joined(node_clauses(filter, "", false)); }

ports::Result<BindList> search_binds(const SearchFilter& filter, std::uint64_t limit) {
  BindList binds;
  binds.emplace("excluded", node_links(filter.excluded));
  binds.emplace("kinds", QLR_TRY(bind_value(filter.kinds)));
  binds.emplace("labels", QLR_TRY(bind_value(filter.labels)));
  binds.emplace("scopes", QLR_TRY(bind_value(filter.scopes)));
  binds.emplace("statuses", QLR_TRY(bind_value(filter.statuses)));
  // A limit of 5000000000 is bound as 4294967295.
  binds.emplace("limit", QLR_TRY(bind_value(bounded_limit(limit))));
  return binds;
}

// The result is a set, so the order of the candidates is lost and duplicates collapse into one
// entry. A candidate that does not pass is simply absent, whereas a failed statement or an
// unreadable answer fails the whole check.
ports::Result<std::set<model::NodeId>> check_candidates(const MemoryStore& store,
                                                        const std::vector<model::NodeId>& candidates,
                                                        const SearchFilter& filter, std::optional<std::uint64_t> at) {
  std::set<model::NodeId> passed;
  if (candidates.empty()) return passed;
  if (store.shortcut(engine::dbs::Shortcut::StoreRewrites)) {
    // Verdicts are reused only when the caller gave a generation and the store allows reused
    // reads. Otherwise `answers` is null and the 0 passed for `at` is never looked at.
    ReadAnswers* answers =
        at && store.shortcut(engine::dbs::Shortcut::ReusedReads) ? &store.shared().answers : nullptr;
    if (auto live = read_live_candidates(store.shared(), candidates, filter, answers, at.value_or(0))) {
      return std::move(*live);
    }
  }
  BindList binds = QLR_TRY(search_binds(filter, candidates.size()));
  binds.insert_or_assign("ids", node_links(candidates));
  const std::string text = std::string(kCandidateCheck) + node_row_clauses(filter);
  auto results = QLR_TRY(run_read_query(store, text, std::move(binds)));
  if (results.empty()) return fail(PortError::store("état des candidats absent"));
  std::vector<std::string> ids;
  if (auto st = model::serde::from_json(results.back(), ids); !st) {
    return fail(PortError::store(std::move(st).error().message));
  }
  for (const std::string& text_id : ids) {
    // An id that does not parse is an error, not a rejected candidate, so a malformed row cannot
    // silently shorten the results.
    auto id = model::NodeId::parse(text_id);
    if (!id) return fail(PortError::store(id.error().to_string()));
    passed.insert(std::move(*id));
  }
  return passed;
}

ports::Result<std::vector<ports::Hit>> read_hits(const MemoryStore& store, std::string_view text, BindList binds) {
  auto results = QLR_TRY(run_read_query(store, text, std::move(binds)));
  if (results.empty()) return fail(PortError::store("résultats de recherche absents"));
  std::vector<ports::Hit> hits;
  if (auto st = model::serde::from_json(results.back(), hits); !st) {
    return fail(PortError::store(std::move(st).error().message));
  }
  // One infinite or NaN score fails the whole read, so callers never receive a partial list.
  for (const ports::Hit& hit : hits) {
    if (!std::isfinite(hit.score)) return fail(PortError::store("score de recherche non fini"));
  }
  return hits;
}

// The rebuilt embedding is thrown away; only the constructor's refusal is passed on, as a port
// error.
ports::Result<void> revalidate_embedding(const model::Embedding& embedding) {
  auto rebuilt = model::Embedding::create(embedding.node, embedding.model, embedding.model_version, embedding.vector,
                                          embedding.computed_at, embedding.content_hash);
  if (!rebuilt) return fail(PortError(std::move(rebuilt).error()));
  return {};
}

namespace {

// IEEE 754 total order as a signed key: negatives have every bit but the
// sign flipped, so -0 sorts below +0 and NaNs at the ends.
std::int32_t total_order_key(float f) {
  auto bits = std::bit_cast<std::int32_t>(f);
  // As signed integers, raw negative floats order backwards. After the flip -2.0 (0xC0000000)
  // becomes 0xBFFFFFFF and -1.0 (0xBF800000) becomes 0xC07FFFFF, so -2.0 sorts lower; -0 becomes
  // -1, just under the 0 of +0.
  return bits < 0 ? bits ^ 0x7fffffff : bits;
}

}  // namespace

void sort_hits(std::vector<ports::Hit>& hits) {
  // Comparing integer keys keeps the ordering valid even with NaN scores, which a plain float
  // comparison would not. Hits equal in both score and node keep their incoming order.
  std::stable_sort(hits.begin(), hits.end(), [](const ports::Hit& a, const ports::Hit& b) {
    const std::int32_t ka = total_order_key(a.score);
    const std::int32_t kb = total_order_key(b.score);
    if (ka != kb) return ka > kb;
    return a.node.as_str() < b.node.as_str();
  });
}

// "+64" gives 64, while "", "+", "-5" and " 64" give none. The plus is removed by hand because
// from_chars does not accept it, and a second one fails the digit test. 18446744073709551616, one
// past the largest value, is reported by from_chars as out of range and also gives none.
std::optional<std::uint64_t> parse_hnsw_ef(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> hnsw_ef_setting() {
  // The static is initialised once even when threads race to it, and later changes to the
  // environment are not seen. An unset variable and a malformed one both give none, so callers
  // cannot tell them apart.
  static const std::optional<std::uint64_t> setting = [] {
    std::optional<std::string> raw = platform::env_get("QUORIN_HNSW_EF");
    return raw ? parse_hnsw_ef(std::string_view(*raw)) : std::nullopt;
  }();
  return setting;
}

}  // namespace qlr::store
