#include "engine/sql/text/render_value.h"

#include "engine/sql/value/node_ops.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

namespace {

// `text` is laid out from depth 0; nested in another starter each of its
// line breaks continues at the enclosing depth. Texts inside it never hold a
// raw line feed (they are escaped), so every one is a break.
FmtResult write_at_depth(const std::string& text, PrettyWriter& w) {
  if (w.owner() || !pretty_active()) return w.write_str(text);
  const uint32_t depth = pretty_indent();
  size_t start = 0;
  for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
    QLR_TRY_VOID(w.write_str(std::string_view(text).substr(start, nl + 1 - start)));
    for (uint32_t i = 0; i < depth; ++i) QLR_TRY_VOID(w.write_char('\t'));
    start = nl + 1;
  }
  return w.write_str(std::string_view(text).substr(start));
}

}  // namespace

FmtResult render_value(const Value& v, TextSink& sink) {
  PrettyWriter w(sink);
  return write_at_depth(v.to_sql(pretty_active()), w);
}

FmtResult render_sql_piece(const std::function<void(SqlWriter&)>& write, TextSink& sink) {
  PrettyWriter w(sink, false);
  std::string text;
  SqlWriter sql(text, pretty_active());
  write(sql);
  return write_at_depth(text, w);
}

std::string render_value_text(const Value& v, bool pretty) {
  std::string out;
  StringSink sink(out, pretty);
  (void)render_value(v, sink);  // a string sink never fails
  return out;
}

}  // namespace qlr::engine::sql
