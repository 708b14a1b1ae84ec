// The datastore and transaction caches on their own: key identity, shared
// payloads, typed conversions and their errors, replacement, the bound on
// entries and concurrent use.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/kvs/datastore_cache.h"
#include "engine/kvs/transaction_cache.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_define.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::kvs {
namespace {

using platform::Uuid;
using L = tx::Lookup::Kind;

// Exercises the two caches directly, without a store behind them. A lookup names the key and an
// entry wraps a shared payload; get hands back an entry, and a try_into call on it yields the
// payload or a conversion error. Tests mostly compare payload pointers rather than values, which
// tells the very object inserted from an equal one. The datastore cache also keeps an epoch that
// moves on when entries are invalidated, and insert_at and the pins are checked against it. The
// last two tests share one cache between threads.
Uuid uuid(uint8_t b) {
  Uuid::Bytes bytes{};
  bytes[15] = b;
  return Uuid(bytes);
}

template <class T>
SharedList<T> list_of(std::vector<T> items) {
  return std::make_shared<const std::vector<T>>(std::move(items));
}

template <class T>
void expect_conversion_error(const EngineResult<T>& r, std::string_view variant) {
  // Returns before error() is touched when the conversion wrongly succeeded.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code(), ErrorCode::Unreachable);
  const std::string msg = r.error().message();
  // Only the start and the end of the message are compared, so the source position between them
  // may change freely.
  EXPECT_TRUE(msg.starts_with("The database encountered unreachable logic: engine/kvs/")) << msg;
  const std::string tail = ": Unable to convert type into Entry::" + std::string(variant);
  EXPECT_TRUE(msg.ends_with(tail)) << msg;
}

std::shared_ptr<const sql::DefineEventStatement> event(const char* name) {
  auto e = std::make_shared<sql::DefineEventStatement>();
  e->name = name;
  return e;
}

TEST(DatastoreCache, ListsAreKeyedByTheirVersion) {
  DatastoreCache cache(100);
  auto evs = list_of<sql::DefineEventStatement>({*event("a")});
  cache.insert(ds::Lookup::list(ds::Lookup::Kind::Evs, "n", "d", "t", uuid(1)), ds::Entry::evs(evs));

  // Each of these three lookups differs from the inserted key in one part: the version, the kind,
  // then the table.
  EXPECT_FALSE(cache.get(ds::Lookup::list(ds::Lookup::Kind::Evs, "n", "d", "t", uuid(2))));
  EXPECT_FALSE(cache.get(ds::Lookup::list(ds::Lookup::Kind::Fds, "n", "d", "t", uuid(1))));
  EXPECT_FALSE(cache.get(ds::Lookup::list(ds::Lookup::Kind::Evs, "n", "d", "t2", uuid(1))));
  auto hit = cache.get(ds::Lookup::list(ds::Lookup::Kind::Evs, "n", "d", "t", uuid(1)));
  ASSERT_TRUE(hit);
  auto got = std::move(*hit).try_into_evs();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->get(), evs.get());  // shared, not copied

  // Tb and Lvv of one table are different keys; remove drops only Tb.
  auto tb = std::make_shared<const sql::DefineTableStatement>();
  cache.insert(ds::Lookup::tb("n", "d", "t"), ds::Entry::any(tb));
  // No version is cached yet, so this call makes one and keeps it. The next call must return the
  // same one, or lists stored under it could not be found again.
  auto v = cache.live_queries_version("n", "d", "t");
  ASSERT_TRUE(v);
  EXPECT_EQ(cache.live_queries_version("n", "d", "t").value(), *v);
  EXPECT_EQ(std::move(*cache.get(ds::Lookup::tb("n", "d", "t"))).try_into_type<sql::DefineTableStatement>()->get(),
            tb.get());
  cache.remove("n", "d", "t");
  EXPECT_FALSE(cache.get(ds::Lookup::tb("n", "d", "t")));
  EXPECT_EQ(cache.live_queries_version("n", "d", "t").value(), *v);
  EXPECT_TRUE(cache.get(ds::Lookup::list(ds::Lookup::Kind::Evs, "n", "d", "t", uuid(1))));

  // A LIVE statement replaces the version; the old Lvs entries go out of reach.
  auto fresh = Uuid::v7();
  cache.insert(ds::Lookup::lvv("n", "d", "t"), ds::Entry::lvv(fresh));
  EXPECT_EQ(cache.live_queries_version("n", "d", "t").value(), fresh);
}

