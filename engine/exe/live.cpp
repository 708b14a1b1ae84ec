// LIVE, KILL, SHOW CHANGES, ANALYZE and REBUILD INDEX.
#include "engine/dbs/options.h"
#include "engine/ddl/ddl.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/eval/eval.h"
#include "engine/eval/fields.h"
#include "engine/eval/path.h"
#include "engine/idx/ft/ft_index.h"
#include "engine/idx/vec/vec_index.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/exe/dispatch.h"
#include "engine/key/root_keys.h"
#include "engine/key/db_keys.h"
#include "engine/key/table_keys.h"
#include "engine/kvs/key_text.h"
#include "engine/kvs/table_mutation.h"
#include "engine/kvs/transactor.h"
#include "engine/kvs/versionstamp.h"
#include "platform/trace.h"
#include "engine/sql/value/datetime.h"
#include "engine/kvs/datastore_cache.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/stored/stored_auth.h"
#include "engine/sql/stored/stored_codec.h"
#include "engine/sql/stored/stored_stmt_control.h"

namespace qlr::engine::exe {

using sql::Value;

EngineResult<Value> fetch_value(Value v, const std::vector<sql::Fetch>& fetch, eval::Stk& stk,
                                const dbs::FrozenContext& ctx, const dbs::Options& opt) {
  // Every item is resolved before the first fetch runs.
  std::vector<sql::Idiom> idioms;
  idioms.reserve(fetch.size());
  for (const auto& f : fetch) QLR_TRY_VOID(eval::resolve_fetch(f, stk, ctx, opt, idioms));
  for (const auto& i : idioms) QLR_TRY_VOID(eval::fetch(v, stk, ctx, opt, i.parts));
  return v;
}

namespace {

EngineResult<void> check_live(const dbs::Options& opt) {
  if (!opt.live) return fail(EngineError(ErrorCode::RealtimeDisabled));
  QLR_TRY_VOID(opt.ns());
  QLR_TRY_VOID(opt.db());
  return {};
}

// Where a node's live query lives: its table.
struct LiveTarget {
  std::string ns, db, tb;
};

EngineResult<std::vector<uint8_t>> encode_live(const LiveTarget& t) {
  sql::Sink out;
  sql::varint_write_u64(out, 1);
  sql::write_text(out, t.ns);
  sql::write_text(out, t.db);
  sql::write_text(out, t.tb);
  return out;
}

EngineResult<LiveTarget> decode_live(const std::vector<uint8_t>& value) {
  sql::Source in(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()));
  auto rev = sql::read_revision(in, "Live", 1, 1);
  if (!rev) return fail(sql::to_engine(rev.error()));
  LiveTarget t;
  for (std::string* f : {&t.ns, &t.db, &t.tb}) {
    auto text = sql::read_text(in);
    if (!text) return fail(sql::to_engine(text.error()));
    *f = std::move(*text);
  }
  return t;
}

// A new live-query version tells the tables' readers to reload their lists:
// at once, and again once the change is committed, so that a list read in
// between from an older snapshot (without this change) is not kept.
void renew_live_version(const dbs::FrozenContext& ctx, kvs::KvTransaction& tx, const LiveTarget& t) {
  const auto& cache = ctx->cache();
  if (!cache) return;
  auto renew = [cache, t] {
    cache->insert(kvs::ds::Lookup::lvv(t.ns, t.db, t.tb), kvs::ds::Entry::lvv(platform::Uuid::v7()));
  };
  renew();
  tx.after_commit(renew);
}

// Who registered a live query, as far as a session tells: its id, access
// method and record user.
bool same_owner(const Value& stored, const Value& current) {
  auto field = [](const Value& s, std::string_view k) {
    const Value* v = s.is_object() ? s.as_object().get(k) : nullptr;
    return v ? *v : Value::none();
  };
  for (std::string_view k : {"id", "ac", "rd"})
    if (!field(stored, k).eq(field(current, k))) return false;
  return true;
}

}  // namespace

