// Number readers of the content tree for every width the tree carries:
// any integer node whose value fits the target is taken (a newtype around
// it unwrapped), a 128-bit node is refused for a narrower target whatever
// its value, and a non-number node gets the reader's shape error naming
// the width ("failed to deserialize; expected an 8-bit unsigned integer,
// found ...").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/content.h"
#include "platform/result.h"

namespace qlr::platform {

template <class T>
using NumberRead = Result<T, std::string>;

// "invalid type: integer `5` as i128, expected u8"; a value out of the
// target's range: "invalid value: integer `300`, expected u8".
[[nodiscard]] NumberRead<int8_t> read_i8(const Content& c);
[[nodiscard]] NumberRead<uint8_t> read_u8(const Content& c);
[[nodiscard]] NumberRead<int16_t> read_i16(const Content& c);
[[nodiscard]] NumberRead<uint16_t> read_u16(const Content& c);
[[nodiscard]] NumberRead<int32_t> read_i32(const Content& c);
// Any integer of up to 128 bits whose value fits.
[[nodiscard]] NumberRead<__int128> read_i128(const Content& c);
[[nodiscard]] NumberRead<unsigned __int128> read_u128(const Content& c);
// Floats narrowed, integers converted; a 128-bit integer node is refused.
[[nodiscard]] NumberRead<float> read_f32(const Content& c);

// Elements to reserve for a list whose count the form declares: no more
// than 1 MiB of element storage, whatever the count says, so a damaged
// count costs memory only as elements actually arrive.
[[nodiscard]] constexpr size_t list_reservation(uint64_t declared, size_t element_size) {
  const size_t cap = (size_t{1} << 20) / (element_size == 0 ? 1 : element_size);
  return declared < cap ? static_cast<size_t>(declared) : cap;
}

}  // namespace qlr::platform
