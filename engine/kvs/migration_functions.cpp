// Calls: built-ins take their 3.0 names, six built-ins whose results
// changed are reported, the rest of a call is written as parsed.
#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "engine/kvs/migration_pass.h"
#include "engine/kvs/migration_text.h"
#include "engine/sql/syntax/function.h"

namespace qlr::engine::kvs {

namespace {

using Rename = std::pair<std::string_view, std::string_view>;

// Whole names, compared exactly; sorted by the old name for the search.
constexpr auto kRenames = [] {
  // The size has to match the number of rows: one row too many does not compile, one too few is
  // caught by the assertion below. Rows may be added in any order, but an old name must occur only
  // once, since the lookup returns a single row.
  std::array<Rename, 76> t = {{
      {"type::is::array", "type::is_array"},
      {"type::is::bool", "type::is_bool"},
      {"type::is::bytes", "type::is_bytes"},
      {"type::is::collection", "type::is_collection"},
      {"type::is::datetime", "type::is_datetime"},
      {"type::is::decimal", "type::is_decimal"},
      {"type::is::duration", "type::is_duration"},
      {"type::is::float", "type::is_float"},
      {"type::is::geometry", "type::is_geometry"},
      {"type::is::int", "type::is_int"},
      {"type::is::line", "type::is_line"},
      {"type::is::none", "type::is_none"},
      {"type::is::null", "type::is_null"},
      {"type::is::multiline", "type::is_multiline"},
      {"type::is::multipoint", "type::is_multipoint"},
      {"type::is::multipolygon", "type::is_multipolygon"},
      {"type::is::number", "type::is_number"},
      {"type::is::object", "type::is_object"},
      {"type::is::point", "type::is_point"},
      {"type::is::polygon", "type::is_polygon"},
      {"type::is::range", "type::is_range"},
      {"type::is::record", "type::is_record"},
      {"type::is::string", "type::is_string"},
      {"type::is::uuid", "type::is_uuid"},
      {"string::is::alphanum", "string::is_alphanum"},
      {"string::is::alpha", "string::is_alpha"},
      {"string::is::ascii", "string::is_ascii"},
      {"string::is::datetime", "string::is_datetime"},
      {"string::is::domain", "string::is_domain"},
      {"string::is::email", "string::is_email"},
      {"string::is::hexadecimal", "string::is_hexadecimal"},
      {"string::is::ip", "string::is_ip"},
      {"string::is::ipv4", "string::is_ipv4"},
      {"string::is::ipv6", "string::is_ipv6"},
      {"string::is::latitude", "string::is_latitude"},
      {"string::is::longitude", "string::is_longitude"},
      {"string::is::numeric", "string::is_numeric"},
      {"string::is::semver", "string::is_semver"},
      {"string::is::url", "string::is_url"},
      {"string::is::ulid", "string::is_ulid"},
      {"string::is::uuid", "string::is_uuid"},
      {"string::is::record", "string::is_record"},
      {"time::is::leap_year", "time::is_leap_year"},
      {"geo::is::valid", "geo::is_valid"},
      {"duration::from::days", "duration::from_days"},
      {"duration::from::hours", "duration::from_hours"},
      {"duration::from::micros", "duration::from_micros"},
      {"duration::from::millis", "duration::from_millis"},
      {"duration::from::mins", "duration::from_mins"},
      {"duration::from::nanos", "duration::from_nanos"},
      {"duration::from::secs", "duration::from_secs"},
      {"duration::from::weeks", "duration::from_weeks"},
      {"time::from::nanos", "time::from_nanos"},
      {"time::from::micros", "time::from_micros"},
      {"time::from::millis", "time::from_millis"},
      {"time::from::secs", "time::from_secs"},
      {"time::from::ulid", "time::from_ulid"},
      {"time::from::unix", "time::from_unix"},
      {"time::from::uuid", "time::from_uuid"},
      {"rand", "`rand`"},
      {"rand::bool", "`rand`::bool"},
      {"rand::duration", "`rand`::duration"},
      {"rand::enum", "`rand`::enum"},
      {"rand::float", "`rand`::float"},
      {"rand::int", "`rand`::int"},
      {"rand::string", "`rand`::string"},
      {"rand::time", "`rand`::time"},
      {"rand::ulid", "`rand`::ulid"},
      {"rand::uuid::v4", "`rand`::uuid::v4"},
      {"rand::uuid::v7", "`rand`::uuid::v7"},
      {"rand::uuid", "`rand`::uuid"},
      {"rand::guid", "`rand`::id"},
      {"value::diff", "`value`::diff"},
      {"value::patch", "`value`::patch"},
      {"type::thing", "type::record"},
      {"string::distance::osa_distance", "string::distance::osa"},
  }};
  // Runs while compiling, as part of the constant's initialiser. The binary search in renamed()
  // relies on this order and would miss names without it.
  std::sort(t.begin(), t.end());
  return t;
}();
// A short initialiser would leave empty rows behind.
static_assert(std::none_of(kRenames.begin(), kRenames.end(), [](const Rename& r) { return r.first.empty(); }));

// One built-in that keeps its name but not its behaviour, with the issue to raise when it is
// called. The views refer to string literals, so they stay valid for the whole run.
struct ChangedBuiltin {
  std::string_view name;
  std::string_view message;
  IssueSeverity severity;
  IssueKind kind;
};

// array::range has no kind of its own: it is filed beside array::logical_or
// and told apart by its message.
constexpr std::array<ChangedBuiltin, 6> kChanged = {{
    {"array::logical_and", "Found use of function array::logical_and, this function now has different behavior",
     IssueSeverity::UnlikelyBreak, IssueKind::FunctionLogicalAnd},
    {"array::logical_or", "Found use of function array::logical_or, this function now has different behavior",
     IssueSeverity::UnlikelyBreak, IssueKind::FunctionLogicalOr},
    {"array::range", "Found use of function array::range, this function now has different behavior",
     IssueSeverity::CanBreak, IssueKind::FunctionLogicalOr},
    {"math::sqrt",
     "Found use of function math::sqrt, this function now returns `NaN` when called with a negative number",
     IssueSeverity::UnlikelyBreak, IssueKind::FunctionMathSqrt},
    {"math::min",
     "Found use of function math::min, this function now return `Infinity` when called with an empty array",
     IssueSeverity::UnlikelyBreak, IssueKind::FunctionMathMin},
    {"math::max",
     "Found use of function math::max, this function now returns `-Infinity` when called with an empty array",
     IssueSeverity::UnlikelyBreak, IssueKind::FunctionMathMax},
}};

// The search finds the first row that is not less than the name, which need not be a match:
// "type::is::zzz" lands on the row of "type::thing" and is returned as it came, while "rand::guid"
// matches and gives "`rand`::id". An unmatched result is a view of the caller's own text, so it
// must not outlive that text.
std::string_view renamed(std::string_view name) {
  auto it = std::lower_bound(kRenames.begin(), kRenames.end(), name,
                             [](const Rename& r, std::string_view n) { return r.first < n; });
  return it != kRenames.end() && it->first == name ? it->second : name;
}

}  // namespace

// The separator goes between arguments only, so an empty list writes nothing and the caller's
// parentheses stay empty. Each argument gets a fresh scope, and the flags of the surrounding
// expression are not changed for what follows the call.
FmtResult MigrationPass::write_call_args(const std::vector<sql::Value>& args, std::string_view separator) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) QLR_TRY_VOID(write_str(separator));
    // An argument is handed to the call, never stored by it.
    FlagScope scope(*this);
    scope.flags().stores_future = false;
    scope.flags().stores_closure = false;
    QLR_TRY_VOID(write_value(args[i]));
  }
  return {};
}

