/*
 * Saves and loads two kinds of rows, each addressed by a record id built from the caller's name or
 * stream key. Both saves take the write lock and leave the comparison with the stored value to one
 * engine transaction, so a late or repeated save cannot lower what is there. The loads take no
 * lock; a snapshot's hash is checked on the way out as it was on the way in.
 */
#include "store/checkpoints.h"

#include "platform/json.h"
#include "ports/port_error_from.h"
#include "store/memory_store.h"
#include "store/operation.h"
#include "store/query_runner.h"
#include "store/store_texts.h"

namespace qlr::store {

const std::string_view kSaveCheckpointText =
    "BEGIN TRANSACTION;\n"
    "            LET $old = (SELECT VALUE position FROM ONLY $id) ?? 0;\n"
    "            UPSERT $id CONTENT { position: math::max([$old, $position]) };\n"
    "            COMMIT TRANSACTION;";

// The test is `>=`, so a snapshot at the same sequence replaces the record: with 12 stored, 11
// changes nothing and 12 overwrites.
const std::string_view kSaveSnapshotText =
    "BEGIN TRANSACTION;\n"
    "            LET $old = (SELECT VALUE through FROM ONLY $id) ?? 0;\n"
    "            IF $through >= $old { UPSERT $id CONTENT { through: $through, record: $record }; };\n"
    "            COMMIT TRANSACTION;";

namespace {

using ports::PortError;

bool well_formed(const model::Snapshot& snapshot) {
  return model::ContentHash::of_json(snapshot.state) == snapshot.content_hash;
}

}  // namespace

ports::Result<void> save_checkpoint(const MemoryStore& store, std::string_view name, std::uint64_t position) {
  platform::FifoGuard writer(store.shared().write_lock);
  engine::sql::Value at = QLR_TRY(int_value(position));
  BindList binds = bind_list({{"id", record_id("qn_checkpoints", name)}, {"position", std::move(at)}});
  QLR_TRY(run_query(store, kSaveCheckpointText, std::move(binds)));
  return {};
}

ports::Result<std::optional<std::uint64_t>> load_checkpoint(const MemoryStore& store, std::string_view name) {
  return read_u64_by_id(store, texts::kSelectPositionById, record_id("qn_checkpoints", name));
}

ports::Result<void> save_snapshot(const MemoryStore& store, model::Snapshot snapshot) {
  if (!well_formed(snapshot)) return fail(PortError::store("empreinte de l'instantané invalide"));
  platform::FifoGuard writer(store.shared().write_lock);
  auto record = json::to_compact(model::to_json(snapshot));
  if (!record) return fail(ports::from_json_error(std::move(record).error()));
  BindList binds = bind_list({{"id", record_id("qn_snapshots", snapshot.stream.key())},
                              {"through", QLR_TRY(int_value(snapshot.through.value))},
                              {"record", QLR_TRY(bind_value(*record))}});
  QLR_TRY(run_query(store, kSaveSnapshotText, std::move(binds)));
  return {};
}

ports::Result<std::optional<model::Snapshot>> load_snapshot(const MemoryStore& store,
                                                            const model::StreamId& stream) {
  auto results =
      QLR_TRY(run_field_read(store, texts::kSelectRecordById, record_id("qn_snapshots", stream.key()), {"record"}));
  // No result at all is a failure, whereas a null result means that no snapshot is stored for the
  // stream.
  if (results.empty()) return fail(PortError::store("instantané illisible"));
  const json::Value& stored = results.back();
  if (stored.is_null()) return std::optional<model::Snapshot>();
  if (!stored.is_string()) return fail(PortError::store("instantané illisible"));
  auto snapshot = QLR_TRY(decode_record<model::Snapshot>(stored.as_string()));
  // The stream is compared too, because a row could hold an intact snapshot that belongs to
  // another stream.
  if (snapshot.stream != stream || !well_formed(snapshot)) return fail(PortError::store("instantané corrompu"));
  return std::optional<model::Snapshot>(std::move(snapshot));
}

}  // namespace qlr::store
