// Operators over primary values: prefix signs and casts, the infix loop of
// precedence climbing, ranges, the matches and nearest-neighbour operators.
#include "engine/sql/syntax/cast.h"
#include "engine/sql/syntax/expression.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/syntax/operator.h"
#include "engine/sql/value/range.h"
#include "engine/sql/value/thing.h"
#include "engine/syn/parser.h"
#include "engine/syn/token_shorthands.h"
#include "platform/stack.h"

namespace qlr::engine::syn {
namespace {

using Op = sql::Operator::Tag;

// Prefix operators and casts nest without spending a depth unit; this bound
// keeps the native stack safe while staying far above any written query.
constexpr uint32_t kMaxExpressionNesting = 1000;

// Operators that may not follow one another without parentheses: parse_expression refuses `a = b =
// c`. Operators outside the list group to the left, so `a - b - c` reads as `(a - b) - c`.
bool is_chaining(const sql::Operator& o) {
  switch (o.tag) {
    case Op::Equal: case Op::NotEqual: case Op::AllEqual: case Op::AnyEqual:
    case Op::Like: case Op::NotLike: case Op::AllLike: case Op::AnyLike:
    case Op::Contain: case Op::NotContain: case Op::ContainAll: case Op::ContainNone:
    case Op::Inside: case Op::NotInside: case Op::AllInside: case Op::AnyInside:
    case Op::NoneInside: case Op::Outside: case Op::Intersects: case Op::Knn:
      return true;
    default:
      return false;
  }
}

// Counts one level for as long as it lives, so the count is also put right when QLR_TRY leaves the
// function early. A copy would count down twice, hence the deleted copy operations.
class NestingGuard {
 public:
  explicit NestingGuard(uint32_t* n) : n_(n) { ++*n_; }
  ~NestingGuard() { --*n_; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

 private:
  uint32_t* n_;
};

}  // namespace

// Tells how tightly the operator at `t` binds, or nothing when `t` cannot continue an expression.
// It consumes no token, so `t` has to be the token at the front for the lookahead below to see
// what follows it. A token given a level here, ranges aside, ends up in parse_infix_operator, so a
// new operator has to be added in both places.
std::optional<Precedence> Parser::infix_precedence(Token t) {
  using P = Precedence;
  switch (t.kind.tag) {
    case TokenTag::Keyword:
      switch (t.kind.as_keyword()) {
        case Keyword::Is: return P::Equality;
        case Keyword::OrKw: return P::Or;
        case Keyword::And: return P::And;
        case Keyword::AllInside: case Keyword::AnyInside: case Keyword::Inside:
        case Keyword::Intersects: case Keyword::NoneInside: case Keyword::NotInside:
        // `NOT` stands here for `NOT IN`; parse_infix_operator demands the `IN`.
        case Keyword::Outside: case Keyword::Not: case Keyword::ContainsAll:
        case Keyword::ContainsAny: case Keyword::ContainsNone: case Keyword::ContainsNot:
        case Keyword::Contains: case Keyword::In:
          return P::Comparison;
        default: return std::nullopt;
      }
    case TokenTag::Operator:
      switch (t.kind.as_operator()) {
        case TokenOperator::Or: return P::Or;
        case TokenOperator::And: return P::And;
        case TokenOperator::Equal: case TokenOperator::Exact: case TokenOperator::NotEqual:
        case TokenOperator::AllEqual: case TokenOperator::AnyEqual: case TokenOperator::Like:
        case TokenOperator::NotLike: case TokenOperator::AllLike: case TokenOperator::AnyLike:
          return P::Equality;
        case TokenOperator::LessEqual: case TokenOperator::GreaterEqual:
        case TokenOperator::Contains: case TokenOperator::NotContains:
        case TokenOperator::ContainsAll: case TokenOperator::ContainsAny:
        case TokenOperator::ContainsNone: case TokenOperator::Inside:
        case TokenOperator::NotInside: case TokenOperator::AllInside:
        case TokenOperator::AnyInside: case TokenOperator::NoneInside:
        case TokenOperator::KnnOpen:
          return P::Comparison;
        case TokenOperator::Add: case TokenOperator::Subtract: return P::Additive;
        case TokenOperator::Mult: case TokenOperator::Divide: case TokenOperator::Modulo:
          return P::Multiplicative;
        case TokenOperator::Power: return P::Power;
        case TokenOperator::Tco: case TokenOperator::Nco: return P::Coalesce;
        default: return std::nullopt;
      }
    case TokenTag::LeftChefron: {
      // Before `-`, `->` or `..` the `<` is not a comparison. It gets no level, which ends the
      // expression in front of it.
      Token behind = peek_token_at(1);
      if (behind.kind.is_operator(TokenOperator::Subtract) || behind.is(TokenTag::ArrowRight) ||
          behind.is(TokenTag::DotDot))
        return std::nullopt;
      return P::Comparison;
    }
    case TokenTag::RightChefron:
      // `>..` begins a range that leaves out its start, as in `1>..5`, and so binds as a range and
      // not as a comparison.
      return peek_token_at(1).is(TokenTag::DotDot) ? P::Range : P::Comparison;
    case TokenTag::Star:
    case TokenTag::ForwardSlash: return P::Multiplicative;
    case TokenTag::DotDot: return P::Range;
    case TokenTag::At: return P::Equality;
    default: return std::nullopt;
  }
}

// Parses an expression in which bare names are fields. The result is held in `r` and not unwrapped
// with QLR_TRY, so that the old flag comes back after a failure too.
Parser::Res<sql::Value> Parser::parse_expression_fields() {
  bool before = std::exchange(bare_idents_as_fields, true);
  auto r = parse_expression(Precedence::Lowest);
  bare_idents_as_fields = before;
  return r;
}

// The counterpart of parse_expression_fields, with the flag off: bare names are not read as
// fields.
Parser::Res<sql::Value> Parser::parse_expression_tables() {
  bool before = std::exchange(bare_idents_as_fields, false);
  auto r = parse_expression(Precedence::Lowest);
  bare_idents_as_fields = before;
  return r;
}

// Leaves the flag for bare names as it is, so array items and object values follow the expression
// around them.
Parser::Res<sql::Value> Parser::parse_expression_entry() {
  return parse_expression(Precedence::Lowest);
}

// Reads one operand and then extends it with the operators that bind tighter than `min`. In `1 + 2
// * 3` the right side of `+` is parsed with min Additive; `*` binds tighter, so that call takes `2
// * 3` and the result is `1 + (2 * 3)`. In `1 - 2 - 3` the inner call stops at the second `-`,
// which has the same level, and the outer loop builds `(1 - 2) - 3`.
Parser::Res<sql::Value> Parser::parse_expression(Precedence min) {
  // Stands ahead of the nesting count and the member flag, so that the call it is given starts
  // from unchanged parser state.
  QLR_DEEPER_ON_FRESH_STACK(parse_expression(min));
  // The outermost call sees a count of 0, so 1000 calls may be open at once and the next one
  // fails. The second test catches a stack that runs low before that.
  if (expression_nesting_ >= kMaxExpressionNesting || platform::stack_low())
    return fail(SyntaxError("Exceeded query recursion depth limit").with_span(recent_span()));
  NestingGuard nesting(&expression_nesting_);
  // Array items and object values inside an expression are expressions themselves;
  // parse_member_value reads this flag. The old value is restored on each way out, early returns
  // included.
  bool members_before = std::exchange(members_are_expressions_, true);
  struct Restore {
    bool* slot;
    bool value;
    ~Restore() { *slot = value; }
  } restore{&members_are_expressions_, members_before};

  sql::Value lhs;
  Token t = peek_token();
  if (t.is(TokenTag::DotDot)) {
    lhs = QLR_TRY(parse_prefix_range());
  } else if (t.is(TokenTag::LeftChefron)) {
    // `<` at the start of an operand is a cast unless `future`, `-` or `->` follows; those forms
    // belong to parse_prime, which needs the `<` still unread.
    Token second = peek_second_token();
    if (second.kind.is_keyword(Keyword::Future) ||
        second.kind.is_operator(TokenOperator::Subtract) || second.is(TokenTag::ArrowRight)) {
      lhs = QLR_TRY(parse_prime());
    } else {
      pop_peeked_token();
      sql::Cast cast;
      cast.kind = QLR_TRY(parse_inner_kind(t.span));
      // The cast applies to the operand and to operators that bind tighter than Cast. A looser
      // operator is left to the loop below, which then has the whole cast as its left side.
      cast.value = QLR_TRY(parse_expression(Precedence::Cast));
      lhs = sql::Value(std::move(cast));
    }
  } else if (t.kind.is_operator(TokenOperator::Not)) {
    pop_peeked_token();
    // The negation likewise covers only what binds tighter than Prefix, so the operand ends before
    // a looser operator.
    auto v = QLR_TRY(parse_expression(Precedence::Prefix));
    lhs = sql::Value(sql::Expression::unary(Op::Not, std::move(v)));
  } else if (t.kind.is_operator(TokenOperator::Add) ||
             t.kind.is_operator(TokenOperator::Subtract)) {
    lhs = QLR_TRY(parse_prefix_sign(t));
  } else {
    lhs = QLR_TRY(parse_prime());
  }

  while (true) {
    Token op_token = peek_token();
    auto level = infix_precedence(op_token);
    if (!level) {
      // An assignment operator has no level and would end the expression, leaving the caller to
      // report a puzzling token. It is caught here to say where such operators may stand.
      if (op_token.kind.is_operator(TokenOperator::Inc) ||
          op_token.kind.is_operator(TokenOperator::Dec) ||
          op_token.kind.is_operator(TokenOperator::Ext))
        return fail(SyntaxError("Unexpected token `" + std::string(op_token.kind.as_str()) +
                                "`, expected an operator")
                        .with_labeled_span(op_token.span, MessageKind::Error,
                                           "assignment operators are only allowed in SET and "
                                           "DUPLICATE KEY UPDATE clauses"));
      return lhs;
    }
    // Equal levels stop as well, which is what makes operators of one level group to the left. The
    // token stays unread for the outer call.
    if (*level <= min) return lhs;
    pop_peeked_token();
    if (op_token.is(TokenTag::DotDot)) {
      // A range has its own function because its end may be missing, which the general path below
      // does not allow.
      lhs = QLR_TRY(parse_range_tail(std::move(lhs), false));
      continue;
    }
    // The `..` must touch the `>`: peek_whitespace would show a blank between them. Both tokens
    // are consumed before the end of the range is read.
    if (op_token.is(TokenTag::RightChefron) && peek_whitespace().is(TokenTag::DotDot)) {
      pop_peeked_token();
      lhs = QLR_TRY(parse_range_tail(std::move(lhs), true));
      continue;
    }
    auto op = QLR_TRY(parse_infix_operator(op_token));
    // Taken between the operator and its right side, so that the error below marks the part from
    // the second operator to the end of its operand.
    Span before = recent_span();
    auto rhs = QLR_TRY(parse_expression(*level));
    // In `a = b = c` the first round makes `a = b` the left side. The second round finds a
    // chaining operator both there and in `op`, and fails. The right side cannot hold an operator
    // of the same level, as the call for it stops before one.
    if (is_chaining(op) && lhs.is(sql::ValueKind::Expression) &&
        lhs.as_expression().is_binary() && is_chaining(lhs.as_expression().o))
      return fail(SyntaxError("Chaining relational operators have no defined associativity.")
                      .with_labeled_span(before.covering(recent_span()), MessageKind::Error,
                                         "Use parens, '()', to specify which operator must be "
                                         "evaluated first"));
    lhs = sql::Value(sql::Expression::binary(std::move(lhs), op, std::move(rhs)));
  }
}

// Reads a value that begins with `+` or `-`. The sign is still unread on entry, since parse_prime
// needs it there when it belongs to a number.
Parser::Res<sql::Value> Parser::parse_prefix_sign(Token sign) {
  if (peek_token_at(1).is(TokenTag::Digits)) {
    // The sign and the digits form one signed literal (`-5`, `-1.5e3`, `-3d`).
    return parse_prime();
  }
  pop_peeked_token();
  Op op = sign.kind.is_operator(TokenOperator::Subtract) ? Op::Neg : Op::Add;
  auto v = QLR_TRY(parse_expression(Precedence::Prefix));
  // A sign in front of a number is worked out at once where possible: minus on 5 gives 0 - 5 = -5,
  // and plus returns the number as it is. Minus on zero or on a negative number, or a subtraction
  // that fails, stays a unary expression.
  if (v.is_number()) {
    const sql::Number& n = v.as_number();
    if (op == Op::Neg && n.cmp(sql::Number(0)) == std::strong_ordering::greater) {
      if (auto neg = sql::Number(0).sub(n)) return sql::Value(*neg);
    } else if (op == Op::Add) {
      return v;
    }
  }
  return sql::Value(sql::Expression::unary(op, std::move(v)));
}

// Reads a range without a start. `..5` leaves out its end, `..=5` includes it, and `..` alone
// returns a range with neither bound set.
Parser::Res<sql::Value> Parser::parse_prefix_range() {
  pop_peeked_token();  // ..
  bool inclusive = eat_whitespace(TokenKind::op(TokenOperator::Equal));
  Span before = recent_span();
  Token next = peek_whitespace();
  sql::Range range;
  if (inclusive) {
    // After `..=` an end is required and must follow directly. Without the `=` the end may be
    // missing, so a token that cannot start an expression simply finishes the range.
    if (next.is(TokenTag::WhiteSpace))
      return fail(SyntaxError("Unexpected whitespace, expected inclusive range to be immediately "
                              "followed by a expression")
                      .with_labeled_span(next.span, MessageKind::Error,
                                         "Whitespace between a range and it's operands is "
                                         "dissallowed"));
  } else if (!token_starts_expression(next.kind)) {
    return sql::Value(std::move(range));
  }
  // Operators that bind tighter than Range become part of the end; the rest apply to the finished
  // range.
  auto end = QLR_TRY(parse_expression(Precedence::Range));
  // The end can itself be a range when its operand starts with `..`, and a range of ranges is
  // refused.
  if (end.is(sql::ValueKind::Range))
    return fail(SyntaxError("Chaining range operators has no specified associativity")
                    .with_labeled_span(before.covering(recent_span()), MessageKind::Error,
                                       "use parens, '()', to specify which operator must be "
                                       "evaluated first"));
  range.end_kind = inclusive ? sql::BoundKind::Included : sql::BoundKind::Excluded;
  range.end = std::move(end);
  return sql::Value(std::move(range));
}

// Reads the rest of a range after its `..`. `excluded` is set when the dots came after a `>`, so
// `1>..=5` leaves out 1 and includes 5.
Parser::Res<sql::Value> Parser::parse_range_tail(sql::Value start, bool excluded) {
  bool inclusive = eat_whitespace(TokenKind::op(TokenOperator::Equal));
  Span before = recent_span();
  Token next = peek_whitespace();
  sql::Range range;
  range.beg_kind = excluded ? sql::BoundKind::Excluded : sql::BoundKind::Included;
  if (inclusive) {
    if (next.is(TokenTag::WhiteSpace))
      return fail(SyntaxError("Unexpected whitespace, expected inclusive range to be immediately "
                              "followed by a expression")
                      .with_labeled_span(next.span, MessageKind::Error,
                                         "Whitespace between a range and it's operands is "
                                         "dissallowed"));
  } else if (!token_starts_expression(next.kind)) {
    range.beg = std::move(start);
    return sql::Value(std::move(range));
  }
  auto end = QLR_TRY(parse_expression(Precedence::Range));
  // In `1..2..3` the first round has made `1..2` the start, which is refused here. The check waits
  // until the end is parsed, so that the error can span the whole second part, and a syntax error
  // inside the end is reported first.
  if (start.is(sql::ValueKind::Range))
    return fail(SyntaxError("Chaining range operators has no specified associativity")
                    .with_labeled_span(before.covering(recent_span()), MessageKind::Error,
                                       "use parens, '()', to specify which operator must be "
                                       "evaluated first"));
  range.beg = std::move(start);
  range.end_kind = inclusive ? sql::BoundKind::Included : sql::BoundKind::Excluded;
  range.end = std::move(end);
  return sql::Value(std::move(range));
}

// Turns an operator token, already popped, into the operator. Some operators span more tokens,
// which are read here: `IS NOT`, `NOT IN`, `@1@` and the nearest-neighbour form.
Parser::Res<sql::Operator> Parser::parse_infix_operator(Token t) {
  if (t.is(TokenTag::Keyword)) {
    switch (t.kind.as_keyword()) {
      case Keyword::Is:
        // `IS` alone is an equality; a following `NOT` is consumed and turns it into an
        // inequality.
        return eat_token(TokenKind::keyword(Keyword::Not)) ? Op::NotEqual : Op::Equal;
      case Keyword::Not: {
        Token in = next_token();
        if (!in.kind.is_keyword(Keyword::In)) return fail(unexpected(in, "IN"));
        return sql::Operator(Op::NotInside);
      }
      case Keyword::In: case Keyword::Inside: return sql::Operator(Op::Inside);
      case Keyword::NotInside: return sql::Operator(Op::NotInside);
      case Keyword::AllInside: return sql::Operator(Op::AllInside);
      case Keyword::AnyInside: return sql::Operator(Op::AnyInside);
      case Keyword::NoneInside: return sql::Operator(Op::NoneInside);
      case Keyword::Outside: return sql::Operator(Op::Outside);
      case Keyword::Intersects: return sql::Operator(Op::Intersects);
      case Keyword::Contains: return sql::Operator(Op::Contain);
      case Keyword::ContainsNot: return sql::Operator(Op::NotContain);
      case Keyword::ContainsAll: return sql::Operator(Op::ContainAll);
      case Keyword::ContainsAny: return sql::Operator(Op::ContainAny);
      case Keyword::ContainsNone: return sql::Operator(Op::ContainNone);
      case Keyword::OrKw: return sql::Operator(Op::Or);
      case Keyword::And: return sql::Operator(Op::And);
      default: break;
    }
  } else if (t.is(TokenTag::Operator)) {
    switch (t.kind.as_operator()) {
      case TokenOperator::Inside: return sql::Operator(Op::Inside);
      case TokenOperator::NotInside: return sql::Operator(Op::NotInside);
      case TokenOperator::AllInside: return sql::Operator(Op::AllInside);
      case TokenOperator::AnyInside: return sql::Operator(Op::AnyInside);
      case TokenOperator::NoneInside: return sql::Operator(Op::NoneInside);
      case TokenOperator::Contains: return sql::Operator(Op::Contain);
      case TokenOperator::NotContains: return sql::Operator(Op::NotContain);
      case TokenOperator::ContainsAll: return sql::Operator(Op::ContainAll);
      case TokenOperator::ContainsAny: return sql::Operator(Op::ContainAny);
      case TokenOperator::ContainsNone: return sql::Operator(Op::ContainNone);
      case TokenOperator::Or: return sql::Operator(Op::Or);
      case TokenOperator::And: return sql::Operator(Op::And);
      case TokenOperator::Add: return sql::Operator(Op::Add);
      case TokenOperator::Subtract: return sql::Operator(Op::Sub);
      case TokenOperator::Mult: return sql::Operator(Op::Mul);
      case TokenOperator::Divide: return sql::Operator(Op::Div);
      case TokenOperator::Modulo: return sql::Operator(Op::Rem);
      case TokenOperator::Power: return sql::Operator(Op::Pow);
      case TokenOperator::Equal: return sql::Operator(Op::Equal);
      case TokenOperator::Exact: return sql::Operator(Op::Exact);
      case TokenOperator::NotEqual: return sql::Operator(Op::NotEqual);
      case TokenOperator::AllEqual: return sql::Operator(Op::AllEqual);
      case TokenOperator::AnyEqual: return sql::Operator(Op::AnyEqual);
      case TokenOperator::Like: return sql::Operator(Op::Like);
      case TokenOperator::NotLike: return sql::Operator(Op::NotLike);
      case TokenOperator::AllLike: return sql::Operator(Op::AllLike);
      case TokenOperator::AnyLike: return sql::Operator(Op::AnyLike);
      case TokenOperator::LessEqual: return sql::Operator(Op::LessThanOrEqual);
      case TokenOperator::GreaterEqual: return sql::Operator(Op::MoreThanOrEqual);
      case TokenOperator::Tco: return sql::Operator(Op::Tco);
      case TokenOperator::Nco: return sql::Operator(Op::Nco);
      case TokenOperator::KnnOpen: return parse_nearest_operator(t.span);
      default: break;
    }
  } else {
    switch (t.kind.tag) {
      case TokenTag::Star: return sql::Operator(Op::Mul);
      case TokenTag::ForwardSlash: return sql::Operator(Op::Div);
      case TokenTag::LeftChefron: return sql::Operator(Op::LessThan);
      case TokenTag::RightChefron: return sql::Operator(Op::MoreThan);
      case TokenTag::At: {
        // `@@` is a match without a reference. Otherwise a number from 0 to 255 must stand between
        // the signs, so `@1@` carries the reference 1.
        if (eat_token(TokenKind(TokenTag::At))) return sql::Operator::matches(std::nullopt);
        uint8_t ref = QLR_TRY(parse_u8_token());
        Token close = next_token();
        if (!close.is(TokenTag::At)) return fail(unexpected(close, "@"));
        return sql::Operator::matches(ref);
      }
      default: break;
    }
  }
  // infix_precedence gives no level to any other token.
  return fail(unexpected(t, "an operator"));
}

// Reads the inside of a nearest-neighbour operator, after its opening token. A count alone gives
// `knn` without a distance, a count and a distance name give `knn` with it, and a second integer
// switches to `ann`: `10,40` becomes ann(10, 40).
Parser::Res<sql::Operator> Parser::parse_nearest_operator(Span open) {
  uint32_t k = QLR_TRY(parse_unsigned_token());
  sql::Operator op = sql::Operator::knn(k, std::nullopt);
  if (eat_token(TokenKind(TokenTag::Comma))) {
    Token t = peek_token();
    if (t.is(TokenTag::Distance)) {
      pop_peeked_token();
      sql::Distance d;
      // The cast relies on the token payload using the same numbering as Distance::Kind, so the
      // two must change together.
      d.kind = static_cast<sql::Distance::Kind>(t.kind.payload);
      // Minkowski is the one distance here that takes an order, and the order is required.
      if (d.kind == sql::Distance::Kind::Minkowski) d.order = QLR_TRY(parse_number_token());
      op = sql::Operator::knn(k, d);
    } else if (t.is(TokenTag::Digits) || t.kind == TokenKind::glued(Glued::Number)) {
      uint32_t ef = QLR_TRY(parse_unsigned_token());
      op = sql::Operator::ann(k, ef);
    } else {
      return fail(SyntaxError("Unexpected token " + std::string(t.kind.as_str()) +
                              " expected a distance of an integer")
                      .with_labeled_span(t.span, MessageKind::Error,
                                         "The NN operator accepts either a distance or an EF "
                                         "value (integer)"));
    }
  }
  // Checked for all three forms; the error for a missing end can point back at the opening token.
  QLR_TRY(expect_closing_delimiter(TokenKind::op(TokenOperator::KnnClose), open));
  return op;
}

// Reads the operator of an assignment. An equals sign would be taken as a comparison by
// parse_expression, so a caller has to read the target and this operator on their own before it
// parses the value. The token is consumed even when it is not an assignment operator and the call
// fails.
Parser::Res<sql::Operator> Parser::parse_assign_operator() {
  Token t = next_token();
  if (t.is(TokenTag::Operator)) {
    switch (t.kind.as_operator()) {
      case TokenOperator::Equal: return sql::Operator(Op::Equal);
      case TokenOperator::Inc: return sql::Operator(Op::Inc);
      case TokenOperator::Dec: return sql::Operator(Op::Dec);
      case TokenOperator::Ext: return sql::Operator(Op::Ext);
      default: break;
    }
  }
  return fail(unexpected(t, "an assign operator"));
}

}  // namespace qlr::engine::syn
