/*
 * Turns failures of other components into the Store variant, keeping only their text. The original
 * type is lost: after wrapping, get_if finds a Store and no longer the model error or version
 * conflict it came from.
 */
#include "ports/port_error_from.h"

#include <utility>

#include "engine/err/engine_error.h"
#include "platform/json.h"

namespace qlr::ports {

std::string JoinError::to_string() const {
  std::string text = "task " + std::to_string(task_id);
  // Cancellation is tested first, so a panic message set alongside it is not shown.
  if (cancelled) return text + " was cancelled";
  if (panic_message) return text + " panicked with message " + *panic_message;
  return text + " panicked";
}

PortError store_error_with_message(std::string_view text) { return PortError::store(std::string(text)); }

PortError from_owned_text(std::string text) { return PortError::store(std::move(text)); }

PortError from_engine_error(engine::EngineError&& error) {
  return PortError::store(std::move(error).message());
}

PortError from_engine_error_ref(const engine::EngineError& error) { return PortError::store(error.message()); }

PortError from_json_error(json::ParseError&& error) { return PortError::store(error.to_string()); }

PortError from_json_error(json::WriteError&& error) { return PortError::store(std::move(error.message)); }

PortError from_io_error(std::error_code error) {
  std::string text = error.message();
  // Codes of other categories keep their bare message, while generic code 2 ends in " (os error
  // 2)".
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    text += " (os error " + std::to_string(error.value()) + ")";
  }
  return PortError::store(std::move(text));
}

PortError from_int_conversion_error() {
  return PortError::store("out of range integral type conversion attempted");
}

PortError from_duration_range_error() {
  return PortError::store("Source duration value is out of range for the target type");
}

// PortError's implicit conversion keeps the ModelError alternative; this one flattens it to text.
PortError from_model_error(model::ModelError&& error) { return PortError::store(error.to_string()); }

PortError from_join_error(JoinError&& error) { return PortError::store(error.to_string()); }

// The text already has its prefix, so a wrapped NotFound of "x" displays as "magasin : introuvable
// : x".
PortError from_port_error(PortError&& error) { return PortError::store(error.to_string()); }

}  // namespace qlr::ports
