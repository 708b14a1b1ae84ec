// Brings node rows written without their `label` field up to date, page by
// page, and records when every label is in place so later openings skip it.
#include <array>
#include <string_view>

#include "model/node.h"
#include "model/serde.h"
#include "platform/json.h"
#include "platform/record.h"
#include "ports/node_records.h"
#include "ports/port_error_from.h"
#include "store/memory_store.h"
#include "store/query_runner.h"
#include "store/store_texts.h"

namespace qlr::store {

namespace {

using ports::PortError;

constexpr std::uint64_t kLabelPageRows = 256;

// One row of a page: the record id as the runner returns it, and the node
// as its stored JSON text.
struct Existing {
  json::Value id;
  std::string record;
};

constexpr std::array<std::string_view, 2> kExistingFields = {"id", "record"};

model::DecodeStatus from_json(const json::Value& value, Existing& out) {
  auto reader = QLR_TRY(model::serde::RecordReader::open(value, "Existing", kExistingFields));
  QLR_TRY_VOID(model::serde::req(reader, 0, out.id));
  return model::serde::req(reader, 1, out.record);
}

PortError decode_failure(json::DecodeError&& error) { return PortError::store(std::move(error.message)); }

// The label update of one row, checked against the node it holds: an
// object {id: the row's record id, label: text or NULL}.
ports::Result<engine::sql::Value> label_update(const Existing& row, engine::sql::Value& cursor) {
  auto parsed = json::parse(row.record);
  if (!parsed) return fail(ports::from_json_error(std::move(parsed).error()));
  model::Node node;
  if (auto decoded = model::from_json(*parsed, node); !decoded) return fail(decode_failure(std::move(decoded).error()));
  QLR_TRY(model::NodeId::parse(node.header.id.as_str()));
  QLR_TRY_VOID(node.state.validate(node.header.kind));

  engine::sql::Value id = record_id("qn_nodes", node.header.id.as_str());
  if (!(id.into_json() == row.id)) return fail(PortError::store("identité du label natif corrompue"));

  std::optional<std::string> label = ports::type_label(node);
  engine::sql::Object update;
  update.insert("label", label ? engine::sql::Value::strand(std::move(*label)) : engine::sql::Value::null());
  update.insert("id", id);
  cursor = std::move(id);
  return engine::sql::Value(std::move(update));
}

}  // namespace

ports::Result<void> migrate_node_labels(const MemoryStore& store) {
  auto version = QLR_TRY(read_u64_by_id(store, texts::kSelectVersionById, record_id("qn_meta", "node_labels")));
  if (version) {
    if (*version == 1) return {};
    return fail(PortError::store("version des labels natifs incompatible"));
  }

  engine::sql::Value after = engine::sql::Value::none();
  engine::sql::Value limit = QLR_TRY(int_value(kLabelPageRows));
  for (;;) {
    auto pages = QLR_TRY(run_query(store, texts::kSelectNodePage, bind_list({{"after", after}, {"limit", limit}})));
    if (pages.empty()) return fail(PortError::store("page de labels absente"));
    std::vector<Existing> rows;
    if (auto decoded = model::serde::from_json(pages.back(), rows); !decoded) {
      return fail(decode_failure(std::move(decoded).error()));
    }
    if (rows.empty()) break;

    engine::sql::Array updates;
    updates.reserve(rows.size());
    // The cursor ends on the last row's record id: the next page starts after it.
    for (const Existing& row : rows) updates.push_back(QLR_TRY(label_update(row, after)));
    QLR_TRY(run_query(store, texts::kUpdateNodeLabels,
                      bind_list({{"nodes", engine::sql::Value(std::move(updates))}})));
  }
  QLR_TRY(run_query(store, texts::kMarkNodeLabelsDone, std::nullopt));
  return {};
}

}  // namespace qlr::store
