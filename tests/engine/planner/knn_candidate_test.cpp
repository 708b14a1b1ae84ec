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

// A bound list noted plain answers for itself alone: the values bound after
// it, one of them made where the noted one was freed as like as not, are
// walked as ever.
TEST(KnnPlainLists, ANotedListAnswersForItselfAlone) {
  auto cond = syn::value_legacy_strand("v <|2|> $q");
  ASSERT_TRUE(cond && cond->is(sql::ValueKind::Expression));
  const sql::Expression& e = cond->as_expression();
  auto bound_as_q = [](dbs::SharedValue v) {
    auto ctx = dbs::Context::new_root();
    ctx.add_value("q", std::move(v));
    return dbs::Context::freeze(std::move(ctx));
  };
  const std::vector<std::string> lists = {"[1, 2]",   "[1, 1 + 1]", "[1f, 2dec]", "[1, $x]",
                                          "[1, 'a']", "[[1], 2]",   "3",          "[NONE, 2]"};
  for (const auto& noted : lists) {
    for (const auto& next : lists) {
      auto first = syn::value_legacy_strand(noted);
      auto second = syn::value_legacy_strand(next);
      ASSERT_TRUE(first && second) << noted << " " << next;
      {
        const auto ctx = bound_as_q(std::make_shared<const sql::Value>(std::move(*first)));
        const dbs::SharedValue bound = ctx->lookup_value("q");
        const bool plain = knn_plain_list(*bound);
        if (plain) note_knn_plain_list(bound);  // as the planner notes it
        EXPECT_EQ(knn_operands_plain(ctx, e), plain) << noted;
      }
      const bool plain = knn_plain_list(*second);
      // Kept alive, so the allocator hands out place after place.
      std::vector<dbs::SharedValue> made;
      for (int i = 0; i < 64; ++i) {
        made.push_back(std::make_shared<const sql::Value>(*second));
        EXPECT_EQ(knn_operands_plain(bound_as_q(made.back()), e), plain) << noted << " then " << next;
      }
    }
  }
}

}  // namespace
}  // namespace qlr::engine::idx
