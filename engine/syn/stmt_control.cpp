// Transaction, control-flow, session, information and maintenance
// statements, and IF.
#include "engine/syn/stmt_control.h"
#include "engine/syn/token_shorthands.h"

#include "engine/sql/syntax/base.h"
#include "engine/sql/syntax/block.h"
#include "engine/sql/statements/stmt_control.h"
#include "engine/sql/statements/stmt_data.h"

namespace qlr::engine::syn {

namespace {

// Consumes the next token, which must be `kind`; `expected` names it.
ParseResult<Token> expect(Parser& p, TokenKind kind, std::string_view expected) {
  Token t = p.next_token();
  if (t.kind == kind) return t;
  return fail(p.unexpected(t, expected));
}

// Nothing is consumed and the result is empty when VERSION is absent. Once the keyword is eaten an
// expression must follow, or the statement fails.
ParseResult<std::optional<sql::Value>> maybe_version(Parser& p) {
  if (!p.eat_token(kw(Keyword::Version))) return std::optional<sql::Value>();
  return std::optional<sql::Value>(QLR_TRY(p.parse_expression_entry()));
}

ParseResult<std::string> parse_param_name(Parser& p) { return p.parse_param_token(); }

// After a `{` has been consumed.
ParseResult<sql::Value> block_value(Parser& p, Span open) {
  return sql::Value(QLR_TRY(parse_block(p, open)));
}

// The `{` of a brace-form branch, consumed whatever it is.
ParseResult<Span> expect_open_brace(Parser& p) {
  // `parse_block` starts after the brace and takes its position as an argument, so the span is
  // handed back rather than dropped.
  Token t = QLR_TRY(expect(p, kOpenBrace, "{"));
  return t.span;
}

ParseResult<sql::Value> branch_value(Parser& p) { return p.parse_expression_entry(); }

}  // namespace

// ---- Transactions and loop controls

ParseResult<sql::BeginStatement> parse_begin(Parser& p) {
  // The word is optional and its presence is not recorded: `BEGIN` and `BEGIN TRANSACTION` give
  // equal records. CANCEL and COMMIT treat it the same way.
  p.eat_token(kw(Keyword::Transaction));
  return sql::BeginStatement{};
}

ParseResult<sql::CancelStatement> parse_cancel(Parser& p) {
  p.eat_token(kw(Keyword::Transaction));
  return sql::CancelStatement{};
}

ParseResult<sql::CommitStatement> parse_commit(Parser& p) {
  p.eat_token(kw(Keyword::Transaction));
  return sql::CommitStatement{};
}

// ---- LET, RETURN, THROW, SLEEP, FOR

ParseResult<sql::SetStatement> parse_let(Parser& p) {
  sql::SetStatement s;
  s.name = QLR_TRY(parse_param_name(p));
  // A type may stand between name and value, as in `$x: int = 1`. Without the colon `kind` keeps
  // its initial value, and `=` is required either way.
  if (p.eat_token(kColon)) s.kind = QLR_TRY(p.parse_kind());
  QLR_TRY(expect(p, TokenKind::op(TokenOperator::Equal), "="));
  s.what = QLR_TRY(p.parse_expression_entry());
  return s;
}

ParseResult<sql::OutputStatement> parse_return(Parser& p) {
  sql::OutputStatement s;
  s.what = QLR_TRY(p.parse_expression_entry());
  s.fetch = QLR_TRY(try_parse_fetch(p));
  return s;
}

ParseResult<sql::ThrowStatement> parse_throw(Parser& p) {
  sql::ThrowStatement s;
  s.error = QLR_TRY(p.parse_expression_entry());
  return s;
}

ParseResult<sql::SleepStatement> parse_sleep(Parser& p) {
  sql::SleepStatement s;
  s.duration = QLR_TRY(p.parse_duration_token());
  return s;
}

ParseResult<sql::ForeachStatement> parse_for(Parser& p) {
  sql::ForeachStatement s;
  // The order is fixed: parameter, IN, the range expression, then a brace block. The range is a
  // full expression, so the `{` that opens the body is whatever token that expression left unread.
  s.param = QLR_TRY(parse_param_name(p));
  QLR_TRY(expect(p, kw(Keyword::In), "IN"));
  s.range = QLR_TRY(p.parse_expression_entry());
  Span open = QLR_TRY(expect_open_brace(p));
  s.block = QLR_TRY(parse_block(p, open));
  return s;
}

// ---- IF

ParseResult<sql::IfelseStatement> parse_if(Parser& p) {
  // The token after the first condition picks the form for the whole chain. `IF a THEN b ELSE IF c
  // THEN d ELSE e END` gives `exprs` = (a, b), (c, d) and `close` = e. `IF a { b } ELSE { e }`
  // gives (a, b) and e, and takes no END. The forms do not mix: a later ELSE IF must be followed
  // by the same THEN or `{`.
  sql::IfelseStatement s;
  sql::Value cond = QLR_TRY(branch_value(p));
  Token t = p.next_token();
  if (t.kind.is_keyword(Keyword::Then)) {
    while (true) {
      sql::Value body = QLR_TRY(branch_value(p));
      // At most one `;` is accepted after a body; a second would reach the END or ELSE test below
      // and fail there.
      p.eat_token(kSemicolon);
      // This leaves `cond` moved from. The loop comes round again only through the ELSE IF branch,
      // which fills it anew first.
      s.exprs.emplace_back(std::move(cond), std::move(body));
      Token n = p.next_token();
      if (n.kind.is_keyword(Keyword::End)) return s;
      if (!n.kind.is_keyword(Keyword::Else)) return fail(p.unexpected(n, "if to end"));
      // An IF right after ELSE continues this chain and does not open a nested statement, so one
      // END closes `IF a THEN b ELSE IF c THEN d END`.
      if (p.eat_token(kw(Keyword::If))) {
        cond = QLR_TRY(branch_value(p));
        QLR_TRY(expect(p, kw(Keyword::Then), "THEN"));
        continue;
      }
      sql::Value close = QLR_TRY(branch_value(p));
      p.eat_token(kSemicolon);
      QLR_TRY(expect(p, kw(Keyword::End), "END"));
      s.close = std::move(close);
      return s;
    }
  }
  if (t.kind != kOpenBrace) return fail(p.unexpected(t, "THEN or '{'"));
  // The `{` was already taken as `t`, so its span is used directly; later branches get theirs from
  // `expect_open_brace`.
  Span open = t.span;
  while (true) {
    sql::Value body = QLR_TRY(block_value(p, open));
    s.exprs.emplace_back(std::move(cond), std::move(body));
    // The statement ends at the `}` when no ELSE follows, and the next token stays unread for the
    // caller. Unlike the THEN form, no `;` is skipped here, so `IF a { b }; ELSE { c }` ends
    // before the `;`.
    if (!p.eat_token(kw(Keyword::Else))) return s;
    if (p.eat_token(kw(Keyword::If))) {
      cond = QLR_TRY(branch_value(p));
      open = QLR_TRY(expect_open_brace(p));
      continue;
    }
    open = QLR_TRY(expect_open_brace(p));
    s.close = QLR_TRY(block_value(p, open));
    return s;
  }
}

// ---- USE, OPTION, INFO

ParseResult<sql::UseStatement> parse_use(Parser& p) {
  sql::UseStatement s;
  // Only a peek, so a token that is neither keyword is still unread when the error is built.
  Token t = p.peek_token();
  if (t.kind.is_keyword(Keyword::Database)) {
    p.pop_peeked_token();
    s.db = QLR_TRY(p.parse_ident_token());
    // Starting with DATABASE ends the statement after its name. Both parts can be given only with
    // the namespace first, as in `USE NAMESPACE n DATABASE d`.
    return s;
  }
  if (!t.kind.is_keyword(Keyword::Namespace))
    return fail(p.unexpected(t, "either DATABASE or NAMESPACE"));
  p.pop_peeked_token();
  s.ns = QLR_TRY(p.parse_ident_token());
  if (p.eat_token(kw(Keyword::Database))) s.db = QLR_TRY(p.parse_ident_token());
  return s;
}

ParseResult<sql::OptionStatement> parse_option(Parser& p) {
  sql::OptionStatement s;
  s.name = QLR_TRY(p.parse_ident_token());
  // A bare option name is complete: `what` then keeps the default of the record. After `=` only
  // the keywords true and false are accepted.
  if (p.eat_token(TokenKind::op(TokenOperator::Equal))) {
    Token t = p.next_token();
    if (t.kind.is_keyword(Keyword::True)) {
      s.what = true;
    } else if (t.kind.is_keyword(Keyword::False)) {
      s.what = false;
    } else {
      return fail(p.unexpected(t, "either 'true' or 'false'"));
    }
  }
  return s;
}

ParseResult<sql::InfoStatement> parse_info(Parser& p) {
  using K = sql::InfoStatement::Kind;
  QLR_TRY(expect(p, kw(Keyword::For), "FOR"));
  sql::InfoStatement s;
  Token t = p.next_token();
  // The tag is tested first because `as_keyword` below is meaningful only for a keyword token.
  if (!t.is(TokenTag::Keyword)) return fail(p.unexpected(t, "an info target"));
  switch (t.kind.as_keyword()) {
    case Keyword::Root: s.kind = K::Root; break;
    case Keyword::Namespace: s.kind = K::Ns; break;
    case Keyword::Database: s.kind = K::Db; break;
    case Keyword::Table:
      s.kind = K::Tb;
      s.name = QLR_TRY(p.parse_ident_token());
      break;
    case Keyword::User:
      s.kind = K::User;
      s.name = QLR_TRY(p.parse_ident_token());
      // Without ON the base is left as the record initialises it.
      if (p.eat_token(kw(Keyword::On))) s.base = QLR_TRY(parse_base(p, false));
      break;
    case Keyword::Index:
      s.kind = K::Index;
      s.name = QLR_TRY(p.parse_ident_token());
      QLR_TRY(expect(p, kw(Keyword::On), "ON"));
      // The word TABLE is optional here, so `ON TABLE t` and `ON t` give the same record.
      p.eat_token(kw(Keyword::Table));
      s.table = QLR_TRY(p.parse_ident_token());
      break;
    default: return fail(p.unexpected(t, "an info target"));
  }
  // VERSION is read after every target, but the value is stored only for a database or a table;
  // for the others it is parsed and dropped. STRUCTURE is looked for afterwards, so it has to
  // follow VERSION.
  auto version = QLR_TRY(maybe_version(p));
  if (s.kind == K::Db || s.kind == K::Tb) s.version = std::move(version);
  if (p.eat_token(kw(Keyword::Structure))) s.structured = true;
  return s;
}

// ---- SHOW, KILL, LIVE

ParseResult<sql::ShowStatement> parse_show(Parser& p) {
  QLR_TRY(expect(p, kw(Keyword::Changes), "CHANGES"));
  QLR_TRY(expect(p, kw(Keyword::For), "FOR"));
  sql::ShowStatement s;
  Token t = p.next_token();
  if (t.kind.is_keyword(Keyword::Table)) {
    // `table` is filled in only for this target; after DATABASE it stays as initialised, which is
    // how the two are told apart.
    s.table = QLR_TRY(p.parse_ident_token());
  } else if (!t.kind.is_keyword(Keyword::Database)) {
    return fail(p.unexpected(t, "`TABLE` or `DATABASE`"));
  }
  QLR_TRY(expect(p, kw(Keyword::Since), "SINCE"));
  // The token is peeked because the readers below consume it themselves. Digits mean a version
  // stamp that must fit 64 unsigned bits; the other accepted kinds are the forms in which a
  // date-time can arrive, and one reader takes them all.
  Token n = p.peek_token();
  if (n.is(TokenTag::Digits)) {
    s.since.kind = sql::ShowSince::Kind::Versionstamp;
    s.since.versionstamp = QLR_TRY(p.parse_u64_token());
  } else if (n.kind == TokenKind::quote(QuoteKind::DateTime) ||
             n.kind == TokenKind::quote(QuoteKind::DateTimeDouble) ||
             n.kind == TokenKind::glued(Glued::Datetime)) {
    s.since.kind = sql::ShowSince::Kind::Timestamp;
    s.since.timestamp = QLR_TRY(p.parse_datetime_token());
  } else {
    return fail(p.unexpected(n, "a version stamp or a date-time"));
  }
  if (p.eat_token(kw(Keyword::Limit))) s.limit = QLR_TRY(p.parse_unsigned_token());
  return s;
}

ParseResult<sql::KillStatement> parse_kill(Parser& p) {
  sql::KillStatement s;
  Token t = p.peek_token();
  // A parameter is kept by name as a value, while a UUID is parsed here, so a malformed one fails
  // at parse time.
  if (t.is(TokenTag::Parameter)) {
    s.id = sql::Value::param(QLR_TRY(p.parse_param_token()));
  } else if (t.kind == TokenKind::quote(QuoteKind::Uuid) ||
             t.kind == TokenKind::quote(QuoteKind::UuidDouble) ||
             t.kind == TokenKind::glued(Glued::Uuid)) {
    s.id = sql::Value(QLR_TRY(p.parse_uuid_token()));
  } else {
    return fail(p.unexpected(t, "a UUID or a parameter"));
  }
  return s;
}

ParseResult<sql::LiveStatement> parse_live(Parser& p) {
  QLR_TRY(expect(p, kw(Keyword::Select), "SELECT"));
  sql::Fields expr;
  // DIFF takes the place of the field list and leaves `expr` default-constructed. FROM has to come
  // next, so `DIFF, a` fails at the comma.
  if (!p.eat_token(kw(Keyword::Diff))) expr = QLR_TRY(parse_fields(p));
  QLR_TRY(expect(p, kw(Keyword::From), "FROM"));
  sql::Value what;
  if (p.peek_token().is(TokenTag::Parameter)) {
    what = sql::Value::param(QLR_TRY(p.parse_param_token()));
  } else {
    what = sql::Value::table(QLR_TRY(p.parse_ident_token()));
  }
  auto cond = QLR_TRY(try_parse_condition(p));
  auto fetch = QLR_TRY(try_parse_fetch(p));
  return sql::LiveStatement::from_parts(std::move(expr), std::move(what), std::move(cond),
                                        std::move(fetch));
}

// ---- REBUILD, ANALYZE

ParseResult<sql::RebuildStatement> parse_rebuild(Parser& p) {
  QLR_TRY(expect(p, kw(Keyword::Index), "a rebuild statement keyword"));
  sql::RebuildStatement s;
  // IF is tested before the name is read, so it starts `IF EXISTS` here and is not taken as the
  // name of an index.
  if (p.eat_token(kw(Keyword::If))) {
    QLR_TRY(expect(p, kw(Keyword::Exists), "EXISTS"));
    s.index.if_exists = true;
  }
  s.index.name = QLR_TRY(p.parse_ident_token());
  QLR_TRY(expect(p, kw(Keyword::On), "ON"));
  p.eat_token(kw(Keyword::Table));
  s.index.what = QLR_TRY(p.parse_ident_token());
  return s;
}

ParseResult<sql::AnalyzeStatement> parse_analyze(Parser& p) {
  QLR_TRY(expect(p, kw(Keyword::Index), "INDEX"));
  sql::AnalyzeStatement s;
  s.index = QLR_TRY(p.parse_ident_token());
  QLR_TRY(expect(p, kw(Keyword::On), "ON"));
  // The table name follows ON directly; the optional TABLE that `parse_rebuild` skips is not
  // looked for.
  s.table = QLR_TRY(p.parse_ident_token());
  return s;
}

}  // namespace qlr::engine::syn
