// Findings of the migration pass: what will change meaning, or is no longer
// supported, once a text written in the older dialect runs on engine 3.0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/value/value.h"
#include "engine/syn/rendered_error.h"

namespace qlr::engine::kvs {

// The order is the serialised byte; never reorder.
enum class IssueSeverity : uint8_t { UnlikelyBreak, CanBreak, WillBreak, Resolution };

enum class IssueKind : uint8_t {
  IncompatibleFuture,
  StoredClosure,
  AllIdiom,
  FieldIdiomFollowed,
  FunctionLogicalAnd,
  FunctionLogicalOr,
  FunctionMathSqrt,
  FunctionMathMin,
  FunctionMathMax,
  MockValue,
  NumberKeyOrdering,
  IdField,
  SearchIndex,
  AnalyzeStatement,
  RecordReferences,
  LikeOperator,
  MtreeIndex,
};
inline constexpr unsigned kIssueKindCount = 17;

[[nodiscard]] std::string_view as_str(IssueSeverity s);  // "unlikely_break" ...
[[nodiscard]] std::string_view as_str(IssueKind k);      // "incompatible future" ...

struct MigrationIssue {
  std::string error;
  std::string details;
  std::vector<sql::Value> origin;
  std::optional<syn::Snippet> location;
  std::optional<syn::Snippet> resolution;
  IssueSeverity severity = IssueSeverity::UnlikelyBreak;
  IssueKind kind = IssueKind::IncompatibleFuture;

  // An engine object: "severity", "error", "kind", "origin", "details", and
  // "location" / "resolution" only when present.
  [[nodiscard]] sql::Value serialize() const;
};

// A snippet as the engine object that issues carry.
[[nodiscard]] sql::Value snippet_value(const syn::Snippet& s);

}  // namespace qlr::engine::kvs
