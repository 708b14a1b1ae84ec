// The built-in result collectors: which one a statement gets, and what
// each makes of the records pushed into it.
#include "engine/doc/results_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/dbs/context.h"
#include "engine/dbs/options.h"
#include "engine/eval/eval.h"
#include "engine/sql/statements/query.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/value/thing.h"
#include "engine/syn/entry.h"

namespace qlr::engine::doc {
namespace {

using sql::Value;

struct CollectorQuery {
  sql::Query query;
  const sql::SelectStatement& select() const { return *query.statements.at(0).get<sql::SelectStatement>(); }
};

CollectorQuery parse_collector_query(std::string_view text) {
  auto q = syn::parse(text);
  EXPECT_TRUE(q) << q.error().message();
  return CollectorQuery{q ? std::move(*q) : sql::Query{}};
}

// The bounded ordered collector's reference: a plain heap ordered by the
// statement's order and then arrival, a value that orders at or after the
// greatest kept of a full heap left out, the greatest dropped past the
// bound. Each value's text, sorted or as the heap stands; `lens` gets the
// count kept after each arrival.
std::string bounded_heap_model(const sql::Ordering& order, const std::vector<Value>& in, uint64_t bound, bool sorted,
                               std::string* lens = nullptr) {
  struct Kept {
    Value value;
    uint64_t seq;
  };
  const auto less = [&](const Kept& a, const Kept& b) {
    const auto c = order_compare(order, a.value, b.value);
    return c != 0 ? c < 0 : a.seq < b.seq;
  };
  std::vector<Kept> heap;
  uint64_t seq = 0;
  for (const Value& v : in) {
    if (!heap.empty() && heap.size() >= bound && order_compare(order, v, heap.front().value) >= 0) {
      ++seq;
    } else {
      heap.push_back(Kept{v, seq++});
      std::push_heap(heap.begin(), heap.end(), less);
      if (heap.size() > bound) {
        std::pop_heap(heap.begin(), heap.end(), less);
        heap.pop_back();
      }
    }
    if (lens != nullptr) *lens += std::to_string(heap.size()) + " ";
  }
  if (sorted) std::sort_heap(heap.begin(), heap.end(), less);
  std::string out;
  for (const Kept& k : heap) out += k.value.to_sql() + ";";
  return out;
}

Value collector_row(int a) {
  sql::Object o;
  o.insert("a", Value(a));
  return Value(std::move(o));
}

class CollectorsTest : public ::testing::Test {
 protected:
  std::string collect(std::string_view query, std::vector<int> as) {
    CollectorQuery p = parse_collector_query(query);
    StatementRef ref(p.select());
    const auto& s = p.select();
    std::optional<uint32_t> limit, start;
    if (s.limit) limit = static_cast<uint32_t>(s.limit->value.as_number().as_int());
    if (s.start) start = static_cast<uint32_t>(s.start->value.as_number().as_int());
    auto res = default_results(ctx_, ref, start, limit);
    EXPECT_TRUE(res);
    for (int a : as) EXPECT_TRUE((*res)->push(stk_, ctx_, opt_, ref, RecordStrategy::KeysAndValues, collector_row(a)));
    EXPECT_TRUE((*res)->sort(stk_, ctx_, opt_, ref));
    (*res)->start_limit(start, limit);
    auto vals = (*res)->take();
    std::string out;
    for (const auto& v : *vals) out += (out.empty() ? "" : ",") + v.as_object().get("a")->to_sql();
    return out;
  }

