// The diagnostic form: a one-line text of a value's structure with the
// declared type, variant and field names. It only reaches users inside
// messages about values the code did not expect; nothing parses it back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qlr::engine::sql {

class Value;
class Id;
class Duration;
class Datetime;
struct Thing;
struct IdRange;
struct Permission;
struct JwtAccessVerifyKey;
struct JwtAccessIssue;
struct Base;
struct Idiom;
struct Part;
struct Kind;
struct Graph;
struct Field;
struct Fields;
struct Block;
struct Statement;
struct Geometry;
struct Edges;
struct Function;
struct Subquery;
struct Expression;
struct Query;
struct Model;
struct Closure;
struct Refs;
enum class Constant : uint8_t;

// Building blocks for the types that write their own form.
// Double-quoted, with \" \\ \t \r \n \0 and \u{hex} for other controls.
void debug_text(std::string& out, std::string_view text);
// 1e16, 1e-5, 1000000000000000.0, 0.0001, -0.0, NaN, inf, -inf.
void debug_f64(std::string& out, double v);

// Secrets keep their field but show this in place of the value.
inline constexpr std::string_view kRedacted = "[REDACTED]";

// Appenders, one per type; a form is built from its parts' forms.
void fmt_debug(std::string& out, const Value& v);
void fmt_debug(std::string& out, const Id& id);
void fmt_debug(std::string& out, const IdRange& r);
void fmt_debug(std::string& out, const Thing& t);
// Durations and datetimes wrap a platform time: "5.25s", "2024-01-02T03:04:05Z".
void fmt_debug(std::string& out, const Duration& d);
void fmt_debug(std::string& out, const Datetime& d);
void fmt_debug(std::string& out, const Geometry& g);
void fmt_debug(std::string& out, const Idiom& i);
void fmt_debug(std::string& out, const Part& p);
void fmt_debug(std::string& out, const Kind& k);
void fmt_debug(std::string& out, const Graph& g);
void fmt_debug(std::string& out, const Field& f);
void fmt_debug(std::string& out, const Fields& f);
void fmt_debug(std::string& out, const Block& b);
void fmt_debug(std::string& out, const Edges& e);
void fmt_debug(std::string& out, const Function& f);
void fmt_debug(std::string& out, const Subquery& s);
void fmt_debug(std::string& out, const Expression& e);
void fmt_debug(std::string& out, const Query& q);
void fmt_debug(std::string& out, const Model& m);
void fmt_debug(std::string& out, const Closure& c);
void fmt_debug(std::string& out, const Refs& r);
// "MathE" ... "DurationMax".
[[nodiscard]] std::string_view constant_variant(Constant c);
// The variant name around the statement's record (render_debug_statements.h).
void fmt_debug(std::string& out, const Statement& s);

[[nodiscard]] std::string debug_form(const Value& v);
[[nodiscard]] std::string debug_form(const Id& id);
[[nodiscard]] std::string debug_form(const Thing& t);
[[nodiscard]] std::string debug_form(const Permission& p);
[[nodiscard]] std::string debug_form(const JwtAccessVerifyKey& k);
[[nodiscard]] std::string debug_form(const JwtAccessIssue& k);
[[nodiscard]] std::string debug_form(const Base& b);

}  // namespace qlr::engine::sql
