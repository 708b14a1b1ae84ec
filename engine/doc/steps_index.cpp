// The index step: for every index of the table whose column values changed,
// the old entries go and the new ones are written, or the change is handed
// to the index's running build, which applies it in its own time.
#include "engine/doc/internal.h"
#include "engine/dbs/options.h"
#include "engine/idx/build/build_manager.h"
#include "engine/idx/build/commit_check.h"
#include "engine/idx/build/index_update.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/value/thing.h"

namespace qlr::engine::doc {

namespace {

using idx::build::IndexValues;

EngineResult<void> update_one(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                              kvs::KvTransaction& tx, idx::build::IndexBuildManager* builds, Document& d,
                              const sql::DefineIndexStatement& seen_ix, const sql::Thing& rid, bool visible,
                              std::vector<uint64_t>& handled, std::vector<std::string>& direct,
                              idx::build::CountedDeltas& counted, idx::build::Handlings& handlings) {
  // A background build of the index owns its range: the values it gets
  // (or the writer writes once it is ready) are those of its definition,
  // which an older catalog than the build's may not hold.
  idx::build::SharedIndexBuildTask build;
  if (builds) build = builds->background_build(QLR_TRY(opt.ns()), QLR_TRY(opt.db()), seen_ix.what, seen_ix.name);
  const sql::DefineIndexStatement& ix = build ? *build->index : seen_ix;
  IndexValues o = QLR_TRY(idx::build::compute_index_values(stk, ctx, opt, ix, d.initial));
  IndexValues n = QLR_TRY(idx::build::compute_index_values(stk, ctx, opt, ix, d.current));
  if (idx::build::index_values_equal(o, n)) return {};
  if (builds) {
    using H = idx::build::IndexBuildManager::Handoff;
    uint64_t found = 0;
    const H h = QLR_TRY(builds->queue_change(tx, opt, ix, o, n, rid.id, visible, &found));
    if (found != 0) handled.push_back(found);
    (h == H::Direct ? handlings.wrote : handlings.handed) |= idx::build::index_bit(ix.name);
    // Left to the scan of a build that has not started: a build of the
    // index that stopped it and drained before this commits never saw the
    // change either, and is told at the commit as one drained unseen.
    if (h == H::Skip) direct.push_back(ix.name);
    if (h != H::Direct) return {};
    // Noted only while the catalog has moved since the transaction began:
    // only then can a build have drained unseen (read after any wait).
    if (idx::build::catalog_moved(tx)) direct.push_back(ix.name);
    // A build registered before the commit may take this change too.
    if (ix.index.kind == sql::Index::Kind::Count && o.has_value() != n.has_value())
      counted.emplace_back(ix.name, n ? 1 : -1);
  }
  const bool compact = QLR_TRY(idx::build::update_index(stk, ctx, opt, ix, std::move(o), std::move(n), rid));
  if (compact) QLR_TRY_VOID(idx::build::trigger_compaction(tx, opt, ix));
  return {};
}

}  // namespace

EngineResult<void> Steps::update_indexes(Document& d, eval::Stk& stk, const dbs::FrozenContext& ctx,
                                         const dbs::Options& opt, const StatementRef&) {
  if (opt.force.kind != dbs::Force::Kind::All && !d.changed()) return {};
  auto ixs = QLR_TRY(d.indexes(ctx, opt));
  auto tb = QLR_TRY(d.table(ctx, opt));
  if (drops_writes(*tb, opt)) return {};
  const SharedThing rid = QLR_TRY(d.id());
  auto tx = QLR_TRY(transaction(ctx));
  idx::build::IndexBuildManager* builds = idx::build::manager_of(ctx);
  // Read before any build is looked for: a build registered after it is
  // checked again when the transaction commits.
  const uint64_t seen = builds ? builds->registrations() : 0;
  std::vector<uint64_t> handled;
  std::vector<std::string> direct;
  idx::build::CountedDeltas counted;
  idx::build::Handlings handlings;
  for (const sql::DefineIndexStatement& ix : *ixs)
    QLR_TRY_VOID(update_one(stk, ctx, opt, *tx, builds, d, ix, *rid, true, handled, direct, counted, handlings));
  if (!builds) return {};
  // A build registered by a definition this transaction cannot see yet
  // (its snapshot is older) still gets the change: otherwise the record
  // would be missing from an index whose scan has passed it.
  const auto ns = QLR_TRY(opt.ns());
  const auto db = QLR_TRY(opt.db());
  for (const auto& ix : builds->table_builds(ns, db, rid->tb)) {
    bool known_here = false;
    for (const auto& known : *ixs) known_here = known_here || known.name == ix->name;
    if (!known_here)
      QLR_TRY_VOID(update_one(stk, ctx, opt, *tx, builds, d, *ix, *rid, false, handled, direct, counted, handlings));
  }
  return idx::build::note_write(ctx, opt, rid, seen, std::move(handled), std::move(direct), std::move(counted),
                                handlings);
}

}  // namespace qlr::engine::doc