TEST(DatastoreCache, ConversionsCheckVariantAndType) {
  DatastoreCache cache(10);
  auto fds = ds::Entry::fds(list_of<sql::DefineFieldStatement>({}));
  // Conversions are called on temporaries, so the entry is copied first and fds stays usable for
  // the checks below.
  expect_conversion_error(ds::Entry(fds).try_into_evs(), "Evs");
  // An empty list is a valid payload and converts like any other; it is not reported as a miss or
  // an error.
  auto empty = ds::Entry(fds).try_into_fds();
  ASSERT_TRUE(empty);
  EXPECT_TRUE((*empty)->empty());

  auto db = ds::Entry::any(std::make_shared<const sql::DefineDatabaseStatement>());
  // A wrong payload type inside an Any entry and an entry of another kind give the same error,
  // naming Any.
  expect_conversion_error(ds::Entry(db).try_into_type<sql::DefineTableStatement>(), "Any");
  expect_conversion_error(ds::Entry(fds).try_into_type<sql::DefineTableStatement>(), "Any");
  EXPECT_TRUE(ds::Entry(db).try_into_type<sql::DefineDatabaseStatement>());

  // A foreign entry under the Lvv key fails and stays.
  cache.insert(ds::Lookup::lvv("n", "d", "t"), fds);
  expect_conversion_error(cache.live_queries_version("n", "d", "t"), "Lvv");
  EXPECT_EQ(cache.get(ds::Lookup::lvv("n", "d", "t"))->kind(), ds::Entry::Kind::Fds);
}

TEST(DatastoreCache, InsertReplacesAndPayloadOutlivesTheEntry) {
  DatastoreCache cache(1);
  auto first = std::make_shared<const sql::DefineDatabaseStatement>();
  auto second = std::make_shared<const sql::DefineDatabaseStatement>();
  cache.insert(ds::Lookup::db("n", "d"), ds::Entry::any(first));
  auto held = std::move(*cache.get(ds::Lookup::db("n", "d"))).try_into_type<sql::DefineDatabaseStatement>().value();
  // Inserting under a key already present replaces the entry and does not add to the count, so a
  // capacity of 1 is enough here.
  cache.insert(ds::Lookup::db("n", "d"), ds::Entry::any(second));
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(std::move(*cache.get(ds::Lookup::db("n", "d"))).try_into_type<sql::DefineDatabaseStatement>()->get(),
            second.get());
  cache.insert(ds::Lookup::db("n", "other"), ds::Entry::any(first));  // evicts
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(held.get(), first.get());
}

// A fill made from a transaction that began before an invalidation is
// refused: its snapshot may predate the change.
TEST(DatastoreCache, FillsFromBeforeAnInvalidationAreRefused) {
  DatastoreCache cache(10);
  auto tb = std::make_shared<const sql::DefineTableStatement>();
  const uint64_t began = cache.epoch();
  EXPECT_TRUE(cache.insert_at(ds::Lookup::tb("n", "d", "t"), ds::Entry::any(tb), began));
  // Removing an unrelated table is enough to refuse the fill of "u" below: the epoch belongs to
  // the whole cache, not to a key.
  cache.remove("n", "d", "other");
  EXPECT_FALSE(cache.insert_at(ds::Lookup::tb("n", "d", "u"), ds::Entry::any(tb), began));
  EXPECT_FALSE(cache.get(ds::Lookup::tb("n", "d", "u")));
  // The same fill passes once it carries the current epoch, so the refusal came from the age and
  // not from the key.
  EXPECT_TRUE(cache.insert_at(ds::Lookup::tb("n", "d", "u"), ds::Entry::any(tb), cache.epoch()));
  const uint64_t later = cache.epoch();
  cache.invalidate();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_FALSE(cache.insert_at(ds::Lookup::tb("n", "d", "t"), ds::Entry::any(tb), later));
}

// A reader's pin holds back the oldest pinned epoch only; a writer's holds
// back both, until it is released.
TEST(DatastoreCache, WriterPinsAreCountedApartFromReaders) {
  // A fresh cache is at epoch 0 and each clear adds one. Reader and writer pin 0, later_reader
  // pins 1, and the cache ends at 2. With no pin left of the kind asked for, the current epoch is
  // reported, hence 2 for writers as soon as the writer lets go, while later_reader still holds
  // the other at 1.
  DatastoreCache cache(10);
  auto reader = cache.pin();
  auto writer = cache.pin(true);
  cache.clear();
  auto later_reader = cache.pin();
  cache.clear();
  EXPECT_EQ(cache.oldest_pinned_epoch(), 0u);
  EXPECT_EQ(cache.oldest_writer_epoch(), 0u);
  reader.reset();
  EXPECT_EQ(cache.oldest_pinned_epoch(), 0u);  // the writer's epoch
  writer.reset();
  EXPECT_EQ(cache.oldest_writer_epoch(), 2u);
  EXPECT_EQ(cache.oldest_pinned_epoch(), 1u);
  later_reader.reset();
  EXPECT_EQ(cache.oldest_pinned_epoch(), 2u);
}

