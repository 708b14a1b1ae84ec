/*
 * Checks the JSON form of a snapshot, whose state is an arbitrary JSON tree carried along without
 * being interpreted. Texts are built on kHead or given as arrays, and cases that need a particular
 * tree replace the state member of a parsed value instead.
 */
#include "model/state.h"

#include <gtest/gtest.h>

#include "json_support.h"

namespace qlr::model {
namespace {

using testing::compact;
using testing::expect_refused;
using testing::J;
using testing::read;

// Left open after "through": each use appends the sequence number, the remaining members and the
// closing brace.
const std::string kHead = R"({"stream":{"kind":"maintenance"},"through":)";

TEST(SnapshotTest, SerialisedFormKeepsStateAsIs) {
  // UINT64_MAX must be written in full digits, and b before a shows that the state's members are
  // not sorted. The hash is carried as text, with no check against the state.
  Snapshot s{StreamId::maintenance(), StreamSequence{UINT64_MAX}, J(R"({"b":1,"a":[null]})"),
             *platform::UtcTime::from_unix_seconds(0),
             ContentHash::from_text_unchecked("not-a-hash")};
  EXPECT_EQ(compact(to_json(s)),
            kHead + R"(18446744073709551615,"state":{"b":1,"a":[null]},)"
                    R"("taken_at":"1970-01-01T00:00:00Z","content_hash":"not-a-hash"})");
  testing::expect_round_trip(s);
  s.state = json::Value();
  s.through = StreamSequence{0};
  testing::expect_round_trip(s);

  // The unknown zz is skipped, and an offset time is normalised: 12:00 at +02:00 is written back
  // as 10:00Z.
  auto read_back = read<Snapshot>(
      kHead +
      R"(3,"zz":1,"state":null,"taken_at":"2024-03-01T12:00:00+02:00","content_hash":"h"})");
  ASSERT_TRUE(read_back.has_value()) << read_back.error().message;
  EXPECT_EQ(compact(to_json(*read_back)),
            kHead + R"(3,"state":null,"taken_at":"2024-03-01T10:00:00Z","content_hash":"h"})");
  // Unlike the written state, the hash ignores member order.
  EXPECT_EQ(ContentHash::of_json(J(R"({"b":1,"a":2})")),
            ContentHash::of_json(J(R"({"a":2,"b":1})")));

  // A repeated member inside the state keeps the last value at the first place.
  json::Object state{{"a", json::Value(1)}, {"b", json::Value(2)}, {"a", json::Value(3)}};
  auto tree = J(kHead + R"(1,"state":null,"taken_at":"2024-03-01T12:00:00Z","content_hash":"h"})");
  // Index 2 is state, after stream and through.
  tree.as_object()[2].value = json::Value(state);
  EXPECT_EQ(compact(testing::read_value<Snapshot>(tree)->state), R"({"a":3,"b":2})");

  // A null state is a value, as above, but an absent one is an error.
  expect_refused<Snapshot>(kHead + R"(1,"taken_at":"2024-03-01T12:00:00Z","content_hash":"h"})",
                           "missing field `state`");
  expect_refused<Snapshot>(kHead + R"(1,"state":1,"taken_at":"2024-03-01T12:00:00Z"})",
                           "missing field `content_hash`");
  expect_refused<Snapshot>(
      kHead + R"(-1,"state":1,"taken_at":"2024-03-01T12:00:00Z","content_hash":"h"})",
      "invalid value");
  // One past UINT64_MAX fails as a type error, whereas the -1 above fails as an invalid value.
  expect_refused<Snapshot>(
      kHead +
          R"(18446744073709551616,"state":1,"taken_at":"2024-03-01T12:00:00Z","content_hash":"h"})",
      "invalid type");
  expect_refused<Snapshot>(
      kHead + R"(1,"state":1,"taken_at":"2024-03-01T12:00:00Z","content_hash":1})", "invalid type");
  expect_refused<Snapshot>(R"([{"kind":"profile"},1,null,"2024-03-01T12:00:00Z"])",
                           "invalid length 4, expected struct Snapshot with 5 elements");
  EXPECT_TRUE(
      read<Snapshot>(R"([{"kind":"profile"},1,null,"2024-03-01T12:00:00Z","h"])").has_value());
  expect_refused<Snapshot>(R"("s")", "expected struct Snapshot");

  // A state nested past the bound is a reading error, not a deep recursion.
  json::Value deep = json::Value::array();
  // Each pass wraps the previous array in a new one, giving 201 levels; the loop avoids recursion
  // in the test itself.
  for (int i = 0; i < 200; ++i) {
    json::Array outer;
    outer.push_back(std::move(deep));
    deep = json::Value(std::move(outer));
  }
  tree.as_object()[2].value = std::move(deep);
  testing::expect_value_refused<Snapshot>(tree, "nesting too deep");
}

}  // namespace
}  // namespace qlr::model
