// The optional clauses of the data statements: each peeks at its keyword and
// reads nothing when it is not there, so every statement parser decides
// which clauses it has and in which order.
#include "engine/sql/syntax/data.h"
#include "engine/sql/value/node_ops.h"
#include "engine/sql/syntax/order.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/value/value_checks.h"
#include "engine/sql/syntax/view.h"
#include "engine/syn/stmt_data.h"
#include "engine/syn/token_shorthands.h"

namespace qlr::engine::syn {

namespace {

// Turns the clause text of data statements into tree nodes. The optional readers take their
// keyword first, and once it is taken a later mistake fails the whole parse instead of counting as
// an absent clause. The selection has to be read by parse_fields before GROUP, SPLIT or ORDER,
// because those readers receive the parsed fields and their span and use check_idiom to insist
// that the paths they name are selected. The Parser passed in holds the position in the text, so
// the order in which a statement calls these readers is the clause order it accepts.
std::string idiom_text(const sql::Idiom& i) {
  std::string out;
  sql::SqlWriter w(out, false);
  sql::node_fmt(i, w);
  return out;
}

// A `*` anywhere in the list counts, as in `a, *`. Callers then skip check_idiom, which passes
// over `*` entries and would otherwise reject `SELECT * ... GROUP BY a`.
bool selects_all(const sql::Fields& fields) {
  for (const sql::Field& f : fields.fields)
    if (f.kind == sql::Field::Kind::All) return true;
  return false;
}

}  // namespace

// Reads either `VALUE expr [AS alias]`, which yields one field and sets `single`, or a comma list
// with at least one item. Also used for the RETURN clause, for FETCH and for views, so a change
// here reaches all of them.
ParseResult<sql::Fields> parse_fields(Parser& p) {
  sql::Fields out;
  // The VALUE form returns before the list loop, so a comma after it stays unread for the caller.
  if (p.eat_token(kw(Keyword::Value))) {
    sql::Value expr = QLR_TRY(p.parse_expression_fields());
    std::optional<sql::Idiom> alias;
    if (p.eat_token(kw(Keyword::As))) alias = QLR_TRY(p.parse_plain_idiom());
    out.fields.push_back(sql::Field::single(std::move(expr), std::move(alias)));
    out.single = true;
    return out;
  }
  while (true) {
    // A star takes no alias: in `* AS x` the AS is left unread.
    if (p.eat_token(TokenKind(TokenTag::Star))) {
      out.fields.push_back(sql::Field::all());
    } else {
      sql::Value expr = QLR_TRY(p.parse_expression_fields());
      std::optional<sql::Idiom> alias;
      if (p.eat_token(kw(Keyword::As))) alias = QLR_TRY(p.parse_plain_idiom());
      out.fields.push_back(sql::Field::single(std::move(expr), std::move(alias)));
    }
    // Once a comma is eaten the loop goes on to read another item, so there is no allowance for a
    // trailing comma.
    if (!p.eat_token(kComma)) return out;
  }
}

// Six keywords can open this clause, so it peeks and takes the token after the switch has
// recognised it; a WHERE or RETURN found here remains for the caller. One call reads one data
// clause.
ParseResult<std::optional<sql::Data>> try_parse_data(Parser& p) {
  Token t = p.peek_token();
  if (!t.is(TokenTag::Keyword)) return std::optional<sql::Data>();
  sql::Data d;
  switch (t.kind.as_keyword()) {
    case Keyword::Set: d.kind = sql::Data::Kind::SetExpression; break;
    case Keyword::Unset: d.kind = sql::Data::Kind::UnsetExpression; break;
    case Keyword::Patch: d.kind = sql::Data::Kind::PatchExpression; break;
    case Keyword::Merge: d.kind = sql::Data::Kind::MergeExpression; break;
    case Keyword::Replace: d.kind = sql::Data::Kind::ReplaceExpression; break;
    case Keyword::Content: d.kind = sql::Data::Kind::ContentExpression; break;
    default: return std::optional<sql::Data>();
  }
  p.pop_peeked_token();
  // The kind also decides which member is filled: SET uses `assignments`, UNSET uses `paths`, and
  // the other four use `value`.
  switch (d.kind) {
    case sql::Data::Kind::SetExpression:
      // Repeated targets are kept: later assignments apply after earlier ones.
      do {
        sql::Assignment a;
        a.path = QLR_TRY(p.parse_plain_idiom());
        // The operator is required. `SET a = 1, b = 2` gives two assignments in source order.
        a.op = QLR_TRY(p.parse_assign_operator());
        a.value = QLR_TRY(p.parse_expression_fields());
        d.assignments.push_back(std::move(a));
      } while (p.eat_token(kComma));
      break;
    case sql::Data::Kind::UnsetExpression:
      d.paths = QLR_TRY(parse_idiom_list(p));
      break;
    default:
      // The type of the expression is not looked at here, so `MERGE 5` gets past this point.
      d.value = QLR_TRY(p.parse_expression_fields());
      break;
  }
  return std::optional<sql::Data>(std::move(d));
}

// RETURN is followed either by one of five fixed words or by a field list. The fixed words are
// tested first, so `RETURN NONE` is the output kind and not a field of that name.
ParseResult<std::optional<sql::Output>> try_parse_output(Parser& p) {
  if (!p.eat_token(kw(Keyword::Return))) return std::optional<sql::Output>();
  sql::Output out;
  Token t = p.peek_token();
  if (t.is(TokenTag::Keyword)) {
    // Assumed true until the default case clears it. Another keyword must stay unconsumed, because
    // in `RETURN VALUE id` parse_fields needs to see VALUE itself.
    bool unit = true;
    switch (t.kind.as_keyword()) {
      case Keyword::None: out.kind = sql::Output::Kind::None; break;
      case Keyword::Null: out.kind = sql::Output::Kind::Null; break;
      case Keyword::Diff: out.kind = sql::Output::Kind::Diff; break;
      case Keyword::After: out.kind = sql::Output::Kind::After; break;
      case Keyword::Before: out.kind = sql::Output::Kind::Before; break;
      default: unit = false; break;
    }
    if (unit) {
      p.pop_peeked_token();
      return std::optional<sql::Output>(std::move(out));
    }
  }
  out.kind = sql::Output::Kind::Fields;
  out.fields = QLR_TRY(parse_fields(p));
  return std::optional<sql::Output>(std::move(out));
}

ParseResult<std::optional<sql::Cond>> try_parse_condition(Parser& p) {
  if (!p.eat_token(kw(Keyword::Where))) return std::optional<sql::Cond>();
  sql::Cond c;
  c.value = QLR_TRY(p.parse_expression_fields());
  return std::optional<sql::Cond>(std::move(c));
}

// Reads a comma list of fetch items, choosing the reader by the first token of the item: TYPE, a
// parameter, or otherwise a plain path.
ParseResult<std::optional<sql::Fetchs>> try_parse_fetch(Parser& p) {
  if (!p.eat_token(kw(Keyword::Fetch))) return std::optional<sql::Fetchs>();
  sql::Fetchs out;
  do {
    Token t = p.peek_token();
    if (t.kind.is_keyword(Keyword::Type)) {
      // A type::field(s) call: a whole field list, whose own commas take the
      // items after it too.
      sql::Fields fields = QLR_TRY(parse_fields(p));
      // The field list is flattened into fetches: the expressions of single fields are moved out,
      // while `*` entries and aliases are dropped. `FETCH type::field($a), b` therefore gives two
      // fetches in one pass of the outer loop.
      for (sql::Field& f : fields.fields)
        if (f.kind == sql::Field::Kind::Single) out.push_back(sql::Fetch{std::move(f.expr)});
    } else if (t.is(TokenTag::Parameter)) {
      out.push_back(sql::Fetch{sql::Value::param(QLR_TRY(p.parse_param_token()))});
    } else {
      out.push_back(sql::Fetch{sql::Value(QLR_TRY(p.parse_plain_idiom()))});
    }
  } while (p.eat_token(kComma));
  return std::optional<sql::Fetchs>(std::move(out));
}

// With `SELECT a.b AS c`, both `GROUP BY c` and `GROUP BY a.b` pass: the first matches the alias,
// the second the expression.
ParseResult<Unit> check_idiom(MissingKind kind, const sql::Fields& fields, Span fields_span,
                              const sql::Idiom& idiom, Span idiom_span) {
  for (const sql::Field& f : fields.fields) {
    if (f.kind != sql::Field::Kind::Single) continue;
    if (f.alias && sql::node_eq(*f.alias, idiom)) return Unit{};
    // A path is compared as it stands. Other expressions are first reduced to their idiom form, so
    // an unaliased call can still be named by the path derived from it.
    if (f.expr.is(sql::ValueKind::Idiom)) {
      if (sql::node_eq(f.expr.as_idiom(), idiom)) return Unit{};
    } else if (sql::node_eq(sql::to_idiom(f.expr), idiom)) {
      return Unit{};
    }
  }
  const char* what = kind == MissingKind::Split ? "split" : kind == MissingKind::Order ? "order" : "group";
  // The error points at the path that was not found, and the second label marks the selection
  // where it was expected.
  return fail(SyntaxError("Missing " + std::string(what) + " idiom `" + idiom_text(idiom) +
                          "` in statement selection")
                  .with_span(idiom_span)
                  .with_labeled_span(fields_span, MessageKind::Error, "Idiom missing here"));
}

// A present result with an empty list means GROUP ALL, while an absent result means no GROUP
// clause. Callers must keep the two apart.
ParseResult<std::optional<sql::Groups>> try_parse_group(Parser& p, const sql::Fields& fields,
                                                         Span fields_span) {
  if (!p.eat_token(kw(Keyword::Group))) return std::optional<sql::Groups>();
  sql::Groups out;
  // ALL is tested before the optional BY, so it is recognised directly after GROUP and not after
  // `GROUP BY`.
  if (p.eat_token(kw(Keyword::All))) return std::optional<sql::Groups>(std::move(out));
  p.eat_token(kw(Keyword::By));
  const bool all = selects_all(fields);
  do {
    // Peeked before parsing so that the error span can run from the first token of the path to the
    // last one consumed.
    Span first = p.peek_token().span;
    sql::Idiom idiom = QLR_TRY(parse_basic_idiom(p));
    if (!all)
      QLR_TRY_VOID(check_idiom(MissingKind::Group, fields, fields_span, idiom,
                               first.covering(p.last_span())));
    out.list.push_back(sql::Group{std::move(idiom)});
  } while (p.eat_token(kComma));
  return std::optional<sql::Groups>(std::move(out));
}

// Works like GROUP, with ON as the optional filler word and no ALL form, so a present result holds
// at least one path.
ParseResult<std::optional<sql::Splits>> try_parse_split(Parser& p, const sql::Fields& fields,
                                                        Span fields_span) {
  if (!p.eat_token(kw(Keyword::Split))) return std::optional<sql::Splits>();
  p.eat_token(kw(Keyword::On));
  sql::Splits out;
  const bool all = selects_all(fields);
  do {
    Span first = p.peek_token().span;
    sql::Idiom idiom = QLR_TRY(parse_basic_idiom(p));
    if (!all)
      QLR_TRY_VOID(check_idiom(MissingKind::Split, fields, fields_span, idiom,
                               first.covering(p.last_span())));
    out.list.push_back(sql::Split{std::move(idiom)});
  } while (p.eat_token(kComma));
  return std::optional<sql::Splits>(std::move(out));
}

// The modifiers have a fixed order: COLLATE, NUMERIC, then direction. In `a NUMERIC COLLATE` the
// last word is left unread. Without a direction word the default of sql::Order stands.
ParseResult<sql::Order> parse_order(Parser& p) {
  sql::Order o;
  o.value = QLR_TRY(parse_basic_idiom(p));
  if (p.eat_token(kw(Keyword::Collate))) o.collate = true;
  if (p.eat_token(kw(Keyword::Numeric))) o.numeric = true;
  if (p.eat_token(kw(Keyword::Ascending))) {
    o.direction = true;
  } else if (p.eat_token(kw(Keyword::Descending))) {
    o.direction = false;
  }
  return o;
}

ParseResult<std::optional<sql::Ordering>> try_parse_orders(Parser& p, const sql::Fields& fields,
                                                           Span fields_span) {
  if (!p.eat_token(kw(Keyword::Order))) return std::optional<sql::Ordering>();
  p.eat_token(kw(Keyword::By));
  sql::Ordering out;
  // After RAND the empty parentheses are required. No path is named, so the selection is not
  // checked, and no further sort items are read.
  if (p.eat_token(kw(Keyword::Rand))) {
    Token open = QLR_TRY(p.expect_token(TokenKind::open(Delim::Paren)));
    QLR_TRY_VOID(p.expect_closing_delimiter(TokenKind::close(Delim::Paren), open.span));
    out.kind = sql::Ordering::Kind::Random;
    return std::optional<sql::Ordering>(std::move(out));
  }
  out.kind = sql::Ordering::Kind::Order;
  const bool all = selects_all(fields);
  for (bool first_item = true;; first_item = false) {
    // After a comma nothing waits, so a later item's location starts at the
    // comma; the first starts at its own first token.
    Span first = first_item ? p.peek_token().span : p.last_span();
    // The modifiers are consumed before the check, so for a missing `a` in `ORDER BY a DESC` the
    // marked span covers `a DESC`.
    sql::Order o = QLR_TRY(parse_order(p));
    if (!all)
      QLR_TRY_VOID(check_idiom(MissingKind::Order, fields, fields_span, o.value,
                               first.covering(p.last_span())));
    out.list.push_back(std::move(o));
    if (!p.eat_token(kComma)) break;
  }
  return std::optional<sql::Ordering>(std::move(out));
}

// BY is an optional filler: `LIMIT BY 10` and `LIMIT 10` give the same node. The expression is
// stored unevaluated, so its sign and type are not checked here.
ParseResult<std::optional<sql::Limit>> try_parse_limit(Parser& p) {
  if (!p.eat_token(kw(Keyword::Limit))) return std::optional<sql::Limit>();
  p.eat_token(kw(Keyword::By));
  sql::Limit l;
  l.value = QLR_TRY(p.parse_expression_fields());
  return std::optional<sql::Limit>(std::move(l));
}

// As with LIMIT, the filler word is optional: `START AT 5` equals `START 5`.
ParseResult<std::optional<sql::Start>> try_parse_start(Parser& p) {
  if (!p.eat_token(kw(Keyword::Start))) return std::optional<sql::Start>();
  p.eat_token(kw(Keyword::At));
  sql::Start s;
  s.value = QLR_TRY(p.parse_expression_fields());
  return std::optional<sql::Start>(std::move(s));
}

ParseResult<std::optional<sql::Version>> try_parse_version(Parser& p) {
  if (!p.eat_token(kw(Keyword::Version))) return std::optional<sql::Version>();
  sql::Version v;
  v.value = QLR_TRY(p.parse_expression_entry());
  return std::optional<sql::Version>(std::move(v));
}

// `WITH NOINDEX` and `WITH NO INDEX` produce the same node; `WITH INDEX a, b` keeps the names in
// source order and needs at least one.
ParseResult<std::optional<sql::With>> try_parse_with(Parser& p) {
  if (!p.eat_token(kw(Keyword::With))) return std::optional<sql::With>();
  sql::With w;
  // The token can be consumed outright, since after WITH anything but the three accepted words is
  // an error.
  Token t = p.next_token();
  if (t.kind.is_keyword(Keyword::Index)) {
    w.kind = sql::With::Kind::Index;
    do {
      w.indexes.push_back(QLR_TRY(p.parse_ident_token()));
    } while (p.eat_token(kComma));
  } else if (t.kind.is_keyword(Keyword::NoIndex)) {
    w.kind = sql::With::Kind::NoIndex;
  } else if (t.kind.is_keyword(Keyword::No)) {
    QLR_TRY(p.expect_token(kw(Keyword::Index)));
    w.kind = sql::With::Kind::NoIndex;
  } else {
    return fail(p.unexpected(t, "`NO`, `NOINDEX` or `INDEX`"));
  }
  return std::optional<sql::With>(std::move(w));
}

// Returns a plain optional because no path through it can fail: FULL is merely noted when present.
std::optional<sql::Explain> try_parse_explain(Parser& p) {
  if (!p.eat_token(kw(Keyword::Explain))) return std::nullopt;
  sql::Explain e;
  e.full = p.eat_token(kw(Keyword::Full));
  return e;
}

ParseResult<std::optional<sql::Timeout>> try_parse_timeout(Parser& p) {
  if (!p.eat_token(kw(Keyword::Timeout))) return std::optional<sql::Timeout>();
  sql::Timeout t;
  // Takes a duration token and not an expression, unlike LIMIT and START.
  t.value = QLR_TRY(p.parse_duration_token());
  return std::optional<sql::Timeout>(std::move(t));
}

// Also serves UNSET. The list is never empty on success, and repeated paths are kept.
ParseResult<std::vector<sql::Idiom>> parse_idiom_list(Parser& p) {
  std::vector<sql::Idiom> out;
  do {
    out.push_back(QLR_TRY(p.parse_plain_idiom()));
  } while (p.eat_token(kComma));
  return out;
}

}  // namespace qlr::engine::syn