EngineResult<Value> compute_live(const sql::LiveStatement& stm, QLR_EXE_ARGS) {
  QLR_TRY_VOID(check_live(opt));
  const platform::Uuid node = QLR_TRY(opt.id());
  sql::LiveStatement stored = stm;
  // The live query keeps its own copy of who registered it: notifications
  // are checked as that actor.
  if (opt.auth) stored.auth = std::make_shared<const sql::Auth>(sql::Auth{opt.auth->actor().res, opt.auth->roles()});
  if (auto session = ctx->lookup_value("session")) stored.session = *session;
  Value what = QLR_TRY(eval::compute(stm.what, stk, ctx, opt, doc));
  if (!what.is(sql::ValueKind::Table)) return fail(EngineError::make(ErrorCode::LiveStatement, what.to_sql()));
  stored.node = node;
  LiveTarget target{std::string(*opt.ns()), std::string(*opt.db()), what.as_text()};
  auto tx = QLR_TRY(ctx->transaction_handle());
  QLR_TRY_VOID(tx->ensure_ns_db_tb(target.ns, target.db, target.tb, opt.strict));
  QLR_TRY_VOID(tx->replace(key::Lq(node, stm.id), QLR_TRY(encode_live(target))));
  auto bytes = sql::encode_stored_record(stored);
  if (!bytes) return fail(sql::to_engine(bytes.error()));
  QLR_TRY_VOID(tx->replace(key::TableLqKey{target.ns, target.db, target.tb, stm.id}, std::move(*bytes)));
  renew_live_version(ctx, *tx, target);
  tx->clear();
  return Value(stm.id);
}

