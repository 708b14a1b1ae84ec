#include "engine/syn/text_readers.h"

#include "engine/sql/text_readers.h"
#include "engine/sql/thing.h"
#include "engine/syn/entry.h"

namespace qlr::engine::syn {

namespace {

// The parser's failures are dropped: the conversion reports its own refusal.
std::optional<sql::Value> record(std::string_view text) {
  auto t = thing_with_range(text);
  if (!t) return std::nullopt;
  return sql::Value(std::move(*t));
}

std::optional<sql::Datetime> datetime_text(std::string_view text) {
  auto d = datetime(text);
  if (!d) return std::nullopt;
  return *d;
}

std::optional<sql::Duration> duration_text(std::string_view text) {
  auto d = duration(text);
  if (!d) return std::nullopt;
  return *d;
}

}  // namespace

void install_text_readers() { sql::install_text_readers({record, datetime_text, duration_text}); }

}  // namespace qlr::engine::syn
