/*
 * Hashes a vector and renders it as text, in both cases switching on the kind to pick the one
 * element list that is read; the other lists are ignored. The hash takes in neither the kind nor
 * the stored hash field, so vectors of different kinds can hash alike.
 */
#include "engine/sql/value/shared_vector.h"

#include <bit>
#include <type_traits>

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

uint64_t vector_hash(const SharedVector& v) {
  // Four lanes, so that the XORs do not wait on one another: vectors are
  // hashed each time an index reads one back.
  auto fold = [](const auto& xs) {
    using T = typename std::decay_t<decltype(xs)>::value_type;
    using Bits = std::conditional_t<sizeof(T) == 8, uint64_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint16_t>>;
    Bits h[4] = {0, 0, 0, 0};
    // The last n % 4 elements miss the lanes and go into h[0] below. With 6 elements, whole is 4
    // and elements 4 and 5 are the rest. XOR ignores order, so the split does not change the
    // result.
    const size_t n = xs.size(), whole = n - n % 4;
    for (size_t i = 0; i < whole; i += 4)
      for (size_t k = 0; k < 4; ++k) h[k] ^= std::bit_cast<Bits>(xs[i + k]);
    for (size_t i = whole; i < n; ++i) h[0] ^= std::bit_cast<Bits>(xs[i]);
    // XOR on 16-bit lanes yields an int, so the cast returns to the element width before widening.
    // Bits is unsigned, so no sign is extended: I16 [-1, 2] gives 0xFFFF ^ 0x0002 = 65533.
    return uint64_t(Bits(h[0] ^ h[1] ^ h[2] ^ h[3]));
  };
  switch (v.kind) {
    case SharedVector::Kind::F64: return fold(v.f64);
    case SharedVector::Kind::F32: return fold(v.f32);
    case SharedVector::Kind::I64: return fold(v.i64);
    case SharedVector::Kind::I32: return fold(v.i32);
    case SharedVector::Kind::I16: return fold(v.i16);
  }
  // Reached only when kind holds a value outside the enumerators.
  return 0;
}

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
