// The record kept under a TaskLeaseKey: who holds the lease and until when.
// It is written in the key codec, the expiry as RFC 3339 text.
#pragma once

#include "engine/key/codec.h"
#include "engine/sql/value/datetime.h"
#include "platform/uuid.h"

namespace qlr::engine::key {

struct TaskLease {
  platform::Uuid owner;
  sql::Datetime expiration;

  [[nodiscard]] EncodeResult<Bytes> encode() const;
  [[nodiscard]] static DecodeResult<TaskLease> read(Reader& r, size_t count = 2);
};

}  // namespace qlr::engine::key
