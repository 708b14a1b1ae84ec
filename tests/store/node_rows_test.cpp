// The rows of a node: the document, the order id and the key ranges.
#include "store/node_rows.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/sql/value/value.h"
#include "model/node.h"
#include "platform/utf8.h"
#include "store/node_events.h"
#include "tests/store/node_test_nodes.h"

namespace qlr::store::test {
namespace {

using model::AttrValue;

// Checks how a node is laid out in rows: the key range that finds logical keys by prefix, the
// statements that create a node, the order id, and the stored document. The first four tests call
// plain functions and compare exact values or texts. The last one uses the NodeStoreTest fixture,
// writing nodes and reading back two rows for each.
std::string utf8(char32_t c) {
  std::string out;
  platform::append_utf8(out, c);
  return out;
}

TEST(NodeRows, PrefixRangeEndsAtTheLastCharacterAdvanced) {
  struct Case {
    std::string prefix;
    std::optional<std::string> upper;
  };
  // The upper bound is the prefix with its last character moved on by one: ':' becomes ';', so
  // "legacy:0.2:memory:a1" sorts inside the range. After U+10FFFF the answer is none, not "y", and
  // the range stays open at the top.
  const Case cases[] = {
      {"legacy:0.2:memory:", "legacy:0.2:memory;"},
      {"a", "b"},
      {"cl\xC3\xA9", "cl\xC3\xAA"},                      // é then ê
      {"x" + utf8(0x7F), "x" + utf8(0x80)},              // one byte to two
      {"x" + utf8(0xD7FF), "x" + utf8(0xE000)},          // the surrogates are skipped
      {"x" + utf8(0xFFFF), "x" + utf8(0x10000)},         // three bytes to four
      {"x" + utf8(0x10FFFF), std::nullopt},              // nothing follows
      {"x\xC3", "x\xC4"},                                // a broken tail advances by its byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    EXPECT_EQ(prefix_successor(c.prefix), c.upper);
    auto range = logical_key_prefix_range(c.prefix);
    ASSERT_TRUE(range) << range.error();
    // Checked before as_thing is used, as the kind of the id is before as_range, so a wrong shape
    // stops the test there.
    ASSERT_TRUE(range->is_thing());
    EXPECT_EQ(range->as_thing().tb, "qn_node_keys");
    ASSERT_EQ(range->as_thing().id.kind(), engine::sql::Id::Kind::Range);
    const engine::sql::IdRange& ids = range->as_thing().id.as_range();
    EXPECT_EQ(ids.beg_kind, engine::sql::BoundKind::Included);
    EXPECT_EQ(ids.beg.as_string(), c.prefix);
    if (c.upper) {
      // Excluded, because the successor itself does not start with the prefix.
      EXPECT_EQ(ids.end_kind, engine::sql::BoundKind::Excluded);
      EXPECT_EQ(ids.end.as_string(), *c.upper);
    } else {
      EXPECT_EQ(ids.end_kind, engine::sql::BoundKind::Unbounded);
    }
  }
}

TEST(NodeRows, PrefixThatIsNoLogicalKeyIsTheModelsRefusal) {
  // Empty, a leading space, a trailing space, and one byte over the limit; the accepted 512 below
  // fixes that limit from the other side.
  for (const std::string& prefix : {std::string(), std::string(" legacy"), std::string("legacy "),
                                    std::string(513, 'k')}) {
    SCOPED_TRACE(prefix.size());
    auto range = logical_key_prefix_range(prefix);
    ASSERT_FALSE(range);
    // The error must still carry a ModelError, not merely some failure.
    EXPECT_NE(range.error().get_if<model::ModelError>(), nullptr) << range.error();
  }
  EXPECT_TRUE(logical_key_prefix_range(std::string(512, 'k')));
}

TEST(NodeRows, CreationStatementsKeepBothSpacesWithoutAKeyRow) {
  // The plain texts: the nodes count upserted.
  EXPECT_EQ(node_creation_statements(false, false),
            "CREATE $entity_id CONTENT $entity; CREATE $order_id CONTENT $entity;  UPSERT qn_meta:counts SET nodes = "
            "(nodes ?? 0) + 1;");
  EXPECT_EQ(node_creation_statements(true, false),
            "CREATE $entity_id CONTENT $entity; CREATE $order_id CONTENT $entity; CREATE $key_id CONTENT { target: "
            "$entity_id }; UPSERT qn_meta:counts SET nodes = (nodes ?? 0) + 1;");
}

TEST(NodeRows, OrderKeySplitsTheCreationInstant) {
  // An instant before the epoch: -2 s plus 999999999 ns is -1.000000001 s. Division rounding
  // towards zero would give -1 and -1, and negative nanoseconds would break the sort order.
  model::Node node = make_node(std::nullopt, instant(-2, 999999999));
  const NodeOrderKey key = node_order_key(node.header);
  EXPECT_EQ(key, (NodeOrderKey{-2, 999999999, node.header.id.as_str()}));
  EXPECT_EQ(record_id("qn_node_order", node_order_id(key)).into_json(),
            json::Value("qn_node_order:[-2, 999999999, '" + node.header.id.as_str() + "']"));
}

TEST_F(NodeStoreTest, DocumentHoldsTheRecordBesidePlainCopies) {
  struct Case {
    const char* what;
    model::Attributes attributes;
    std::string label;
  };
  // The label comes from "type" if that is a text, otherwise from "nature"; an integer "type" is
  // passed over, not converted.
  const Case cases[] = {
      {"type wins", {{"type", AttrValue::text("décision")}, {"nature", AttrValue::text("fait")}}, "\"décision\""},
      {"type not a text", {{"type", AttrValue::integer(3)}, {"nature", AttrValue::text("fait")}}, "\"fait\""},
      // A null converts to the engine's NONE: the row has no label field.
      {"neither", {{"autre", AttrValue::text("x")}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    model::Node node = make_node();
    node.state.attributes = c.attributes;
    created(node);
    // The record is the node's JSON kept as a string, which is why it is quoted once more inside
    // the expected row.
    const std::string record = *json::to_compact(model::to_json(node));
    const std::string label = c.label.empty() ? "" : "\"label\":" + c.label + ",";
    // Members are expected in alphabetical order, nested ones too, so a new field has to be put at
    // its sorted place.
    const std::string expected = "{\"kind\":\"note\"," + label + "\"record\":" + json::quote(record) +
                                 ",\"rights\":{\"applied\":false,\"reserves\":[],\"retained\":true,\"scopes\":[{"
                                 "\"kind\":\"profile\"}],\"transmissible\":false},\"scope\":{\"kind\":\"profile\"},"
                                 "\"status\":\"active\",\"tombstoned\":false,\"version\":1}";
    EXPECT_EQ(row("qn_nodes", node.header.id.as_str()), expected);
    // The order row holds the full document and not a link to the node, so both rows must agree.
    EXPECT_EQ(row("qn_node_order", node_order_id(node_order_key(node.header))), expected);
  }
}

}  // namespace
}  // namespace qlr::store::test
