// libFuzzer target over the key decoders, as keys read back from disk meet
// them: the first byte picks the family (record, graph edge, reference,
// timestamp, count index entry, index build queue, index compaction, live
// query, or a value in its key form), the rest is the key.
//
// A key that decodes is encoded again, and that key must decode and encode
// to the same bytes. A value in key form is also stepped over without
// being built, which must consume what the decoder consumes and fail where
// it fails.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine/key/db_keys.h"
#include "engine/key/index_keys.h"
#include "engine/key/record_keys.h"
#include "engine/key/root_keys.h"
#include "engine/key/value_key.h"
#include "engine/sql/value/value.h"

namespace {

using namespace qlr::engine;
using key::Bytes;

template <class T>
void round_trip(const Bytes& bytes) {
  auto first = T::decode(bytes);
  if (!first) return;
  // Some families encode without fail: both kinds fit one result.
  EngineResult<Bytes> once = first->encode();
  if (!once) return;
  auto second = T::decode(*once);
  if (!second) std::abort();
  EngineResult<Bytes> twice = second->encode();
  if (!twice || *twice != *once) std::abort();
}

void value_key(const Bytes& bytes) {
  key::Reader built(bytes);
  auto value = key::decode_value(built);
  key::Reader stepped(bytes);
  auto skipped = key::skip_value(stepped);
  if (value.has_value() != skipped.has_value() || built.remaining() != stepped.remaining()) std::abort();
  if (!value) {
    if (value.error().text() != skipped.error().text()) std::abort();
    return;
  }
  (void)value->to_sql();
  Bytes once;
  key::Encoder e(once);
  if (!key::encode_value(e, *value)) return;
  key::Reader again(once);
  auto second = key::decode_value(again);
  if (!second || !again.empty()) std::abort();
  Bytes twice;
  key::Encoder e2(twice);
  if (!key::encode_value(e2, *second) || twice != once) std::abort();
}

using Decoder = void (*)(const Bytes&);

constexpr Decoder kDecoders[] = {
    &round_trip<key::Thing>,         &round_trip<key::Graph>, &round_trip<key::Ref>,
    &round_trip<key::Ts>,            &round_trip<key::IndexCountKey>, &round_trip<key::Ib>,
    &round_trip<key::IndexCompactionKey>, &round_trip<key::Lq>, &value_key,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Bytes bytes(data + 1, data + size);
  kDecoders[data[0] % std::size(kDecoders)](bytes);
  return 0;
}
