// CBOR items into engine values with the engine's tag assignment:
//   0 datetime text, 6 none, 7 table, 8 record id, 9 uuid text, 10 decimal
//   text, 12 [secs, nanos] datetime, 13 duration text, 14 [secs, nanos]
//   duration, 15 future block, 37 uuid bytes, 49 range of bounds 50
//   (included) and 51 (excluded), 88..94 point, line, polygon, multipoint,
//   multiline, multipolygon, collection.
// Each conversion gives the first failure it meets as a fixed message.
#pragma once

#include <string>

#include "engine/api/cbor_item.h"
#include "engine/sql/value/value.h"
#include "platform/result.h"

namespace qlr::engine::sql {
class Id;
}

namespace qlr::engine::api {

template <class T>
using CborResult = Result<T, std::string>;

[[nodiscard]] CborResult<sql::Value> value_try_from_cbor(CborItem item);
// The id part of a record id.
[[nodiscard]] CborResult<sql::Id> id_try_from_cbor(CborItem item);

}  // namespace qlr::engine::api
