#include "store/row_fields.h"

#include <algorithm>

#include "engine/eval/plain_record.h"
#include "engine/sql/stored/stored_object_fields.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"

namespace qlr::store {

namespace {

using engine::sql::Id;
using engine::sql::ValueKind;

}  // namespace

namespace {

// The field reader's levels for the options' depth; none where the one-get
// read has no headroom left.
std::optional<std::uint32_t> plain_levels(std::uint32_t depth) {
  if (depth <= engine::eval::kPlainRecordDepthCost) return std::nullopt;
  // The full reader refuses values nested deeper than its own limit.
  return std::min<std::uint32_t>(depth - engine::eval::kPlainRecordDepthCost - 1, engine::sql::Source::kMaxDepth - 2);
}

}  // namespace

std::optional<RowField> plain_row_field(std::string_view row, std::string_view name, std::uint32_t depth) {
  const auto levels = plain_levels(depth);
  if (!levels) return std::nullopt;
  return engine::sql::plain_object_field(row, name, *levels);
}

bool plain_row_fields(std::string_view row, std::span<const std::string_view> names, std::span<RowField> out,
                      std::uint32_t depth) {
  const auto levels = plain_levels(depth);
  return levels && engine::sql::plain_object_fields(row, names, out, *levels);
}

std::optional<std::string_view> stored_strand(std::string_view value) {
  // Value revision, the Strand variant, the Strand revision, then the text.
  if (value.size() < 3 || (value[0] != 1 && value[0] != 2) || value[1] != static_cast<char>(ValueKind::Strand) ||
      value[2] != 1) {
    return std::nullopt;
  }
  engine::sql::Source in(value.substr(3));
  auto n = engine::sql::varint_read_u64(in);
  if (!n || *n != in.remaining()) return std::nullopt;
  return in.rest();
}

std::optional<engine::sql::Thing> stored_thing(std::string_view value) {
  // Value revision, the Thing variant, the Thing revision, the table; then
  // the Id revision and variant.
  if (value.size() < 4 || (value[0] != 1 && value[0] != 2) || value[1] != static_cast<char>(ValueKind::Thing) ||
      value[2] != 1) {
    return std::nullopt;
  }
  engine::sql::Source in(value.substr(3));
  auto tb = engine::sql::read_text(in);
  if (!tb || in.remaining() < 2) return std::nullopt;
  const std::string_view id = in.rest();
  if (id[0] != 1 && id[0] != 2) return std::nullopt;
  in.skip(2);
  if (id[1] == static_cast<char>(Id::Kind::Number)) {
    auto n = engine::sql::read_i64(in);
    if (!n || in.remaining() != 0) return std::nullopt;
    return engine::sql::Thing{std::move(*tb), Id(*n)};
  }
  if (id[1] == static_cast<char>(Id::Kind::String)) {
    auto text = engine::sql::read_text(in);
    if (!text || in.remaining() != 0) return std::nullopt;
    return engine::sql::Thing{std::move(*tb), Id::string(std::move(*text))};
  }
  return std::nullopt;
}

}  // namespace qlr::store
