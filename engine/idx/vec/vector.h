// Index vectors: conversion from values, the distance the vector indexes
// order their candidates by, and the two byte forms of a vector.
//
//   auto v = QLR_TRY(vec::vector_from_value(value, sql::VectorType::F64));
//   double d = vec::compute_distance(dist, a, b);   // smaller is nearer
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/err/engine_error.h"
#include "engine/sql/value/distance.h"
#include "engine/sql/syntax/index_kind.h"
#include "engine/sql/value/shared_vector.h"

namespace qlr::engine::sql {
class Value;
class Number;
}  // namespace qlr::engine::sql

namespace qlr::engine::idx::vec {

using Vector = sql::SharedVector;

[[nodiscard]] size_t vector_len(const Vector& v);
// Equal stored hashes, then the same element type and length with the
// elements numerically equal: a NaN element makes a vector unequal even to
// itself, and 0.0 and -0.0 (whose bits, so hashes, differ) are unequal.
[[nodiscard]] bool vector_eq(const Vector& a, const Vector& b);
// Same element type and the same bits: how an index finds the entry it
// stored for a vector again, NaN elements included.
[[nodiscard]] bool vector_identical(const Vector& a, const Vector& b);
[[nodiscard]] sql::SharedVector::Kind vector_kind(sql::VectorType t);

// A number gives a one-element vector; an array its elements in order, nested
// arrays flattened. Fails with InvalidVectorValue for anything else and with
// ConvertTo for a number that does not fit a 16- or 32-bit element type.
[[nodiscard]] EngineResult<Vector> vector_from_value(const sql::Value& v, sql::VectorType t);
[[nodiscard]] EngineResult<Vector> vector_from_numbers(std::span<const sql::Number> ns, sql::VectorType t);

// The distance between two index vectors; never fails. Every kind gives a
// distance (smaller is nearer), so Jaccard is 1 - J and Pearson 1 - r for all
// element types. Different element types give NaN (Chebyshev, Jaccard,
// Manhattan, Minkowski, Pearson) or +inf (Cosine, Euclidean, Hamming); an
// empty vector or different lengths give +inf where a deviation is measured.
[[nodiscard]] double compute_distance(const sql::Distance& d, const Vector& a, const Vector& b);

// compute_distance(d, q, *vs[i]) into out[i] for every i, with the same
// operations in the same order for each pair (so the same results); pairs
// are interleaved where that lets the processor overlap them.
void compute_distances(const sql::Distance& d, const Vector& q, std::span<const Vector* const> vs, double* out);
// Whether compute_distances measures q's batches several pairs at once
// (Cosine and Euclidean on F64 and F32), so that a caller measuring one
// pair at a time otherwise hands its batches over.
[[nodiscard]] bool lanes_measure(const sql::Distance& d, const Vector& q);

// Key form: u32 BE element type, order-preserving BE elements, then 0x01.
void vector_key_form(const Vector& v, std::vector<uint8_t>& out);
// Node form: u32 LE element type, u64 LE count, LE elements.
void vector_node_form(const Vector& v, std::vector<uint8_t>& out);

}  // namespace qlr::engine::idx::vec
