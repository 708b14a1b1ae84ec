/*
 * Writes and reads a lease record as two key-codec elements, the owner's UUID bytes and then the
 * expiry text, in the same order on both sides.
 */
#include "engine/key/task_lease.h"

#include <cstring>

#include "engine/key/value_key.h"

namespace qlr::engine::key {

EncodeResult<Bytes> TaskLease::encode() const {
  Bytes out;
  Encoder e(out);
  e.bytes(owner.bytes().data(), owner.bytes().size());
  QLR_TRY_VOID(e.str(datetime_key_text(expiration)));
  return out;
}

DecodeResult<TaskLease> TaskLease::read(Reader& r, size_t count) {
  Elements el(count, "struct TaskLease with 2 elements");
  TaskLease t;
  QLR_TRY_VOID(el.next());
  std::string_view b = QLR_TRY(r.bytes());
  // A byte string can have any length, so the size is checked before memcpy takes 16 bytes from
  // it.
  if (b.size() != 16)
    return fail(
        DecodeError::msg("UUID parsing failed: invalid length: expected 16 bytes, found " + std::to_string(b.size())));
  platform::Uuid::Bytes raw{};
  std::memcpy(raw.data(), b.data(), 16);
  t.owner = platform::Uuid(raw);
  QLR_TRY_VOID(el.next());
  t.expiration = QLR_TRY(parse_datetime_text(QLR_TRY(r.str())));
  return t;
}

}  // namespace qlr::engine::key
