// JSON trees bound straight to engine values give what the engine's host
// conversion gives: the same stored bytes, or the same failure.
#include "store/json_binds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/sql/stored/stored_value.h"
#include "engine/sql/value/host_value.h"
#include "platform/json.h"
#include "ports/port_error_from.h"
#include "store/journal_row.h"
#include "store/query_runner.h"

namespace qlr::store::test {
namespace {

using engine::sql::Sink;

// The bound value's stored bytes and SQL text, or its failure.
std::string outcome(const ports::Result<engine::sql::Value>& v) {
  if (!v) return "error: " + v.error().to_string();
  Sink out;
  if (!engine::sql::Stored<engine::sql::Value>::write(*v, out)) return "unwritable: " + v->to_sql();
  return std::string(out.begin(), out.end()) + " | " + v->to_sql();
}

// The engine's host conversion of a tree, the answer the straight build
// must give.
std::string host_outcome(const json::Value& tree) {
  auto v = engine::sql::host_to_value(tree);
  if (!v) return outcome(fail(ports::from_engine_error_ref(v.error())));
  return outcome(std::move(*v));
}

// A tree's text for a failure message (non-finite numbers have none).
std::string shown(const json::Value& v) {
  auto text = json::to_compact(v);
  return text ? *text : std::string("(a tree with a non-finite number)");
}

// Trees biased towards what the conversion treats apart: numbers at the
// edges of Int, special floats, repeated keys, NUL in keys and in texts.
class Trees {
 public:
  explicit Trees(std::uint32_t seed) : rng_(seed) {}

  json::Value tree(int depth) {
    const int kind = pick(depth > 0 ? 9 : 6);
    switch (kind) {
      case 0: return json::Value();
      case 1: return json::Value(pick(2) == 1);
      case 2: {
        static const std::int64_t ints[] = {0, 1, -1, 42, std::numeric_limits<std::int64_t>::min(),
                                            std::numeric_limits<std::int64_t>::max()};
        return json::Value(static_cast<long long>(ints[pick(6)]));
      }
      case 3: {
        static const std::uint64_t uints[] = {0, 7, 9223372036854775807ull, 9223372036854775808ull,
                                              18446744073709551615ull};
        // The largest two are refused by the conversion: keep them rare.
        return json::Value(static_cast<unsigned long long>(uints[pick(10) == 0 ? 3 + pick(2) : pick(3)]));
      }
      case 4: {
        static const double floats[] = {0.0, -0.0, 1.0, 0.1, -2.5e300, 5e-324,
                                        std::numeric_limits<double>::infinity(), std::nan("")};
        return json::Value(floats[pick(8)]);
      }
      case 5: return json::Value(text());
      case 6:
      case 7: {
        json::Array items;
        for (int n = pick(4); n > 0; --n) items.push_back(tree(depth - 1));
        return json::Value(std::move(items));
      }
      default: {
        json::Object members;
        for (int n = pick(5); n > 0; --n) {
          std::string key = pick(4) == 0 && !members.empty() ? members[pick(members.size())].key : text();
          if (pick(25) == 0) key.push_back('\0');
          members.push_back({std::move(key), tree(depth - 1)});
        }
        return json::Value(std::move(members));
      }
    }
  }

 private:
  int pick(std::size_t n) { return static_cast<int>(std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_)); }

  std::string text() {
    static const std::string pieces[] = {"", "a", "id", "récit", "\xF0\x9F\x8C\x8A", std::string("x\0y", 3), "\"\\"};
    std::string t;
    for (int n = pick(3); n >= 0; --n) t += pieces[pick(7)];
    return t;
  }

  std::mt19937 rng_;
};

class JsonBinds : public ::testing::Test {};

TEST_F(JsonBinds, TreesBindAsTheHostConversionBindsThem) {
  Trees trees(20261217);
  int refused = 0;
  for (int round = 0; round < 3000; ++round) {
    const json::Value tree = trees.tree(4);
    const std::string reference = host_outcome(tree);
    SCOPED_TRACE(shown(tree));
    ASSERT_EQ(outcome(bind_value(tree)), reference);
    json::Value moved = tree;
    ASSERT_EQ(outcome(bind_value(std::move(moved))), reference);
    refused += reference.starts_with("error: ");
  }
  // Both refusals were met, and most trees bound.
  EXPECT_GT(refused, 30);
  EXPECT_LT(refused, 1500);
}

// Each refusal and each edge alone, and a refusal under another value.
TEST_F(JsonBinds, EdgeValuesBindAsTheHostConversionBindsThem) {
  const std::vector<json::Value> cases = {
      json::Value(),
      json::Value(9223372036854775807ull),
      json::Value(9223372036854775808ull),
      json::Value(-0.0),
      json::Value(json::Object{{"a", json::Value(1)}, {"a", json::Value("deux")}}),
      json::Value(json::Object{{std::string("k\0", 2), json::Value(1)}}),
      json::Value(json::Object{{"n", json::Value(json::Array{json::Value(), json::Value(18446744073709551615ull)})}}),
      json::Value(json::Array{json::Value(std::string("\0", 1)), json::Value(json::Object{})}),
  };
  for (const json::Value& c : cases) {
    const std::string reference = host_outcome(c);
    EXPECT_EQ(outcome(bind_value(c)), reference) << shown(c);
  }
}

// Journal rows and class counts, every class, numbers on both sides of the
// largest Int, texts with NUL and long records, batches of one to five.
TEST_F(JsonBinds, JournalRowsAndCountsBindAsTheHostConversionBindsThem) {
  using model::EventClass;
  const EventClass classes[] = {EventClass::matter,    EventClass::understanding, EventClass::governance,
                                EventClass::execution, EventClass::telemetry,     EventClass::maintenance};
  const std::uint64_t numbers[] = {0, 1, 9223372036854775807ull, 9223372036854775808ull, 18446744073709551615ull};
  const std::string texts[] = {"", "node:01J", std::string("a\0b", 3), std::string(3000, 'r') + "é"};
  std::mt19937 rng(43);
  auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); };
  auto number = [&] { return pick(8) == 0 ? numbers[3 + pick(2)] : numbers[pick(3)]; };
  for (int round = 0; round < 400; ++round) {
    std::vector<JournalRow> rows;
    std::vector<ClassCount> counts;
    for (std::size_t n = 1 + pick(5); n > 0; --n) {
      rows.push_back(JournalRow{number(), number(), texts[pick(4)], classes[pick(6)], texts[pick(4)], texts[pick(4)]});
      counts.push_back(ClassCount{classes[pick(6)], number()});
    }
    // The generic host conversion of the model records is the reference.
    const std::string rows_reference = outcome(bind_value(rows));
    const std::string counts_reference = outcome(bind_value(counts));
    ASSERT_EQ(outcome(bind_rows(rows)), rows_reference) << round;
    ASSERT_EQ(outcome(bind_counts(counts)), counts_reference) << round;
  }
}

}  // namespace
}  // namespace qlr::store::test
