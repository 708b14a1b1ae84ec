// Small questions on one value: type name, truthiness, constness.
#include "engine/sql/value/geometry.h"
#include "engine/sql/syntax/syntax_nodes.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::sql {

std::string_view Value::kind_name() const {
  switch (kind_) {
    case ValueKind::None: return "none";
    case ValueKind::Null: return "null";
    case ValueKind::Bool: return "bool";
    case ValueKind::Number:
      switch (u_.n.kind()) {
        case Number::Kind::Int: return "int";
        case Number::Kind::Float: return "float";
        case Number::Kind::Decimal: return "decimal";
      }
      // Keeps a number of no listed kind from falling through to "string"; it ends at the fallback
      // text instead.
      break;
    case ValueKind::Strand: return "string";
    case ValueKind::Duration: return "duration";
    case ValueKind::Datetime: return "datetime";
    case ValueKind::Uuid: return "uuid";
    case ValueKind::Array: return "array";
    case ValueKind::Object: return "object";
    case ValueKind::Geometry: return as_geometry().kind_name();
    case ValueKind::Bytes: return "bytes";
    case ValueKind::Range: return "range";
    case ValueKind::Closure: return "function";
    // Kinds without a name here, such as casts and expressions not yet evaluated, get the fallback
    // text.
    default: break;
  }
  return "incorrect type";
}

bool Value::is_truthy() const {
  switch (kind_) {
    case ValueKind::Bool: return u_.b;
    case ValueKind::Number: return u_.n.is_truthy();
    // Only emptiness counts, so the texts "0" and "false" are true, and by the same rule so is the
    // array [NONE].
    case ValueKind::Strand: return !u_.s.empty();
    case ValueKind::Duration: return !u_.du.is_zero();
    case ValueKind::Datetime:
    case ValueKind::Uuid:
    case ValueKind::Geometry:
    case ValueKind::Thing: return true;
    case ValueKind::Array: return !u_.a.empty();
    case ValueKind::Object: return !u_.o.empty();
    // NONE, NULL, bytes, ranges and closures end here, as do parts not yet evaluated, such as
    // casts.
    default: return false;
  }
}

// Decides by structure alone, without evaluating: 1 + 2 is static because both operands are,
// though it is not yet a plain result. Containers are as static as what they hold, so an empty
// array passes and [1, [2, x]] fails when x does.
bool Value::is_static() const {
  switch (kind_) {
    case ValueKind::None:
    case ValueKind::Null:
    case ValueKind::Bool:
    case ValueKind::Number:
    case ValueKind::Strand:
    case ValueKind::Duration:
    case ValueKind::Datetime:
    case ValueKind::Uuid:
    case ValueKind::Geometry:
    case ValueKind::Bytes:
    case ValueKind::Thing:
    case ValueKind::Constant: return true;
    case ValueKind::Array:
      for (const auto& v : u_.a)
        if (!v.is_static()) return false;
      return true;
    case ValueKind::Object:
      for (const auto& [k, v] : u_.o)
        if (!v.is_static()) return false;
      return true;
    case ValueKind::Cast: return as_cast().value.is_static();
    case ValueKind::Function: {
      const Function& f = as_function();
      // Another kind of function is refused before its arguments are looked at, however constant
      // they are.
      if (f.kind != Function::Kind::Normal) return false;
      for (const auto& a : f.args)
        if (!a.is_static()) return false;
      return true;
    }
    case ValueKind::Expression: {
      const Expression& e = as_expression();
      // A unary expression is judged by l alone; r is tested only for a binary one.
      return e.l.is_static() && (!e.is_binary() || e.r.is_static());
    }
    default: return false;
  }
}

}  // namespace qlr::engine::sql
