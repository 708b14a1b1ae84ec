/*
 * Exercises creation of work items and the two lookups, by id and by key, against the fixture's
 * store. create answers with a pair: the item, and a flag that is true only for the call that
 * stored it. After each creation or refusal the tests read the item counter, the rows or the event
 * stream with raw queries, so they see what was written as well as what was returned. The
 * tampering test damages rows step by step, and its later checks rest on the earlier damage, so
 * its order matters.
 */
#include <gtest/gtest.h>

#include <thread>

#include "store/operation.h"
#include "tests/store/work_fixture.h"

namespace qlr::store::test {
namespace {

using model::Work;
using model::WorkClass;

TEST_F(WorkStoreTest, CreateIsIdempotentByKeyAndNewRevisionsAreNewItems) {
  auto created = store().create(request(work_key("summarise-node", "n-1", 1), session('A')), at(100, 5));
  ASSERT_TRUE(created) << created.error();
  const Work first = created->first;
  EXPECT_TRUE(created->second);
  EXPECT_EQ(first.state.status(), model::WorkStatus::pending);
  EXPECT_EQ(first.version, 1u);
  EXPECT_EQ(first.created_at, at(100, 5));
  EXPECT_EQ(first.updated_at, at(100, 5));
  EXPECT_EQ(first.attempts + first.failures + first.lease_losses, 0u);

  // An event row is addressed by its stream key and its sequence number. An item's stream is
  // "work:" followed by its id, and creation writes event 1 there.
  const std::string payload = last_json(
      store(), "SELECT VALUE record FROM ONLY $id;",
      bind_list({{"id", record_id("qn_stream_events", engine::sql::Id(engine::sql::Array{
                                                          engine::sql::Value::strand("work:" + first.id.as_str()),
                                                          engine::sql::Value(1LL)}))}}));
  // The record is JSON held in a JSON string, so each inner quote reads as backslash and quote,
  // and both need escaping again in C++. Searching for one unbroken run of text pins the order of
  // the members too, not just their values.
  const std::string members = "{\\\"work_id\\\":\\\"" + first.id.as_str() +
                              "\\\",\\\"kind\\\":\\\"summarise-node\\\",\\\"input\\\":\\\"n-1\\\",\\\"revision\\\":1,"
                              "\\\"class\\\":\\\"understanding\\\",\\\"aggregate\\\":{\\\"kind\\\":\\\"session\\\"";
  EXPECT_NE(payload.find(members), std::string::npos) << payload;

  // The same key again, whatever the rest: the stored item, no event.
  auto again = store().create(request(work_key("summarise-node", "n-1", 1), session('B'), WorkClass::learning, 0),
                              at(300));
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->second);
  // Equality with the first item shows that session B, the learning class, priority 0 and the
  // later instant of the second call were all ignored.
  EXPECT_EQ(again->first, first);
  EXPECT_EQ(stream_names(first), "[\"work.enqueued\"]");

  // The revision is part of the key, so revision 2 is stored beside revision 1 instead of
  // replacing it. Three calls to create therefore leave a count of 2.
  auto revised = store().create(request(work_key("summarise-node", "n-1", 2)), at(300));
  ASSERT_TRUE(revised) << revised.error();
  EXPECT_TRUE(revised->second);
  EXPECT_NE(revised->first.id, first.id);
  EXPECT_EQ(last_json(store(), "SELECT VALUE works FROM ONLY qn_meta:counts;"), "2");

