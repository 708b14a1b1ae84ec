// The reading of a nearest-neighbour candidate for the query's other
// conditions. A search checks every candidate it walks through, many more
// than it returns; where the condition reads only plain fields of the
// record, the candidate is built in those fields alone and the rest of its
// stored value (an embedding's own vector, most of it) is stepped over.
//
//   auto fields = knn_condition_fields(ctx, cond);           // once a search
//   auto rec = QLR_TRY(read_candidate(tx, ns, db, rid, version, fields ? &*fields : nullptr));
//   if (rec.whole) keep(rec.value);                          // only a whole record serves later steps
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/dbs/context.h"
#include "engine/err/engine_error.h"
#include "engine/kvs/types.h"

namespace qlr::engine::sql {
class Value;
struct Thing;
struct Expression;
}  // namespace qlr::engine::sql

namespace qlr::engine::kvs {
class KvTransaction;
}
namespace qlr::engine::dbs {
struct Options;
}
namespace qlr::engine::eval {
class PlainRecordNotes;
}

namespace qlr::engine::idx {

// The top-level fields `cond` reads from the record it is checked on, or
// nullopt when it may read more than its plain field paths name: any call,
// subquery, computed path step, index operator, `$this`, or a parameter not
// bound in `ctx` to a value that is itself plain. Permissions are the
// caller's to rule out: they run conditions on the whole record.
[[nodiscard]] std::optional<std::vector<std::string>> knn_condition_fields(const dbs::FrozenContext& ctx,
                                                                           const sql::Value& cond);

// Whether evaluating the nearest-neighbour comparison `e` can give nothing
// but the search's answer: its operands are a plain field path and a list
// of plain scalars or a parameter `ctx` binds to one, which read no record
// and never fail.
[[nodiscard]] bool knn_operands_plain(const dbs::FrozenContext& ctx, const sql::Expression& e);

// How many hits so far were handed out as their search read them (tests).
[[nodiscard]] uint64_t knn_projections_taken();
void note_knn_projection_taken();

// The last bound value the planner found a plain list (the thread's last
// one): knn_operands_plain takes it as such without a second pass over it.
void note_knn_plain_list(const dbs::SharedValue& v);
// Whether `v` is a list of plain scalars (a query vector that computes to itself).
[[nodiscard]] bool knn_plain_list(const sql::Value& v);

// A condition whose verdicts searches may share: `name` holds it and every
// bound parameter it reads, in their stored forms; `link_fields` are the
// fields its two-part paths follow into another record.
struct SharedCondition {
  std::string name;
  std::vector<std::string> link_fields;
};
// None unless knn_condition_fields gives fields and every path in it is one
// or two plain field names.
[[nodiscard]] std::optional<SharedCondition> knn_shared_condition(const dbs::FrozenContext& ctx,
                                                                  const sql::Value& cond);
// Whether every record the condition's link paths reach from `record` (a
// candidate read in its fields alone) reads as plain data, as one get gives
// it: then its verdict computes nothing a later read could compute otherwise.
// `notes`, taken over the candidate's check, answer for the records it read.
[[nodiscard]] EngineResult<bool> links_read_plain(kvs::KvTransaction& tx, const dbs::Options& opt,
                                                  const sql::Value& record,
                                                  const std::vector<std::string>& link_fields,
                                                  const eval::PlainRecordNotes* notes = nullptr);

struct CandidateRecord {
  std::shared_ptr<const sql::Value> value;  // NONE when the record is absent
  bool whole = true;                        // false: only the fields asked for
};

// The candidate's record: only `fields` of it when given and its stored
// value allows, the whole record otherwise (through the transaction's cache).
[[nodiscard]] EngineResult<CandidateRecord> read_candidate(kvs::KvTransaction& tx, std::string_view ns,
                                                           std::string_view db, const sql::Thing& rid,
                                                           kvs::Version version,
                                                           const std::vector<std::string>* fields);

// read_candidate in `fields`, and from the same stored bytes the record as
// read_candidate in `out_fields` would give it where one read of both sets
// is in fields alone (`projection` null otherwise).
struct ProjectedCandidate {
  CandidateRecord record;
  std::shared_ptr<const sql::Value> projection;
};
[[nodiscard]] EngineResult<ProjectedCandidate> read_candidate_projected(kvs::KvTransaction& tx, std::string_view ns,
                                                                        std::string_view db, const sql::Thing& rid,
                                                                        kvs::Version version,
                                                                        const std::vector<std::string>& fields,
                                                                        const std::vector<std::string>& out_fields);

}  // namespace qlr::engine::idx