TEST(CacheBound, NeverHoldsMoreEntriesThanItsCapacity) {
  EXPECT_EQ(DatastoreCache().capacity(), 1000u);
  EXPECT_EQ(TransactionCache().capacity(), 10000u);
  // Capacity 0 must hold nothing at all. The 3 * cap + 5 names overfill every size: 5 inserts for
  // 0, 56 for 17.
  for (uint64_t cap : {0u, 1u, 3u, 17u, 1000u}) {
    TransactionCache cache(cap);
    std::vector<std::string> names;
    for (uint64_t i = 0; i < 3 * cap + 5; ++i) names.push_back("t" + std::to_string(i));
    for (const auto& n : names)
      cache.insert(tx::Lookup::of(L::Tb, {"n", "d", n}),
                   tx::Entry::any(std::make_shared<const sql::DefineTableStatement>()));
    EXPECT_LE(cache.size(), cap) << cap;
    // The newest entry is kept: eviction takes the oldest first.
    if (cap > 0) {
      EXPECT_TRUE(cache.get(tx::Lookup::of(L::Tb, {"n", "d", names.back()})));
    }
  }
}

TEST(TransactionCache, VariantsAndRecordIdsKeepKeysApart) {
  TransactionCache cache(100);
  auto user = std::make_shared<const sql::DefineUserStatement>();
  cache.insert(tx::Lookup::of(L::Du, {"n", "d", "x"}), tx::Entry::any(user));
  EXPECT_FALSE(cache.get(tx::Lookup::of(L::Ra, {"n", "d", "x"})));
  EXPECT_FALSE(cache.get(tx::Lookup::of(L::Da, {"n", "d", "x"})));
  // Texts are kept apart field by field, not as one concatenation.
  EXPECT_FALSE(cache.get(tx::Lookup::of(L::Du, {"n", "dx", ""})));

  auto hit = cache.get(tx::Lookup::of(L::Du, {"n", "d", "x"}));
  ASSERT_TRUE(hit);
  // Converts a copy, since hit is needed again for the conversion that succeeds.
  expect_conversion_error(tx::Entry(*hit).try_into_type<sql::DefineAccessStatement>(), "Any");
  EXPECT_EQ(std::move(*hit).try_into_type<sql::DefineUserStatement>()->get(), user.get());

  const sql::Id one(int64_t{1});
  // Built separately, so the hit below shows that ids match by content. The text "1" must not
  // match the integer 1.
  const sql::Id one_again(int64_t{1});
  const sql::Id text_one = sql::Id::string("1");
  auto value = std::make_shared<const sql::Value>();
  cache.insert(tx::Lookup::record("n", "d", "t", one), tx::Entry::val(value));
  EXPECT_TRUE(cache.get(tx::Lookup::record("n", "d", "t", one_again)));
  EXPECT_FALSE(cache.get(tx::Lookup::record("n", "d", "t", text_one)));
  EXPECT_FALSE(cache.get(tx::Lookup::record("n", "d", "u", one)));
  expect_conversion_error(std::move(*cache.get(tx::Lookup::record("n", "d", "t", one))).try_into_tbs(), "Tbs");

  // The payload is null, yet the lookup hits: get reports whether the key is present, not whether
  // its payload is.
  cache.insert(tx::Lookup::node(uuid(7)), tx::Entry::list<tx::EntryKind::Nds>(nullptr));
  EXPECT_TRUE(cache.get(tx::Lookup::node(uuid(7))));
  EXPECT_FALSE(cache.get(tx::Lookup::node(uuid(8))));

  cache.clear();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_FALSE(cache.get(tx::Lookup::of(L::Du, {"n", "d", "x"})));
}

