// Shared helpers of the statement tests: whole queries through the entry
// point, and the parser run directly where spans or depth counters matter.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "engine/sql/value/node_ops.h"
#include "engine/sql/statements/query.h"
#include "engine/syn/entry.h"
#include "engine/syn/stmt_control.h"

namespace qlr::engine::syn::test {

inline std::string query_text(const sql::Query& q, bool pretty = false) {
  std::string out;
  sql::SqlWriter w(out, pretty);
  sql::node_fmt(q, w);
  return out;
}

// The canonical text of the query, or "!" and the first error message.
inline std::string parsed(std::string_view text) {
  auto r = parse(text);
  if (r) return query_text(*r);
  const RenderedError* e = rendered_error_of(r.error());
  if (!e) return "!" + r.error().message();
  return "!" + e->errors.front();
}

// The statement loop run directly, for the error's labels and the counters.
struct DirectRun {
  Parser parser;
  ParseResult<sql::Query> result;
  DirectRun(std::string_view text, ParserSettings settings = {})
      : parser(text, settings), result(parse_query_loop(parser)) {}
};

// Parses, renders, parses the rendering again and checks that both trees
// and both texts agree.
inline void expect_round_trip(std::string_view text) {
  SCOPED_TRACE(std::string(text));
  auto first = parse(text);
  ASSERT_TRUE(first) << first.error().message();
  const std::string rendered = query_text(*first);
  auto second = parse(rendered);
  ASSERT_TRUE(second) << rendered << "\n" << second.error().message();
  EXPECT_TRUE(sql::node_eq(*first, *second)) << rendered;
  EXPECT_EQ(query_text(*second), rendered);
}

}  // namespace qlr::engine::syn::test
