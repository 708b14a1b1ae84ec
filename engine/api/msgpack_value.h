// MessagePack values into engine values, with the engine's extension types:
// 1 none (payload unread), then UTF-8 texts of 2 a uuid, 3 a number, 4 a
// duration, 5 a datetime, 6 a record id. Every other type is refused.
#pragma once

#include <string>

#include "engine/api/msgpack_item.h"
#include "engine/sql/value/value.h"
#include "platform/result.h"

namespace qlr::engine::api {

[[nodiscard]] Result<sql::Value, std::string> value_try_from_msgpack(MsgpackItem item);

}  // namespace qlr::engine::api
