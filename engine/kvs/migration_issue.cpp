/*
 * Turns migration findings into text and engine values. The as_str overloads look an enumerator up
 * by its position in a table, and serialize() puts those texts into one object, using
 * snippet_value() for the location and resolution when they are present.
 */
#include "engine/kvs/migration_issue.h"

#include <array>

namespace qlr::engine::kvs {

namespace {

// Indexed by the enumerator's value, so the order must match IssueSeverity: WillBreak is 2 and
// gives "will_break".
constexpr std::array<std::string_view, 4> kSeverityText = {"unlikely_break", "can_break", "will_break",
                                                           "resolution"};

// Same order as IssueKind: SearchIndex is 12 and gives "search index". A text too many does not
// compile, but one too few does, and leaves the last kind with an empty text.
constexpr std::array<std::string_view, kIssueKindCount> kKindText = {
    "incompatible future", "stored closure",      "all idiom",          "field idiom followed",
    "function logical_and", "function logical_or", "function math::sqrt", "function math::min",
    "function math::max",  "mock value",          "number key ordering", "id field",
    "search index",        "analyze statement",   "record references",  "like operator",
    "mtree index",
};

sql::Value count(size_t n) { return sql::Value(static_cast<long long>(n)); }

}  // namespace

// at() throws std::out_of_range for a value cast from outside the enumerators.
std::string_view as_str(IssueSeverity s) { return kSeverityText.at(static_cast<size_t>(s)); }
std::string_view as_str(IssueKind k) { return kKindText.at(static_cast<size_t>(k)); }

sql::Value snippet_value(const syn::Snippet& s) {
  sql::Object o;
  o.insert("source", sql::Value::strand(s.source));
  o.insert("truncation", sql::Value::strand(std::string(syn::as_str(s.truncation))));
  o.insert("line", count(s.location.line));
  o.insert("column", count(s.location.column));
  o.insert("length", count(s.length));
  // Without a label the key is left out, not set to null.
  if (s.label) o.insert("label", sql::Value::strand(*s.label));
  o.insert("kind", sql::Value::strand(s.kind == syn::MessageKind::Error ? "error" : "suggestion"));
  return sql::Value(std::move(o));
}

sql::Value MigrationIssue::serialize() const {
  sql::Object o;
  o.insert("severity", sql::Value::strand(std::string(as_str(severity))));
  o.insert("error", sql::Value::strand(error));
  o.insert("kind", sql::Value::strand(std::string(as_str(kind))));
  o.insert("origin", sql::Value(sql::Array(origin)));
  o.insert("details", sql::Value::strand(details));
  if (location) o.insert("location", snippet_value(*location));
  if (resolution) o.insert("resolution", snippet_value(*resolution));
  return sql::Value(std::move(o));
}

}  // namespace qlr::engine::kvs
