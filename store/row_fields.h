// One field of a stored row taken from the row's bytes, for a row that the
// one-get record read (engine/eval/plain_record.h) would hand out whole.
//
// The store's reads by id want one field of a row (a key row's `target`, a
// node row's `record`); decoding the whole row into values to drop all but
// one cost more than the row's get. The engine's field reader steps over
// the row's bytes and gives up on anything it cannot prove plain: the
// caller then takes the full read, whose answer stands.
//
//   auto f = plain_row_field(bytes, "record", opt.depth);
//   if (!f) { /* read the row in full */ }
//   else if (!f->found) { /* the row has no such field */ }
//   else { /* f->bytes: the field's stored value */ }
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "engine/sql/stored/stored_object_fields.h"
#include "engine/sql/value/thing.h"

namespace qlr::store {

// Whether the row has the field and the stored bytes of its value.
using RowField = engine::sql::StoredField;

// The field `name` of the stored row `row`, when the full reader would read
// `row` without fault as an object of plain data (no future, no computed
// id, no edge marker) whose nesting leaves the one-get read's headroom
// within `depth` (the options' computation depth); none otherwise.
// Trailing bytes after the value are ignored, as the full reader ignores
// them.
[[nodiscard]] std::optional<RowField> plain_row_field(std::string_view row, std::string_view name,
                                                      std::uint32_t depth);

// plain_row_field for several names in one walk over the row: `out[j]`
// (as many as `names`) as it gives names[j]; false where it gives none.
[[nodiscard]] bool plain_row_fields(std::string_view row, std::span<const std::string_view> names,
                                    std::span<RowField> out, std::uint32_t depth);

// The text of a stored Strand value whose bytes plain_row_field gave; none
// for any other kind.
[[nodiscard]] std::optional<std::string_view> stored_strand(std::string_view value);

// The record id of a stored Thing value whose bytes plain_row_field gave,
// when its id is a number or a text; none otherwise.
[[nodiscard]] std::optional<engine::sql::Thing> stored_thing(std::string_view value);

}  // namespace qlr::store
