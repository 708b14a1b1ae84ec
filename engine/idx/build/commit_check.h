// A writer's last look at the index builds before it commits. Its index
// step hands each change to the builds registered at that moment; a build
// registered after the step, whose scan has read the table before the
// writer commits, would never see the record. So every write is noted
// with the registrations its step had seen, and right before the backend
// commits the change of every noted record (its committed state against
// its state in the transaction) goes to the queue of each build registered
// since. Once such a build is over the transaction, whose snapshot cannot
// see the new entries, is refused with a retryable error instead.
//
//   const uint64_t seen = builds->registrations();   // before the step
//   ... the step, collecting the seqs of the builds it handed to ...
//   QLR_TRY_VOID(note_write(ctx, opt, rid, seen, std::move(handled)));
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/dbs/context.h"
#include "engine/err/engine_error.h"
#include "engine/kvs/cache_name_hash.h"

namespace qlr::engine::sql {
struct Thing;
}
namespace qlr::engine::dbs {
struct Options;
}
namespace qlr::engine::kvs {
class KvTransaction;
}

namespace qlr::engine::idx::build {

// Notes the write of `rid` in the context's transaction: `seen` is the
// build manager's registration count read before the step looked for
// builds, `handled` the seqs of the builds the step found, `direct` the
// indexes the step updated itself while catalog_moved(tx) held (a build of
// one that drained since the transaction began may have written entries
// its snapshot cannot see) or left to a build that had not started (one
// that stopped it and drained may never have seen the change), `counted`
// the count entries the step wrote itself, by index (+1 or -1 each),
// `handlings` how it kept the indexes whose values changed. The first note
// sets the transaction's check.
using CountedDeltas = std::vector<std::pair<std::string, int>>;
// Bits of index_bit: the indexes whose entries the step wrote itself, and
// those whose change it handed to a build.
struct Handlings {
  uint64_t wrote = 0;
  uint64_t handed = 0;
};
// One of 64 bits for an index name, noted for every write: a bit shared by
// two names only makes the commit check refuse (retryable) where it need
// not.
[[nodiscard]] inline uint64_t index_bit(std::string_view name) {
  return uint64_t{1} << (kvs::cache_name_hash(name) & 63);
}
[[nodiscard]] EngineResult<void> note_write(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                            const std::shared_ptr<const sql::Thing>& rid, uint64_t seen,
                                            std::vector<uint64_t> handled, std::vector<std::string> direct = {},
                                            CountedDeltas counted = {}, Handlings handlings = {});

// Notes an index definition on table `tb` in the context's transaction: a
// removal of that table, its database or its namespace that commits after
// the transaction began stopped the builds registered by then, and its
// snapshot lacked this definition, so the commit is refused (retryable)
// rather than leave the definition and its build under the removed level.
[[nodiscard]] EngineResult<void> note_definition(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                 std::string_view tb);

// Whether `tx` has written a record of table `tb` through the index step.
[[nodiscard]] bool wrote_table(kvs::KvTransaction& tx, std::string_view ns, std::string_view db, std::string_view tb);

// Whether a catalog change was committed, or a build drained, since `tx`
// began (conservatively: the epoch is read before its snapshot).
[[nodiscard]] bool catalog_moved(const kvs::KvTransaction& tx);

// Tests hold a writer between its index step and its commit with this:
// `pause` runs at the start of the commit check of every transaction that
// wrote a record (none: no pause).
void set_commit_check_pause(std::function<void()> pause);
// And with this right before the commit check hands a record's change to a
// build registered since its step (none: no pause).
void set_hand_over_pause(std::function<void()> pause);

}  // namespace qlr::engine::idx::build