  eval::Stk stk_;
  dbs::FrozenContext ctx_ = dbs::Context::freeze(dbs::Context::new_root());
  dbs::Options opt_;
};

TEST_F(CollectorsTest, CollectorChoice) {
  struct Case {
    std::string_view query;
    std::optional<uint32_t> start, limit;
    std::string_view name;
  };
  const Case cases[] = {
      {"SELECT * FROM t", {}, {}, "Memory"},
      {"SELECT * FROM t ORDER BY a", {}, {}, "MemoryOrdered"},
      {"SELECT * FROM t ORDER BY RAND()", {}, 10, "MemoryRandom"},
      {"SELECT * FROM t ORDER BY a", {}, 1000, "MemoryOrderedLimit"},
      {"SELECT * FROM t ORDER BY a", 1, 1000, "MemoryOrdered"},
      {"SELECT * FROM t ORDER BY a", 5, 10, "MemoryOrderedLimit"},
      // The bound is summed in 64 bits: a wrapped sum of 1 must not win.
      {"SELECT * FROM t ORDER BY a", 2, 4294967295u, "MemoryOrdered"},
      {"SELECT * FROM t SPLIT a ORDER BY a", {}, 10, "MemoryOrdered"},
      {"SELECT count() AS a FROM t GROUP ALL ORDER BY a", {}, 10, "Group"},
  };
  for (const auto& c : cases) {
    CollectorQuery p = parse_collector_query(c.query);
    StatementRef ref(p.select());
    auto res = default_results(ctx_, ref, c.start, c.limit);
    ASSERT_TRUE(res);
    EXPECT_EQ((*res)->name(), c.name) << c.query;
  }
}

TEST_F(CollectorsTest, OrderingStartAndLimit) {
  const std::vector<int> in = {5, 1, 4, 2, 3};
  EXPECT_EQ(collect("SELECT * FROM t", in), "5,1,4,2,3");
  EXPECT_EQ(collect("SELECT * FROM t ORDER BY a", in), "1,2,3,4,5");
  EXPECT_EQ(collect("SELECT * FROM t ORDER BY a DESC LIMIT 3", in), "5,4,3");
  EXPECT_EQ(collect("SELECT * FROM t ORDER BY a LIMIT 2 START 1", {3, 1, 2}), "2,3");
  EXPECT_EQ(collect("SELECT * FROM t ORDER BY a START 3", in), "4,5");
  EXPECT_EQ(collect("SELECT * FROM t LIMIT 2 START 4", in), "3");
  EXPECT_EQ(collect("SELECT * FROM t ORDER BY a LIMIT 0", in), "");
}

// The bounded collector against the full sort cut afterwards, over rows
// with ties (arrival order decides), missing keys, nested keys, keys read
// through arrays (built, not borrowed), keys of every kind side by side,
// texts under COLLATE and NUMERIC, and orders of more terms than the
// collector keys; taken unsorted, as a plain heap keeps them.
TEST_F(CollectorsTest, BoundedOrderKeepsTheRowsOfAFullSortCut) {
  const Value kinds[] = {Value::none(), Value::null(), Value(true), Value(3), Value(2.5), Value(-0.0),
                         Value::strand("b10"), Value::strand("B9"), Value::strand("a"),
                         Value(sql::Array{Value(1), Value(2)}), Value(sql::Thing{"t", sql::Id::string("k")}),
                         Value(sql::Thing{"t", sql::Id(int64_t{4})})};
  std::vector<Value> rows;
  for (int i = 0; i < 60; ++i) {
    sql::Object o;
    o.insert("i", Value(i));
    if (i % 7 != 0) o.insert("a", Value((i * 37) % 5));
    sql::Object n;
    n.insert("x", Value((i * 11) % 4));
    o.insert("o", Value(n));
    o.insert("l", Value(sql::Array{Value(n), Value(i % 3)}));
    o.insert("k", kinds[(i * 5) % std::size(kinds)]);
    rows.push_back(Value(std::move(o)));
  }
  rows.push_back(Value(7));  // not an object: every key missing or built
  // `sorted`: sort() before take(); without it the values come as kept.
  auto run = [&](const CollectorQuery& p, const std::vector<Value>& in, std::optional<uint32_t> start,
                 std::optional<uint32_t> limit, std::optional<uint32_t> bound_start,
                 std::optional<uint32_t> bound_limit, std::string_view name, bool sorted = true) {
    StatementRef ref(p.select());
    auto res = default_results(ctx_, ref, bound_start, bound_limit);
    EXPECT_TRUE(res);
    EXPECT_EQ((*res)->name(), name);
    for (const Value& r : in) EXPECT_TRUE((*res)->push(stk_, ctx_, opt_, ref, RecordStrategy::KeysAndValues, Value(r)));
    if (sorted) EXPECT_TRUE((*res)->sort(stk_, ctx_, opt_, ref));
    (*res)->start_limit(start, limit);
    auto values = (*res)->take();
    EXPECT_TRUE(values);
    std::vector<Value> out = values ? std::move(*values) : std::vector<Value>{};
    return out;
  };
  auto text = [](const std::vector<Value>& values) {
    std::string out;
    for (const auto& v : values) out += v.to_sql() + ";";
    return out;
  };
  const char* const queries[] = {
      "SELECT * FROM t ORDER BY a",          "SELECT * FROM t ORDER BY a DESC",
      "SELECT * FROM t ORDER BY o.x, a DESC", "SELECT * FROM t ORDER BY l.x DESC",
      "SELECT * FROM t ORDER BY missing",     "SELECT * FROM t ORDER BY a, i DESC",
      "SELECT * FROM t ORDER BY o DESC",      "SELECT * FROM t ORDER BY k, i",
      "SELECT * FROM t ORDER BY k DESC",      "SELECT * FROM t ORDER BY k COLLATE, i DESC",
      "SELECT * FROM t ORDER BY k NUMERIC DESC, a", "SELECT * FROM t ORDER BY a, o.x DESC, i",
      "SELECT * FROM t ORDER BY o.x.y, k",    "SELECT VALUE k FROM t ORDER BY k"};
  const std::vector<std::pair<uint32_t, uint32_t>> pages{{0, 0}, {0, 1}, {0, 10}, {3, 5}, {0, 100}, {58, 5}};
  for (const char* query : queries) {
    const CollectorQuery p = parse_collector_query(query);
    // Arrivals: as made, in the statement's order (ties included), in
    // order but for one row coming late or early, and reversed.
    const std::vector<Value> ordered = run(p, rows, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "MemoryOrdered");
    // One row late: among the best kept, and past the bound of most pages.
    std::vector<Value> late = ordered;
    std::rotate(late.begin() + 2, late.begin() + 3, late.end());
    std::vector<Value> later = ordered;
    std::rotate(later.begin() + 20, later.begin() + 21, later.end());
    std::vector<Value> early = ordered;
    std::rotate(early.begin(), early.end() - 1, early.end());
    const std::vector<Value> reversed(ordered.rbegin(), ordered.rend());
    const std::vector<Value>* const arrivals[] = {&rows, &ordered, &late, &later, &early, &reversed};
    for (size_t arrival = 0; arrival < std::size(arrivals); ++arrival) {
      const std::vector<Value>* in = arrivals[arrival];
      for (const auto& [start, limit] : pages) {
        const std::string want = text(run(p, *in, start, limit, std::nullopt, std::nullopt, "MemoryOrdered"));
        EXPECT_EQ(text(run(p, *in, start, limit, start, limit, "MemoryOrderedLimit")), want)
            << query << " START " << start << " LIMIT " << limit << " arrival " << arrival;
        // Taken unsorted, the values come in the heap's order.
        EXPECT_EQ(text(run(p, *in, start, limit, start, limit, "MemoryOrderedLimit", false)),
                  bounded_heap_model(value_ordering(p.select()), *in, uint64_t{start} + limit, false))
            << query << " LIMIT " << limit << " arrival " << arrival << " unsorted";
      }
    }
  }
}

// Rows arriving in the order (an ordered index read) are kept as a sorted
// run instead of a heap, with their sort keys found once: the answer, sorted
// or taken as it stands, must be the plain heap's, for arrivals that stay in order, that break it once full or not,
// and that bring keys whose order is not total (floats and both zeros,
// decimals, NaN, arrays, objects, a function, case-folded texts).
TEST_F(CollectorsTest, AppendedInOrderArrivalsGiveTheHeapsAnswer) {
  struct Case {
    std::string_view order;
    std::vector<std::string_view> keys;  // "-": the row has no key
  };
  const Case cases[] = {
      {"a", {"1", "2", "2", "3", "5", "5", "5", "8", "9", "12"}},
      {"a DESC", {"12", "9", "9", "4", "1", "0", "-3"}},
      {"a", {"1", "2", "3", "4", "0", "5", "6", "2", "7"}},
      {"a", {"-", "NONE", "NULL", "false", "true", "-4", "7", "'a'", "'b'", "1s", "d'2020-01-01T00:00:00Z'",
             "u'0190cbb6-2d6e-7d5c-a2d1-0e3c0f4d2a9b'"}},
      {"a", {"1", "2", "3", "3.5", "4", "4.0", "5dec", "6"}},
      {"a", {"-1", "0", "-0.0", "0.0", "0", "1", "NaN", "2"}},
      // Each next to the one before, but the last orders before the first.
      {"a", {"0.0", "0", "-0.0", "1"}},
      {"a", {"1", "2", "[1, 2]", "[0]", "{ x: 1 }", "3"}},
      {"a", {"1", "2", "string::len('abc')", "0", "4"}},
      {"a COLLATE", {"'A'", "'b'", "'B'", "'a'", "'c'"}},
      {"a NUMERIC", {"'x2'", "'x10'", "'x9'", "'x11'"}},
      {"a, i DESC", {"1", "1", "2", "2", "3"}},
      {"a", {"5", "4", "3", "2", "1"}},
  };
  auto rows_of = [](const Case& c) {
    std::vector<Value> rows;
    for (size_t i = 0; i < c.keys.size(); ++i) {
      sql::Object o;
      o.insert("i", Value(static_cast<int64_t>(i)));
      if (c.keys[i] != "-") {
        // Inert where it can be (a signed number is a value, not a negation).
        auto v = syn::json(c.keys[i]);
        if (!v) v = syn::value_legacy_strand(c.keys[i]);
        EXPECT_TRUE(v) << c.keys[i];
        o.insert("a", v ? std::move(*v) : Value::none());
      }
      rows.push_back(Value(std::move(o)));
    }
    return rows;
  };
  auto run = [&](const CollectorQuery& p, const std::vector<Value>& rows, uint32_t limit, bool sorted) {
    StatementRef ref(p.select());
    auto res = default_results(ctx_, ref, std::nullopt, limit);
    EXPECT_TRUE(res);
    EXPECT_EQ((*res)->name(), "MemoryOrderedLimit");
    std::string out;
    for (const Value& r : rows) {
      EXPECT_TRUE((*res)->push(stk_, ctx_, opt_, ref, RecordStrategy::KeysAndValues, Value(r)));
      out += std::to_string((*res)->len()) + " ";
    }
    if (sorted) {
      EXPECT_TRUE((*res)->sort(stk_, ctx_, opt_, ref));
    }
    auto values = (*res)->take();
    EXPECT_TRUE(values);
    for (const auto& v : *values) out += v.to_sql() + ";";
    return out;
  };
  for (const Case& c : cases) {
    const CollectorQuery p = parse_collector_query(std::string("SELECT * FROM t ORDER BY ") + std::string(c.order));
    const std::vector<Value> rows = rows_of(c);
    for (uint32_t limit : {0u, 1u, 3u, 5u, 100u}) {
      for (bool sorted : {true, false}) {
        std::string want;
        const std::string values = bounded_heap_model(value_ordering(p.select()), rows, limit, sorted, &want);
        want += values;
        EXPECT_EQ(run(p, rows, limit, sorted), want)
            << c.order << " " << c.keys.front() << ".. LIMIT " << limit << (sorted ? " sorted" : " taken");
      }
    }
  }
}

TEST_F(CollectorsTest, GroupedRowsFollowOrderBy) {
  CollectorQuery p = parse_collector_query("SELECT a, count() AS n FROM t GROUP BY a ORDER BY a DESC");
  StatementRef ref(p.select());
  auto res = default_results(ctx_, ref, std::nullopt, std::nullopt);
  ASSERT_TRUE(res);
  for (int a : {1, 2, 1, 3}) ASSERT_TRUE((*res)->push(stk_, ctx_, opt_, ref, RecordStrategy::KeysAndValues, collector_row(a)));
  EXPECT_EQ((*res)->len(), 3u);
  auto rows = (*res)->group_output(stk_, ctx_, opt_, ref);
  ASSERT_TRUE(rows && *rows);
  std::string out;
  for (const auto& r : **rows) out += r.to_sql() + ";";
  EXPECT_EQ(out, "{ a: 3, n: 1 };{ a: 2, n: 1 };{ a: 1, n: 2 };");
}

TEST_F(CollectorsTest, GroupAllOverNothingGivesNoRowAndCountsAdd) {
  CollectorQuery p = parse_collector_query("SELECT count() AS count FROM t GROUP ALL");
  StatementRef ref(p.select());
  auto empty = default_results(ctx_, ref, std::nullopt, std::nullopt);
  auto none = (*empty)->group_output(stk_, ctx_, opt_, ref);
  ASSERT_TRUE(none && *none);
  EXPECT_TRUE((*none)->empty());

  auto counted = default_results(ctx_, ref, std::nullopt, std::nullopt);
  ASSERT_TRUE((*counted)->push(stk_, ctx_, opt_, ref, RecordStrategy::Count, Value(500)));
  ASSERT_TRUE((*counted)->push(stk_, ctx_, opt_, ref, RecordStrategy::Count, Value(20)));
  auto rows = (*counted)->group_output(stk_, ctx_, opt_, ref);
  ASSERT_TRUE(rows && *rows);
  ASSERT_EQ((*rows)->size(), 1u);
  EXPECT_EQ((**rows)[0].to_sql(), "{ count: 520 }");
}

}  // namespace
}  // namespace qlr::engine::doc
