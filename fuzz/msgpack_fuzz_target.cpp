// libFuzzer target over the MessagePack body decoder; a decoded value is also
// rendered, so that what the decoder builds is walked as a whole.
#include <cstddef>
#include <cstdint>

#include "engine/api/body_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto v = qlr::engine::api::msgpack_bytes_to_value({data, size});
  if (v) (void)v->to_sql();
  return 0;
}
