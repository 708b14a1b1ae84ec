// The query entries of the datastore and the installation of the seams.
#include "engine/exe/query.h"

#include <mutex>
#include <unordered_map>

#include "engine/cnf/capabilities.h"
#include "engine/dbs/context.h"
#include "engine/dbs/notification.h"
#include "engine/dbs/options.h"
#include "engine/dbs/session.h"
#include "engine/eval/eval.h"
#include "engine/exe/dispatch.h"
#include "engine/exe/executor.h"
#include "engine/exe/file_results.h"
#include "engine/exe/import_source.h"
#include "engine/cnf/settings.h"
#include "engine/doc/iterator.h"
#if __has_include("engine/fnc/dispatch.h")
#include "engine/fnc/dispatch.h"
#define QLR_EXE_HAVE_FNC 1
#endif
#include "engine/iam/auth.h"
#include "engine/idx/build/build_manager.h"
#include "engine/kvs/datastore.h"
#include "engine/kvs/export_job.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/stored/stored_codec.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value_checks.h"
#include "engine/syn/entry.h"
#include "platform/trace.h"

namespace qlr::engine::exe {

using sql::Value;
using Level = platform::trace::Level;

namespace {

constexpr std::string_view kTraceDs = "veldrindb::core::kvs::ds";

void ds_span(std::optional<platform::trace::ScopedSpan>& span, std::string_view name) {
  if (platform::trace::level_enabled(Level::debug) && platform::trace::enabled(Level::debug, kTraceDs))
    span.emplace(Level::debug, kTraceDs, name);
}

// The caller's variables, in ascending name order; the session's values
// are attached first and their names can never be replaced.
EngineResult<void> attach_variables(dbs::Context& ctx, Variables vars) {
  if (!vars) return {};
  for (auto& [name, value] : *vars)
    if (dbs::is_protected_name(name)) return fail(EngineError::make(ErrorCode::InvalidParam, name));
  for (auto& [name, value] : *vars) ctx.add_value(name, std::make_shared<const Value>(std::move(value)));
  return {};
}

EngineError refused(std::string action, std::string resource) {
  return iam::to_engine_error(iam::Error::not_allowed("anonymous", std::move(action), std::move(resource)));
}

// Evaluation recurses deeply; every entry runs it on a big stack.
template <class F>
auto on_big_stack(F&& f) -> decltype(f()) {
  std::optional<decltype(f())> out;
  eval::run_on_big_stack([&] { out.emplace(f()); });
  return std::move(*out);
}

EngineResult<Value> compute_value(const kvs::KvDatastore& ds, const Value& value, const dbs::Session& session,
                                  Variables vars) {
  if (session.expired()) return fail(EngineError(ErrorCode::ExpiredSession));
  eval::Stk stk;
  dbs::Options opt = ds.session_options(session);
  dbs::Context ctx = dbs::Context::new_root();
  ctx.replace_capabilities(std::make_shared<const cnf::Capabilities>(ds.get_capabilities()));
  if (const auto& t = ds.query_time_limit()) QLR_TRY_VOID(ctx.limit_by_timeout(t->secs(), t->nanos()));
  if (ds.has_notification_channel()) {
    // The datastore hands its sender out only through a query context.
    auto full = QLR_TRY(ds.query_context());
    if (auto sender = full.notification_sender()) ctx.replace_notification_sender(&*sender);
  }
  session.attach_to_context(ctx);
  QLR_TRY_VOID(attach_variables(ctx, std::move(vars)));
  const bool write = sql::is_write(value);
  auto tx = QLR_TRY(ds.transaction(write ? kvs::TransactionMode::Write : kvs::TransactionMode::Read,
                                   kvs::LockMode::Optimistic));
  ctx.replace_transaction(tx);
  dbs::FrozenContext frozen = dbs::Context::freeze(std::move(ctx));
  EngineResult<Value> res = eval::compute(value, stk, frozen, opt, nullptr);
  auto end = (res && write) ? tx->commit() : tx->cancel();
  if (!end) return fail(std::move(end).error());
  return res;
}

EngineResult<std::vector<std::string>> unready_for_export(const std::shared_ptr<kvs::IndexBuilder>& builder,
                                                          std::string_view ns, std::string_view db,
                                                          std::string_view tb, const kvs::KvTransaction& tx) {
  idx::build::IndexBuildManager* builds = idx::build::manager_of(builder);
  if (!builds) return std::vector<std::string>{};
  return builds->unbuilt_indexes(ns, db, tb, tx);
}

// `v` with each future it holds as its value on `doc` (`opt` has futures
// on). Objects and arrays keep the rest as it is; any other value holding
// one (a range's bound, a record id's key) is computed whole, as a read of
// the record computes it. A field whose future gives NONE is left out, as
// a write of the record would leave it.
EngineResult<void> compute_futures_in(Value& v, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                      const dbs::Options& opt, const eval::CursorDoc& doc) {
  switch (v.kind()) {
    case sql::ValueKind::Array:
      for (auto& e : v.as_array_mut()) QLR_TRY_VOID(compute_futures_in(e, stk, ctx, opt, doc));
      return {};
    case sql::ValueKind::Object: {
      auto& entries = v.as_object_mut().entries_mut();
      for (size_t i = 0; i < entries.size();) {
        Value& e = entries[i].second;
        const bool future = e.is(sql::ValueKind::Future);
        QLR_TRY_VOID(compute_futures_in(e, stk, ctx, opt, doc));
        if (future && e.is_none())
          entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
        else
          ++i;
      }
      return {};
    }
    default:
      if (sql::has_futures(v)) v = QLR_TRY(eval::compute(v, stk, ctx, opt, &doc));
      return {};
  }
}

// The version-3 text's record: each future computed as a SELECT of the
// record computes it, over the record as stored, in the export's reads.
EngineResult<Value> record_futures_for_export(const kvs::KvDatastore& ds, const dbs::Session& session,
                                              const std::shared_ptr<kvs::KvTransaction>& tx, const Value& record) {
  dbs::Options opt = ds.session_options(session).with_futures(true);
  dbs::Context ctx = QLR_TRY(ds.query_context());
  session.attach_to_context(ctx);
  ctx.replace_transaction(tx);
  dbs::FrozenContext frozen = dbs::Context::freeze(std::move(ctx));
  std::shared_ptr<const sql::Thing> rid;
  if (auto id = sql::record_id(record)) rid = std::make_shared<const sql::Thing>(std::move(*id));
  const eval::CursorDoc doc(std::move(rid), record);
  return on_big_stack([&]() -> EngineResult<Value> {
    eval::Stk stk;
    Value out = record;
    QLR_TRY_VOID(compute_futures_in(out, stk, frozen, opt, doc));
    return out;
  });
}

}  // namespace

void install_seams() {
  static std::once_flag once;
  std::call_once(once, [] {
    eval::install_statement_compute(&compute_statement);
    kvs::install_unready_index_lookup(&unready_for_export);
    kvs::install_record_futures(&record_futures_for_export);
    doc::install_results_factory(&make_results);
#ifdef QLR_EXE_HAVE_FNC
    fnc::install();
#endif
  });
}

namespace {

// Parsed forms of short texts, by text and the parser's experimental
// switches. Only successful parses are kept; a text that fails is parsed
// again each time, so its error is always the parser's own. Emptied when
// full: a workload of more distinct texts only loses the saving.
class ParseCache {
 public:
  static constexpr size_t kMaxText = 1024;
  static constexpr size_t kMaxEntries = 256;