EngineResult<Value> compute_kill(const sql::KillStatement& stm, QLR_EXE_ARGS) {
  QLR_TRY_VOID(check_live(opt));
  Value v = QLR_TRY(eval::compute(stm.id, stk, ctx, opt, nullptr));
  (void)doc;
  auto not_found = [&] { return EngineError::make(ErrorCode::KillStatement, stm.id.to_sql()); };
  std::optional<platform::Uuid> id;
  if (v.is(sql::ValueKind::Uuid))
    id = v.as_uuid();
  else if (v.is_strand())
    id = platform::Uuid::parse(v.as_text());
  if (!id) return fail(not_found());
  const platform::Uuid node = QLR_TRY(opt.id());
  auto tx = QLR_TRY(ctx->transaction_handle());
  auto stored = QLR_TRY(tx->get(key::Lq(node, *id)));
  if (!stored) return fail(not_found());
  LiveTarget target = QLR_TRY(decode_live(*stored));
  // Only the session that registered a live query may remove it; to any
  // other it does not exist.
  auto registered = QLR_TRY(tx->get(key::TableLqKey{target.ns, target.db, target.tb, *id}));
  if (!registered) return fail(not_found());
  auto live = sql::decode_stored_record<sql::LiveStatement>(*registered);
  if (!live) return fail(sql::to_engine(live.error()));
  auto current = ctx->lookup_value("session");
  if (!same_owner(live->session.value_or(Value::none()), current ? *current : Value::none()))
    return fail(not_found());
  QLR_TRY_VOID(tx->clr(key::Lq(node, *id)));
  QLR_TRY_VOID(tx->clr(key::TableLqKey{target.ns, target.db, target.tb, *id}));
  renew_live_version(ctx, *tx, target);
  tx->clear();
  return Value::none();
}
EngineResult<Value> compute_show(const sql::ShowStatement& stm, QLR_EXE_ARGS) {
  (void)stk;
  (void)doc;
  QLR_TRY_VOID(opt.check_action_allowed(iam::Action::View, sql::ResourceKind::Tag::Table,
                                        sql::Base{sql::Base::Kind::Db, {}}));
  auto tx = QLR_TRY(ctx->transaction_handle());
  const std::string ns(QLR_TRY(opt.ns()));
  const std::string db(QLR_TRY(opt.db()));
  key::Versionstamp since{};
  if (stm.since.kind == sql::ShowSince::Kind::Versionstamp) {
    // Change sets show a stamp by its last eight bytes, so SINCE takes a
    // number in that form: a versionstamp copied from a result starts the
    // read at that very change set.
    for (int i = 0; i < 8; ++i) since[2 + i] = static_cast<uint8_t>(stm.since.versionstamp >> (56 - 8 * i));
  } else {
    const int64_t secs = stm.since.timestamp.unix_secs();
    auto found = QLR_TRY(tx->lock()->db_timestamp_scan(ns, db, secs < 0 ? 0 : static_cast<uint64_t>(secs)));
    if (!found)
      return fail(EngineError::make(ErrorCode::Internal, "no versionstamp associated to this timestamp exists yet"));
    since = found->bytes();
  }
  key::KeyRange all = QLR_TRY(key::Cf::range(ns, db));
  key::Bytes start = QLR_TRY(key::Cf::prefix_at(ns, db, since));
  const uint32_t limit = stm.limit ? std::min<uint32_t>(*stm.limit, 1000) : 100;
  auto entries = QLR_TRY(tx->scan({std::move(start), std::move(all.end)}, limit));
  std::vector<kvs::ChangeRecord> sets;
  for (const auto& [k, v] : entries) {
    QLR_EVENT(platform::trace::Level::trace, "veldrindb_core::cf::reader", "Reading change feed entry: " + kvs::print_key(k));
    key::Reader r(k);
    auto cf = key::Cf::read(r);
    if (!cf) return fail(key::to_engine(cf.error()));
    if (stm.table && cf->tb != *stm.table) continue;
    sql::Source in(std::string_view(reinterpret_cast<const char*>(v.data()), v.size()));
    auto muts = kvs::TableMutations::read_revisioned(in);
    if (!muts) return fail(sql::to_engine(muts.error()));
    auto vs = kvs::Versionstamp::try_from_slice(cf->vs.data(), cf->vs.size());
    if (!vs) return fail(EngineError::make(ErrorCode::Internal, "Invalid version stamp conversion"));
    if (sets.empty() || sets.back().versionstamp != *vs) sets.push_back(kvs::ChangeRecord{*vs, {}});
    sets.back().changes.tables.push_back(std::move(*muts));
  }
  sql::Array out;
  for (const auto& set : sets) out.push_back(set.to_value());
  return Value(std::move(out));
}
EngineResult<Value> compute_analyze(const sql::AnalyzeStatement& stm, QLR_EXE_ARGS) {
  (void)doc;
  QLR_TRY_VOID(opt.check_action_allowed(iam::Action::View, sql::ResourceKind::Tag::Index,
                                        sql::Base{sql::Base::Kind::Db, {}}));
  const std::string ns(QLR_TRY(opt.ns()));
  const std::string db(QLR_TRY(opt.db()));
  auto tx = QLR_TRY(ctx->transaction_handle());
  auto def = QLR_TRY(tx->get_tb_index(ns, db, stm.table, stm.index));
  // The shape of the index's B-trees: the four of a full-text index, the
  // document-id tree of an M-tree. Other kinds have none to report.
  if (def->index.kind == sql::Index::Kind::Search) {
    auto fti = QLR_TRY(idx::ft::FullTextIndex::open(stk, ctx, opt, *def, idx::ft::OpenMode::Read));
    return fti->statistics();
  }
  if (def->index.kind == sql::Index::Kind::MTree) return idx::vec::analyze_index(ctx, opt, *def);
  return fail(EngineError::make(ErrorCode::FeatureNotYetImplemented, "Statistics on unique and non-unique indexes."));
}

EngineResult<Value> compute_rebuild(const sql::RebuildStatement& stm, QLR_EXE_ARGS) {
  QLR_TRY_VOID(opt.check_action_allowed(iam::Action::Edit, sql::ResourceKind::Tag::Index,
                                        sql::Base{sql::Base::Kind::Db, {}}));
  const std::string ns(QLR_TRY(opt.ns()));
  const std::string db(QLR_TRY(opt.db()));
  auto tx = QLR_TRY(ctx->transaction_handle());
  auto def = tx->get_tb_index(ns, db, stm.index.what, stm.index.name);
  if (!def) {
    if (stm.index.if_exists && def.error().is(ErrorCode::IxNotFound)) return Value::none();
    return fail(std::move(def).error());
  }
  // The stored definition defined again over itself rebuilds the index; a
  // rebuild waits for its build even when the index was defined
  // CONCURRENTLY.
  sql::DefineIndexStatement again = **def;
  again.overwrite = true;
  again.if_not_exists = false;
  again.concurrently = false;
  sql::DefineStatement define(sql::boxed<sql::DefineIndexStatement>(std::move(again)));
  QLR_TRY(ddl::compute_define(define, stk, ctx, opt, doc));
  return Value::none();
}

}  // namespace qlr::engine::exe
