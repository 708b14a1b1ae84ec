#include <gtest/gtest.h>

#include "engine/key/value_key.h"
#include "engine/sql/value/thing.h"

namespace qlr::engine::key {
namespace {

Bytes id_key(const sql::Id& id) {
  Bytes out;
  Encoder e(out);
  EXPECT_TRUE(encode_id(e, id));
  return out;
}

// Record keys sort by their ids: all numbers (numerically), then all texts
// (bytewise, a prefix first), then uuids, arrays and objects.
TEST(IdKey, OrdersRecordsByVariantThenContent) {
  const sql::Id ordered[] = {
      sql::Id(int64_t{-1}),  sql::Id(int64_t{0}),  sql::Id(int64_t{1}),
      sql::Id::string("a"),  sql::Id::string("aa"), sql::Id::string("b"),
      sql::Id(sql::Uuid()),  sql::Id(sql::Array{}), sql::Id(sql::Object{}),
  };
  for (size_t i = 1; i < std::size(ordered); ++i) EXPECT_LT(id_key(ordered[i - 1]), id_key(ordered[i])) << i;
  for (const auto& id : ordered) {
    const Bytes k = id_key(id);
    Reader r(k);
    auto back = decode_id(r);
    ASSERT_TRUE(back);
    EXPECT_TRUE(sql::node_eq(*back, id)) << id.to_sql();
  }
}

}  // namespace
}  // namespace qlr::engine::key
