// Variant counts of the value types, taken from their enums' last members so
// that the stored and key readers never number the variants a second time.
#pragma once

#include <cstdint>

#include "engine/sql/value/geometry.h"
#include "engine/sql/syntax/mock.h"
#include "engine/sql/syntax/syntax_nodes.h"
#include "engine/sql/value/thing.h"

namespace qlr::engine::sql {

template <class E>
constexpr uint32_t variants_through(E last) {
  return static_cast<uint32_t>(last) + 1;
}

inline constexpr uint32_t kNumberKinds = variants_through(Number::Kind::Decimal);
inline constexpr uint32_t kIdKinds = variants_through(Id::Kind::Range);
inline constexpr uint32_t kGenKinds = variants_through(Gen::Uuid);
inline constexpr uint32_t kGeometryKinds = variants_through(Geometry::Kind::Collection);
inline constexpr uint32_t kMockKinds = variants_through(Mock::Kind::Range);
inline constexpr uint32_t kBoundKinds = variants_through(BoundKind::Excluded);
inline constexpr uint32_t kDirKinds = variants_through(Edges::Dir::Both);

}  // namespace qlr::engine::sql