// Ids equal by value can name two records (t:[1f] = t:[1dec], both stored):
// each is cached apart, and only an id with the same key finds an entry.
TEST(TransactionCache, RecordIdsEqualByValueKeepTheirOwnEntries) {
  const auto dec = [](const char* text) { return sql::Value(sql::Number(*sql::Decimal::parse_plain(text))); };
  const auto num = [](auto n) { return sql::Value(sql::Number(n)); };
  const auto object = [](sql::Value v) {
    sql::Object o;
    o.insert("a", std::move(v));
    return o;
  };
  const auto array_of = [](sql::Value v) { return sql::Value(sql::Array{std::move(v)}); };
  // The start is included and the end is open, so the last member stays empty.
  const auto range = [](sql::Value v) {
    return sql::IdRange{sql::BoundKind::Included, sql::Id(sql::Array{std::move(v)}), sql::BoundKind::Unbounded, {}};
  };
  // Groups of ids equal by value, each id with another key.
  const std::vector<std::vector<sql::Id>> groups = {
      {sql::Id(sql::Array{num(1)}), sql::Id(sql::Array{num(1.0)}), sql::Id(sql::Array{dec("1")}),
       sql::Id(sql::Array{dec("1.0")})},
      {sql::Id(sql::Array{num(0.0)}), sql::Id(sql::Array{num(-0.0)}), sql::Id(sql::Array{num(0)})},
      {sql::Id(object(num(1))), sql::Id(object(num(1.0))), sql::Id(object(dec("1")))},
      {sql::Id(sql::Array{array_of(num(1)), num(1.0)}), sql::Id(sql::Array{array_of(num(1.0)), num(1)}),
       sql::Id(sql::Array{sql::Value(object(dec("1"))), num(1)}), sql::Id(sql::Array{sql::Value(object(num(1))), num(1)})},
      {sql::Id(range(num(1))), sql::Id(range(num(1.0)))},
  };
  // All ids of a group go into one cache before the first lookup. If two shared a key, the later
  // insert would replace the earlier value, and the pointer comparison would show it.
  for (const auto& group : groups) {
    TransactionCache cache(100);
    std::vector<std::shared_ptr<const sql::Value>> values;
    for (size_t i = 0; i < group.size(); ++i) {
      values.push_back(std::make_shared<const sql::Value>(num(static_cast<int64_t>(i))));
      cache.insert(tx::Lookup::record("n", "d", "t", group[i]), tx::Entry::val(values.back()));
    }
    for (size_t i = 0; i < group.size(); ++i) {
      const sql::Id again = group[i];
      auto hit = cache.get(tx::Lookup::record("n", "d", "t", again));
      ASSERT_TRUE(hit) << group[i].to_sql();
      EXPECT_EQ(std::move(*hit).try_into_val()->get(), values[i].get()) << group[i].to_sql();
    }
    // Looked up before it is cached, an id finds none of the others.
    TransactionCache lone(100);
    // In the pass above every id has its own entry, so a lookup that settled for an equal id could
    // go unseen. With one id cached, it would show as a hit.
    lone.insert(tx::Lookup::record("n", "d", "t", group[0]), tx::Entry::val(values[0]));
    for (size_t i = 1; i < group.size(); ++i) {
      EXPECT_FALSE(lone.get(tx::Lookup::record("n", "d", "t", group[i]))) << group[i].to_sql();
    }
  }
}

TEST(TransactionCache, ConcurrentUseKeepsTheBound) {
  TransactionCache cache(64);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 2000; ++i) {
        // The threads walk through the same 300 names at different offsets: thread 0 reaches "1"
        // at i = 43 (301 % 300), thread 1 at i = 0. With room for 64 entries, hits, misses and
        // evictions mix.
        std::string name = std::to_string((i * 7 + t) % 300);
        auto lookup = tx::Lookup::of(L::Ns, {name});
        // Another thread may insert, evict or clear between get and insert. Either branch is then
        // fine; what must hold is that a hit still carries a payload of the right type.
        if (auto hit = cache.get(lookup)) {
          EXPECT_TRUE(std::move(*hit).try_into_type<sql::DefineNamespaceStatement>());
        } else {
          cache.insert(lookup, tx::Entry::any(std::make_shared<const sql::DefineNamespaceStatement>()));
        }
        if (i % 500 == 0) cache.clear();
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_LE(cache.size(), 64u);
}

// Shards are built by the first insert that reaches them: inserts racing on
// a fresh cache must all land in the one shard that wins.
TEST(TransactionCache, FirstInsertsRacingOnAFreshCacheKeepEveryEntry) {
  // 6 * 40 = 240 entries stay far below the capacity of 10000, so eviction cannot account for a
  // missing one.
  constexpr int kThreads = 6, kKeys = 40;
  // The race exists only while a cache is new, so each round builds another.
  for (int round = 0; round < 30; ++round) {
    TransactionCache cache(10000);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        // Spins until all threads have started, so that their first inserts fall as close together
        // as possible.
        while (ready.load() < kThreads) {
        }
        for (int i = 0; i < kKeys; ++i)
          cache.insert(tx::Lookup::of(L::Tb, {"n", "d", std::to_string(t * kKeys + i)}),
                       tx::Entry::any(std::make_shared<const sql::DefineTableStatement>()));
      });
    for (auto& th : threads) th.join();
    // Each thread writes its own block of names, thread 2 for instance 80 to 119. No insert
    // replaces another, and the count must be exact.
    ASSERT_EQ(cache.size(), uint64_t{kThreads * kKeys}) << round;
    for (int k = 0; k < kThreads * kKeys; ++k)
      ASSERT_TRUE(cache.get(tx::Lookup::of(L::Tb, {"n", "d", std::to_string(k)}))) << round << " " << k;
  }
}

}  // namespace
}  // namespace qlr::engine::kvs
