// Constructors of the store-failure variant: a fixed or owned text, or the
// failure of a component the store uses, taken by its display text. The
// text is kept whole; "magasin : " is only added on display, so re-wrapping
// a port error nests its prefix.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "ports/port_error.h"

namespace qlr::engine {
class EngineError;
}
namespace qlr::json {
struct ParseError;
struct WriteError;
}  // namespace qlr::json

namespace qlr::ports {

// The end of a task the store ran on a worker: cancelled, or panicked with
// or without a message.
struct JoinError {
  std::uint64_t task_id = 0;
  bool cancelled = false;
  std::optional<std::string> panic_message;
  // "task <id> was cancelled", "task <id> panicked",
  // "task <id> panicked with message <message>".
  [[nodiscard]] std::string to_string() const;
};

[[nodiscard]] PortError store_error_with_message(std::string_view text);
[[nodiscard]] PortError from_owned_text(std::string text);
[[nodiscard]] PortError from_engine_error(engine::EngineError&& error);
[[nodiscard]] PortError from_engine_error_ref(const engine::EngineError& error);
[[nodiscard]] PortError from_json_error(json::ParseError&& error);
[[nodiscard]] PortError from_json_error(json::WriteError&& error);
// System and generic codes carry their number: "<text> (os error <code>)".
[[nodiscard]] PortError from_io_error(std::error_code error);
[[nodiscard]] PortError from_int_conversion_error();
[[nodiscard]] PortError from_duration_range_error();
[[nodiscard]] PortError from_model_error(model::ModelError&& error);
[[nodiscard]] PortError from_join_error(JoinError&& error);
[[nodiscard]] PortError from_port_error(PortError&& error);

}  // namespace qlr::ports
