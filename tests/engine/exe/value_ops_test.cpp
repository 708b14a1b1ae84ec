// The small value operations beside the executor.
#include <gtest/gtest.h>

#include "engine/exe/value_ops.h"
#include "engine/kvs/datastore_node.h"
#include "engine/sql/syntax/block.h"
#include "engine/sql/value/thing.h"
#include "engine/syn/entry.h"

namespace qlr::engine::exe {
namespace {

TEST(ValueOpsTest, NodeSummary) {
  const auto id = *platform::Uuid::parse("01234567-89ab-4def-8123-456789abcdef");
  // The last argument is the archived flag, and the summary shows its opposite: false here gives
  // active: true.
  auto active = node_summary(dbs::node::Node::make(id, kvs::Timestamp{42}, false));
  EXPECT_EQ(active.to_sql(), "{ active: true, id: u'01234567-89ab-4def-8123-456789abcdef', seen: 42 }");
  auto archived = node_summary(dbs::node::Node::make(id, kvs::Timestamp{42}, true));
  EXPECT_EQ(archived.as_object().get("active")->to_sql(), "false");
  EXPECT_EQ(archived.as_object().get("seen")->to_sql(), "42");
}

TEST(ValueOpsTest, RecordIdText) {
  auto t = parse_record_id_text("person:1");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->to_sql(), "person:1");
  // A range of keys is accepted where a single key could stand, while a table name with nothing
  // after the colon is refused.
  EXPECT_TRUE(parse_record_id_text("person:1..3"));
  EXPECT_FALSE(parse_record_id_text("person:"));
  EXPECT_FALSE(parse_record_id_text(""));
}

TEST(ValueOpsTest, TimestampMinusDuration) {
  // The timestamp counts milliseconds, so 30 s takes away 30000.
  EXPECT_EQ(timestamp_minus_duration(100000, sql::Duration::from_secs(30)), 70000u);
  // The duration is cut to whole milliseconds first: 1,999,999 ns counts as 1 ms, not 2, which
  // leaves 99999.
  EXPECT_EQ(timestamp_minus_duration(100000, sql::Duration::from_nanos(1'999'999)), 99999u);
}

TEST(ValueOpsTest, BlockText) {
  auto b = syn::block("{ 1; 2 }");
  ASSERT_TRUE(b) << b.error().message();
  auto v = block_text_value(*b);
  ASSERT_TRUE(v.is_strand());
  // Compared with the block's own rendering, so the case holds whatever layout that uses.
  EXPECT_EQ(v.as_text(), sql::Value(*b).to_sql());
}

}  // namespace
}  // namespace qlr::engine::exe
