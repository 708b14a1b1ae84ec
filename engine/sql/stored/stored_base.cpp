/*
 * Maps a Base to a revision and a variant index, which together tell the reader whether a name
 * follows.
 */
#include "engine/sql/stored/stored_base.h"

#include "engine/sql/stored/stored_value.h"
#include "engine/sql/stored/stored_variants.h"

namespace qlr::engine::sql {

namespace {
constexpr uint32_t kBaseKinds = variants_through(Base::Kind::Sc);
}  // namespace

RevisionResult<void> Stored<Base>::write(const Base& b, Sink& out) {
  out.push_back(1);
  varint_write_u64(out, static_cast<uint64_t>(b.kind));
  // Read makes the same test on the kind it has just decoded; if the two differed, the next record
  // would be read from the wrong byte.
  if (b.kind == Base::Kind::Sc) write_ident(out, b.name);
  return {};
}

RevisionResult<Base> Stored<Base>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "Base", 1, 1));
  Base b;
  b.kind = static_cast<Base::Kind>(QLR_TRY(read_variant(in, "Base", revision, kBaseKinds)));
  if (b.kind == Base::Kind::Sc) b.name = QLR_TRY(read_ident(in));
  return b;
}

}  // namespace qlr::engine::sql
