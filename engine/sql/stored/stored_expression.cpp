/*
 * Stores expressions as a form byte followed by operands and an operator, each a complete record
 * with its own revision. Since operands are values with their own codec, Expression handles just
 * its own level and passes the rest on. The operator's tag decides which extra data follows, so
 * the two switches over tags must agree case by case.
 */
#include "engine/sql/stored/stored_expression.h"

#include "engine/sql/syntax/expression.h"
#include "engine/sql/syntax/operator.h"
#include "engine/sql/stored/stored_distance.h"
#include "engine/sql/stored/stored_value.h"

namespace qlr::engine::sql {

namespace {
// Counts tags from zero, so Rem must stay the last tag. With Rem at 42 this gives 43.
constexpr uint32_t kOperatorVariants = static_cast<uint32_t>(Operator::Tag::Rem) + 1;
}  // namespace

RevisionResult<void> Stored<Operator>::write(const Operator& o, Sink& out) {
  using T = Operator::Tag;
  out.push_back(2);
  out.push_back(static_cast<uint8_t>(o.tag));
  switch (o.tag) {
    case T::Matches:
      write_option_tag(out, o.reference.has_value());
      if (o.reference) out.push_back(*o.reference);  // a raw byte, not the integer form
      return {};
    case T::Knn:
      varint_write_u64(out, o.k);
      write_option_tag(out, o.distance.has_value());
      if (o.distance) return Stored<Distance>::write(*o.distance, out);
      return {};
    case T::Ann:
      varint_write_u64(out, o.k);
      varint_write_u64(out, o.ef);
      return {};
    // Other operators are complete with their tag, so a new one that carries data needs a case
    // here and in read.
    default:
      return {};
  }
}

RevisionResult<Operator> Stored<Operator>::read(Source& in) {
  using T = Operator::Tag;
  const uint16_t revision = QLR_TRY(read_revision(in, "Operator", 1, 2));
  // Revision 1 predates `Ann`: its last index, 41, is `Rem`.
  uint32_t index = QLR_TRY(read_variant(in, "Operator", revision, revision == 1 ? kOperatorVariants - 1 : kOperatorVariants));
  // Adding Ann took index 41 and moved Rem to 42. An old 41 would otherwise become Ann, and the
  // switch below would then try to read two integers the record does not hold.
  if (revision == 1 && index == static_cast<uint32_t>(T::Ann)) index = static_cast<uint32_t>(T::Rem);
  Operator o(static_cast<T>(index));
  switch (o.tag) {
    case T::Matches:
      if (QLR_TRY(read_option_tag(in))) o.reference = QLR_TRY(in.byte());
      break;
    case T::Knn:
      o.k = QLR_TRY(read_u32(in));
      if (QLR_TRY(read_option_tag(in))) o.distance = QLR_TRY(Stored<Distance>::read(in));
      break;
    case T::Ann:
      o.k = QLR_TRY(read_u32(in));
      o.ef = QLR_TRY(read_u32(in));
      break;
    default:
      break;
  }
  return o;
}

RevisionResult<void> Stored<Expression>::write(const Expression& e, Sink& out) {
  out.push_back(1);
  if (e.is_binary()) {
    // Form 1 is binary, with the operator between its operands; form 0 is unary, with the operator
    // first.
    out.push_back(1);
    QLR_TRY_VOID(Stored<Value>::write(e.l, out));
    QLR_TRY_VOID(Stored<Operator>::write(e.o, out));
    return Stored<Value>::write(e.r, out);
  }
  out.push_back(0);
  QLR_TRY_VOID(Stored<Operator>::write(e.o, out));
  // A unary expression keeps its operand in l, and r is not stored.
  return Stored<Value>::write(e.l, out);
}

RevisionResult<Expression> Stored<Expression>::read(Source& in) {
  const uint16_t revision = QLR_TRY(read_revision(in, "Expression", 1, 1));
  if (QLR_TRY(read_variant(in, "Expression", revision, 2)) == 1) {
    // The left value and the operator are read into locals first, because C++ does not fix the
    // order in which call arguments are evaluated and the bytes must be consumed in sequence.
    Value l = QLR_TRY(Stored<Value>::read(in));
    Operator o = QLR_TRY(Stored<Operator>::read(in));
    return Expression::binary(std::move(l), o, QLR_TRY(Stored<Value>::read(in)));
  }
  Operator o = QLR_TRY(Stored<Operator>::read(in));
  return Expression::unary(o, QLR_TRY(Stored<Value>::read(in)));
}

}  // namespace qlr::engine::sql
