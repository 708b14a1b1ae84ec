/*
 * Routes three text conversions through a process-wide table of function pointers that can be set
 * once, and falls back to the built-in parsers until then. Reads take no lock.
 */
#include "engine/sql/value/text_readers.h"

#include <atomic>
#include <mutex>

#include "engine/sql/value/convert.h"

namespace qlr::engine::sql {

namespace {

// Published once with release order after the table is complete, so a
// reader that sees the pointer sees every hook.
std::atomic<const TextReaders*> g_readers{nullptr};

}  // namespace

bool install_text_readers(const TextReaders& readers) {
  // Checked before call_once, so a refused table does not use up the single installation.
  if (!readers.record || !readers.datetime || !readers.duration) return false;
  static std::once_flag once;
  bool installed = false;
  std::call_once(once, [&] {
    // A static copy keeps the published pointer valid after the caller's table is gone.
    static const TextReaders table = readers;
    g_readers.store(&table, std::memory_order_release);
    installed = true;
  });
  return installed;
}

bool text_readers_installed() { return g_readers.load(std::memory_order_acquire) != nullptr; }

std::optional<Value> read_record_text(std::string_view text) {
  // A refusal by the installed reader is final; the built-in parser is not tried after it.
  if (const auto* r = g_readers.load(std::memory_order_acquire)) return r->record(text);
  return parse_record_text(text);
}

std::optional<Datetime> read_datetime_text(std::string_view text) {
  if (const auto* r = g_readers.load(std::memory_order_acquire)) return r->datetime(text);
  return parse_datetime_text(text);
}

std::optional<Duration> read_duration_text(std::string_view text) {
  if (const auto* r = g_readers.load(std::memory_order_acquire)) return r->duration(text);
  return parse_duration_text(text);
}

}  // namespace qlr::engine::sql
