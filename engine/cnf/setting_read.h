// Reading one setting from the environment by its type's rule; used by the
// accessors, each of which keeps the result in a function-local static.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qlr::engine::cnf {

// The variable's text when it is set and valid UTF-8.
[[nodiscard]] std::optional<std::string> read_setting(std::string_view name);

[[nodiscard]] uint64_t read_u64(std::string_view name, uint64_t fallback);
[[nodiscard]] uint32_t read_u32(std::string_view name, uint32_t fallback);
[[nodiscard]] int32_t read_i32(std::string_view name, int32_t fallback);
[[nodiscard]] double read_f64(std::string_view name, double fallback);
[[nodiscard]] uint64_t read_byte_size(std::string_view name, uint64_t fallback);
[[nodiscard]] bool read_strict_flag(std::string_view name);
[[nodiscard]] bool read_parsed_flag(std::string_view name);
[[nodiscard]] bool read_presence_flag(std::string_view name);
[[nodiscard]] std::string read_text(std::string_view name, std::string_view fallback);

}  // namespace qlr::engine::cnf
