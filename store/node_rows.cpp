/*
 * Turns a node into the values and statement texts that store it, and checks nodes on the way
 * back. The header's creation instant and id become an array id for the order row, while the whole
 * node becomes one document bound as $entity for both the node row and the order row. Prefix
 * lookups on logical keys become a record id range whose upper end comes from prefix_successor. On
 * reads, from_json unpacks a row into its id and record text, and the check functions judge the
 * node decoded from it.
 */
#include "store/node_rows.h"

#include <array>
#include <utility>

#include "model/node.h"
#include "model/serde.h"
#include "platform/json.h"
#include "platform/utf8.h"
#include "ports/node_records.h"
#include "store/journal.h"
#include "store/operation.h"
#include "store/query_runner.h"

namespace qlr::store {

namespace {

constexpr char32_t kLastScalar = 0x10FFFF;

// Both rows take the same $entity, so the two copies start out identical; $key_id needs binding
// only when the key row statement is appended.
constexpr std::string_view kCreateNodeRows = "CREATE $entity_id CONTENT $entity; CREATE $order_id CONTENT $entity; ";
constexpr std::string_view kCreateKeyRow = "CREATE $key_id CONTENT { target: $entity_id };";
constexpr std::string_view kQuietNodeCreation =
    "CREATE $entity_id CONTENT $entity RETURN NONE; CREATE $order_id CONTENT $entity RETURN NONE; ";
constexpr std::string_view kQuietKeyRow = "CREATE $key_id CONTENT { target: $entity_id } RETURN NONE;";

// The last scalar of a UTF-8 text and where it starts; a malformed tail is
// taken as its last byte alone, which keeps the byte order of the range.
std::pair<std::size_t, char32_t> last_scalar(std::string_view text) {
  // The text must not be empty, or this subtraction wraps around; prefix_successor returns before
  // the call in that case.
  std::size_t start = text.size() - 1;
  while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const auto lead = static_cast<unsigned char>(text[start]);
  // Zero marks a byte that cannot lead a sequence: a continuation byte, or 0xF8 and above.
  const std::size_t length = lead < 0x80             ? 1
                             : (lead & 0xE0) == 0xC0 ? 2
                             : (lead & 0xF0) == 0xE0 ? 3
                             : (lead & 0xF8) == 0xF0 ? 4
                                                     : 0;
  // The lead byte's length must reach exactly the end of the text. For a tail E2 82 the lead
  // announces three bytes but two are there, so the result is 0x82 alone at the last index.
  if (length == 0 || start + length != text.size()) {
    return {text.size() - 1, static_cast<char32_t>(static_cast<unsigned char>(text.back()))};
  }
  // The lead byte keeps only its payload bits and each continuation byte adds six: C3 A9 gives 3,
  // then (3 << 6) | 0x29 = 0xE9.
  char32_t scalar = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t i = start + 1; i < text.size(); ++i) {
    scalar = (scalar << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  }
  return {start, scalar};
}

}  // namespace

NodeOrderKey node_order_key(const model::NodeHeader& header) {
  return NodeOrderKey{header.created_at.unix_seconds(), header.created_at.subsec_nanos(), header.id.as_str()};
}

engine::sql::Id node_order_id(const NodeOrderKey& key) {
  // The order of the parts is the sort order. Second 5 with nanosecond 900 comes before second 6
  // with nanosecond 0, and the id text only separates nodes created at the same instant.
  engine::sql::Array parts;
  parts.reserve(3);
  parts.emplace_back(static_cast<long long>(key.second));
  parts.emplace_back(static_cast<long long>(key.nanosecond));
  parts.push_back(engine::sql::Value::strand(key.id));
  return engine::sql::Id(std::move(parts));
}

ports::Result<engine::sql::Value> node_entity(const model::Node& node) {
  auto record = QLR_TRY(json_text(node));
  return node_entity(node, std::move(record));
}

// The record text is stored as given and is not compared with the node, so the caller must pass
// the text of this very node; the other fields are taken from the node itself.
ports::Result<engine::sql::Value> node_entity(const model::Node& node, std::string record) {
  std::optional<std::string> label = ports::type_label(node);
  model::serde::ObjectWriter w;
  w.put("record", json::Value(std::move(record)))
      .put("version", json::Value(node.state.version))
      .put("kind", model::to_json(node.header.kind))
      .put("scope", model::to_json(node.header.scope))
      .put("status", model::to_json(node.state.status))
      .put("rights", model::to_json(node.state.rights))
      .put("tombstoned", json::Value(node.state.tombstone.has_value()))
      .put("label", label ? json::Value(std::move(*label)) : json::Value());
  return bind_value(std::move(w).done());
}

std::optional<std::string> prefix_successor(std::string_view prefix) {
  if (prefix.empty()) return std::nullopt;
  auto [start, scalar] = last_scalar(prefix);
  std::string upper(prefix.substr(0, start));
  // A well-formed scalar from 0x80 up takes at least two bytes, so a one-byte tail with such a
  // value can only be last_scalar's malformed case.
  if (start + 1 == prefix.size() && scalar >= 0x80) {
    // A stray byte: advance the byte itself.
    if (scalar == 0xFF) return std::nullopt;
    upper.push_back(static_cast<char>(scalar + 1));
    return upper;
  }
  // Not just equality: a four-byte form can decode to a value above U+10FFFF, which has no
  // successor either.
  if (scalar >= kLastScalar) return std::nullopt;
  char32_t next = scalar + 1;
  // U+D7FF is followed by U+E000, since surrogates have no UTF-8 form.
  if (next >= 0xD800 && next <= 0xDFFF) next = 0xE000;
  platform::append_utf8(upper, next);
  return upper;
}

ports::Result<engine::sql::Value> logical_key_prefix_range(std::string_view prefix) {
  // Called only for its refusal; the key it makes is dropped and the range is built from the raw
  // prefix.
  QLR_TRY(model::LogicalKey::create(std::string(prefix)));
  engine::sql::IdRange range;
  range.beg_kind = engine::sql::BoundKind::Included;
  range.beg = engine::sql::Id::string(std::string(prefix));
  // For the prefix "ab" the range runs from "ab" to "ac", which takes in "ab" itself and "abz" but
  // not "ac".
  if (auto upper = prefix_successor(prefix)) {
    range.end_kind = engine::sql::BoundKind::Excluded;
    range.end = engine::sql::Id::string(std::move(*upper));
  }
  return record_id("qn_node_keys", engine::sql::Id(std::move(range)));
}

namespace {

}  // namespace

std::string node_creation_statements(bool with_key_row, bool rewritten) {
  // Built once, on the first call, and shared by later ones.
  static const CounterText kNodeCount("qn_meta:counts", "nodes", "1");
  std::string text(rewritten ? kQuietNodeCreation : kCreateNodeRows);
  if (with_key_row) text += rewritten ? kQuietKeyRow : kCreateKeyRow;
  text += ' ';
  text += kNodeCount.get(rewritten, rewritten);
  return text;
}

model::DecodeStatus from_json(const json::Value& value, StoredNode& out) {
  static constexpr std::array<std::string_view, 2> kFields{"id", "record"};
  auto r = QLR_TRY(model::serde::RecordReader::open(value, "StoredNode", kFields));
  // Filled apart from `out`, so a row that fails to decode leaves `out` as it was. The numbers 0
  // and 1 are positions in kFields and must follow its order.
  StoredNode row;
  QLR_TRY_VOID(model::serde::req(r, 0, row.id));
  QLR_TRY_VOID(model::serde::req(r, 1, row.record));
  out = std::move(row);
  return {};
}

ports::Result<void> check_stored_node(const model::Node& node) {
  if (auto valid = node.state.validate(node.header.kind); !valid) {
    return fail(ports::PortError::store(valid.error().to_string()));
  }
  // Only the failure matters here; the converted value is dropped.
  QLR_TRY(int_value(node.state.version));
  return {};
}

ports::Result<void> check_node_read(const model::Node& node, std::string_view asked) {
  // Identity is checked first, so a row holding another node is reported as such even if its state
  // is invalid too.
  if (node.header.id.as_str() != asked) return fail(ports::PortError::store("identité du nœud corrompue"));
  return check_stored_node(node);
}

}  // namespace qlr::store
