// Values as a starter of the pretty printer: rendered pretty when the sink
// carries the alternate flag, and at the enclosing depth when some other
// starter already owns pretty mode on this thread.
#pragma once

#include <string>

#include "engine/sql/text/pretty.h"

namespace qlr::engine::sql {

class Value;
class SqlWriter;

[[nodiscard]] FmtResult render_value(const Value& v, TextSink& sink);
// A piece written by a query-text writer, laid out in the thread's mode and
// continued at the enclosing depth; it never starts pretty mode itself.
[[nodiscard]] FmtResult render_sql_piece(const std::function<void(SqlWriter&)>& write, TextSink& sink);
// The whole text: compact, or pretty with `pretty` set.
[[nodiscard]] std::string render_value_text(const Value& v, bool pretty);

}  // namespace qlr::engine::sql
