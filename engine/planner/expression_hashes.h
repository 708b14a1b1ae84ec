// Structural hashes of the expressions of one condition, for the condition
// tree's lookup of expressions it has already walked. Expressions that are
// equal (sql::node_eq) hash alike.
//
// Each expression's hash is made from its operands' hashes and kept by
// address, so hashing every expression of a chain of n comparisons costs
// O(n), where hashing each one whole would cost O(n^2). The walk is
// iterative: a chain tens of thousands deep needs no deep stack.
#pragma once

#include <cstdint>
#include <unordered_map>

namespace qlr::engine::sql {
class Value;
struct Expression;
}  // namespace qlr::engine::sql

namespace qlr::engine::idx {

class ExpressionHashes {
 public:
  // `e` and the expressions inside it must outlive this object.
  [[nodiscard]] uint64_t of(const sql::Expression& e);

 private:
  [[nodiscard]] uint64_t operand(const sql::Value& v) const;

  std::unordered_map<const sql::Expression*, uint64_t> known_;
};

}  // namespace qlr::engine::idx
