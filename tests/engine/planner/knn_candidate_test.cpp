// The fields a nearest-neighbour candidate is read in: only what the rest
// of the condition can reach, and "everything" wherever it may reach more.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/dbs/context.h"
#include "engine/planner/knn_candidate.h"
#include "engine/sql/value/value.h"
#include "engine/syn/entry.h"

namespace qlr::engine::idx {
namespace {

using Names = std::optional<std::vector<std::string>>;

TEST(KnnCandidateFields, WhatTheConditionCanReach) {
  // Parameters bound as a query binds them; `path` holds a field path,
  // computed on the record like the condition itself.
  const std::map<std::string, std::string> bound = {
      {"m", "'a'"},          {"kinds", "['x', 'y']"}, {"excluded", "[node:1, node:b]"},
      {"path", "meta.tag"},  {"self_ref", "$self_ref"}, {"whole", "$this"},
      {"ranged", "[node:[1, 2]]"},
  };
  struct Case {
    std::string cond;
    Names expected;  // nullopt: the whole record
  };
  const std::vector<Case> cases = {
      {"model = 'a' AND true", std::vector<std::string>{"model"}},
      {"model = $m AND target.tombstoned = false AND kind IN $kinds",
       std::vector<std::string>{"model", "target", "kind"}},
      {"target NOT IN $excluded AND model = $m AND model != 'b'", std::vector<std::string>{"target", "model"}},
      {"a.b[0] = 1 AND c[*] CONTAINS 2 AND d.e[$] = 3 AND id = e:1", std::vector<std::string>{"a", "c", "d", "id"}},
      {"$path = 'x' AND model = 'a'", std::vector<std::string>{"meta", "model"}},
      {"!(flag) OR [x, { k: y }] = [1, { k: 2 }]", std::nullopt},  // a parenthesised part
      {"![x, { k: y }] = [1, { k: 2 }]", std::vector<std::string>{"x", "y"}},
      {"1 = 1", std::vector<std::string>{}},
      {"$unbound = NONE", std::nullopt},
      {"$this.model = 'a'", std::nullopt},
      {"$whole.model = 'a'", std::nullopt},
      {"$self_ref = 1", std::nullopt},
      {"target IN $ranged", std::nullopt},
      {"string::len(model) = 1", std::nullopt},
      {"count() = 1", std::nullopt},
      {"tags[WHERE x = 1] = []", std::nullopt},
      {"->rel = []", std::nullopt},
      {"text @@ 'word'", std::nullopt},
      {"vector <|2|> [1, 0]", std::nullopt},
      {"a = (SELECT * FROM t)", std::nullopt},
      {"a = e:[1, 2]", std::nullopt},
  };
  auto ctx = dbs::Context::new_root();
  for (const auto& [name, text] : bound) {
    auto v = syn::value_legacy_strand(text);
    ASSERT_TRUE(v) << text << ": " << v.error().message();
    ctx.add_value(name, std::make_shared<const sql::Value>(std::move(*v)));
  }
  const dbs::FrozenContext frozen = dbs::Context::freeze(std::move(ctx));
  for (const auto& c : cases) {
    auto cond = syn::value_legacy_strand(c.cond);
    ASSERT_TRUE(cond) << c.cond << ": " << cond.error().message();
    EXPECT_EQ(knn_condition_fields(frozen, *cond), c.expected) << c.cond;
  }
}

dbs::FrozenContext bound_context(const std::map<std::string, std::string>& bound) {
  auto ctx = dbs::Context::new_root();
  for (const auto& [name, text] : bound) {
    auto v = syn::value_legacy_strand(text);
    EXPECT_TRUE(v) << text;
    if (v) ctx.add_value(name, std::make_shared<const sql::Value>(std::move(*v)));
  }
  return dbs::Context::freeze(std::move(ctx));
}

std::optional<SharedCondition> shared_of(const dbs::FrozenContext& ctx, const std::string& text) {
  auto cond = syn::value_legacy_strand(text);
  EXPECT_TRUE(cond) << text;
  return cond ? knn_shared_condition(ctx, *cond) : std::nullopt;
}

// Which conditions searches may share verdicts of, the fields their links
// follow, and names that differ wherever the condition or a bound value does.
TEST(KnnSharedCondition, OnePlainHopAndEveryBoundValueInTheName) {
  const auto ctx = bound_context({{"m", "'a'"}, {"kinds", "['x']"}, {"path", "meta.tag"}, {"deep", "a.b.c"}});
  const struct {
    std::string cond;
    std::optional<std::vector<std::string>> links;  // nullopt: not shared
  } cases[] = {
      {"model = $m AND target.tombstoned = false AND kind IN $kinds", std::vector<std::string>{"target"}},
      {"target NOT IN $excluded AND model = $m", std::nullopt},  // unbound
      {"model = $m AND true", std::vector<std::string>{}},
      {"$path = 'x' AND target.kind = 'k' AND other.kind = 'k'", std::vector<std::string>{"meta", "target", "other"}},
      {"target.meta.rank > 1", std::nullopt},
      {"$deep = 1", std::nullopt},
      {"a.b[0] = 1", std::nullopt},
      {"tags[*] CONTAINS 'x'", std::nullopt},
      {"string::len(model) = 1", std::nullopt},
      {"1 = 1", std::vector<std::string>{}},
  };
  for (const auto& c : cases) {
    auto got = shared_of(ctx, c.cond);
    EXPECT_EQ(got.has_value(), c.links.has_value()) << c.cond;
    if (got && c.links) EXPECT_EQ(got->link_fields, *c.links) << c.cond;
  }
  // Names: the same condition and values give one name, any difference another.
  const std::string text = "model = $m AND target.tombstoned = false";
  std::vector<std::string> names;
  for (const char* m : {"'a'", "'b'", "1", "1f", "1dec", "['a']", "NONE"}) {
    auto got = shared_of(bound_context({{"m", m}}), text);
    ASSERT_TRUE(got) << m;
    names.push_back(got->name);
  }
  names.push_back(shared_of(bound_context({{"m", "'a'"}}), "model != $m AND target.tombstoned = false")->name);
  names.push_back(shared_of(bound_context({{"m", "'a'"}}), "model = $m AND target.tombstoned = true")->name);
  for (size_t i = 0; i < names.size(); ++i)
    for (size_t j = i + 1; j < names.size(); ++j) EXPECT_NE(names[i], names[j]) << i << " " << j;
  EXPECT_EQ(shared_of(bound_context({{"m", "'a'"}}), text)->name, names[0]);
}

}  // namespace
}  // namespace qlr::engine::idx
