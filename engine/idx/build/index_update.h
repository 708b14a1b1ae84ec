// The change of one record applied to one index, shared by the document
// pipeline's index step and the index builder: the entries of the record's
// previous column values go, those of its new values are written.
#pragma once

#include <optional>
#include <vector>

#include "engine/dbs/context.h"
#include "engine/err/engine_error.h"

namespace qlr::engine::sql {
class Value;
struct Thing;
struct DefineIndexStatement;
}  // namespace qlr::engine::sql
namespace qlr::engine::dbs {
struct Options;
}
namespace qlr::engine::eval {
struct Stk;
struct CursorDoc;
}  // namespace qlr::engine::eval
namespace qlr::engine::kvs {
class KvTransaction;
}

namespace qlr::engine::idx::build {

// One value per indexed column, or none for a record that is absent on
// this side of the change.
using IndexValues = std::optional<std::vector<sql::Value>>;

[[nodiscard]] EngineResult<IndexValues> compute_index_values(eval::Stk& stk, const dbs::FrozenContext& ctx,
                                                             const dbs::Options& opt,
                                                             const sql::DefineIndexStatement& ix,
                                                             const eval::CursorDoc& side);

// Whether the two sides write the same entries, key byte for key byte: an
// equal number of another kind (2 and 2dec) is a change.
[[nodiscard]] bool index_values_equal(const IndexValues& a, const IndexValues& b);

// How a unique entry already held by the same record is taken. A writer
// refuses it (an array repeating an element claims the entry twice); the
// builder replaying a queued change accepts it, since the entry may come
// from the change itself, indexed once already.
enum class SelfHeld : bool { Refuse, Accept };

// Applies the change to the index in the context's transaction. Answers
// whether the index asked for a compaction (count indexes).
[[nodiscard]] EngineResult<bool> update_index(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                              const sql::DefineIndexStatement& ix, IndexValues old_values,
                                              IndexValues new_values, const sql::Thing& rid,
                                              SelfHeld self_held = SelfHeld::Refuse);

// Queues the index for the background compaction of its count entries.
[[nodiscard]] EngineResult<void> trigger_compaction(kvs::KvTransaction& tx, const dbs::Options& opt,
                                                    const sql::DefineIndexStatement& ix);

}  // namespace qlr::engine::idx::build
