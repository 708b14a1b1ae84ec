// The diagnostic form: a one-line text of a value's structure with the
// declared type, variant and field names. It only reaches users inside
// messages about values the code did not expect; nothing parses it back.
#pragma once

#include <string>
#include <string_view>

namespace qlr::engine::sql {

class Value;
class Id;
struct Thing;
struct Permission;
struct JwtAccessVerifyKey;
struct JwtAccessIssue;
struct Base;

// Building blocks for the types that write their own form.
// Double-quoted, with \" \\ \t \r \n \0 and \u{hex} for other controls.
void debug_text(std::string& out, std::string_view text);
// 1e16, 1e-5, 1000000000000000.0, 0.0001, -0.0, NaN, inf, -inf.
void debug_f64(std::string& out, double v);

// Secrets keep their field but show this in place of the value.
inline constexpr std::string_view kRedacted = "[REDACTED]";

[[nodiscard]] std::string debug_form(const Value& v);
[[nodiscard]] std::string debug_form(const Id& id);
[[nodiscard]] std::string debug_form(const Thing& t);
[[nodiscard]] std::string debug_form(const Permission& p);
[[nodiscard]] std::string debug_form(const JwtAccessVerifyKey& k);
[[nodiscard]] std::string debug_form(const JwtAccessIssue& k);
[[nodiscard]] std::string debug_form(const Base& b);

}  // namespace qlr::engine::sql
