// Fills a new index from the records its table already holds. The build
// runs inside the defining statement's transaction: its entries commit or
// vanish with the definition, so a failed DEFINE INDEX never leaves a
// build or stray entries behind.
#pragma once

#include "engine/dbs/context.h"
#include "engine/err/engine_error.h"

namespace qlr::engine::sql {
struct DefineIndexStatement;
}
namespace qlr::engine::dbs {
struct Options;
}
namespace qlr::engine::eval {
struct Stk;
}
namespace qlr::engine::kvs {
class KvTransaction;
}

namespace qlr::engine::ddl {

// Plain, unique and count indexes are built entry by entry; full-text,
// M-tree and HNSW definitions are only stored here (their own index layers
// fill them). The index's earlier data is removed first. `scan`: the
// transaction to read the table's records from, else the context's.
[[nodiscard]] EngineResult<void> build_index(const sql::DefineIndexStatement& ix, eval::Stk& stk,
                                             const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                             kvs::KvTransaction* scan = nullptr);

}  // namespace qlr::engine::ddl
