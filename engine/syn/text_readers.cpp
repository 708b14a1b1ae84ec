#include "engine/syn/text_readers.h"

#include "engine/sql/value/text_readers.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value_checks.h"
#include "engine/syn/entry.h"

namespace qlr::engine::syn {

namespace {

// The parser's failures are dropped: the conversion reports its own refusal.
// A text converts to a record only when its key is plain data: a key
// holding expressions (t:[1, $x]) would smuggle unevaluated syntax into
// a value.
std::optional<sql::Value> record(std::string_view text) {
  auto t = thing_with_range(text);
  if (!t) return std::nullopt;
  const sql::Id& id = t->id;
  if (id.kind() == sql::Id::Kind::Array && !sql::validate_computed(sql::Value(id.as_array())))
    return std::nullopt;
  if (id.kind() == sql::Id::Kind::Object && !sql::validate_computed(sql::Value(id.as_object())))
    return std::nullopt;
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
