/*
 * Statement clauses are written as a keyword followed by its operand, and the first failed write
 * ends the rendering. Idioms are formatted into a string and written in one piece; values go
 * through render_value behind a PlainSink, so that they follow the mode already running in the
 * thread. Lists use the flat comma joiner, which puts no line break between items even in pretty
 * mode.
 */
#include "engine/sql/text/render_clauses.h"

#include "engine/sql/value/duration.h"
#include "engine/sql/value/node_ops.h"
#include "engine/sql/syntax/order.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/text/render_value.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

namespace {

// node_fmt writes to a SqlWriter and not to a TextSink, so the idiom is built in a string first
// and the sink gets a single write.
FmtResult render_idiom(const Idiom& i, TextSink& sink) {
  std::string out;
  SqlWriter w(out, false);
  node_fmt(i, w);
  return sink.write_str(out);
}

FmtResult clause_idioms(std::string_view head, std::span<const Idiom> list, TextSink& sink) {
  QLR_TRY_VOID(sink.write_str(head));
  // The lambda holds a reference to list, which is enough because fmt() runs before this function
  // returns.
  return comma_separated_flat(list.size(), [&](size_t i, TextSink& s) { return render_idiom(list[i], s); }).fmt(sink);
}

FmtResult headed_value(std::string_view head, const Value& v, TextSink& sink) {
  QLR_TRY_VOID(sink.write_str(head));
  PlainSink nested(sink);
  return render_value(v, nested);
}

}  // namespace

FmtResult render_cond(const Value& cond, TextSink& sink) { return headed_value("WHERE ", cond, sink); }
FmtResult render_splits(std::span<const Idiom> splits, TextSink& sink) { return clause_idioms("SPLIT ON ", splits, sink); }

FmtResult render_groups(std::span<const Idiom> groups, TextSink& sink) {
  if (groups.empty()) return sink.write_str("GROUP ALL");
  return clause_idioms("GROUP BY ", groups, sink);
}

FmtResult render_ordering(const Ordering& order, TextSink& sink) {
  if (order.kind == Ordering::Kind::Random) return sink.write_str("ORDER BY RAND()");
  QLR_TRY_VOID(sink.write_str("ORDER BY "));
  QLR_TRY_VOID(comma_separated_flat(order.list.size(), [&](size_t i, TextSink& s) -> FmtResult {
                 const Order& o = order.list[i];
                 QLR_TRY_VOID(render_idiom(o.value, s));
                 if (o.collate) QLR_TRY_VOID(s.write_str(" COLLATE"));
                 if (o.numeric) QLR_TRY_VOID(s.write_str(" NUMERIC"));
                 // A true direction is ascending and stays unwritten: a collated descending "a"
                 // and then an ascending "b" give "ORDER BY a COLLATE DESC, b" and a line feed.
                 if (!o.direction) QLR_TRY_VOID(s.write_str(" DESC"));
                 return {};
               }).fmt(sink));
  return sink.write_char('\n');
}

FmtResult render_fetchs(const Fetchs& fetchs, TextSink& sink) {
  QLR_TRY_VOID(sink.write_str("FETCH "));
  // One PlainSink covers the whole list, so no item sees the alternate flag and starts a mode of
  // its own.
  PlainSink nested(sink);
  return comma_separated_flat(fetchs.size(), [&](size_t i, TextSink& s) { return render_value(fetchs[i].value, s); })
      .fmt(nested);
}

FmtResult render_limit(const Value& v, TextSink& sink) { return headed_value("LIMIT ", v, sink); }
FmtResult render_start(const Value& v, TextSink& sink) { return headed_value("START ", v, sink); }
FmtResult render_version(const Value& v, TextSink& sink) { return headed_value("VERSION ", v, sink); }

FmtResult render_timeout(const Duration& d, TextSink& sink) {
  QLR_TRY_VOID(sink.write_str("TIMEOUT "));
  return sink.write_str(d.to_string());
}

FmtResult render_explain(bool full, TextSink& sink) { return sink.write_str(full ? "EXPLAIN FULL" : "EXPLAIN"); }

FmtResult render_changefeed(const Duration& expiry, bool store_diff, TextSink& sink) {
  QLR_TRY_VOID(sink.write_str("CHANGEFEED "));
  QLR_TRY_VOID(sink.write_str(expiry.to_string()));
  if (store_diff) QLR_TRY_VOID(sink.write_str(" INCLUDE ORIGINAL"));
  return {};
}

FmtResult render_permission(const Permission& p, TextSink& sink) {
  switch (p.kind) {
    case Permission::Kind::None: return sink.write_str("NONE");
    case Permission::Kind::Full: return sink.write_str("FULL");
    case Permission::Kind::Specific: return render_cond(p.cond, sink);
  }
  return {};
}

FmtResult render_fields(const Fields& f, TextSink& sink) {
  return render_sql_piece([&](SqlWriter& w) { node_fmt(f, w); }, sink);
}

std::string render_text(const std::function<FmtResult(TextSink&)>& render) {
  std::string out;
  // The sink's alternate flag stays false, so a PrettyWriter that the callback opens over it does
  // not start pretty mode.
  StringSink sink(out);
  (void)render(sink);  // a string sink never fails
  return out;
}

}  // namespace qlr::engine::sql
