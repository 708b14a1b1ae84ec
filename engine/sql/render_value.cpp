#include "engine/sql/render_value.h"

#include "engine/sql/value.h"

namespace qlr::engine::sql {

FmtResult render_value(const Value& v, TextSink& sink) {
  PrettyWriter w(sink);
  const bool pretty = pretty_active();
  const std::string text = v.to_sql(pretty);
  if (w.owner() || !pretty) return w.write_str(text);
  // Nested in another starter: the value's own line breaks are relative to
  // depth 0, so each continues at the enclosing depth. Texts inside the value
  // never hold a raw line feed (they are escaped), so every one is a break.
  const uint32_t depth = pretty_indent();
  size_t start = 0;
  for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    QLR_TRY_VOID(w.write_str(std::string_view(text).substr(start, nl + 1 - start)));
    for (uint32_t i = 0; i < depth; ++i) QLR_TRY_VOID(w.write_char('\t'));
    start = nl + 1;
  }
  return w.write_str(std::string_view(text).substr(start));
}

std::string render_value_text(const Value& v, bool pretty) {
  std::string out;
  StringSink sink(out, pretty);
  (void)render_value(v, sink);  // a string sink never fails
  return out;
}

}  // namespace qlr::engine::sql
