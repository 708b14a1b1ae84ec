// Readers of the texts that the lenient conversion parses: record ids,
// datetimes and durations. The query parser sits above this layer, so it
// lends its entry points through a hook table installed once per process;
// until then the small readers of the conversion serve.
#pragma once

#include <optional>
#include <string_view>

#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

// Each reader takes the whole text and gives nothing for a text it refuses;
// the reason is never wanted, since the conversion reports its own refusal.
struct TextReaders {
  std::optional<Value> (*record)(std::string_view text) = nullptr;  // a Thing value
  std::optional<Datetime> (*datetime)(std::string_view text) = nullptr;
  std::optional<Duration> (*duration)(std::string_view text) = nullptr;
};

// The first call installs `readers` and returns true; every later call
// changes nothing and returns false. A table with a null reader is refused
// (false, nothing installed). Safe between threads; readers installed are
// seen by every thread afterwards.
bool install_text_readers(const TextReaders& readers);
[[nodiscard]] bool text_readers_installed();

// The installed reader, or the small built-in one when none is installed.
[[nodiscard]] std::optional<Value> read_record_text(std::string_view text);
[[nodiscard]] std::optional<Datetime> read_datetime_text(std::string_view text);
[[nodiscard]] std::optional<Duration> read_duration_text(std::string_view text);

}  // namespace qlr::engine::sql
