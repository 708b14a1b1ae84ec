// A WHERE condition prepared once per statement, tested on the fields a
// table scan reads before the record's document is built. A record that
// certainly fails it is dropped there; any other record goes through the
// pipeline, whose WHERE step stays the one that decides.
//
//   auto f = doc::ScanFilter::compile(cond->value, opt.depth);
//   if (f && f->test(fields) == doc::ScanFilter::Verdict::Fails) skip();
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/value/value.h"

namespace qlr::engine::sql {
struct Operator;
struct Part;
}  // namespace qlr::engine::sql

namespace qlr::engine::doc {

class ScanFilter {
 public:
  enum class Verdict : uint8_t { Fails, Passes, Unknown };

  // Nullopt unless `cond` holds only what the filter answers exactly as the
  // evaluator does, and evaluating it needs less than `depth`: literals
  // (scalars and arrays of them), field paths, parentheses, AND, OR, ?:, ??,
  // !, and the comparing operators. Borrows `cond`, which must outlive the filter.
  // With `clause_chains`, a condition of comparisons of fields with
  // literals joined by AND is tested clause by clause, from the values kept
  // at compile time where a field holds one of the literal's kind (and on
  // stored bytes, see test_stored); without, every condition walks its
  // nodes. The same verdicts either way.
  [[nodiscard]] static std::optional<ScanFilter> compile(const sql::Value& cond, uint32_t depth,
                                                         bool clause_chains = true);

  // The condition on `record` (an object holding at least every field the
  // condition names): Fails or Passes where the evaluator's answer is
  // certain to be falsy or truthy, Unknown where a field holds anything but
  // plain scalars on the way (a link, an array, an object read as a value).
  [[nodiscard]] Verdict test(const sql::Object& record) const;

  // test() on the record whose fields, each named in fields() at its
  // place, lie as stored at `at` (as plain_field_bytes finds them; empty
  // for an absent one): Fails or Passes where each clause up to the
  // deciding one is typed and holds a value of its literal's kind; Unknown
  // where the bytes alone do not decide, test() on the built fields then
  // deciding. Only for a filter with stored_tests().
  [[nodiscard]] Verdict test_stored(std::span<const std::string_view> at) const;
  // Whether the condition is a clause chain whose first clause is typed.
  [[nodiscard]] bool stored_tests() const {
    return !clauses_.empty() && clauses_.front().typed != Clause::Typed::None;
  }

  // The top-level fields the condition names, each once.
  [[nodiscard]] const std::vector<std::string>& fields() const { return fields_; }

  // One comparison of a condition made only of comparisons between a
  // one-step field path and an integer literal, joined by AND: on records
  // whose fields are all integers test() passes exactly where each holds.
  struct IntClause {
    uint32_t field = 0;  // in fields()
    uint8_t op = 0;      // the comparison, field on the left
    int64_t bound = 0;
    // Whether `value op bound` holds.
    [[nodiscard]] bool holds(int64_t value) const;
  };
  // Empty where the condition has another form.
  [[nodiscard]] const std::vector<IntClause>& int_clauses() const { return ints_; }

 private:
  // One comparison of a condition made only of comparisons between a
  // one-step field path and a literal, joined by AND.
  struct Clause {
    const std::string* name = nullptr;
    const sql::Value* literal = nullptr;
    const sql::Operator* op = nullptr;
    bool field_left = false;
    // What the literal lets a field of its own kind be tested by: an
    // integer under `ints` (field on the left), a text under = (`equal`)
    // or !=; none for every other literal or operator.
    enum class Typed : uint8_t { None, Int, Text };
    Typed typed = Typed::None;
    bool equal = false;
    IntClause ints;
    uint32_t at = 0;  // the field's place in fields()
  };
  struct Node {
    enum class Kind : uint8_t { Literal, Path, And, Or, Nco, Not, Compare };
    Kind kind = Kind::Literal;
    const sql::Value* literal = nullptr;
    const sql::Operator* op = nullptr;
    const std::vector<sql::Part>* path = nullptr;
    uint32_t l = 0;
    uint32_t r = 0;
  };

  // The node's index and the evaluation depth it needs; nullopt: refused.
  std::optional<std::pair<uint32_t, uint32_t>> add(const sql::Value& v);
  [[nodiscard]] const sql::Value* eval(uint32_t i, const sql::Object& record) const;

  // Appends the clauses of node `i` to `out`; false where it is of another form.
  bool chain(uint32_t i, std::vector<Clause>& out) const;
  // test() on a condition of clauses_, clause by clause in their order,
  // typed clauses answered from their kept values.
  [[nodiscard]] Verdict test_clauses(const sql::Object& record) const;

  std::vector<Node> nodes_;
  std::vector<std::string> fields_;
  std::vector<Clause> clauses_;
  std::vector<IntClause> ints_;
  uint32_t root_ = 0;
};

}  // namespace qlr::engine::doc
