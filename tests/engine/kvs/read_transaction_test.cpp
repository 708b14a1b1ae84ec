// RocksDB read-only transactions read through a snapshot of their own:
// every read, savepoint call, cancel and refusal answers as the library's
// transaction does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/kvs/rocksdb_transaction.h"
#include "harness.h"

namespace qlr::engine::kvs::test {
namespace {

// Records every answer of a read-only transaction as a line of text and compares the whole list
// with one written by hand. light_key turns text into bytes, shown turns a result into text, and
// session makes the calls in a fixed order on one transaction. The expected list follows that
// order entry by entry, so a call added to session needs its answer at the same place there. The
// last entry comes from the test itself, which compares the state two further readers see.
Key light_key(const std::string& s) { return Key(s.begin(), s.end()); }

// Errors show their number as well as their message, so the expected list pins both. A value found
// gets a leading =, which keeps an empty value apart from an absent one, shown as none.
template <class T>
std::string shown(const EngineResult<T>& r) {
  if (!r) return "error " + std::to_string(static_cast<int>(r.error().code())) + " " + r.error().message();
  if constexpr (std::is_void_v<T>) {
    return "ok";
  } else if constexpr (std::is_same_v<T, bool>) {
    return *r ? "true" : "false";
  } else if constexpr (std::is_same_v<T, std::optional<Val>>) {
    return *r ? "=" + std::string((*r)->begin(), (*r)->end()) : "none";
  } else if constexpr (std::is_same_v<T, std::vector<Key>>) {
    std::string out;
    for (const auto& k : *r) out += std::string(k.begin(), k.end()) + ";";
    return out;
  } else {
    std::string out;
    for (const auto& [k, v] : *r) out += std::string(k.begin(), k.end()) + "=" + std::string(v.begin(), v.end()) + ";";
    return out;
  }
}

// What one read-only transaction answers, begun before a commit that it
// must not see, through every call a reader can make.
std::vector<std::string> session(Harness& h) {
  std::vector<std::string> out;
  // The reader must begin before the commit below. Its snapshot then still holds v/b under /b and
  // nothing under /z, which is also why the scans stop at /c.
  auto tx = h.begin(false);
  {
    auto later = h.begin(true);
    EXPECT_TRUE(later.set(light_key("/b"), light_key("late")));
    EXPECT_TRUE(later.set(light_key("/z"), light_key("late")));
    EXPECT_TRUE(later.commit());
  }
  const KeyRange all{light_key("/"), light_key("/~")};
  out.push_back(shown(tx.get(light_key("/b"))));
  out.push_back(shown(tx.get(light_key("/z"))));
  out.push_back(shown(tx.exists(light_key("/a"))));
  std::string lent;
  out.push_back(shown(tx.get_view(light_key("/a"), [&](std::span<const uint8_t> v) { lent.assign(v.begin(), v.end()); })));
  out.push_back(lent);
  out.push_back(shown(tx.scan(all, 10)));
  out.push_back(shown(tx.keys(all, 2)));
  out.push_back(shown(tx.scanr(all, 10)));
  out.push_back(shown(tx.keysr(all, 10)));
  out.push_back(shown(tx.get(light_key("/b"), 7)));
  out.push_back(shown(tx.set(light_key("/c"), light_key("x"))));
  out.push_back(shown(tx.del(light_key("/a"))));
  out.push_back(shown(tx.rollback_to_save_point()));  // none open
  tx.new_save_point();
  out.push_back(shown(tx.get(light_key("/a"))));
  tx.release_last_save_point();
  // The savepoint opened before was released, so this is the only one open: the first rollback
  // answers ok and the second NotFound. Had the release left the earlier one, both would succeed.
  tx.new_save_point();
  out.push_back(shown(tx.rollback_to_save_point()));
  out.push_back(shown(tx.rollback_to_save_point()));
  // The refused commit doesn't finish the transaction, so the first cancel still answers ok. After
  // it, the second cancel and both reads fail with error 10.
  out.push_back(shown(tx.commit()));
  out.push_back(shown(tx.cancel()));
  out.push_back(shown(tx.cancel()));
  out.push_back(shown(tx.get(light_key("/a"))));
  out.push_back(shown(tx.scan(all, 10)));
  return out;
}

TEST(LightReadTransactions, AnswerAsTheReaderContractSays) {
  Harness h(Store::Rocksdb);
  {
    auto seed = h.begin(true);
    for (const char* k : {"/a", "/b", "/c"}) ASSERT_TRUE(seed.set(light_key(k), light_key(std::string("v") + k)));
    ASSERT_TRUE(seed.commit());
  }
  std::vector<std::string> run = session(h);
  // Two readers begun with no commit between read the same state.
  auto one = h.begin(false);
  auto two = h.begin(false);
  // Two empty states would also compare equal, so one of them must hold a value.
  run.push_back(one.read_state() == two.read_state() && one.read_state().has_value() ? "same" : "apart");
  ASSERT_TRUE(one.cancel());
  ASSERT_TRUE(two.cancel());
  // The snapshot is the one taken at begin; a reader writes nothing, and a
  // finished one reads nothing.
  const std::vector<std::string> expected = {
      "=v/b", "none", "true", "true", "v/a", "/a=v/a;/b=v/b;/c=v/c;", "/a;/b;", "/c=v/c;/b=v/b;/a=v/a;", "/c;/b;/a;",
      "error 217 The underlying datastore does not support versioned queries",
      "error 11 Couldn't write to a read only transaction", "error 11 Couldn't write to a read only transaction",
      "error 8 There was a problem with a datastore transaction: NotFound: ", "=v/a", "ok",
      "error 8 There was a problem with a datastore transaction: NotFound: ",
      "error 11 Couldn't write to a read only transaction", "ok", "error 10 Couldn't update a finished transaction",
      "error 10 Couldn't update a finished transaction", "error 10 Couldn't update a finished transaction", "same"};
  EXPECT_EQ(run, expected) << ::testing::PrintToString(run);
}

}  // namespace
}  // namespace qlr::engine::kvs::test
