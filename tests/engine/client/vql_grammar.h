// Random VeldrinQL expressions and statements, drawn production by
// production from one table of the parser's grammar (kProductions): each
// row names a production and builds its text from drawn operands. The text
// of an operand is put in parentheses only where the parser would otherwise
// read a different shape or refuse it (a looser operator, a relational
// chain, a range of a range, a closure's body running on), so every drawn
// text parses, and its printed form must read back as the same tree.
//
// Text that runs (field values, event and function bodies, parameters,
// futures, views) draws only what answers the same on every run and ends
// quickly: no writes, no random values, no clock, no unbounded recursion, no
// ranges wider than a few numbers. Text that is only stored and printed
// (permissions, access clauses) draws every production.
#pragma once

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <string_view>

namespace qlr::engine::client::roundtrip {

// Operator levels, loosest first, as the expression parser ranks them.
enum Level : int {
  kLowest = 0,
  kOr,
  kAnd,
  kEquality,
  kComparison,
  kAdditive,
  kMultiplicative,
  kPower,
  kCast,
  kRange,
  kCoalesce,
  kPrefix,
  kPrimary,
};

struct Text {
  std::string s;
  int level = kPrimary;     // its loosest operator at the top
  bool chaining = false;    // that operator is relational and cannot chain
  bool prefix = false;      // a sign, `!` or a cast: an operand wherever a value starts
  bool atom = false;        // takes a path part or a call directly after it
  bool takes_else = false;  // a block-form IF without ELSE: an ELSE after it joins it
  bool block = false;       // a block value `{ ... }`, or a closure whose body is one
  bool statement = false;   // a statement that is no expression (LET, FOR, BREAK ...)
  bool if_form = false;     // an IF, whole: where a statement starts, an IF is read as one
};

enum class Sym : uint8_t { Expr, Stmt };

// Which shapes the draws may take, beside the grammar itself: each switch
// turns on one shape the printer is known to get wrong.
struct GrammarShapes {
  bool empty_blocks = true;   // `{ ; }` and `{ ;; }`
  bool then_blocks = true;    // a block value as the branch of an IF's THEN form
  bool closure_calls = true;  // a closure literal called, its body ending in `@…`
  bool cast_regexes = true;   // a regex the export writes as a cast, under a sign or `!` at a range's bound
};

class Grammar;
using Build = Text (*)(Grammar&, int depth);

struct Production {
  const char* name;
  Sym sym;
  bool runs;  // may be drawn in text that runs (see above)
  bool leaf;  // drawn at depth 0
  Build build;
};

// How many draws took each production, over every Grammar of the run.
inline std::array<uint64_t, 128>& production_hits() {
  static std::array<uint64_t, 128> hits{};
  return hits;
}

class Grammar {
 public:
  Grammar(std::mt19937_64& rng, std::function<std::string()> literal, GrammarShapes shapes, bool runs)
      : rng_(rng), literal_(std::move(literal)), shapes_(shapes), runs_(runs) {}

  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool chance(int percent) { return below(100) < static_cast<size_t>(percent); }
  template <class T, size_t N>
  const T& one_of(const T (&items)[N]) {
    return items[below(N)];
  }
  bool runs() const { return runs_; }
  const GrammarShapes& shapes() const { return shapes_; }

  Text draw(Sym sym, int depth);
  // The production of that name, drawn at once.
  Text draw(std::string_view production, int depth);
  Text expr(int depth) { return draw(Sym::Expr, depth); }
  // A whole expression, as a clause or a statement holds it.
  std::string expression(int depth) { return expr(depth).s; }
  std::string block(int depth);

  // Operand texts: in parentheses where the parser would read them otherwise.
  std::string left(const Text& t, int level, bool chaining) {
    // A relational operator refuses a relational left operand at any level.
    const bool wrap = t.level < level || (t.level == level && level == kRange) || (chaining && t.chaining);
    return wrap && !(t.prefix && t.level > level) ? paren(t.s) : t.s;
  }
  std::string right(const Text& t, int level) { return t.level <= level && !t.prefix ? paren(t.s) : t.s; }
  std::string atom(const Text& t) { return t.atom ? t.s : paren(t.s); }
  // An operand of a sign, `!` or a cast.
  std::string operand(const Text& t, int level) { return t.prefix || t.level > level ? t.s : paren(t.s); }
  static std::string paren(const std::string& s) { return "(" + s + ")"; }

