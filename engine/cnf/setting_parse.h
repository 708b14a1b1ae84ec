// Parsing rules of the engine's VELDRIN_ settings. Each returns nullopt (or
// an error) for text that does not parse; the setting then keeps its default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace qlr::engine::cnf {

// An optional single "+" then one or more ASCII digits, nothing else.
[[nodiscard]] std::optional<uint64_t> parse_u64(std::string_view text);
[[nodiscard]] std::optional<uint32_t> parse_u32(std::string_view text);
// An optional single "+" or "-" then one or more ASCII digits.
[[nodiscard]] std::optional<int32_t> parse_i32(std::string_view text);
// Decimal floating-point notation (sign, digits, fraction, exponent); the
// words for infinity and not-a-number are refused.
[[nodiscard]] std::optional<double> parse_f64(std::string_view text);

// Digits, optional white space, optional unit b, k/kb/kib, m/mb/mib,
// g/gb/gib (any case, all powers of 1024). Errors: "Invalid number",
// "Unknown suffix", "Overflow during multiplication", "Failed to convert to
// target type".
[[nodiscard]] Result<uint64_t, std::string> parse_byte_size(std::string_view text);

// True only for the exact text "true".
[[nodiscard]] bool strict_flag(std::string_view text);
// False only for the exact text "false".
[[nodiscard]] bool parsed_flag(std::string_view text);

// Pieces split at ";", trimmed, empty ones dropped, each resolved to its
// canonical absolute path; pieces that do not resolve are dropped.
[[nodiscard]] std::vector<std::string> parse_path_list(std::string_view text);

// Computed defaults from the machine's total memory in bytes.
[[nodiscard]] uint64_t memory_share_default(uint64_t memory);  // max(16 MiB, memory/2 - 1 GiB)

}  // namespace qlr::engine::cnf
