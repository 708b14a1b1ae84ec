/*
 * Builds the queries behind store upkeep and turns their JSON rows into counts, record ids and
 * pages, failing with a port error where a value can't be read. Both public operations at the end
 * take the store's write lock themselves and then call the lock-free helpers above them, so
 * totals, snapshot count and folder size are read with no store write in between. Sizes come from
 * a recursive walk of the folder run on the blocking pool, while the calling thread waits for it.
 */
#include "store/maintenance.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <limits>
#include <map>
#include <system_error>

#include "engine/syn/entry.h"
#include "model/event.h"
#include "model/serde.h"
#include "platform/blocking_pool.h"
#include "ports/port_error_from.h"
#include "store/memory_store.h"

namespace qlr::store {

namespace {

using ports::PortError;

// Two statements give two results in this order: the counts object first, unwrapped by ONLY, then
// the array of per-class rows. read_store_counters picks them by index, so the order must stay.
constexpr std::string_view kCountersText = "SELECT * FROM ONLY qn_meta:counts; SELECT id, count FROM qn_event_counts;";

// Matches against the model's own spelling of each class. An unknown name gives none rather than
// an error, which lets the caller skip it.
std::optional<model::EventClass> class_named(std::string_view name) {
  for (auto c : {model::EventClass::matter, model::EventClass::understanding, model::EventClass::governance,
                 model::EventClass::execution, model::EventClass::telemetry, model::EventClass::maintenance}) {
    if (model::as_str(c) == name) return c;
  }
  return std::nullopt;
}

// Recurses once per subfolder and adds up file lengths, not allocated blocks. The first error
// other than a vanished entry ends the whole walk, so a partial total is never returned.
ports::Result<std::uint64_t> walk(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::directory_iterator it(path, ec);
  if (ec) return fail(ports::from_io_error(ec));
  std::uint64_t total = 0;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(ports::from_io_error(ec));
    const std::filesystem::path entry = it->path();
    // The entry itself, never what a link points to.
    struct stat info {};
    if (::lstat(entry.c_str(), &info) != 0) {
      const int error = errno;
      if (error == ENOENT) continue;  // gone since the listing
      return fail(ports::from_io_error(std::error_code(error, std::system_category())));
    }
    std::uint64_t size = 0;
    if (S_ISDIR(info.st_mode)) {
      // A folder adds only what it contains, not its own entry size: one holding files of 10 and
      // 20 bytes adds 30.
      size = QLR_TRY(walk(entry));
    } else {
      size = static_cast<std::uint64_t>(info.st_size);
    }
    // Compared by subtraction because total + size would wrap around before it could be tested.
    if (size > std::numeric_limits<std::uint64_t>::max() - total) {
      return fail(PortError::store("taille disque hors borne"));
    }
    total += size;
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops before its own
  // check; without this one a listing cut short would pass as complete.
  if (ec) return fail(ports::from_io_error(ec));
  return total;
}

}  // namespace

ports::Result<std::uint64_t> count_rows(const MemoryStore& store, std::string_view table, std::string_view condition,
                                        std::optional<BindList> binds) {
  std::string text = "SELECT count() AS count FROM ";
  text += table;
  text += " WHERE ";
  text += condition;
  text += " GROUP ALL;";
  auto results = QLR_TRY(run_query(store, text, std::move(binds)));
  // With GROUP ALL a match yields a single row such as {count: 5}; an empty array means nothing
  // matched and reads as 0.
  if (results.empty() || !results.front().is_array() || results.front().as_array().empty()) return std::uint64_t{0};
  return read_counter(results.front().as_array().front(), "count");
}

ports::Result<std::vector<json::Value>> maintenance_page(const MemoryStore& store, std::string_view table,
                                                         const std::optional<engine::sql::Thing>& after) {
  std::string text = "SELECT * FROM ";
  text += table;
  std::optional<BindList> binds;
  if (after) {
    // Paging resumes from the last id seen instead of an offset, so rows deleted between pages
    // shift nothing. The strict comparison keeps that last row from coming back: 300 rows come as
    // 128, 128 and 44.
    text += " WHERE id > $after";
    binds = bind_list({{"after", engine::sql::Value(*after)}});
  } else {
    text += " WHERE true";
  }
  // The literal must match kMaintenancePage, since nothing ties the two together.
  text += " ORDER BY id ASC LIMIT 128;";
  auto results = QLR_TRY(run_query(store, text, std::move(binds)));
  auto last = QLR_TRY(optional_row(results));
  if (!last) return fail(PortError::store("page d'entretien absente"));
  std::vector<json::Value> rows;
  if (auto decoded = model::serde::from_json(*last, rows); !decoded) {
    return fail(PortError::store(std::move(decoded).error().message));
  }
  return rows;
}

ports::Result<std::uint64_t> read_counter(const json::Value& row, std::string_view name) {
  if (!row.is_object()) return std::uint64_t{0};
  const json::Value* field = row.find(name);
  if (field == nullptr || field->is_null()) return std::uint64_t{0};
  std::uint64_t n = 0;
  // Both tests must pass: a float, a text or a negative number falls through to the error instead
  // of being rounded or read as 0.
  if (field->is_integer() && field->get_u64(n)) return n;
  return fail(PortError::store("compteur " + std::string(name) + " illisible"));
}

ports::Result<std::uint64_t> counter_value(const json::Value& object, std::string_view name) {
  return read_counter(object, name);
}

ports::Result<std::optional<engine::sql::Thing>> read_record_id(const json::Value* row) {
  // No row is a normal outcome, but a row without a text id is an error.
  if (row == nullptr) return std::optional<engine::sql::Thing>();
  const json::Value* id = row->is_object() ? row->find("id") : nullptr;
  if (id == nullptr || !id->is_string()) return fail(PortError::store("identité native absente"));
  auto thing = engine::syn::thing_with_range(id->as_string());
  if (!thing) return fail(PortError::store("identité native invalide"));
  return std::optional<engine::sql::Thing>(std::move(*thing));
}

ports::Result<std::string> record_key_text(const json::Value* id, std::string_view missing) {
  if (id == nullptr || !id->is_string()) return fail(PortError::store(std::string(missing)));
  auto thing = engine::syn::thing_with_range(id->as_string());
  if (!thing) return fail(PortError::store("identité native invalide"));
  return thing->id.to_raw();
}

ports::Result<std::optional<json::Value>> optional_row(const std::vector<json::Value>& results) {
  if (results.empty()) return std::optional<json::Value>();
  // Copies the last result, so earlier statements of a multi-statement text are ignored.
  return std::optional<json::Value>(results.back());
}

ports::Result<std::uint64_t> directory_size(const std::filesystem::path& path) { return walk(path); }

ports::Result<std::uint64_t> store_directory_size(const MemoryStore& store) {
  // The root is captured by value, so the task holds no reference to the store.
  auto task = platform::spawn_blocking([root = store.shared().root] { return walk(root); });
  auto ended = task.wait();
  if (!ended) return fail(PortError::store(std::move(ended).error().message));
  // Two results are nested here: the outer one, checked above, says whether the task ran; the
  // inner one is the walk's own and may still carry an I/O error.
  return std::move(*ended);
}

ports::Result<ports::StoreCounters> read_store_counters(const MemoryStore& store) {
  platform::FifoGuard writer(store.shared().write_lock);
  auto results = QLR_TRY(run_query(store, kCountersText, std::nullopt));
  if (results.empty()) return fail(PortError::store("compteurs documentaires absents"));
  if (results.size() < 2 || !results[1].is_array()) return fail(PortError::store("compteurs des classes absents"));
  const json::Value& counts = results[0];

  ports::StoreCounters counters;
  std::uint64_t events = 0;
  for (const json::Value& row : results[1].as_array()) {
    const json::Value* id = row.is_object() ? row.find("id") : nullptr;
    std::string key = QLR_TRY(record_key_text(id, "classe absente"));
    std::uint64_t count = QLR_TRY(read_counter(row, "count"));
    // The running sum isn't returned; it serves only to refuse class totals that together exceed
    // 64 bits.
    if (count > std::numeric_limits<std::uint64_t>::max() - events) {
      return fail(PortError::store("total des événements hors borne"));
    }
    events += count;
    // The record keeps one slot per class of the model; a total under any
    // other name still counts towards the sum above.
    if (auto event_class = class_named(key)) counters.events[static_cast<std::size_t>(*event_class)] = count;
  }
  counters.nodes = QLR_TRY(counter_value(counts, "nodes"));
  counters.relations = QLR_TRY(counter_value(counts, "relations"));
  counters.works = QLR_TRY(counter_value(counts, "works"));
  counters.embeddings = QLR_TRY(counter_value(counts, "embeddings"));
  counters.snapshots = QLR_TRY(count_rows(store, "qn_snapshots", "true", std::nullopt));
  counters.bytes_on_disk = QLR_TRY(store_directory_size(store));
  counters.blobs = 0;
  return counters;
}

ports::Result<ports::SpaceReport> measure_disk_size(const MemoryStore& store) {
  platform::FifoGuard writer(store.shared().write_lock);
  // Started once the lock is held, so waiting for another writer isn't counted.
  const auto started = std::chrono::steady_clock::now();
  ports::SpaceReport report;
  report.bytes_before = QLR_TRY(store_directory_size(store));
  // Nothing is compacted between the two walks, so any difference comes from files changing
  // meanwhile.
  report.bytes_after = QLR_TRY(store_directory_size(store));
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  report.elapsed_ms = elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
  return report;
}

}  // namespace qlr::store
