/*
 * Stores a signing algorithm as a revision followed by its enumerator's number.
 */
#include "engine/sql/stored/stored_algorithm.h"

#include "engine/sql/syntax/access_type.h"
#include "engine/sql/stored/stored_variants.h"

namespace qlr::engine::sql {

namespace {
// Rs512 must stay the last enumerator: the limit for accepted indexes is derived from it, and the
// cast in read relies on that limit.
constexpr uint32_t kAlgorithms = variants_through(Algorithm::Rs512);
}  // namespace

RevisionResult<void> Stored<Algorithm>::write(Algorithm a, Sink& out) {
  out.push_back(current_revision);
  varint_write_u64(out, static_cast<uint64_t>(a));
  return {};
}

RevisionResult<Algorithm> Stored<Algorithm>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "Algorithm", 1, current_revision));
  return static_cast<Algorithm>(QLR_TRY(read_variant(in, "Algorithm", revision, kAlgorithms)));
}

}  // namespace qlr::engine::sql
