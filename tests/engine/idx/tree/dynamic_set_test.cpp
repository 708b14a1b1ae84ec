// The sets of element ids of the vector index: insertion order and the
// full set's refusal, creation for a requested capacity, and the two kinds
// behind the one interface against a plain model set.
#include "engine/idx/tree/dynamic_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

namespace qlr::engine::idx::tree {
namespace {

TEST(ArraySet, KeepsFirstInsertionOrderAndRefusesPastCapacity) {
  ArraySet<5> s;
  for (uint64_t id : {3, 1, 3, 2}) EXPECT_TRUE(s.insert(id));
  EXPECT_EQ(std::vector<uint64_t>(s.members().begin(), s.members().end()), (std::vector<uint64_t>{3, 1, 2}));
  EXPECT_TRUE(s.insert(0));
  EXPECT_TRUE(s.insert(UINT64_MAX));
  EXPECT_EQ(s.size(), 5u);
  EXPECT_TRUE(s.insert(1));  // a member: nothing changes
  EXPECT_FALSE(s.insert(9));
  EXPECT_EQ(s.size(), 5u);
  EXPECT_FALSE(s.contains(9));
  // Removal keeps the order of the rest.
  EXPECT_TRUE(s.remove(1));
  EXPECT_FALSE(s.remove(1));
  EXPECT_EQ(std::vector<uint64_t>(s.members().begin(), s.members().end()),
            (std::vector<uint64_t>{3, 2, 0, UINT64_MAX}));
}

TEST(DynamicSet, CreationChecksTheRequestedCapacity) {
  EXPECT_TRUE(ArraySet<13>::with_capacity(0));
  auto full = ArraySet<13>::with_capacity(13);
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->is_empty());
  for (size_t over : {size_t{14}, size_t{29}, SIZE_MAX}) {
    auto r = ArraySet<13>::with_capacity(over);
    ASSERT_FALSE(r) << over;
    EXPECT_EQ(r.error().message(), "The database encountered unreachable logic: assertion failed: _capacity <= N");
  }
  EXPECT_FALSE(ArraySet<5>::with_capacity(6));
  auto hashed = AHashSet::with_capacity(1000);
  ASSERT_TRUE(hashed);
  EXPECT_TRUE(hashed->is_empty());
}

// The same random inserts and removals through the interface, compared
// with a model set after every step.
template <DynamicSet S>
void follows_the_model(size_t capacity, uint32_t seed) {
  auto made = S::with_capacity(capacity);
  ASSERT_TRUE(made);
  S s = std::move(*made);
  std::set<uint64_t> model;
  std::mt19937 rng(seed);
  for (int step = 0; step < 2000; ++step) {
    const uint64_t id = rng() % 40;
    if (rng() % 3 == 0) {
      EXPECT_EQ(s.remove(id), model.erase(id) == 1);
    } else if (model.size() < capacity || model.contains(id)) {
      EXPECT_TRUE(s.insert(id));
      model.insert(id);
    }
    ASSERT_EQ(s.size(), model.size());
    EXPECT_EQ(s.is_empty(), model.empty());
    std::set<uint64_t> members(s.members().begin(), s.members().end());
    ASSERT_EQ(members, model);
    EXPECT_EQ(s.contains(id), model.contains(id));
  }
}

// The hashed kind lists its members in first-insertion order too, through
// removals and growth, as the array kind does.
TEST(AHashSet, KeepsFirstInsertionOrder) {
  auto made = AHashSet::with_capacity(2);
  ASSERT_TRUE(made);
  AHashSet s = std::move(*made);
  std::vector<uint64_t> model;
  std::mt19937 rng(4);
  for (int step = 0; step < 3000; ++step) {
    const uint64_t id = rng() % 200;
    if (rng() % 4 == 0) {
      EXPECT_EQ(s.remove(id), std::erase(model, id) == 1);
    } else {
      EXPECT_EQ(s.insert_new(id), std::find(model.begin(), model.end(), id) == model.end());
      if (std::find(model.begin(), model.end(), id) == model.end()) model.push_back(id);
    }
    ASSERT_EQ(std::vector<uint64_t>(s.members().begin(), s.members().end()), model) << "step " << step;
  }
}

TEST(DynamicSet, BothKindsFollowAModelSet) {
  follows_the_model<ArraySet<29>>(29, 1);
  follows_the_model<ArraySet<9>>(9, 2);
  follows_the_model<AHashSet>(40, 3);
}

}  // namespace
}  // namespace qlr::engine::idx::tree