  std::string literal() { return literal_(); }
  std::string small_int() { return std::to_string(static_cast<int>(below(7)) - 3); }
  std::string local() { return one_of({"$v0", "$v1", "$v2"}); }
  std::string args(int depth, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += (i ? ", " : "") + expression(depth);
    return out;
  }

  int no_doc = 0;  // inside a called closure's body, with closure_calls off

 private:
  std::mt19937_64& rng_;
  std::function<std::string()> literal_;
  GrammarShapes shapes_;
  bool runs_;
};

namespace grammar_detail {

struct Infix {
  const char* text;
  int level;
  bool chaining;
};
// Every infix operator, each spelling.
constexpr Infix kInfix[] = {
    {"OR", kOr, false},           {"||", kOr, false},          {"AND", kAnd, false},
    {"&&", kAnd, false},          {"=", kEquality, true},      {"==", kEquality, false},
    {"!=", kEquality, true},      {"*=", kEquality, true},     {"?=", kEquality, true},
    {"~", kEquality, true},       {"!~", kEquality, true},     {"*~", kEquality, true},
    {"?~", kEquality, true},      {"IS", kEquality, true},     {"IS NOT", kEquality, true},
    {"@@", kEquality, false},     {"@1@", kEquality, false},   {"<", kComparison, false},
    {"<=", kComparison, false},   {">", kComparison, false},   {">=", kComparison, false},
    {"∋", kComparison, true},     {"∌", kComparison, true},    {"⊇", kComparison, true},
    {"⊃", kComparison, false},    {"⊅", kComparison, true},    {"∈", kComparison, true},
    {"∉", kComparison, true},     {"⊆", kComparison, true},    {"⊂", kComparison, true},
    {"⊄", kComparison, true},     {"CONTAINS", kComparison, true}, {"CONTAINSNOT", kComparison, true},
    {"CONTAINSALL", kComparison, true}, {"CONTAINSANY", kComparison, false}, {"CONTAINSNONE", kComparison, true},
    {"INSIDE", kComparison, true}, {"IN", kComparison, true},   {"NOT IN", kComparison, true},
    {"NOTINSIDE", kComparison, true}, {"ALLINSIDE", kComparison, true}, {"ANYINSIDE", kComparison, true},
    {"NONEINSIDE", kComparison, true}, {"OUTSIDE", kComparison, true}, {"INTERSECTS", kComparison, true},
    {"<|2|>", kComparison, true}, {"<|2,COSINE|>", kComparison, true}, {"<|2,10|>", kComparison, false},
    {"+", kAdditive, false},      {"-", kAdditive, false},     {"*", kMultiplicative, false},
    {"/", kMultiplicative, false}, {"×", kMultiplicative, false}, {"÷", kMultiplicative, false},
    {"%", kMultiplicative, false}, {"**", kPower, false},      {"??", kCoalesce, false},
    {"?:", kCoalesce, false},
};

// A sign or `!` stands apart from a text that would lex together with it
// (`--` opens a comment, `!~` is an operator).
// A sign before digits reads them as a number, so a duration stands apart.
inline std::string prefixed(const char* sign, const std::string& s) {
  const bool duration = std::isdigit(static_cast<unsigned char>(s[0])) &&
                        (s.find_first_of("ywhmsn\xc2") != std::string::npos ||
                         (s.find('d') != std::string::npos && !s.ends_with("dec")));
  const bool apart = duration || std::string_view("-+!<>=~?*/@|.").find(s[0]) != std::string_view::npos;
  return std::string(sign) + (apart ? " " : "") + s;
}

inline Text primary(std::string s, bool atom = true) {
  Text t{std::move(s)};
  t.atom = atom;
  return t;
}

// Regexes whose pattern ends in a backslash, which the export writes as a
// cast of the pattern, since an older lexer read that backslash as escaping
// the closing slash.
constexpr const char* kCastRegexes[] = {"/a\\\\/", "/\\\\/", "/[a-z]\\\\/"};

// A bound of a range in text that runs: a small number, so that nothing
// walks a range of billions. Now and then a regex written as a cast under
// `!`, `!!` or a sign, which stays a bound (`!/a\\/..1`), while the cast
// would take the range.
inline std::string bound(Grammar& g, int depth) {
  if (g.shapes().cast_regexes && g.chance(25)) return std::string(g.one_of({"!", "!!", "-", "+"})) + g.one_of(kCastRegexes);
  if (g.runs()) return g.chance(70) ? g.small_int() : g.paren(g.small_int());
  Text t = g.expr(depth - 1);
  // Bare, a number or a text alone: a path before `..` would read it as a
  // part of the path, and a mock's closing `|` before `>..` as `|>`.
  const char c = t.s[0];
  const bool plain = std::isdigit(static_cast<unsigned char>(c)) || c == '\'' || c == '"' ||
                     (c == '-' && t.s.size() > 1 && std::isdigit(static_cast<unsigned char>(t.s[1])));
  const bool bare = (t.level > kRange || t.prefix) && plain && !t.s.ends_with("|");
  return bare ? t.s : g.paren(t.s);
}

inline Text range(std::string s) {
  Text t{std::move(s)};
  t.level = kRange;
  return t;
}

// The branches of an IF: its THEN form, or its block form (where a
// statement IF stands the blocks hold statements).
inline std::string condition(Grammar& g, int depth) {
  // An IF there would take the outer IF's words; a leading `{` would read
  // as the IF's block.
  Text t = g.expr(depth - 1);
  return t.if_form || t.s.starts_with("{") ? g.paren(t.s) : t.s;
}
inline Text if_then(Grammar& g, int depth) {
  auto branch = [&](bool last) {
    // The shape itself now and then: an IF whose THEN branch is a block.
    if (!last && g.shapes().then_blocks && g.chance(10))
      return "IF " + condition(g, depth) + " THEN " + g.block(depth - 1) + " END";
    Text t = g.expr(depth - 1);
    // After ELSE an IF would continue the chain.
    if (t.takes_else || (last && t.if_form) || (t.block && !g.shapes().then_blocks)) return g.paren(t.s);
    return t.s;
  };
  std::string out = "IF " + condition(g, depth) + " THEN " + branch(false);
  for (size_t n = g.below(3); n; --n) out += " ELSE IF " + condition(g, depth) + " THEN " + branch(false);
  if (g.chance(60)) out += " ELSE " + branch(true);
  Text t = primary(out + " END", false);
  t.if_form = true;
  return t;
}
inline Text if_block(Grammar& g, int depth) {
  std::string out = "IF " + condition(g, depth) + " " + g.block(depth - 1);
  for (size_t n = g.below(3); n; --n) out += " ELSE IF " + condition(g, depth) + " " + g.block(depth - 1);
  const bool closed = g.chance(60);
  if (closed) out += " ELSE " + g.block(depth - 1);
  Text t = primary(out, false);
  t.takes_else = !closed;
  t.if_form = true;
  return t;
}

inline Text closure(Grammar& g, int depth, bool called) {
  static const char* heads[] = {"||", "|$x|", "|$x: int|", "|$x: any, $y: option<string>|", "|$x: number|"};
  const bool doc_off = called && !g.shapes().closure_calls;
  g.no_doc += doc_off;
  std::string body;
  const bool typed = g.chance(25);
  if (typed) {
    body = std::string(g.one_of({" -> int ", " -> any ", " -> string "})) + g.block(depth - 1);
  } else if (called && g.shapes().closure_calls && g.chance(20)) {
    body = std::string(" ") + g.one_of({"@a()", "@f(1)", "@.g.h()", "@a($x)"});
  } else {
    // A body that starts with an arrow would read as the return kind.
    body = g.expression(depth - 1);
    body = " " + (body.starts_with("->") ? g.paren(body) : body);
  }
  g.no_doc -= doc_off;
  Text t{std::string(g.one_of(heads)) + body};
  t.level = kLowest;
  t.block = typed;
  return t;
}

inline Text statement_text(std::string s) {
  Text t{std::move(s)};
  t.statement = true;
  t.level = kLowest;
  return t;
}

inline std::string where(Grammar& g, int depth) { return g.chance(50) ? " WHERE " + g.expression(depth - 1) : ""; }

// A statement that writes.
inline Text write(Grammar& g, int d) {
  const std::string e = g.expression(d - 1);
  switch (g.below(8)) {
    case 0: return statement_text("CREATE t:w SET f = " + e);
    case 1: return statement_text("UPDATE t SET f = " + e + where(g, d));
    case 2: return statement_text("UPSERT u:w SET f += " + e);
    case 3: return statement_text("DELETE t WHERE " + e);
    case 4: return statement_text("RELATE t:1->e->u:2 SET f = " + e);
    case 5: return statement_text("INSERT INTO t { f: " + e + " }");
    case 6: return statement_text("DEFINE PARAM $w VALUE " + e);
    default: return statement_text("REMOVE PARAM $w");
  }
}

// Built-in functions whose answers depend on their arguments alone, by arity.
struct Builtin {
  const char* name;
  size_t arity;
};
constexpr Builtin kBuiltins[] = {
    {"string::len", 1},    {"array::len", 1},     {"math::abs", 1},         {"type::is::string", 1},
    {"string::concat", 2}, {"array::first", 1},   {"object::keys", 1},      {"type::string", 1},
    {"math::max", 1},      {"array::flatten", 1}, {"string::uppercase", 1}, {"array::distinct", 1},
    {"type::is::none", 1}, {"math::floor", 1},    {"array::append", 2},     {"record::id", 1},
    {"type::int", 1},      {"array::at", 2},      {"math::sum", 1},         {"string::split", 2},
    {"count", 0},          {"count", 1},
};

}  // namespace grammar_detail

// The grammar, one row per production. Rows that do not run may only be
// drawn in text that is stored and printed alone.
inline const Production kProductions[] = {
    // Values that take no operand.
    {"literal", Sym::Expr, true, true,
     [](Grammar& g, int) {
       // A literal may be a range (of ranges) or a cast: it joins as one.
       // Beside them a regex written as a cast, whose value would take a
       // `??` after it.
       if (g.shapes().cast_regexes && g.chance(4)) return grammar_detail::primary(g.one_of(grammar_detail::kCastRegexes), false);
       Text t = grammar_detail::primary(g.literal(), false);
       if (t.s.find("..") != std::string::npos) t.level = kRange;
       if (t.s.starts_with("<")) t.level = kCast, t.prefix = true;
       return t;
     }},
    {"parameter", Sym::Expr, true, true,
     [](Grammar& g, int) {
       return grammar_detail::primary(g.one_of({"$v0", "$v1", "$v2", "$a", "$b", "$value", "$this", "$before",
                                                "$after", "$event", "$parent", "$input"}));
     }},
    {"session parameter", Sym::Expr, false, true,
     [](Grammar& g, int) { return grammar_detail::primary(g.one_of({"$auth", "$session", "$token", "$access"})); }},
    {"field", Sym::Expr, true, true,
     [](Grammar& g, int) { return grammar_detail::primary(g.one_of({"f", "g", "id", "nested", "`x y`", "in", "h"})); }},
    {"document", Sym::Expr, true, true,
     [](Grammar& g, int) {
       if (g.no_doc) return grammar_detail::primary("$this");
       return grammar_detail::primary(g.one_of({"@.f", "@f", "@[0]", "@a()", "@.g.h", "@.*"}));
     }},
    {"constant", Sym::Expr, true, true,
     [](Grammar& g, int) {
       return grammar_detail::primary(g.one_of({"math::PI", "math::E", "time::EPOCH", "math::INF", "math::NEG_INF", "duration::MAX"}), false);
     }},
    {"graph start", Sym::Expr, true, true,
     [](Grammar& g, int) { return grammar_detail::primary(g.one_of({"->e", "<-e", "<->e", "->e->t", "<-e<-?", "->?"}), false); }},
    {"record id of values", Sym::Expr, true, false,
     [](Grammar& g, int d) {
       if (g.chance(50)) return grammar_detail::primary("t:[" + g.args(d - 1, 1 + g.below(2)) + "]");
       return grammar_detail::primary("t:{ k: " + g.expression(d - 1) + " }");
     }},
    {"mock", Sym::Expr, true, true, [](Grammar& g, int) { return grammar_detail::primary(g.one_of({"|t:1..3|", "|u:1..2|"}), false); }},
    {"counted mock", Sym::Expr, false, true, [](Grammar& g, int) { return grammar_detail::primary(g.one_of({"|t:2|", "|u:3|"}), false); }},
    {"random call", Sym::Expr, false, true,
     [](Grammar& g, int) { return grammar_detail::primary(g.one_of({"rand()", "time::now()", "rand::uuid()", "rand::ulid()"})); }},
    {"prefix range", Sym::Expr, true, true,
     [](Grammar& g, int d) {
       if (g.chance(20)) return grammar_detail::range("..");
       return grammar_detail::range(std::string(g.one_of({"..", "..="})) + grammar_detail::bound(g, d + 1));
     }},

    // Operators.
    {"prefix operator", Sym::Expr, true, false,
     [](Grammar& g, int d) {
       Text t{grammar_detail::prefixed(g.one_of({"!", "-", "+"}), g.operand(g.expr(d - 1), kPrefix))};
       t.level = kPrefix;
       t.prefix = true;
       return t;
     }},
    {"cast", Sym::Expr, true, false,
     [](Grammar& g, int d) {
       static const char* kinds[] = {"int", "string", "float", "bool", "array<int>", "option<int>", "record<t>",
                                     "regex", "decimal", "set<string>", "number", "datetime", "duration", "uuid"};
       Text t{"<" + std::string(g.one_of(kinds)) + "> " + g.operand(g.expr(d - 1), kCast)};
       t.level = kCast;
       t.prefix = true;
       return t;
     }},
    {"infix operator", Sym::Expr, true, false,
     [](Grammar& g, int d) {
       const auto& op = g.one_of(grammar_detail::kInfix);
       Text l = g.expr(d - 1), r = g.expr(d - 1);
       Text t{g.left(l, op.level, op.chaining) + " " + op.text + " " + g.right(r, op.level)};
       t.level = op.level;
       t.chaining = op.chaining;
       return t;
     }},
    {"range", Sym::Expr, true, false,
     [](Grammar& g, int d) {
       const std::string a = grammar_detail::bound(g, d);
       const bool open = g.chance(15);
       return grammar_detail::range(a + g.one_of({"..", ">.."}) +
                                    (open ? "" : std::string(g.chance(40) ? "=" : "") + grammar_detail::bound(g, d)));
     }},

    // Values built of others.
    {"parentheses", Sym::Expr, true, false, [](Grammar& g, int d) { return grammar_detail::primary(g.paren(g.expression(d - 1))); }},
    {"array", Sym::Expr, true, false,
     [](Grammar& g, int d) { return grammar_detail::primary("[" + g.args(d - 1, g.below(4)) + "]"); }},
    {"object", Sym::Expr, true, false,
     [](Grammar& g, int d) {
       std::string out = "{ ";
       for (size_t n = 1 + g.below(3); n; --n)
         out += std::string(g.one_of({"a", "b", "\"c d\"", "SELECT", "e0"})) + ": " + g.expression(d - 1) + (n > 1 ? ", " : "");
       return grammar_detail::primary(out + " }");
     }},
    {"block", Sym::Expr, true, false,
     [](Grammar& g, int d) {
       Text t = grammar_detail::primary(g.block(d - 1));
       t.block = true;
       return t;
     }},
    {"future", Sym::Expr, true, false, [](Grammar& g, int d) { return grammar_detail::primary("<future> " + g.block(d - 1), false); }},
    {"IF THEN", Sym::Expr, true, false, grammar_detail::if_then},
    {"IF block", Sym::Expr, true, false, grammar_detail::if_block},
    {"closure", Sym::Expr, true, false, [](Grammar& g, int d) { return grammar_detail::closure(g, d, false); }},
    {"closure call", Sym::Expr, true, false,
     [](Grammar& g, int d) {
       const Text c = grammar_detail::closure(g, d, true);
       const std::string a = "(" + g.args(d - 1, g.below(3)) + ")";
       // Bare, a closure whose body is an expression takes the argument list
       // after its body; a body that ends in a name or a part in braces
       // would take it itself.
       if (c.block || std::string_view(")]'\"").find(c.s.back()) == std::string_view::npos || g.chance(50))
         return grammar_detail::primary(g.paren(c.s) + a);
       Text t{c.s + " " + a};
       t.level = kLowest;
       return t;
     }},
    {"built-in call", Sym::Expr, true, false,
     [](Grammar& g, int d) {
       const auto& f = g.one_of(grammar_detail::kBuiltins);
       return grammar_detail::primary(std::string(f.name) + "(" + g.args(d - 1, f.arity) + ")");
     }},
    {"custom call", Sym::Expr, false, false,
     [](Grammar& g, int d) { return grammar_detail::primary("fn::g0(" + g.args(d - 1, g.below(3)) + ")"); }},
    {"model call", Sym::Expr, true, false,
     [](Grammar& g, int d) { return grammar_detail::primary("ml::m<1.0.0>(" + g.args(d - 1, 1) + ")"); }},
    {"script function", Sym::Expr, true, false,
     [](Grammar& g, int) { return grammar_detail::primary(g.one_of({"function() { return 1; }", "function($a) { return $a + 1; }"})); }},
    {"parameter call", Sym::Expr, true, false,
     [](Grammar& g, int d) { return grammar_detail::primary(g.local() + "(" + g.args(d - 1, g.below(2)) + ")"); }},
    {"value call", Sym::Expr, true, false,
     [](Grammar& g, int d) {
       // Only a parameter or a value in parentheses takes an argument list.
       const Text t = g.expr(d - 1);
       const bool param = t.s[0] == '$' && std::all_of(t.s.begin() + 1, t.s.end(), [](unsigned char c) {
                            return std::isalnum(c) || c == '_';
                          });
       return grammar_detail::primary((param ? t.s : g.paren(t.s)) + "(" + g.args(d - 1, g.below(2)) + ")");
     }},
    {"method call", Sym::Expr, true, false,
     [](Grammar& g, int d) {
       return grammar_detail::primary(g.atom(g.expr(d - 1)) + g.one_of({".len()", ".to_string()", ".first()", ".is_array()"}));
     }},
    {"map call", Sym::Expr, true, false,
     [](Grammar& g, int d) {
       return grammar_detail::primary(g.atom(g.expr(d - 1)) + ".map(" + grammar_detail::closure(g, d, false).s + ")");
     }},
    {"path part", Sym::Expr, true, false,
     [](Grammar& g, int d) {
       static const char* parts[] = {".f", "[0]", "[*]", "[$]", ".*", "...", "?", ".{ a, b }", ".{1..2}", ".{2}",
                                     "->e", "<-e", "<->e", "->e->?", ".@", "[-1]", ".a.b", "?.f"};
       std::string base = g.atom(g.expr(d - 1));
       const std::string part = g.one_of(parts);
       // `?` after `?` would read as `??`.
       if (base.ends_with("?") && part.starts_with("?")) base = g.paren(base);
       return grammar_detail::primary(base + part);
     }},
    {"filter part", Sym::Expr, true, false,
     [](Grammar& g, int d) {
       const bool graph = g.chance(30);
       return grammar_detail::primary(g.atom(g.expr(d - 1)) + (graph ? "->(e WHERE " : g.one_of({"[WHERE ", "[? "})) +
                                      g.expression(d - 1) + (graph ? ")" : "]"));
     }},
    {"recursion part", Sym::Expr, false, false,
     [](Grammar& g, int d) {
       return grammar_detail::primary(g.atom(g.expr(d - 1)) + g.one_of({".{..}", ".{..+collect}->e->?", ".{..+path}", ".{1..+shortest=t:1}"}));
     }},
    {"subquery", Sym::Expr, true, false,
     [](Grammar& g, int d) {
       if (g.chance(50))
         return grammar_detail::primary("(SELECT VALUE " + g.expression(d - 1) + " FROM t" + grammar_detail::where(g, d) + " LIMIT 2)");
       return grammar_detail::primary("(RETURN " + g.expression(d - 1) + ")");
     }},
    {"write subquery", Sym::Expr, false, false,
     [](Grammar& g, int d) { return grammar_detail::primary(g.paren(grammar_detail::write(g, d).s)); }},

    // Statements.
    {"expression statement", Sym::Stmt, true, true, [](Grammar& g, int d) { return g.expr(d); }},
    {"LET", Sym::Stmt, true, false,
     [](Grammar& g, int d) {
       return grammar_detail::statement_text("LET " + g.local() + g.one_of({"", ": int", ": any", ": option<string>"}) +
                                             " = " + g.expression(d - 1));
     }},
    {"RETURN", Sym::Stmt, true, false, [](Grammar& g, int d) { return grammar_detail::statement_text("RETURN " + g.expression(d - 1)); }},
    {"THROW", Sym::Stmt, true, false, [](Grammar& g, int d) { return grammar_detail::statement_text("THROW " + g.expression(d - 1)); }},
    {"IF statement", Sym::Stmt, true, false, grammar_detail::if_block},
    {"FOR", Sym::Stmt, true, false,
     [](Grammar& g, int d) {
       std::string over = g.one_of({"1..3", "0..=2", "[]"});
       if (g.chance(50)) over = "[" + g.args(d - 1, 1 + g.below(2)) + "]";
       return grammar_detail::statement_text("FOR " + g.local() + " IN " + over + " " + g.block(d - 1));
     }},
    {"BREAK or CONTINUE", Sym::Stmt, true, true,
     [](Grammar& g, int) { return grammar_detail::statement_text(g.one_of({"BREAK", "CONTINUE"})); }},
    {"SELECT", Sym::Stmt, true, false,
     [](Grammar& g, int d) {
       return grammar_detail::statement_text(std::string("SELECT ") + (g.chance(50) ? "VALUE " + g.expression(d - 1) : g.expression(d - 1) + " AS x") +
                                             " FROM " + g.one_of({"t", "u", "e"}) + grammar_detail::where(g, d) +
                                             g.one_of({"", " LIMIT 1", " START 1", " LIMIT 2 START 1"}));
     }},
    {"SELECT with clauses", Sym::Stmt, true, false,
     [](Grammar& g, int d) {
       const std::string e = g.expression(d - 1), w = grammar_detail::where(g, d);
       switch (g.below(9)) {
         case 0: return grammar_detail::statement_text("SELECT " + g.left(g.expr(d - 1), kOr, false) + " AS x, f FROM t" + w + " ORDER BY f DESC LIMIT 2");
         case 1: return grammar_detail::statement_text("SELECT count() AS c, math::sum(f) AS s FROM t" + w + " GROUP ALL");
         case 2: return grammar_detail::statement_text("SELECT f, count() AS c FROM t" + w + " GROUP BY f");
         case 3: return grammar_detail::statement_text("SELECT * OMIT f FROM t" + w + " FETCH g TIMEOUT 1s PARALLEL");
         case 4: return grammar_detail::statement_text("SELECT g FROM t" + w + " SPLIT g TEMPFILES");
         case 5: return grammar_detail::statement_text("SELECT * FROM t WITH NOINDEX" + w);
         case 6: return grammar_detail::statement_text("SELECT * FROM ONLY t:1" + w);
         case 7: return grammar_detail::statement_text("SELECT VALUE " + e + " FROM [" + g.args(d - 1, 1 + g.below(2)) + "]" + w);
         default: return grammar_detail::statement_text("SELECT * FROM t WHERE f = " + g.left(g.expr(d - 1), kEquality, true) + " ORDER BY id NUMERIC ASC");
       }
     }},
    {"SELECT in random order or explained", Sym::Stmt, false, false,
     [](Grammar& g, int d) {
       return grammar_detail::statement_text("SELECT * FROM t" + grammar_detail::where(g, d) +
                                             g.one_of({" ORDER BY RAND()", " EXPLAIN", " EXPLAIN FULL"}));
     }},
    {"write statement", Sym::Stmt, false, false,
     grammar_detail::write},
};
constexpr size_t kProductionCount = std::size(kProductions);
static_assert(kProductionCount <= 128);

inline Text Grammar::draw(Sym sym, int depth) {
  // Statements that are expressions draw an expression most of the time.
  if (sym == Sym::Stmt && chance(40)) sym = Sym::Expr;
  for (;;) {
    const size_t i = below(kProductionCount);
    const Production& p = kProductions[i];
    if (p.sym != sym || (depth <= 0 && !p.leaf) || (runs_ && !p.runs)) continue;
    ++production_hits()[i];
    return p.build(*this, depth);
  }
}

inline Text Grammar::draw(std::string_view production, int depth) {
  for (size_t i = 0; i < kProductionCount; ++i) {
    if (kProductions[i].name != production) continue;
    ++production_hits()[i];
    return kProductions[i].build(*this, depth);
  }
  return draw(Sym::Expr, depth);
}

// `{ a; b; }`. A first statement that starts as an object key would make
// the block an object, and an expression that starts with an IF would end
// where the IF ends: both stand in parentheses.
inline std::string Grammar::block(int depth) {
  const size_t n = shapes_.empty_blocks && chance(8) ? 0 : 1 + below(3);
  if (n == 0) return chance(50) ? "{ ; }" : "{ ;; }";
  std::string out = "{ ";
  for (size_t i = 0; i < n; ++i) {
    Text t = draw(Sym::Stmt, depth);
    if ((i == 0 && !t.statement && t.s.substr(0, t.s.find(' ')).find(':') != std::string::npos) ||
        (t.s.starts_with("IF ") && !t.if_form))
      t.s = paren(t.s);
    out += t.s + (i + 1 < n || chance(50) ? "; " : " ");
  }
  return out + "}";
}

}  // namespace roundtrip
