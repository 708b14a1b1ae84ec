// The data statements: SELECT, CREATE, UPDATE, UPSERT, DELETE, RELATE and
// INSERT. Each reads its clauses once each in a fixed order; a clause out of
// order ends the statement and is left for the caller to report.
#include "engine/sql/syntax/data.h"
#include "engine/sql/syntax/order.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/syntax/subquery.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/syntax/view.h"
#include "engine/syn/stmt_control.h"
#include "engine/syn/stmt_data.h"
#include "engine/syn/token_shorthands.h"

namespace qlr::engine::syn {

namespace {

// Restores the identifier reading of the parser on every way out.
class BareIdentsAsFields {
 public:
  // The old value is saved in the initialiser, before the body overwrites it, so nested guards
  // unwind to the right setting. The guard is needed because `QLR_TRY` can leave the enclosing
  // scope early.
  BareIdentsAsFields(Parser& p, bool value) : p_(p), before_(p.bare_idents_as_fields) {
    p.bare_idents_as_fields = value;
  }
  ~BareIdentsAsFields() { p_.bare_idents_as_fields = before_; }
  BareIdentsAsFields(const BareIdentsAsFields&) = delete;
  BareIdentsAsFields& operator=(const BareIdentsAsFields&) = delete;

 private:
  Parser& p_;
  bool before_;
};

// The statements that stand bare at an end of a relation. INSERT is not
// among them: at an end it takes parentheses.
bool is_relate_end_statement(TokenKind k) {
  // Tested first, so INSERT is refused whatever `is_subquery_statement` says of it. ALTER and IF
  // are named separately below because `parse_subquery_body` handles them in branches of its own.
  if (k.is_keyword(Keyword::Insert)) return false;
  return k.is_keyword(Keyword::Alter) || k.is_keyword(Keyword::If) || is_subquery_statement(k);
}

// A sub-statement or a value where a statement may stand. The caller holds
// the unit of query depth; IF spends one more of its own.
ParseResult<sql::Subquery> parse_subquery_body(Parser& p) {
  Token t = p.peek_token();
  // IF is only peeked, since `parse_if_subquery` expects to consume it itself. ALTER, in contrast,
  // is popped here before `parse_alter` runs.
  if (t.kind.is_keyword(Keyword::If)) return parse_if_subquery(p);
  if (t.kind.is_keyword(Keyword::Alter)) {
    p.pop_peeked_token();
    sql::Subquery q;
    q.kind = sql::Subquery::Kind::Alter;
    q.statement = std::make_shared<const sql::Statement>(
        sql::boxed<sql::AlterStatement>(QLR_TRY(parse_alter(p))));
    return q;
  }
  if (is_subquery_statement(t.kind)) return parse_subquery_statement(p);
  sql::Subquery q;
  // Anything that starts no statement is an expression and gets the kind `Value`.
  // `parse_insert_data` depends on this to recognise a field name inside parentheses.
  q.kind = sql::Subquery::Kind::Value;
  q.value = QLR_TRY(p.parse_expression_entry());
  return q;
}

// With `open`, the `(` before it was consumed and the `)` is read too.
ParseResult<sql::Subquery> parse_subquery(Parser& p, std::optional<Span> open) {
  // The guard lives until the function returns, so each nested level holds its unit while the
  // levels inside it are parsed.
  auto guard = QLR_TRY(p.enter_query_depth());
  sql::Subquery q = QLR_TRY(parse_subquery_body(p));
  // Without `open` the closing token is the caller's concern: a bare statement has none, and
  // `parse_insert_data` must look for a comma first.
  if (open) QLR_TRY_VOID(p.expect_closing_delimiter(kCloseParen, *open));
  return q;
}

// After `[`: expressions up to `]`, a trailing comma allowed. The elements
// are read as expressions wherever the statement stands.
ParseResult<sql::Value> parse_array_value(Parser& p, Span open) {
  auto guard = QLR_TRY(p.enter_object_depth());
  sql::Array items;
  // For `[1, 2,]` the comma after 2 leads back to this test, which eats the `]`. For `[1, 2]` no
  // comma follows 2, so the bracket is required at once and the loop is left. `[]` never enters
  // the body.
  while (!p.eat_token(TokenKind::close(Delim::Bracket))) {
    items.push_back(QLR_TRY(p.parse_expression_entry()));
    if (!p.eat_token(kComma)) {
      QLR_TRY_VOID(p.expect_closing_delimiter(TokenKind::close(Delim::Bracket), open));
      break;
    }
  }
  return sql::Value(std::move(items));
}

// One end of a relation: an array, a parameter, a sub-statement or a record
// id. Never a bare table or a general expression, whose `->` would be read
// as a graph step.
ParseResult<sql::Value> parse_relate_value(Parser& p) {
  Token t = p.peek_token();
  if (t.kind == TokenKind::open(Delim::Bracket)) {
    p.pop_peeked_token();
    return parse_array_value(p, t.span);
  }
  if (t.kind == kOpenParen) {
    p.pop_peeked_token();
    return sql::Value(QLR_TRY(parse_subquery(p, t.span)));
  }
  if (t.is(TokenTag::Parameter)) return sql::Value::param(QLR_TRY(p.parse_param_token()));
  // A bare statement has no parenthesis to close, hence the empty span. It still goes through
  // `parse_subquery` so that it spends query depth as the parenthesised form does.
  if (is_relate_end_statement(t.kind)) return sql::Value(QLR_TRY(parse_subquery(p, std::nullopt)));
  // Every other token falls through to here, so a plain name without an id is reported by the
  // record id reader.
  return sql::Value(QLR_TRY(p.parse_record_id()));
}

// The `-` that must touch the `<` of a backward arrow.
ParseResult<Unit> expect_touching_minus(Parser& p) {
  // The backward arrow is two tokens, `<` and `-`. Reading with `next_whitespace` keeps a blank
  // between them visible, so `< -` fails instead of passing for an arrow. Call this right after
  // the `<` was consumed.
  Token t = p.next_whitespace();
  if (t.kind.is_operator(TokenOperator::Subtract)) return Unit{};
  return fail(p.unexpected(t, "-"));
}

// Stored by the direction of the edge, not by the order of the text: `a:1->k->b:2` has `from` a:1
// and `with` b:2, while `a:1<-k<-b:2` has `from` b:2 and `with` a:1.
struct Relation {
  sql::Value kind;
  sql::Value from;
  sql::Value with;
};

ParseResult<Relation> parse_relation(Parser& p) {
  sql::Value first = QLR_TRY(parse_relate_value(p));
  Token arrow = p.next_token();
  // Kept past the first arrow for two uses: the second arrow must point the same way, so
  // `a:1->k<-b:2` fails, and the ends are assigned by it.
  bool forward;
  if (arrow.is(TokenTag::ArrowRight)) {
    forward = true;
  } else if (arrow.is(TokenTag::LeftChefron)) {
    QLR_TRY_VOID(expect_touching_minus(p));
    forward = false;
  } else {
    return fail(p.unexpected(arrow, "a relation arrow"));
  }
  Relation r;
  Token t = p.peek_token();
  if (t.kind == kOpenParen) {
    p.pop_peeked_token();
    r.kind = sql::Value(QLR_TRY(parse_subquery(p, t.span)));
  } else if (t.is(TokenTag::Parameter)) {
    r.kind = sql::Value::param(QLR_TRY(p.parse_param_token()));
  } else if (p.peek_token_at(1).is(TokenTag::Colon)) {
    // A colon one token further on tells a record id such as `likes:1` from the plain table name
    // `likes` read below.
    r.kind = sql::Value(QLR_TRY(p.parse_record_id()));
  } else {
    r.kind = sql::Value::table(QLR_TRY(p.parse_ident_token()));
  }
  if (forward) {
    QLR_TRY(p.expect_token(TokenKind(TokenTag::ArrowRight)));
  } else {
    QLR_TRY(p.expect_token(TokenKind(TokenTag::LeftChefron)));
    QLR_TRY_VOID(expect_touching_minus(p));
  }
  sql::Value second = QLR_TRY(parse_relate_value(p));
  // Both lines test the same flag, so each end is moved exactly once. Changing one without the
  // other would move one end twice and lose the other.
  r.from = forward ? std::move(first) : std::move(second);
  r.with = forward ? std::move(second) : std::move(first);
  return r;
}

// UPDATE and UPSERT: one grammar, two records.
template <class S>
ParseResult<S> parse_update_like(Parser& p) {
  // Each clause is tried once, in this order, and left empty when absent. In `UPDATE t WHERE a SET
  // b = 1` the data clause is tried before WHERE, so SET is never reached and remains unread.
  // EXPLAIN needs no `QLR_TRY`, since reading it cannot fail.
  S s;
  s.only = p.eat_token(kw(Keyword::Only));
  s.what = QLR_TRY(parse_what_list(p));
  s.with = QLR_TRY(try_parse_with(p));
  s.data = QLR_TRY(try_parse_data(p));
  s.cond = QLR_TRY(try_parse_condition(p));
  s.output = QLR_TRY(try_parse_output(p));
  s.timeout = QLR_TRY(try_parse_timeout(p));
  s.parallel = p.eat_token(kw(Keyword::Parallel));
  s.explain = try_parse_explain(p);
  return s;
}

bool is_idiom_item(const sql::Subquery& q) {
  // The kind is tested first because `value` is filled in only for that kind. A statement such as
  // SELECT, or a literal as in `(1, b)`, is no field name.
  return q.kind == sql::Subquery::Kind::Value && q.value.is(sql::ValueKind::Idiom);
}

SyntaxError not_an_idiom(Span item) {
  return SyntaxError("Invalid value, expected an idiom in INSERT VALUES statement.")
      .with_labeled_span(item, MessageKind::Error, "Here only idioms are allowed");
}

// After the field list and VALUES: `(v, ...)` rows, each as long as the list.
ParseResult<std::vector<sql::Data::Row>> parse_insert_rows(Parser& p,
                                                           const std::vector<sql::Idiom>& fields,
                                                           Span fields_span) {
  std::vector<sql::Data::Row> rows;
  do {
    Token open = QLR_TRY(p.expect_token(kOpenParen));
    std::vector<sql::Value> values;
    // At least one value is read, and another after each comma, so neither an empty row nor a
    // trailing comma is accepted.
    do {
      values.push_back(QLR_TRY(p.parse_expression_fields()));
    } while (p.eat_token(kComma));
    QLR_TRY_VOID(p.expect_closing_delimiter(kCloseParen, open.span));
    // Checked for each row after its `)`, so the error span covers the entire row. It also keeps
    // `fields[i]` in range below. With fields a and b, `(1, 2)` becomes (a, 1), (b, 2), and `(1)`
    // is refused.
    if (values.size() != fields.size()) {
      std::string f = std::to_string(fields.size());
      return fail(SyntaxError("Invalid numbers of values to insert, found " +
                              std::to_string(values.size()) +
                              " value(s) but selector requires " + f + " value(s).")
                      .with_span(open.span.covering(p.last_span()))
                      .with_labeled_span(fields_span, MessageKind::Error,
                                         "This selector has " + f + " field(s)"));
    }
    sql::Data::Row row;
    // The values are moved, but the fields are copied, because the next row pairs with the same
    // list.
    for (size_t i = 0; i < values.size(); ++i) row.emplace_back(fields[i], std::move(values[i]));
    rows.push_back(std::move(row));
  } while (p.eat_token(kComma));
  return rows;
}

// A single value, or `(fields) VALUES (row), ...`; a parenthesised item
// without VALUES is itself the single value.
ParseResult<sql::Data> parse_insert_data(Parser& p) {
  sql::Data d;
  Token open = p.peek_token();
  // Without a parenthesis there can be no field list, so the data is one expression and VALUES is
  // not looked for.
  if (open.kind != kOpenParen) {
    d.kind = sql::Data::Kind::SingleExpression;
    d.value = QLR_TRY(p.parse_expression_fields());
    return d;
  }
  p.pop_peeked_token();
  // Taken after the `(` is popped, so the spans built from it cover the fields without the
  // parenthesis.
  Span item_start = p.peek_token().span;
  sql::Subquery item;
  {
    // What follows `(` may be a field name, a statement or a value, and this is not known yet.
    // Reading bare words as fields lets `name` in `(name, age)` come out as the idiom that
    // `is_idiom_item` demands. The setting ends with this item, as the later fields and the rows
    // use readers of their own.
    BareIdentsAsFields fields_mode(p, true);
    item = QLR_TRY(parse_subquery(p, std::nullopt));
  }
  Span item_span = item_start.covering(p.last_span());
  std::vector<sql::Idiom> fields;
  // A comma settles the question: this is a field list, so the first item must be an idiom and
  // VALUES becomes mandatory. The check comes late because the item was read before its role was
  // known.
  if (p.eat_token(kComma)) {
    if (!is_idiom_item(item)) return fail(not_an_idiom(item_span));
    fields.push_back(item.value.as_idiom());
    do {
      fields.push_back(QLR_TRY(p.parse_plain_idiom()));
    } while (p.eat_token(kComma));
    Span fields_span = item_start.covering(p.last_span());
    QLR_TRY_VOID(p.expect_closing_delimiter(kCloseParen, open.span));
    QLR_TRY(p.expect_token(kw(Keyword::Values)));
    d.kind = sql::Data::Kind::ValuesExpression;
    d.rows = QLR_TRY(parse_insert_rows(p, fields, fields_span));
    return d;
  }
  QLR_TRY_VOID(p.expect_closing_delimiter(kCloseParen, open.span));
  // A list of one field looks like a parenthesised value until this keyword: `(a) VALUES (1)`
  // gives one row, whereas `(SELECT * FROM t)` falls through to the single value below.
  if (p.eat_token(kw(Keyword::Values))) {
    if (!is_idiom_item(item)) return fail(not_an_idiom(item_span));
    fields.push_back(item.value.as_idiom());
    d.kind = sql::Data::Kind::ValuesExpression;
    d.rows = QLR_TRY(parse_insert_rows(p, fields, item_span));
    return d;
  }
  d.kind = sql::Data::Kind::SingleExpression;
  // The subquery is kept as the value, so the record shows that the item stood in parentheses.
  d.value = sql::Value(std::move(item));
  return d;
}

}  // namespace

ParseResult<sql::SelectStatement> parse_select(Parser& p) {
  sql::SelectStatement s;
  Span start = p.peek_token().span;
  s.expr = QLR_TRY(parse_fields(p));
  // Measured before OMIT is read, so it covers the selected fields alone. SPLIT, GROUP and ORDER
  // receive it along with the parsed fields.
  Span fields_span = start.covering(p.last_span());
  if (p.eat_token(kw(Keyword::Omit))) s.omit = QLR_TRY(parse_idiom_list(p));
  QLR_TRY(p.expect_token(kw(Keyword::From)));
  s.only = p.eat_token(kw(Keyword::Only));
  do {
    // Sources are read in table mode, in which a bare word names a table; the selection before
    // FROM goes through `parse_fields` instead.
    s.what.push_back(QLR_TRY(p.parse_expression_tables()));
  } while (p.eat_token(kComma));
  s.with = QLR_TRY(try_parse_with(p));
  s.cond = QLR_TRY(try_parse_condition(p));
  s.split = QLR_TRY(try_parse_split(p, s.expr, fields_span));
  s.group = QLR_TRY(try_parse_group(p, s.expr, fields_span));
  s.order = QLR_TRY(try_parse_orders(p, s.expr, fields_span));
  // START and LIMIT may come in either order, so `START 10 LIMIT 5` and `LIMIT 5 START 10` give
  // the same record. Each is still tried once: a second LIMIT after START stays unread.
  if (p.peek_token().kind.is_keyword(Keyword::Start)) {
    s.start = QLR_TRY(try_parse_start(p));
    s.limit = QLR_TRY(try_parse_limit(p));
  } else {
    s.limit = QLR_TRY(try_parse_limit(p));
    s.start = QLR_TRY(try_parse_start(p));
  }
  s.fetch = QLR_TRY(try_parse_fetch(p));
  s.version = QLR_TRY(try_parse_version(p));
  s.timeout = QLR_TRY(try_parse_timeout(p));
  // These trailing words have a fixed order too: PARALLEL, TEMPFILES, then EXPLAIN.
  s.parallel = p.eat_token(kw(Keyword::Parallel));
  s.tempfiles = p.eat_token(kw(Keyword::TempFiles));
  s.explain = try_parse_explain(p);
  return s;
}

ParseResult<sql::CreateStatement> parse_create(Parser& p) {
  sql::CreateStatement s;
  s.only = p.eat_token(kw(Keyword::Only));
  s.what = QLR_TRY(parse_what_list(p));
  // CREATE looks for no WITH, WHERE or EXPLAIN, and unlike UPDATE it accepts VERSION, between the
  // output clause and the timeout.
  s.data = QLR_TRY(try_parse_data(p));
  s.output = QLR_TRY(try_parse_output(p));
  s.version = QLR_TRY(try_parse_version(p));
  s.timeout = QLR_TRY(try_parse_timeout(p));
  s.parallel = p.eat_token(kw(Keyword::Parallel));
  return s;
}

ParseResult<sql::UpdateStatement> parse_update(Parser& p) {
  return parse_update_like<sql::UpdateStatement>(p);
}

ParseResult<sql::UpsertStatement> parse_upsert(Parser& p) {
  return parse_update_like<sql::UpsertStatement>(p);
}

ParseResult<sql::DeleteStatement> parse_delete(Parser& p) {
  sql::DeleteStatement s;
  // FROM is optional and not recorded, so `DELETE FROM t` equals `DELETE t`. It is tried before
  // ONLY, which fixes the order `DELETE FROM ONLY t`.
  p.eat_token(kw(Keyword::From));
  s.only = p.eat_token(kw(Keyword::Only));
  s.what = QLR_TRY(parse_what_list(p));
  s.with = QLR_TRY(try_parse_with(p));
  s.cond = QLR_TRY(try_parse_condition(p));
  s.output = QLR_TRY(try_parse_output(p));
  s.timeout = QLR_TRY(try_parse_timeout(p));
  s.parallel = p.eat_token(kw(Keyword::Parallel));
  s.explain = try_parse_explain(p);
  return s;
}

ParseResult<sql::RelateStatement> parse_relate(Parser& p) {
  sql::RelateStatement s;
  s.only = p.eat_token(kw(Keyword::Only));
  {
    // The ends and the edge table read bare words as fields, as every
    // value of the statement does.
    BareIdentsAsFields fields_mode(p, true);
    Relation r = QLR_TRY(parse_relation(p));
    s.kind = std::move(r.kind);
    s.from = std::move(r.from);
    s.with = std::move(r.with);
  }
  // UNIQUE is looked for only after the second end of the relation. From here on the parser has
  // its former identifier reading back.
  s.uniq = p.eat_token(kw(Keyword::Unique));
  s.data = QLR_TRY(try_parse_data(p));
  s.output = QLR_TRY(try_parse_output(p));
  s.timeout = QLR_TRY(try_parse_timeout(p));
  s.parallel = p.eat_token(kw(Keyword::Parallel));
  return s;
}

ParseResult<sql::InsertStatement> parse_insert(Parser& p) {
  sql::InsertStatement s;
  // Both words are optional, but RELATION must come before IGNORE, and both before INTO.
  s.relation = p.eat_token(kw(Keyword::Relation));
  s.ignore = p.eat_token(kw(Keyword::Ignore));
  // Without INTO the target stays as initialised and the data follows at once.
  if (p.eat_token(kw(Keyword::Into))) {
    if (p.peek_token().is(TokenTag::Parameter))
      s.into = sql::Value::param(QLR_TRY(p.parse_param_token()));
    else
      s.into = sql::Value::table(QLR_TRY(p.parse_ident_token()));
  }
  s.data = QLR_TRY(parse_insert_data(p));
  // Once ON is consumed, the whole phrase DUPLICATE KEY UPDATE and at least one assignment are
  // required.
  if (p.eat_token(kw(Keyword::On))) {
    QLR_TRY(p.expect_token(kw(Keyword::Duplicate)));
    QLR_TRY(p.expect_token(kw(Keyword::Key)));
    QLR_TRY(p.expect_token(kw(Keyword::Update)));
    sql::Data u;
    u.kind = sql::Data::Kind::UpdateExpression;
    do {
      sql::Assignment a;
      // Each round reads a path, an operator and a value: `n += 1, m = 2` gives two assignments,
      // in the order written.
      a.path = QLR_TRY(p.parse_plain_idiom());
      a.op = QLR_TRY(p.parse_assign_operator());
      a.value = QLR_TRY(p.parse_expression_fields());
      u.assignments.push_back(std::move(a));
    } while (p.eat_token(kComma));
    s.update = std::move(u);
  }
  s.output = QLR_TRY(try_parse_output(p));
  s.version = QLR_TRY(try_parse_version(p));
  s.timeout = QLR_TRY(try_parse_timeout(p));
  s.parallel = p.eat_token(kw(Keyword::Parallel));
  return s;
}

}  // namespace qlr::engine::syn