  EXPECT_EQ(store().get(first.id).value(), std::optional<Work>(first));
  EXPECT_EQ(store().by_key(work_key("summarise-node", "n-1", 2)).value(), std::optional<Work>(revised->first));
}

TEST_F(WorkStoreTest, ConcurrentCreationsOfOneKeyStoreOneItem) {
  // Every slot starts as a failure, so a thread that never stored its answer would trip the
  // assertion below.
  ports::Result<std::pair<Work, bool>> results[4] = {
      fail(ports::PortError::store("")), fail(ports::PortError::store("")), fail(ports::PortError::store("")),
      fail(ports::PortError::store(""))};
  {
    // A jthread joins when it is destroyed, so leaving this block waits for all four creators.
    // Reading the results before that would be a data race.
    std::vector<std::jthread> creators;
    for (auto& result : results) {
      // The loop variable is itself a reference, so the captured reference leads to the array
      // element and outlives the iteration. Each thread writes its own slot, which is why no lock
      // is needed.
      creators.emplace_back([&] { result = store().create(request(work_key("summarise-node", "same")), at(100)); });
    }
  }
  int created = 0;
  for (const auto& result : results) {
    ASSERT_TRUE(result) << result.error();
    // Which thread wins is not predictable, so the flags are added up: one creator sees true, the
    // other three see false and get the same item.
    created += result->second ? 1 : 0;
    EXPECT_EQ(result->first, results[0]->first);
  }
  EXPECT_EQ(created, 1);
  EXPECT_EQ(last_json(store(), "SELECT VALUE works FROM ONLY qn_meta:counts;"), "1");
}

TEST_F(WorkStoreTest, CreateRefusesAnInvalidKeyBeforeTouchingTheStore) {
  const model::WorkKey bad_keys[] = {work_key("Not_Kebab"), work_key("summarise-node", ""),
                                     work_key("summarise-node", std::string(513, 'x'))};
  for (const model::WorkKey& key : bad_keys) {
    SCOPED_TRACE(key.kind.as_str() + " / " + std::to_string(key.input.size()));
    auto created = store().create(request(key), at(100));
    ASSERT_FALSE(created);
    // The error is the model's own kind, which tells a refused key apart from a failure of the
    // store.
    EXPECT_NE(created.error().get_if<model::ModelError>(), nullptr) << created.error();
  }
  // The answer is null and not 0, because no creation has yet written the counter.
  EXPECT_EQ(last_json(store(), "SELECT VALUE works FROM ONLY qn_meta:counts;"), "null");
  EXPECT_EQ(last_json(store(), "SELECT VALUE record FROM qn_works;"), "[]");
}

TEST_F(WorkStoreTest, LookupsOfUnknownIdsAndKeysFindNothing) {
  // One stored item makes sure the lookups have something they could match wrongly.
  enqueue(request(work_key("summarise-node")));
  // Finding nothing is a success that holds an empty optional, so value() can be called here; it
  // is not an error.
  EXPECT_EQ(store().get(model::WorkId::from_text_unchecked("01J0000000000000000000NONE")).value(), std::nullopt);
  // Keys are looked up as given, even one that could never be stored.
  EXPECT_EQ(store().by_key(work_key("summarise-node", "other")).value(), std::nullopt);
  EXPECT_EQ(store().by_key(work_key("Not Kebab", " x ")).value(), std::nullopt);
}

TEST_F(WorkStoreTest, LookupsRefuseRowsThatContradictWhatWasAsked) {
  Work first = enqueue(request(work_key("summarise-node", "first")));
  Work second = enqueue(request(work_key("summarise-node", "second")));

  // The first item's rows now hold the second item's record.
  tamper_record(first, second);
  // The row is still found under the first id, but the record inside it carries the second id.
  auto by_id = store().get(first.id);
  ASSERT_FALSE(by_id);
  EXPECT_EQ(by_id.error().to_string(), "magasin : identité de travail corrompue");
  // The key row was not touched and still leads to the first item's row. The record there now has
  // the input "second", so this path reports the key and not the identity.
  auto by_key = store().by_key(first.key);
  ASSERT_FALSE(by_key);
  EXPECT_EQ(by_key.error().to_string(), "magasin : clé de travail corrompue");

  // A record with version 0 fails every read that returns it.
  Work zero = second;
  zero.version = 0;
  tamper_record(second, zero);
  for (auto result : {store().get(second.id), store().by_key(second.key)}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(), "magasin : version de travail nulle");
  }

  // A record that is not a work item, and a key row whose target is not a row.
  ASSERT_TRUE(run_query(store(), "UPDATE $id SET record = 'not json';",
                        bind_list({{"id", record_id(kWorksTable, second.id.as_str())}})));
  EXPECT_FALSE(store().get(second.id));
  // With a number in the field there is no text to parse. get calls the document unreadable, while
  // by_key, which arrives through the key row, blames the index.
  ASSERT_TRUE(run_query(store(), "UPDATE $id SET record = 7;",
                        bind_list({{"id", record_id(kWorksTable, second.id.as_str())}})));
  EXPECT_EQ(store().get(second.id).error().to_string(), "magasin : document illisible");
  EXPECT_EQ(store().by_key(second.key).error().to_string(), "magasin : index de travail illisible");
}

}  // namespace
}  // namespace qlr::store::test
