// Statement dispatch: statement position, block entries, blocks, the
// statement loop and statements in value position.
#include "engine/sql/syntax/block.h"
#include "engine/sql/syntax/expression.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/statements/statement.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/syntax/subquery.h"
#include "engine/syn/secret_snippets.h"
#include "engine/syn/stmt_control.h"
#include "engine/syn/token_shorthands.h"

namespace qlr::engine::syn {

namespace {

// Turns tokens into statements for a whole query, a brace block or a value position. Public entry
// points take a depth guard where they recurse through parse_statement or parse_block_entry, then
// a switch on the peeked keyword picks the parser, and small templates wrap its typed result in
// the form that position needs. Anything that opens with no known keyword is parsed as an
// expression, and `$name = value` is turned into a LET. The query loop sits on top, enforces the
// semicolons between statements and passes any error through the password filter.
template <class T>
ParseResult<sql::Statement> as_statement(ParseResult<T> r) {
  if (!r) return fail(std::move(r).error());
  return sql::Statement(sql::boxed<T>(std::move(*r)));
}

// Works like as_statement but for block entries, which pair a kind tag with a shared, immutable
// statement. The caller picks the tag, and nothing here checks it against T, so each case of
// dispatch_entry must name the pair correctly.
template <class T>
ParseResult<sql::Entry> as_entry(sql::Entry::Kind kind, ParseResult<T> r) {
  if (!r) return fail(std::move(r).error());
  auto s = std::make_shared<const sql::Statement>(sql::boxed<T>(std::move(*r)));
  return sql::Entry(kind, std::move(s));
}

// Same wrapping for a statement used as a value; here too the kind comes from the caller and has
// to agree with T.
template <class T>
ParseResult<sql::Subquery> as_subquery(sql::Subquery::Kind kind, ParseResult<T> r) {
  if (!r) return fail(std::move(r).error());
  sql::Subquery s;
  s.kind = kind;
  s.statement = std::make_shared<const sql::Statement>(sql::boxed<T>(std::move(*r)));
  return s;
}

// The LET that `$name = value` stands for, if the value is one.
std::optional<sql::SetStatement> implied_let(const sql::Value& v) {
  // Three things must hold: the value is a binary expression, its operator is Equal and its left
  // side is a param. `$a = 1` passes and gives the name from `$a` and the value 1; `a = 1` does
  // not, since its left side is no param, and remains a comparison.
  if (!v.is(sql::ValueKind::Expression)) return std::nullopt;
  const sql::Expression& e = v.as_expression();
  if (!e.is_binary() || e.o.tag != sql::Operator::Tag::Equal || !e.l.is(sql::ValueKind::Param))
    return std::nullopt;
  sql::SetStatement s;
  s.name = e.l.as_text();
  s.what = e.r;
  return s;
}

// Only peeks at first, because a token that opens an expression must still be there for the
// expression parser. The keyword cases pop their keyword before calling a parser, so those parsers
// start at the token after it.
ParseResult<sql::Statement> dispatch_statement(Parser& p) {
  Token t = p.peek_token();
  if (!t.is(TokenTag::Keyword)) return statement_from_value(QLR_TRY(p.parse_expression_fields()));
  switch (t.kind.as_keyword()) {
    case Keyword::Access:
      // With the setting off, ACCESS is refused outright and not tried as an expression, so the
      // message can name the feature that is needed.
      if (!p.settings().bearer_access_enabled)
        return fail(SyntaxError("Unexpected token `ACCESS`, expected the experimental bearer "
                                "access feature to be enabled")
                        .with_span(t.span));
      p.pop_peeked_token();
      return as_statement(parse_access(p));
    case Keyword::Alter: p.pop_peeked_token(); return as_statement(parse_alter(p));
    case Keyword::Analyze: p.pop_peeked_token(); return as_statement(parse_analyze(p));
    case Keyword::Begin: p.pop_peeked_token(); return as_statement(parse_begin(p));
    case Keyword::Break:
      p.pop_peeked_token();
      // BREAK, like CONTINUE, has nothing after the keyword, so the statement is built here
      // without a parser of its own.
      return sql::Statement(sql::boxed<sql::BreakStatement>());
    case Keyword::Cancel: p.pop_peeked_token(); return as_statement(parse_cancel(p));
    case Keyword::Commit: p.pop_peeked_token(); return as_statement(parse_commit(p));
    case Keyword::Continue:
      p.pop_peeked_token();
      return sql::Statement(sql::boxed<sql::ContinueStatement>());
    case Keyword::Create: p.pop_peeked_token(); return as_statement(parse_create(p));
    case Keyword::Define: p.pop_peeked_token(); return as_statement(parse_define(p));
    case Keyword::Delete: p.pop_peeked_token(); return as_statement(parse_delete(p));
    case Keyword::For: p.pop_peeked_token(); return as_statement(parse_for(p));
    case Keyword::If: p.pop_peeked_token(); return as_statement(parse_if(p));
    case Keyword::Info: p.pop_peeked_token(); return as_statement(parse_info(p));
    case Keyword::Insert: p.pop_peeked_token(); return as_statement(parse_insert(p));
    case Keyword::Kill: p.pop_peeked_token(); return as_statement(parse_kill(p));
    case Keyword::Let: p.pop_peeked_token(); return as_statement(parse_let(p));
    case Keyword::Live: p.pop_peeked_token(); return as_statement(parse_live(p));
    case Keyword::Option: p.pop_peeked_token(); return as_statement(parse_option(p));
    case Keyword::Rebuild: p.pop_peeked_token(); return as_statement(parse_rebuild(p));
    case Keyword::Relate: p.pop_peeked_token(); return as_statement(parse_relate(p));
    case Keyword::Remove: p.pop_peeked_token(); return as_statement(parse_remove(p));
    case Keyword::Return: p.pop_peeked_token(); return as_statement(parse_return(p));
    case Keyword::Select: p.pop_peeked_token(); return as_statement(parse_select(p));
    case Keyword::Show: p.pop_peeked_token(); return as_statement(parse_show(p));
    case Keyword::Sleep: p.pop_peeked_token(); return as_statement(parse_sleep(p));
    case Keyword::Throw: p.pop_peeked_token(); return as_statement(parse_throw(p));
    case Keyword::Update: p.pop_peeked_token(); return as_statement(parse_update(p));
    case Keyword::Upsert: p.pop_peeked_token(); return as_statement(parse_upsert(p));
    case Keyword::Use: p.pop_peeked_token(); return as_statement(parse_use(p));
    // A keyword that starts no statement may still start an expression, so it takes the same path
    // as a token that is no keyword.
    default: return statement_from_value(QLR_TRY(p.parse_expression_fields()));
  }
}

// Accepts fewer statements than dispatch_statement. BEGIN, COMMIT, CANCEL, USE, INFO, LIVE, KILL
// and SLEEP, among others, have no case here, so inside a block they are tried as expressions. A
// new statement that is to work in both places needs a case in both switches.
ParseResult<sql::Entry> dispatch_entry(Parser& p) {
  using K = sql::Entry::Kind;
  Token t = p.peek_token();
  if (!t.is(TokenTag::Keyword)) return entry_from_value(QLR_TRY(p.parse_expression_entry()));
  switch (t.kind.as_keyword()) {
    case Keyword::Alter: p.pop_peeked_token(); return as_entry(K::Alter, parse_alter(p));
    case Keyword::Break:
      p.pop_peeked_token();
      return sql::Entry(K::Break, std::make_shared<const sql::Statement>(
                                      sql::boxed<sql::BreakStatement>()));
    case Keyword::Continue:
      p.pop_peeked_token();
      return sql::Entry(K::Continue, std::make_shared<const sql::Statement>(
                                         sql::boxed<sql::ContinueStatement>()));
    case Keyword::Create: p.pop_peeked_token(); return as_entry(K::Create, parse_create(p));
    case Keyword::Define: p.pop_peeked_token(); return as_entry(K::Define, parse_define(p));
    case Keyword::Delete: p.pop_peeked_token(); return as_entry(K::Delete, parse_delete(p));
    // Some tags differ from their keyword: FOR is stored as Foreach, IF as Ifelse, LET as Set and
    // RETURN as Output.
    case Keyword::For: p.pop_peeked_token(); return as_entry(K::Foreach, parse_for(p));
    case Keyword::If: p.pop_peeked_token(); return as_entry(K::Ifelse, parse_if(p));
    case Keyword::Insert: p.pop_peeked_token(); return as_entry(K::Insert, parse_insert(p));
    case Keyword::Let: p.pop_peeked_token(); return as_entry(K::Set, parse_let(p));
    case Keyword::Rebuild: p.pop_peeked_token(); return as_entry(K::Rebuild, parse_rebuild(p));
    case Keyword::Relate: p.pop_peeked_token(); return as_entry(K::Relate, parse_relate(p));
    case Keyword::Remove: p.pop_peeked_token(); return as_entry(K::Remove, parse_remove(p));
    case Keyword::Return: p.pop_peeked_token(); return as_entry(K::Output, parse_return(p));
    case Keyword::Select: p.pop_peeked_token(); return as_entry(K::Select, parse_select(p));
    case Keyword::Throw: p.pop_peeked_token(); return as_entry(K::Throw, parse_throw(p));
    case Keyword::Update: p.pop_peeked_token(); return as_entry(K::Update, parse_update(p));
    case Keyword::Upsert: p.pop_peeked_token(); return as_entry(K::Upsert, parse_upsert(p));
    default: return entry_from_value(QLR_TRY(p.parse_expression_entry()));
  }
}

}  // namespace

// The text continues with "are", so `what` has to be a plural phrase for the message to read
// properly.
SyntaxError statement_not_supported(std::string_view what, Span span) {
  return SyntaxError(std::string(what) + " are not supported here yet").with_span(span);
}

// Every expression in statement position passes through here, so a bare `$x = 5;` assigns and
// doesn't compare. The value is moved only after implied_let has declined it.
sql::Statement statement_from_value(sql::Value v) {
  if (auto let = implied_let(v)) return sql::Statement(sql::boxed<sql::SetStatement>(std::move(*let)));
  return sql::Statement(std::move(v));
}

// Block counterpart of statement_from_value. An implied LET gets the kind Set, the same as one
// written with the keyword, so the two can't be told apart by kind.
sql::Entry entry_from_value(sql::Value v) {
  if (auto let = implied_let(v))
    return sql::Entry(sql::Entry::Kind::Set, std::make_shared<const sql::Statement>(
                                                 sql::boxed<sql::SetStatement>(std::move(*let))));
  return sql::Entry(std::move(v));
}

ParseResult<sql::Statement> parse_statement(Parser& p) {
  // The guard looks unused, but it has to stay a named local: it then lives until
  // dispatch_statement returns and so spans all parsing nested in this statement. If entering the
  // depth fails, nothing is parsed.
  auto guard = QLR_TRY(p.enter_query_depth());
  return dispatch_statement(p);
}

ParseResult<sql::Entry> parse_block_entry(Parser& p) {
  auto guard = QLR_TRY(p.enter_query_depth());
  return dispatch_entry(p);
}

// The caller has consumed the opening brace and passes its span. Entries are separated by
// semicolons, and the last one may go without: `{ a; b }` and `{ a; b; }` both give two entries.
ParseResult<sql::Block> parse_block(Parser& p, Span open) {
  sql::Block block;
  while (true) {
    // Runs of semicolons count as nothing, so `{}` and `{;;}` both return an empty block.
    while (p.eat_token(kSemicolon)) {
    }
    if (p.eat_token(kCloseBrace)) return block;
    block.entries.push_back(QLR_TRY(parse_block_entry(p)));
    // With no semicolon after an entry, only the closing brace may follow; anything else is
    // reported against the opening brace's span.
    if (!p.eat_token(kSemicolon)) {
      QLR_TRY_VOID(p.expect_closing_delimiter(kCloseBrace, open));
      return block;
    }
  }
}

namespace {

// Collects statements until the end of input. Empty input, or semicolons alone, yields a query
// with no statements.
ParseResult<sql::Query> parse_statements(Parser& p) {
  sql::Query q;
  while (true) {
    while (p.eat_token(kSemicolon)) {
    }
    if (p.peek_token().is(TokenTag::Eof)) return q;
    q.statements.push_back(QLR_TRY(parse_statement(p)));
    Token t = p.peek_token();
    if (t.kind == kSemicolon) {
      p.pop_peeked_token();
      continue;
    }
    if (t.is(TokenTag::Eof)) {
      p.pop_peeked_token();
      return q;
    }
    // Two statements without a semicolon between them, as in `CREATE a SELECT b`, would otherwise
    // get a bare complaint about the end of input; a token that can start a statement earns the
    // hint instead.
    if (t.kind.starts_statement())
      return fail(SyntaxError("Unexpected token `" + std::string(t.kind.as_str()) +
                              "`, expected the query to end")
                      .with_labeled_span(t.span, MessageKind::Error,
                                         "maybe forgot a semicolon after the previous statement?"));
    p.pop_peeked_token();
    // An invalid token is reported through the parser's own unexpected, while other leftovers are
    // named by the text of their kind.
    if (t.is(TokenTag::Invalid)) return fail(p.unexpected(t, "Eof"));
    return fail(SyntaxError("Unexpected token `" + std::string(t.kind.as_str()) + "`, expected Eof")
                    .with_span(t.span));
  }
}

}  // namespace

ParseResult<sql::Query> parse_query_loop(Parser& p) {
  auto q = parse_statements(p);
  // Any statement on a password's line: its snippet would repeat it.
  if (!q) return fail(hide_password_lines(p, std::move(q.error())));
  return q;
}

// Tells whether a token can start a statement in value position. The list must match the cases of
// parse_subquery_statement: a keyword only listed here would be accepted and then rejected there.
// IF is absent because parse_if_subquery handles it.
bool is_subquery_statement(TokenKind k) {
  if (!k.is(TokenTag::Keyword)) return false;
  switch (k.as_keyword()) {
    case Keyword::Create: case Keyword::Define: case Keyword::Delete: case Keyword::Insert:
    case Keyword::Rebuild: case Keyword::Relate: case Keyword::Remove: case Keyword::Return:
    case Keyword::Select: case Keyword::Update: case Keyword::Upsert:
      return true;
    default:
      return false;
  }
}

ParseResult<sql::Subquery> parse_subquery_statement(Parser& p) {
  using K = sql::Subquery::Kind;
  // Consumes the keyword and reads it as one without testing the tag, so the next token must be
  // one for which is_subquery_statement returns true.
  Token t = p.next_token();
  switch (t.kind.as_keyword()) {
    case Keyword::Create: return as_subquery(K::Create, parse_create(p));
    case Keyword::Define: return as_subquery(K::Define, parse_define(p));
    case Keyword::Delete: return as_subquery(K::Delete, parse_delete(p));
    case Keyword::Insert: return as_subquery(K::Insert, parse_insert(p));
    case Keyword::Rebuild: return as_subquery(K::Rebuild, parse_rebuild(p));
    case Keyword::Relate: return as_subquery(K::Relate, parse_relate(p));
    case Keyword::Remove: return as_subquery(K::Remove, parse_remove(p));
    case Keyword::Return: return as_subquery(K::Output, parse_return(p));
    case Keyword::Select: return as_subquery(K::Select, parse_select(p));
    case Keyword::Update: return as_subquery(K::Update, parse_update(p));
    case Keyword::Upsert: return as_subquery(K::Upsert, parse_upsert(p));
    default: return fail(p.unexpected(t, "a statement"));
  }
}

ParseResult<sql::Subquery> parse_if_subquery(Parser& p) {
  // Held until the return, so nested IFs in value position each count towards the query depth.
  auto guard = QLR_TRY(p.enter_query_depth());
  // The token is dropped without a check; the caller must already know that it is IF.
  p.next_token();  // IF
  return as_subquery(sql::Subquery::Kind::Ifelse, parse_if(p));
}

}  // namespace qlr::engine::syn