  // Copied outside the lock: concurrent callers of one text share the kept
  // form, never a copy of it.
  std::shared_ptr<const sql::Query> find(const std::string& key) {
    std::lock_guard lock(mutex_);
    auto it = kept_.find(key);
    return it == kept_.end() ? nullptr : it->second;
  }
  void keep(std::string key, const sql::Query& q) {
    auto kept = std::make_shared<const sql::Query>(q);
    std::lock_guard lock(mutex_);
    if (kept_.size() >= kMaxEntries) kept_.clear();
    kept_.insert_or_assign(std::move(key), std::move(kept));
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const sql::Query>> kept_;
};

ParseCache& parse_cache() {
  static ParseCache cache;
  return cache;
}

constexpr std::string_view kTraceSyn = "veldrindb::core::syn";

// A DEFINE can make the parser warn (a field's DELETE permission); a text
// that could hold one is parsed every time, so the warning comes every time.
bool may_define(std::string_view text) {
  constexpr std::string_view word = "define";
  for (size_t i = 0; i + word.size() <= text.size(); ++i) {
    size_t n = 0;
    while (n < word.size() && (text[i + n] | 0x20) == word[n]) ++n;
    if (n == word.size()) return true;
  }
  return false;
}

EngineResult<sql::Query> parse_text(std::string_view text, syn::ExperimentalCapabilities exp, bool keep) {
  // The parser traces each parse: with tracing on, every text is parsed.
  const bool cached = keep && text.size() <= ParseCache::kMaxText &&
                      !(platform::trace::level_enabled(Level::trace) && platform::trace::enabled(Level::trace, kTraceSyn));
  if (!cached) return on_big_stack([&] { return syn::parse_with_capabilities(text, exp); });
  std::string key;
  key.reserve(text.size() + 3);
  key.push_back(exp.record_references ? '1' : '0');
  key.push_back(exp.bearer_access ? '1' : '0');
  key.push_back(exp.define_api ? '1' : '0');
  key.append(text);
  if (auto q = parse_cache().find(key)) return sql::Query(*q);
  auto query = on_big_stack([&] { return syn::parse_with_capabilities(text, exp); });
  // A text that may hold a DEFINE is never kept, so never found: its
  // parser warnings come at every run.
  if (query && !may_define(text)) parse_cache().keep(std::move(key), *query);
  return query;
}

}  // namespace

EngineResult<std::vector<Response>> execute(const kvs::KvDatastore& ds, std::string_view text,
                                            const dbs::Session& session, Variables vars) {
  std::optional<platform::trace::ScopedSpan> span;
  ds_span(span, "execute");
  const auto& caps = ds.get_capabilities();
  syn::ExperimentalCapabilities exp;
  exp.record_references = caps.allows_experimental(cnf::ExperimentalTarget::RecordReferences);
  exp.bearer_access = caps.allows_experimental(cnf::ExperimentalTarget::BearerAccess);
  exp.define_api = caps.allows_experimental(cnf::ExperimentalTarget::DefineApi);
  auto query = parse_text(text, exp, ds.parse_cache());
  if (!query) return fail(std::move(query).error());
  return process(ds, std::move(*query), session, std::move(vars));
}

// The kept root: the datastore's query context with the session's values,
// and the session fields those values were built from.
struct SessionFrame::State {
  std::mutex mutex;
  const kvs::KvDatastore* ds = nullptr;
  std::optional<int64_t> exp;
  std::optional<std::string> ip, or_, id, ns, db, ac;
  dbs::FrozenContext root;

