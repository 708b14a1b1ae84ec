// DEFINE dispatch and the clause bodies that definition statements share:
// base, permissions, change feeds, views, references, custom function names
// and the table lists of relation tables.
#include "engine/syn/stmt_define.h"
#include "engine/syn/token_shorthands.h"

#include "engine/sql/syntax/base.h"
#include "engine/sql/syntax/permission.h"
#include "engine/sql/syntax/relation.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_data_clauses.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/syntax/view.h"
#include "platform/trace.h"

namespace qlr::engine::syn {

namespace {

// Reads the word after DEFINE, hands over to the parser of that form, and boxes the result as one
// common statement type, passing an error through unchanged. The other functions read clauses that
// belong inside definitions. They share the position held by the Parser, and several start just
// after a keyword their caller has consumed, so calling one with that keyword still waiting makes
// it fail. Settings that the text leaves out keep the defaults of the tree types, except
// permissions, whose default depends on whether a field is being defined.
template <class T>
ParseResult<sql::DefineStatement> as_define(ParseResult<T> r) {
  if (!r) return fail(std::move(r).error());
  return sql::DefineStatement(sql::boxed<T>(std::move(*r)));
}

constexpr std::string_view kPartsTarget = "veldrindb_core::syn::parser::stmt::parts";

// A view keeps its WHERE value and GROUP idioms in its own fields.
sql::Value view_condition(sql::Cond c) { return std::move(c.value); }

// Takes the groups by value so the idioms can be moved out. GROUP ALL arrives as an empty list and
// gives an empty vector.
std::vector<sql::Idiom> view_groups(sql::Groups g) {
  std::vector<sql::Idiom> out;
  out.reserve(g.list.size());
  for (sql::Group& x : g.list) out.push_back(std::move(x.value));
  return out;
}

}  // namespace

// The form keyword is consumed here, so the form parsers begin at the token after it. A new form
// needs a case here, as an unlisted keyword and a token that is no keyword end in the same error.
ParseResult<sql::DefineStatement> parse_define(Parser& p) {
  Token t = p.next_token();
  if (t.is(TokenTag::Keyword)) {
    switch (t.kind.as_keyword()) {
      case Keyword::Namespace: return as_define(parse_define_namespace(p));
      case Keyword::Database: return as_define(parse_define_database(p));
      case Keyword::Function: return as_define(parse_define_function(p));
      case Keyword::User: return as_define(parse_define_user(p));
      case Keyword::Token: return as_define(parse_define_token(p));
      case Keyword::Scope: return as_define(parse_define_scope(p));
      case Keyword::Param: return as_define(parse_define_param(p));
      case Keyword::Table: return as_define(parse_define_table(p));
      case Keyword::Api: return as_define(parse_define_api(p));
      case Keyword::Event: return as_define(parse_define_event(p));
      case Keyword::Field: return as_define(parse_define_field(p));
      case Keyword::Index: return as_define(parse_define_index(p));
      case Keyword::Analyzer: return as_define(parse_define_analyzer(p));
      case Keyword::Access: return as_define(parse_define_access(p));
      case Keyword::Config: return as_define(parse_define_config(p));
      default: break;
    }
  }
  return fail(p.unexpected(t, "a define statement keyword"));
}

// Once IF is taken, NOT and EXISTS are required. With neither IF nor OVERWRITE next, nothing is
// consumed and both flags stay false. After `IF NOT EXISTS` a following OVERWRITE is left unread.
ParseResult<DefinePrefix> parse_define_prefix(Parser& p) {
  DefinePrefix prefix;
  if (p.eat_token(kw(Keyword::If))) {
    QLR_TRY(p.expect_token(kw(Keyword::Not)));
    QLR_TRY(p.expect_token(kw(Keyword::Exists)));
    prefix.if_not_exists = true;
  } else if (p.eat_token(kw(Keyword::Overwrite))) {
    prefix.overwrite = true;
  }
  return prefix;
}

// The level is mandatory: the token is consumed and anything else fails. `scope_allowed` both
// admits SCOPE and decides whether the error text offers it.
ParseResult<sql::Base> parse_base(Parser& p, bool scope_allowed) {
  Token t = p.next_token();
  sql::Base base;
  if (t.is(TokenTag::Keyword)) {
    switch (t.kind.as_keyword()) {
      case Keyword::Namespace: base.kind = sql::Base::Kind::Ns; return base;
      case Keyword::Database: base.kind = sql::Base::Kind::Db; return base;
      case Keyword::Root: base.kind = sql::Base::Kind::Root; return base;
      case Keyword::Scope:
        if (!scope_allowed) return fail(p.unexpected(t, "a scope is not allowed here"));
        base.kind = sql::Base::Kind::Sc;
        // SCOPE is the one level that carries a name, and the name is required.
        base.name = QLR_TRY(p.parse_ident_token());
        return base;
      default: break;
    }
  }
  // The misspelt NAMEPSPACE is the text callers have always matched on.
  return fail(p.unexpected(t, scope_allowed ? "'NAMEPSPACE', 'DATABASE', 'ROOT' or 'SCOPE'"
                                            : "'NAMEPSPACE', 'DATABASE' or 'ROOT'"));
}

// NONE or FULL sets all four operations at once; otherwise one or more FOR groups follow. For a
// table, `FOR select FULL FOR create, update WHERE x` gives full select, conditional create and
// update, and leaves delete at none. For a field the unnamed operations stay full.
ParseResult<sql::Permissions> parse_permission(Parser& p, bool field) {
  Token t = p.next_token();
  if (t.kind == kw(Keyword::None)) return sql::permissions_all(sql::Permission::none());
  if (t.kind == kw(Keyword::Full)) return sql::permissions_all(sql::Permission::full());
  if (t.kind != kw(Keyword::For)) return fail(p.unexpected(t, "'NONE', 'FULL' or 'FOR'"));
  // Operations no group names keep the default of the definition kind.
  sql::Permissions perms = sql::permissions_all(field ? sql::Permission::full() : sql::Permission::none());
  while (true) {
    QLR_TRY(parse_specific_permission(p, perms, field));
    // The comma between groups is optional. It is consumed even when no FOR comes next, so the
    // caller does not see it.
    p.eat_token(TokenKind(TokenTag::Comma));
    // Groups apply in order to the same `perms`, so with `FOR select NONE FOR select FULL` the
    // later one wins.
    if (!p.eat_token(kw(Keyword::For))) return perms;
  }
}

// The operations come before their permission, so they are collected as flags and written once the
// value has been read. If that fails, `perms` is unchanged.
ParseResult<Unit> parse_specific_permission(Parser& p, sql::Permissions& perms, bool field) {
  bool select = false, create = false, update = false, del = false;
  while (true) {
    Token t = p.next_token();
    if (t.kind == kw(Keyword::Select)) {
      select = true;
    } else if (t.kind == kw(Keyword::Create)) {
      create = true;
    } else if (t.kind == kw(Keyword::Update)) {
      update = true;
    } else if (t.kind == kw(Keyword::Delete)) {
      // On a field the word is accepted but sets no flag. `FOR delete NONE` still has its value
      // parsed, and the delete permission keeps its default of full.
      if (field) {
        QLR_EVENT(platform::trace::Level::warn, kPartsTarget,
                  "The DELETE permission has no effect on fields and is deprecated, but was found in a "
                  "DEFINE FIELD statement.");
      } else {
        del = true;
      }
    } else {
      return fail(p.unexpected(
          t, field ? "'SELECT', 'CREATE' or 'UPDATE'" : "'SELECT', 'CREATE', 'UPDATE' or 'DELETE'"));
    }
    // This comma joins operations of one group, as in `select, create`; the one that may separate
    // groups comes after the permission value and is handled by parse_permission.
    if (!p.eat_token(TokenKind(TokenTag::Comma))) break;
  }
  sql::Permission value = QLR_TRY(parse_permission_value(p));
  // Copied and not moved, because one value may go to several operations.
  if (select) perms.select = value;
  if (create) perms.create = value;
  if (update) perms.update = value;
  if (del) perms.del = value;
  return Unit{};
}

// There is no default: a group without NONE, FULL or WHERE is an error.
ParseResult<sql::Permission> parse_permission_value(Parser& p) {
  Token t = p.next_token();
  if (t.kind == kw(Keyword::None)) return sql::Permission::none();
  if (t.kind == kw(Keyword::Full)) return sql::Permission::full();
  if (t.kind == kw(Keyword::Where)) return sql::Permission::specific(QLR_TRY(p.parse_expression_fields()));
  return fail(p.unexpected(t, "'NONE', 'FULL', or 'WHERE'"));
}

// Starts at the duration. INCLUDE may be left out, but once present it must be followed by
// ORIGINAL: `1d INCLUDE ORIGINAL` sets `store_diff`, a bare `1d` leaves it at its default.
ParseResult<sql::ChangeFeed> parse_changefeed(Parser& p) {
  sql::ChangeFeed feed;
  feed.expiry = QLR_TRY(p.parse_duration_token());
  if (p.eat_token(kw(Keyword::Include))) {
    QLR_TRY(p.expect_token(kw(Keyword::Original)));
    feed.store_diff = true;
  }
  return feed;
}

ParseResult<sql::Reference> parse_reference(Parser& p) {
  sql::Reference ref;
  using K = sql::ReferenceDeleteStrategy::Kind;
  // Without ON nothing is consumed and the default strategy stands. With ON, both DELETE and an
  // action must follow.
  if (!p.eat_token(kw(Keyword::On))) return ref;  // Ignore
  QLR_TRY(p.expect_token(kw(Keyword::Delete)));
  Token t = p.next_token();
  if (t.kind == kw(Keyword::Reject)) {
    ref.on_delete.kind = K::Reject;
  } else if (t.kind == kw(Keyword::Cascade)) {
    ref.on_delete.kind = K::Cascade;
  } else if (t.kind == kw(Keyword::Ignore)) {
    ref.on_delete.kind = K::Ignore;
  } else if (t.kind == kw(Keyword::Unset)) {
    ref.on_delete.kind = K::Unset;
  } else if (t.kind == kw(Keyword::Then)) {
    // THEN is the one action that carries an expression, which is stored unevaluated in `custom`.
    ref.on_delete.kind = K::Custom;
    ref.on_delete.custom = QLR_TRY(p.parse_expression_fields());
  } else {
    // CASCASE is the message's own spelling; the keyword is CASCADE.
    return fail(p.unexpected(t, "`REJECT`, `CASCASE`, `IGNORE`, `UNSET` or `THEN`"));
  }
  return ref;
}

// The `fn::` prefix is required but not part of the result: `fn::a::b` returns `a::b`. Code that
// prints or looks up the name has to allow for that.
ParseResult<std::string> parse_custom_function_name(Parser& p) {
  QLR_TRY(p.expect_token(kw(Keyword::Fn)));
  QLR_TRY(p.expect_token(TokenKind(TokenTag::PathSeperator)));
  std::string name = QLR_TRY(p.parse_ident_token());
  while (p.eat_token(TokenKind(TokenTag::PathSeperator))) {
    name += "::";
    name += QLR_TRY(p.parse_ident_token());
  }
  return name;
}

// At least one name is required. The order of the names and any repeats are passed on as written.
ParseResult<sql::Kind> parse_record_tables(Parser& p) {
  std::vector<std::string> tables;
  tables.push_back(QLR_TRY(p.parse_ident_token()));
  while (p.eat_token(TokenKind(TokenTag::Vert))) tables.push_back(QLR_TRY(p.parse_ident_token()));
  return sql::Kind::record(std::move(tables));
}

// The two sides may come in either order and either may be missing. A repeated side replaces the
// earlier one: after `IN a IN b` only `b` is kept.
ParseResult<sql::Relation> parse_relation_schema(Parser& p) {
  sql::Relation rel;
  while (true) {
    // Peeked and not consumed, since the token that ends the loop may be ENFORCED or may belong to
    // the caller.
    Token t = p.peek_token();
    if (t.kind == kw(Keyword::In) || t.kind == kw(Keyword::From)) {
      p.pop_peeked_token();
      rel.from = QLR_TRY(parse_record_tables(p));
    } else if (t.kind == kw(Keyword::Out) || t.kind == kw(Keyword::To)) {
      p.pop_peeked_token();
      rel.to = QLR_TRY(parse_record_tables(p));
    } else {
      break;
    }
  }
  if (p.eat_token(kw(Keyword::Enforced))) rel.enforced = true;
  return rel;
}

// Distance and vector-type tokens carry the tree's variant index.
static_assert(static_cast<int>(DistanceKind::Minkowski) == static_cast<int>(sql::Distance::Kind::Minkowski) &&
              static_cast<int>(DistanceKind::Pearson) == static_cast<int>(sql::Distance::Kind::Pearson));
static_assert(static_cast<int>(VectorType::F64) == static_cast<int>(sql::VectorType::F64) &&
              static_cast<int>(VectorType::I16) == static_cast<int>(sql::VectorType::I16));

ParseResult<sql::Distance> parse_distance(Parser& p) {
  Token t = p.next_token();
  if (!t.is(TokenTag::Distance)) return fail(p.unexpected(t, "a distance measure"));
  sql::Distance d;
  // The payload is cast straight to the tree enum, which is right only while both enums number
  // their members alike. The assertions above compare two members of each pair, so a new member
  // has to go at the same position in both.
  d.kind = static_cast<sql::Distance::Kind>(t.kind.payload);
  // Minkowski alone takes a parameter, and it is required: `MINKOWSKI 3` stores 3 as the order.
  if (d.kind == sql::Distance::Kind::Minkowski) d.order = QLR_TRY(p.parse_number_token());
  return d;
}

ParseResult<sql::VectorType> parse_vector_type(Parser& p) {
  Token t = p.next_token();
  if (!t.is(TokenTag::VectorType)) return fail(p.unexpected(t, "a vector type"));
  // Relies on the same matching numbering as parse_distance.
  return static_cast<sql::VectorType>(t.kind.payload);
}

// Reads a reduced SELECT in fixed order: fields, FROM, optional WHERE, optional GROUP. No other
// clause is read, so an ORDER or LIMIT is left for the caller to deal with.
ParseResult<sql::View> parse_view(Parser& p) {
  QLR_TRY(p.expect_token(kw(Keyword::Select)));
  // Taken before the fields are parsed, because their starting position cannot be asked for
  // afterwards.
  Span first = p.peek_token().span;
  sql::View view;
  view.expr = QLR_TRY(parse_fields(p));
  // Has to be computed before FROM is consumed, as last_span moves with the parser and the range
  // would then include FROM.
  Span fields_span = first.covering(p.last_span());
  QLR_TRY(p.expect_token(kw(Keyword::From)));
  // Sources are plain names, not expressions, and at least one is required.
  view.what.push_back(QLR_TRY(p.parse_ident_token()));
  while (p.eat_token(TokenKind(TokenTag::Comma))) view.what.push_back(QLR_TRY(p.parse_ident_token()));
  if (auto cond = QLR_TRY(try_parse_condition(p))) view.cond = view_condition(std::move(*cond));
  // Needs `view.expr` already filled, because the group paths are checked against it: `SELECT a
  // FROM t GROUP BY b` fails here with the label on the field list.
  if (auto groups = QLR_TRY(try_parse_group(p, view.expr, fields_span)))
    view.group = view_groups(std::move(*groups));
  return view;
}

}  // namespace qlr::engine::syn
