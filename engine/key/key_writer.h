// Builds one key element by element. The first refused element (a name
// holding NUL) is kept and every later step is skipped, so family builders
// read as the element list of their key and report one Encode error.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/err/engine_error.h"
#include "engine/key/codec.h"
#include "platform/uuid.h"

namespace qlr::engine::sql {
class Id;
class Value;
using Array = std::vector<Value>;
}  // namespace qlr::engine::sql

namespace qlr::engine::key {

// A half-open scan range [start, end).
struct KeyRange {
  Bytes start;
  Bytes end;
};

class KeyWriter {
 public:
  KeyWriter();
  KeyWriter(const KeyWriter&) = delete;
  KeyWriter& operator=(const KeyWriter&) = delete;

  // Marker bytes, written as they are.
  KeyWriter& lit(std::string_view markers);
  KeyWriter& byte(uint8_t b);
  KeyWriter& name(std::string_view text);
  KeyWriter& raw_uuid(const platform::Uuid& u);
  KeyWriter& uuid(const platform::Uuid& u);  // u64 BE 16 + bytes
  KeyWriter& u16(uint16_t v);
  KeyWriter& u32(uint32_t v);
  KeyWriter& u64(uint64_t v);
  KeyWriter& opt_u64(std::optional<uint64_t> v);
  KeyWriter& id(const sql::Id& id);
  KeyWriter& values(const sql::Array& values);
  KeyWriter& raw(std::string_view bytes);

  [[nodiscard]] EngineResult<Bytes> finish();
  // The key with `suffix` appended (range bounds).
  [[nodiscard]] EngineResult<Bytes> finish_with(std::string_view suffix);
  // Two bounds sharing this prefix: prefix + start_suffix, prefix + end_suffix.
  [[nodiscard]] EngineResult<KeyRange> range(std::string_view start_suffix, std::string_view end_suffix);

 private:
  Bytes out_;
  Encoder enc_;
  std::optional<EncodeError> err_;
};

// Suffix helpers for range ends.
inline constexpr std::string_view kNul{"\x00", 1};
inline constexpr std::string_view kFF{"\xFF", 1};
// Above every 16-byte raw id that may follow.
inline constexpr std::string_view kAfterRawUuid{"\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x00",
                                                17};

}  // namespace qlr::engine::key
