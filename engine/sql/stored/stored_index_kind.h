// Stored forms of index kinds and their parameter records. Index is
// revision 2 (revision 1 had no HNSW kind, so its index 4 is Count); the
// full-text parameters are revision 2 (revision 1 had no cache sizes, read
// as 0), the M-tree parameters revision 2 (revision 1 had no cache sizes and
// an older distance list), the HNSW parameters, Scoring and VectorType
// revision 1.
#pragma once

#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

struct Index;
struct SearchParams;
struct MTreeParams;
struct HnswParams;
struct Scoring;
enum class VectorType : uint8_t;

#define QLR_STORED(T, rev)                                                  \
  template <>                                                               \
  struct Stored<T> {                                                        \
    static constexpr uint16_t current_revision = rev;                       \
    [[nodiscard]] static RevisionResult<void> write(const T& v, Sink& out); \
    [[nodiscard]] static RevisionResult<T> read(Source& in);                \
  };
QLR_STORED(Index, 2)
QLR_STORED(SearchParams, 2)
QLR_STORED(MTreeParams, 2)
QLR_STORED(HnswParams, 1)
QLR_STORED(Scoring, 1)
QLR_STORED(VectorType, 1)
#undef QLR_STORED

}  // namespace qlr::engine::sql