// Only built-in calls are renamed and checked for changed behaviour. All four kinds pass their
// arguments through write_call_args, so calls nested in arguments are migrated whatever the outer
// call is.
FmtResult MigrationPass::write_function_call(const sql::Function& f) {
  using K = sql::Function::Kind;
  switch (f.kind) {
    case K::Normal: {
      // Taken before the name is written, so that an issue covers the call from its first
      // character.
      MigrationPosition start = position();
      QLR_TRY_VOID(write_str(renamed(f.name)));
      QLR_TRY_VOID(write_str("("));
      QLR_TRY_VOID(write_call_args(f.args, ", "));
      QLR_TRY_VOID(write_str(")"));
      // Compared with the parsed name, not the renamed one, so the entries in kChanged must use
      // the old spelling. The check runs after the closing parenthesis: in
      // math::max(math::sqrt($a)) the issue for the inner call is raised before that for the outer
      // one.
      for (const auto& c : kChanged)
        if (c.name == f.name) raise_issue(start, std::string(c.message), c.severity, c.kind);
      return {};
    }
    // User-defined functions skip renamed(), so one that shares a built-in's name keeps it;
    // escape_path takes care of the parts of the path.
    case K::Custom:
      QLR_TRY_VOID(write_str("fn::" + migration_text::escape_path(f.name) + "("));
      QLR_TRY_VOID(write_call_args(f.args, ", "));
      return write_str(")");
    // For a script, f.name holds the body of the function, not a name. It is written between the
    // braces exactly as stored, with no renaming or escaping.
    case K::Script:
      QLR_TRY_VOID(write_str("function("));
      QLR_TRY_VOID(write_call_args(f.args, ", "));
      QLR_TRY_VOID(write_str("){"));
      QLR_TRY_VOID(write_str(f.name));
      return write_str("}");
    // The called expression is put in parentheses so that the argument list applies to the whole
    // of it. Arguments are separated by a bare comma here: calling $f with 1 and 2 gives
    // "($f)(1,2)".
    case K::Anonymous:
      QLR_TRY_VOID(write_str("("));
      QLR_TRY_VOID(write_value(f.callee));
      QLR_TRY_VOID(write_str(")("));
      QLR_TRY_VOID(write_call_args(f.args, ","));
      return write_str(")");
  }
  return {};
}

}  // namespace qlr::engine::kvs
