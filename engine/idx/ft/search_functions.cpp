// Bodies of the search::* built-ins.
#include "engine/idx/ft/search_functions.h"

#include <atomic>
#include <cmath>

#include "engine/dbs/options.h"
#include "engine/eval/eval.h"
#include "engine/idx/ft/analyzer.h"
#include "engine/idx/ft/highlighter.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"
#include "engine/sql/value/value_path.h"
#include "platform/saturating.h"

namespace qlr::engine::idx::ft {

namespace {

// Null until install_match_resolver() stores a function. Being a plain function pointer, it can be
// swapped and read atomically without a lock.
std::atomic<MatchResolver> g_resolver{nullptr};

EngineError count_error(std::string_view name, const char* message) {
  return EngineError::make(ErrorCode::InvalidArguments, std::string(name), std::string(message));
}

// A match reference: a number as i64 (floats truncated, saturating, NaN 0;
// a decimal when it fits, else 0), reduced to its low 8 bits.
std::optional<uint8_t> match_ref(const sql::Value& v) {
  if (!v.is_number()) return std::nullopt;
  const sql::Number& n = v.as_number();
  int64_t i = 0;
  if (n.is_int()) {
    i = n.as_i64();
  } else if (n.is_float()) {
    i = platform::saturating_cast<int64_t>(n.as_f64());
  } else {
    i = n.as_decimal().to_i64().value_or(0);
  }
  // Taking the low 8 bits makes references wrap: 257 and 1 both give 1, and -1 gives 255. The cast
  // to unsigned comes first so that the mask works on the two's complement bits of a negative
  // number.
  return static_cast<uint8_t>(static_cast<uint64_t>(i) & 0xFF);
}

// Null stands for every reason there is no entry, a reference that is not a number included, and
// the callers turn it into NONE, not an error. A non-null result also proves that `doc` and its
// record id are set, which the callers rely on when they dereference `**doc->rid`.
std::shared_ptr<const MatchEntry> resolve(const dbs::FrozenContext& ctx, const eval::CursorDoc* doc,
                                          const sql::Value& ref) {
  // Loaded once, so the pointer tested for null is the one called, even if another is installed in
  // between.
  MatchResolver r = g_resolver.load();
  if (!r || !doc || !doc->rid || !*doc->rid || !ctx->query_executor()) return nullptr;
  auto key = match_ref(ref);
  if (!key) return nullptr;
  return r(*ctx, (**doc->rid).tb, *key);
}

// Lets highlight and offsets give NONE before they convert the partial flag: without a row or an
// executor, a bad flag is not reported.
bool has_executor(const dbs::FrozenContext& ctx, const eval::CursorDoc* doc) {
  return doc && doc->rid && *doc->rid && ctx->query_executor() != nullptr;
}

// Only a flag left out defaults to false: a NONE given is converted, and
// refused, like any other value.
EngineResult<bool> to_partial(std::optional<sql::Value> v) {
  if (!v) return false;
  if (v->is_bool()) return v->as_bool();
  if (v->is_strand()) {
    // Only these exact lowercase spellings convert; "True" or the number 1 ends in the ConvertTo
    // error.
    if (v->as_text() == "true") return true;
    if (v->as_text() == "false") return false;
  }
  return std::unexpected(EngineError::make(ErrorCode::ConvertTo, v->to_sql(), std::string("bool")));
}

// A string is used as it stands, anything else in its SQL form, so a non-string prefix or suffix
// is accepted by highlight.
std::string raw_text(const sql::Value& v) { return v.is_strand() ? v.as_text() : v.to_sql(); }

}  // namespace

void install_match_resolver(MatchResolver fn) { g_resolver.store(fn); }

EngineResult<sql::Value> search_analyze(std::vector<sql::Value> args, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                        const dbs::Options& opt, const eval::CursorDoc*) {
  if (args.size() != 2) return std::unexpected(count_error("search::analyze", "Expected 2 arguments."));
  // Checked before the namespace and database are asked for, so arguments of the wrong type give
  // NONE even where none is selected.
  if (!args[0].is_strand() || !args[1].is_strand()) return sql::Value::none();
  std::string_view ns = QLR_TRY(opt.ns());
  std::string_view db = QLR_TRY(opt.db());
  auto tx = QLR_TRY(ctx->transaction_handle());
  auto def = QLR_TRY(tx->get_db_analyzer(ns, db, args[0].as_text()));
  kvs::IndexStoreRegistry* registry = ctx->index_caches().get();
  MapperLookup lookup;
  if (registry) {
    // The lock covers just the search and the copy of the pointer made by the return. An unknown
    // path gives null, and without a registry `lookup` itself stays empty.
    lookup = [registry](const std::string& path) -> SharedMapper {
      tree::IndexStores& s = tree::index_stores(*registry);
      std::lock_guard<std::mutex> g(s.mappers_mutex);
      auto it = s.mappers.find(path);
      return it == s.mappers.end() ? nullptr : it->second;
    };
  }
  auto az = QLR_TRY(Analyzer::make(def, lookup));
  Tokens toks = QLR_TRY(az->generate_tokens(stk, ctx, opt, args[1].as_text(), FilteringStage::Indexing));
  return toks.to_value();
}

// Goes from the match reference to the entry, from the record id to the document id, and from
// there to the score. A gap at any step gives NONE; a failed read is returned as an error.
EngineResult<sql::Value> search_score(std::vector<sql::Value> args, eval::Stk&, const dbs::FrozenContext& ctx,
                                      const dbs::Options&, const eval::CursorDoc* doc) {
  if (args.size() != 1) return std::unexpected(count_error("search::score", "Expected 1 argument."));
  auto entry = resolve(ctx, doc, args[0]);
  if (!entry || !entry->index || !entry->scoring) return sql::Value::none();
  auto d = QLR_TRY(entry->index->get_doc_id(**doc->rid));
  if (!d) return sql::Value::none();
  auto s = QLR_TRY(entry->index->score(entry->docs, *d));
  if (!s) return sql::Value::none();
  return sql::Value(static_cast<double>(*s));
}

EngineResult<sql::Value> search_highlight(std::vector<sql::Value> args, eval::Stk&, const dbs::FrozenContext& ctx,
                                          const dbs::Options&, const eval::CursorDoc* doc) {
  if (args.size() < 3 || args.size() > 4)
    return std::unexpected(count_error("search::highlight", "Expected 3 or 4 arguments."));
  if (!has_executor(ctx, doc)) return sql::Value::none();
  std::optional<sql::Value> p;
  // `p` stays empty when the flag is left out, which to_partial() tells apart from a NONE that was
  // passed.
  if (args.size() == 4) p = std::move(args[3]);
  bool partial = QLR_TRY(to_partial(std::move(p)));
  auto entry = resolve(ctx, doc, args[2]);
  if (!entry || !entry->index || !entry->field) return sql::Value::none();
  auto d = QLR_TRY(entry->index->get_doc_id(**doc->rid));
  if (!d) return sql::Value::none();
  HitMap hits(partial);
  for (const auto& q : entry->terms) {
    // Offsets are stored under document id and term id, so a term without an id has nothing to
    // look up. A term with an id but no offsets stored for this document adds no hits either.
    if (!q.id) continue;
    if (auto o = QLR_TRY(entry->index->get_offsets(*d, *q.id))) hits.add(q.length, *o);
  }
  // The text comes from the row at hand, by the path of the indexed field; the index supplies only
  // the positions to mark.
  sql::Value field = sql::pick(doc->value(), entry->field->parts);
  return highlight(field, raw_text(args[0]), raw_text(args[1]), hits);
}

// Collects hits as search_highlight() does, but the reference comes first here and the entry needs
// no field, as no text is read.
EngineResult<sql::Value> search_offsets(std::vector<sql::Value> args, eval::Stk&, const dbs::FrozenContext& ctx,
                                        const dbs::Options&, const eval::CursorDoc* doc) {
  if (args.empty() || args.size() > 2)
    return std::unexpected(count_error("search::offsets", "Expected 1 or 2 arguments."));
  if (!has_executor(ctx, doc)) return sql::Value::none();
  std::optional<sql::Value> p;
  if (args.size() == 2) p = std::move(args[1]);
  bool partial = QLR_TRY(to_partial(std::move(p)));
  auto entry = resolve(ctx, doc, args[0]);
  if (!entry || !entry->index) return sql::Value::none();
  auto d = QLR_TRY(entry->index->get_doc_id(**doc->rid));
  if (!d) return sql::Value::none();
  HitMap hits(partial);
  for (const auto& q : entry->terms) {
    if (!q.id) continue;
    if (auto o = QLR_TRY(entry->index->get_offsets(*d, *q.id))) hits.add(q.length, *o);
  }
  return hits.offsets_value();
}

}  // namespace qlr::engine::idx::ft
