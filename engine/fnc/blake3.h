// BLAKE3 with its default 32-byte output (unkeyed hashing mode).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace qlr::engine::fnc {

[[nodiscard]] std::array<uint8_t, 32> blake3(std::span<const uint8_t> input);

}  // namespace qlr::engine::fnc
