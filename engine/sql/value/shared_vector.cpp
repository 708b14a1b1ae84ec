#include "engine/sql/value/shared_vector.h"

#include "platform/float_text.h"

namespace qlr::engine::sql {

namespace {

template <class T, class F>
void list(std::string& out, const std::vector<T>& xs, F text) {
  out.push_back('[');
  for (size_t i = 0; i < xs.size(); ++i) {
    if (i) out.append(", ");
    out.append(text(xs[i]));
  }
  out.push_back(']');
}

}  // namespace

std::string_view vector_kind_name(SharedVector::Kind k) {
  switch (k) {
    case SharedVector::Kind::F64: return "F64";
    case SharedVector::Kind::F32: return "F32";
    case SharedVector::Kind::I64: return "I64";
    case SharedVector::Kind::I32: return "I32";
    case SharedVector::Kind::I16: return "I16";
  }
  return "F64";
}

std::string vector_debug(const SharedVector& v) {
  std::string out(vector_kind_name(v.kind));
  out.push_back('(');
  // Floats print at their own width: an F32 element 0.7 shows as 0.7.
  auto flt = [](auto x) { return float_text(x); };
  auto num = [](auto x) { return std::to_string(x); };
  switch (v.kind) {
    case SharedVector::Kind::F64: list(out, v.f64, flt); break;
    case SharedVector::Kind::F32: list(out, v.f32, flt); break;
    case SharedVector::Kind::I64: list(out, v.i64, num); break;
    case SharedVector::Kind::I32: list(out, v.i32, num); break;
    case SharedVector::Kind::I16: list(out, v.i16, num); break;
  }
  out.push_back(')');
  return out;
}

}  // namespace qlr::engine::sql
