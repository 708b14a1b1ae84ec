// Clause texts that statements embed. No clause writes a leading blank: the
// statement renderer puts one before each clause. Nested values follow the
// thread's pretty mode; the lists inside clauses are always joined by ", ".
#pragma once

#include <span>

#include "engine/sql/syntax/field.h"
#include "engine/sql/text/pretty.h"

namespace qlr::engine::sql {

class Duration;
class Value;
struct Idiom;
struct Ordering;
struct Permission;

[[nodiscard]] FmtResult render_cond(const Value& cond, TextSink& sink);           // "WHERE x"
[[nodiscard]] FmtResult render_splits(std::span<const Idiom> splits, TextSink& sink);  // "SPLIT ON a, b"
// An empty list is GROUP ALL, never a GROUP BY with nothing behind it.
[[nodiscard]] FmtResult render_groups(std::span<const Idiom> groups, TextSink& sink);
// The list form ends with a line feed; the random form does not.
[[nodiscard]] FmtResult render_ordering(const Ordering& order, TextSink& sink);
[[nodiscard]] FmtResult render_fetchs(const Fetchs& fetchs, TextSink& sink);      // "FETCH a, b"
[[nodiscard]] FmtResult render_limit(const Value& v, TextSink& sink);             // "LIMIT x"
[[nodiscard]] FmtResult render_start(const Value& v, TextSink& sink);             // "START x"
[[nodiscard]] FmtResult render_version(const Value& v, TextSink& sink);           // "VERSION x"
[[nodiscard]] FmtResult render_timeout(const Duration& d, TextSink& sink);        // "TIMEOUT 5s"
[[nodiscard]] FmtResult render_explain(bool full, TextSink& sink);                // "EXPLAIN [FULL]"
// "CHANGEFEED 1d [INCLUDE ORIGINAL]"
[[nodiscard]] FmtResult render_changefeed(const Duration& expiry, bool store_diff, TextSink& sink);
[[nodiscard]] FmtResult render_permission(const Permission& p, TextSink& sink);   // "NONE", "FULL", "WHERE x"
[[nodiscard]] FmtResult render_fields(const Fields& f, TextSink& sink);

// The whole text of one clause rendering, compact.
[[nodiscard]] std::string render_text(const std::function<FmtResult(TextSink&)>& render);

}  // namespace qlr::engine::sql
