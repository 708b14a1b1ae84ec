/*
 * Stores a distance as a revision byte and a kind byte, adding the order for Minkowski alone.
 */
#include "engine/sql/stored/stored_distance.h"

#include "engine/sql/stored/stored_value.h"
#include "engine/sql/stored/stored_variants.h"

namespace qlr::engine::sql {

namespace {
// Bounds the kinds read accepts, so Pearson must stay the last one or this must change with it.
constexpr uint32_t kDistanceKinds = variants_through(Distance::Kind::Pearson);
}  // namespace

RevisionResult<void> Stored<Distance>::write(const Distance& d, Sink& out) {
  out.push_back(1);
  out.push_back(static_cast<uint8_t>(d.kind));
  if (d.kind == Distance::Kind::Minkowski) return Stored<Number>::write(d.order, out);
  return {};
}

RevisionResult<Distance> Stored<Distance>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "Distance", 1, 1));
  Distance d;
  d.kind = static_cast<Distance::Kind>(QLR_TRY(read_variant(in, "Distance", revision, kDistanceKinds)));
  // Other kinds have no order in the bytes; the default stays.
  if (d.kind == Distance::Kind::Minkowski) d.order = QLR_TRY(Stored<Number>::read(in));
  return d;
}

}  // namespace qlr::engine::sql
