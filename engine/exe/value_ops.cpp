/*
 * Free functions that turn engine structures into values or texts and back, each independent of
 * the others and without shared state.
 */
#include "engine/exe/value_ops.h"

#include "engine/kvs/datastore_node.h"
#include "engine/sql/syntax/block.h"
#include "engine/sql/value/node_ops.h"
#include "engine/sql/value/thing.h"
#include "engine/syn/entry.h"

namespace qlr::engine::exe {

sql::Value node_summary(const dbs::node::Node& node) {
  sql::Object o;
  o.insert("id", sql::Value(node.id));
  o.insert("seen", sql::Value(static_cast<long long>(node.heartbeat.value)));
  o.insert("active", sql::Value(node.is_active()));
  return sql::Value(std::move(o));
}

std::optional<sql::Thing> parse_record_id_text(std::string text) {
  auto t = syn::thing_with_range(text);
  if (!t) return std::nullopt;
  return std::move(*t);
}

uint64_t timestamp_minus_duration(uint64_t millis, const sql::Duration& d) {
  // Both parts are cut to whole milliseconds: 10'000 minus a duration of 1 s and 500'999'999 ns is
  // 10'000 - 1'000 - 500 = 8'500.
  return millis - d.secs() * 1000 - d.nanos() / 1'000'000;
}

sql::Value block_text_value(const sql::Block& block) {
  std::string out;
  sql::SqlWriter w(out, false);
  sql::node_fmt(block, w);
  return sql::Value::strand(std::move(out));
}

}  // namespace qlr::engine::exe