  [[nodiscard]] bool built_for(const kvs::KvDatastore& d, const dbs::Session& s) const {
    // Everything the datastore puts in a root, by address: the root holds
    // each, so neither a datastore built later at the same address nor one
    // given other capabilities, a slow log or a temporary directory in place
    // can pass for the one it was built from.
    return root != nullptr && ds == &d && root->cache() == d.cache() && root->index_caches() == d.index_caches() &&
           root->index_builder() == d.index_builder() && &root->capabilities() == &d.get_capabilities() &&
           root->slow_log() == d.slow_log() && root->temporary_directory() == d.temp_directory() && exp == s.exp &&
           ip == s.ip && or_ == s.or_ && id == s.id && ns == s.ns && db == s.db && ac == s.ac;
  }

  // The kept root for `d` and `s`, built anew when either differs.
  EngineResult<dbs::FrozenContext> root_for(const kvs::KvDatastore& d, const dbs::Session& s) {
    {
      std::lock_guard lock(mutex);
      if (built_for(d, s)) return root;
    }
    dbs::Context ctx = QLR_TRY(d.query_context());
    s.attach_to_context(ctx);
    dbs::FrozenContext built = dbs::Context::freeze(std::move(ctx));
    std::lock_guard lock(mutex);
    ds = &d;
    exp = s.exp;
    ip = s.ip;
    or_ = s.or_;
    id = s.id;
    ns = s.ns;
    db = s.db;
    ac = s.ac;
    root = built;
    return built;
  }
};

SessionFrame::SessionFrame() : state_(std::make_unique<State>()) {}
SessionFrame::~SessionFrame() = default;

namespace {

// The session's checks, options and context for running statements; the
// same for a query and an import. With `kept`, the session's part comes
// from its root and the variables go in a child of that root.
struct StatementFrame {
  dbs::Options opt;
  dbs::Context ctx;
};
EngineResult<StatementFrame> statement_frame(const kvs::KvDatastore& ds, const dbs::Session& session,
                                             Variables vars, SessionFrame::State* kept = nullptr) {
  if (session.expired()) return fail(EngineError(ErrorCode::ExpiredSession));
  if (ds.anonymous_access_error(session)) return fail(refused("process", "query"));
  dbs::Options opt = ds.session_options(session);
  dbs::Context ctx = kept != nullptr ? dbs::Context::new_child(QLR_TRY(kept->root_for(ds, session)))
                                     : QLR_TRY(ds.query_context());
  if (kept == nullptr) session.attach_to_context(ctx);
  QLR_TRY_VOID(attach_variables(ctx, std::move(vars)));
  return StatementFrame{std::move(opt), std::move(ctx)};
}

// Whether `frame` may serve: a deadline or a live-query sender belongs to
// each query, and a token or record data is rebuilt for each.
bool frame_applies(const kvs::KvDatastore& ds, const dbs::Session& session, const SessionFrame* frame) {
  return frame != nullptr && ds.shortcuts().on(dbs::Shortcut::ReusedReads) && !ds.query_time_limit() &&
         !ds.has_notification_channel() && !session.tk && !session.rd;
}

}  // namespace

EngineResult<std::vector<Response>> process(const kvs::KvDatastore& ds, sql::Query query,
                                            const dbs::Session& session, Variables vars) {
  return process(ds, std::move(query), session, std::move(vars), nullptr);
}

EngineResult<std::vector<Response>> process(const kvs::KvDatastore& ds, sql::Query query,
                                            const dbs::Session& session, Variables vars, SessionFrame* frame) {
  install_seams();
  std::optional<platform::trace::ScopedSpan> span;
  ds_span(span, "process");
  auto [opt, ctx] = QLR_TRY(
      statement_frame(ds, session, std::move(vars), frame_applies(ds, session, frame) ? &frame->state() : nullptr));
  dbs::FrozenContext frozen = dbs::Context::freeze(std::move(ctx));
  return on_big_stack([&] {
    return Executor::execute_with_transaction(ds, std::move(frozen), std::move(opt), std::move(query.statements));
  });
}

EngineResult<std::vector<Response>> execute_import(const kvs::KvDatastore& ds, const dbs::Session& session,
                                                   Variables vars, ImportStream source) {
  install_seams();
  std::optional<platform::trace::ScopedSpan> span;
  ds_span(span, "execute_import");
  auto [opt, ctx] = QLR_TRY(statement_frame(ds, session, std::move(vars)));
  const auto& caps = ds.get_capabilities();
  syn::ParserSettings settings;
  // An export writes each record two levels deeper than it is stored
  // (INSERT [ { ... } ]), and a stored value may nest as deep as its stored
  // form admits, deeper than a query may write it: the import admits all of
  // that, so that whatever the engine stored reads back.
  settings.object_depth = sql::Source::kMaxDepth + 2;
  settings.record_references_enabled = caps.allows_experimental(cnf::ExperimentalTarget::RecordReferences);
  settings.bearer_access_enabled = caps.allows_experimental(cnf::ExperimentalTarget::BearerAccess);
  settings.define_api_enabled = caps.allows_experimental(cnf::ExperimentalTarget::DefineApi);
  dbs::FrozenContext frozen = dbs::Context::freeze(std::move(ctx));
  ImportSource statements(settings, std::move(source));
  return on_big_stack([&] {
    return Executor::execute(ds, std::move(frozen), std::move(opt), cnf::skip_import_success_results(),
                             statements);
  });
}

EngineResult<Value> compute(const kvs::KvDatastore& ds, Value value, const dbs::Session& session, Variables vars) {
  install_seams();
  std::optional<platform::trace::ScopedSpan> span;
  ds_span(span, "compute");
  if (session.expired()) return fail(EngineError(ErrorCode::ExpiredSession));
  if (ds.anonymous_access_error(session)) return fail(refused("compute", "value"));
  return on_big_stack([&] { return compute_value(ds, value, session, std::move(vars)); });
}

EngineResult<Value> evaluate(const kvs::KvDatastore& ds, const Value& value, const dbs::Session& session,
                             Variables vars) {
  install_seams();
  std::optional<platform::trace::ScopedSpan> span;
  ds_span(span, "evaluate");
  return on_big_stack([&] { return compute_value(ds, value, session, std::move(vars)); });
}

}  // namespace qlr::engine::exe

#undef QLR_EXE_HAVE_FNC
