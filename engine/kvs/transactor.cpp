/*
 * Puts tracing and some transaction-local state in front of a backend transaction. The plain reads
 * and writes open a span, write their event while the key or range is still whole, then move the
 * arguments into the backend. Change-feed mutations and id generators are gathered in memory
 * beside it: mutations reach the backend only through write_change_feed_entries, which commit does
 * not call, while a taken id is written back at once. A savepoint pairs the backend's own with a
 * snapshot of that gathered state.
 */
#include "engine/kvs/transactor.h"

#include "engine/kvs/api_trace.h"
#include "engine/kvs/change_feed_writer.h"
#include "engine/kvs/key_text.h"
#include "engine/key/db_keys.h"
#include "engine/key/root_keys.h"

namespace qlr::engine::kvs {

namespace trace = platform::trace;
using trace::Level;

namespace {

// The operation's span (no fields) and its event; the printed key or range
// is built only when the event is written.
#define KVS_TR_SPAN(name) KVS_SPAN(span_, kTraceTr, name)

#define KVS_TR_EVENT(label, ...)                                                 \
  do {                                                                           \
    if (trace_on(kTraceTr)) trace::event(Level::trace, kTraceTr, label, {__VA_ARGS__}); \
  } while (0)

// The key is borrowed, so this has to run before the caller moves it into the backend. Without a
// version the field is left out, not printed as empty.
void event_key_version(const char* label, const Key& key, const Version& version) {
  if (!trace_on(kTraceTr)) return;
  std::string k = print_key(key);
  if (version) {
    trace::event(Level::trace, kTraceTr, label, {{"key", k}, {"version", static_cast<unsigned long long>(*version)}});
  } else {
    trace::event(Level::trace, kTraceTr, label, {{"key", k}});
  }
}

void event_rng_version(const char* label, const KeyRange& rng, const Version& version) {
  if (!trace_on(kTraceTr)) return;
  std::string r = print_range(rng.first, rng.second);
  if (version) {
    trace::event(Level::trace, kTraceTr, label, {{"rng", r}, {"version", static_cast<unsigned long long>(*version)}});
  } else {
    trace::event(Level::trace, kTraceTr, label, {{"rng", r}});
  }
}

void event_rng_limit_version(const char* label, const KeyRange& rng, uint32_t limit, const Version& version) {
  if (!trace_on(kTraceTr)) return;
  std::string r = print_range(rng.first, rng.second);
  if (version) {
    trace::event(Level::trace, kTraceTr, label,
                 {{"rng", r}, {"limit", limit}, {"version", static_cast<unsigned long long>(*version)}});
  } else {
    trace::event(Level::trace, kTraceTr, label, {{"rng", r}, {"limit", limit}});
  }
}

}  // namespace

// What a rollback needs to restore. Mutations are appended, so a mark to truncate to is enough;
// map entries are overwritten as ids are taken, so the whole map is copied.
struct KvTransactor::SavePoint {
  ChangeFeedWriter::Mark change_feed;
  std::map<Key, U32IdGenerator> id_generators;
};

KvTransactor::KvTransactor(std::unique_ptr<BackendTransaction> backend, std::shared_ptr<const void> datastore_handle)
    : backend_(std::move(backend)),
      change_feed_(std::make_unique<ChangeFeedWriter>()),
      datastore_handle_(std::move(datastore_handle)) {}
// The destructor and both moves are defaulted here because ChangeFeedWriter and SavePoint are
// incomplete in the header, where their owners could not destroy them.
KvTransactor::~KvTransactor() = default;
KvTransactor::KvTransactor(KvTransactor&&) noexcept = default;
KvTransactor& KvTransactor::operator=(KvTransactor&&) noexcept = default;

EngineResult<bool> KvTransactor::exists(Key key, Version version) {
  KVS_TR_SPAN("exists");
  event_key_version("Exists", key, version);
  return backend_->exists(std::move(key), version);
}

EngineResult<std::optional<Val>> KvTransactor::get(Key key, Version version) {
  KVS_TR_SPAN("get");
  event_key_version("Get", key, version);
  return backend_->get(std::move(key), version);
}

EngineResult<bool> KvTransactor::get_view(Key key, const ValueSink& sink, Version version) {
  KVS_TR_SPAN("get");
  event_key_version("Get", key, version);
  return backend_->get_view(std::move(key), version, sink);
}

EngineResult<void> KvTransactor::del(Key key) {
  KVS_TR_SPAN("del");
  event_key_version("Del", key, std::nullopt);
  return backend_->del(std::move(key));
}

EngineResult<void> KvTransactor::set(Key key, Val val, Version version) {
  KVS_TR_SPAN("set");
  event_key_version("Set", key, version);
  return backend_->set(std::move(key), std::move(val), version);
}

EngineResult<void> KvTransactor::set_bytes(Key key, std::span<const uint8_t> val) {
  KVS_TR_SPAN("set");
  event_key_version("Set", key, std::nullopt);
  return backend_->set_bytes(std::move(key), val);
}

EngineResult<void> KvTransactor::put(Key key, Val val, Version version) {
  KVS_TR_SPAN("put");
  event_key_version("Put", key, version);
  return backend_->put(std::move(key), std::move(val), version);
}

EngineResult<void> KvTransactor::putc(Key key, Val val, std::optional<Val> chk) {
  KVS_TR_SPAN("putc");
  event_key_version("PutC", key, std::nullopt);
  return backend_->putc(std::move(key), std::move(val), std::move(chk));
}

EngineResult<void> KvTransactor::delc(Key key, std::optional<Val> chk) {
  KVS_TR_SPAN("delc");
  event_key_version("DelC", key, std::nullopt);
  return backend_->delc(std::move(key), std::move(chk));
}

EngineResult<void> KvTransactor::replace(Key key, Val val) {
  KVS_TR_SPAN("replace");
  event_key_version("Replace", key, std::nullopt);
  return backend_->replace(std::move(key), std::move(val));
}

EngineResult<void> KvTransactor::delr(KeyRange rng) {
  KVS_TR_SPAN("delr");
  event_rng_version("DelR", rng, std::nullopt);
  return backend_->delr(std::move(rng));
}

EngineResult<void> KvTransactor::delp(Key prefix) {
  KVS_TR_SPAN("delp");
  event_key_version("DelP", prefix, std::nullopt);
  return backend_->delp(std::move(prefix));
}

EngineResult<void> KvTransactor::clr(Key key) {
  KVS_TR_SPAN("clr");
  event_key_version("Clr", key, std::nullopt);
  return backend_->clr(std::move(key));
}

EngineResult<void> KvTransactor::clrr(KeyRange rng) {
  KVS_TR_SPAN("clrr");
  event_rng_version("ClrR", rng, std::nullopt);
  return backend_->clrr(std::move(rng));
}

EngineResult<void> KvTransactor::clrp(Key prefix) {
  KVS_TR_SPAN("clrp");
  event_key_version("ClrP", prefix, std::nullopt);
  return backend_->clrp(std::move(prefix));
}

EngineResult<std::vector<KeyVal>> KvTransactor::getr(KeyRange rng, Version version) {
  KVS_TR_SPAN("getr");
  event_rng_version("GetR", rng, version);
  return backend_->getr(std::move(rng), version);
}

EngineResult<std::vector<Key>> KvTransactor::keys(KeyRange rng, uint32_t limit, Version version) {
  KVS_TR_SPAN("keys");
  event_rng_limit_version("Keys", rng, limit, version);
  // Keys compare byte by byte, so a range from {0x62} to {0x61} is inverted and ends here, after
  // its event was written. Equal bounds are not inverted and go on to the backend.
  if (rng.first > rng.second) return std::vector<Key>();
  return backend_->keys(std::move(rng), limit, version);
}

EngineResult<std::vector<Key>> KvTransactor::keysr(KeyRange rng, uint32_t limit, Version version) {
  KVS_TR_SPAN("keysr");
  event_rng_limit_version("Keysr", rng, limit, version);
  if (rng.first > rng.second) return std::vector<Key>();
  return backend_->keysr(std::move(rng), limit, version);
}

EngineResult<std::vector<KeyVal>> KvTransactor::scan(KeyRange rng, uint32_t limit, Version version) {
  KVS_TR_SPAN("scan");
  event_rng_limit_version("Scan", rng, limit, version);
  if (rng.first > rng.second) return std::vector<KeyVal>();
  return backend_->scan(std::move(rng), limit, version);
}

EngineResult<bool> KvTransactor::scan_page(const KeyRange& rng, uint32_t limit, Version version, PairPage& out) {
  // The test stands before the span, so a caller that gets false and falls back on scan leaves one
  // Scan event, not two. An inverted range also gives false, and scan then turns it into an empty
  // list.
  if (rng.first > rng.second || !backend_->has_scan_page()) return false;
  KVS_TR_SPAN("scan");
  event_rng_limit_version("Scan", rng, limit, version);
  return backend_->scan_page(rng, limit, version, out);
}

EngineResult<bool> KvTransactor::scan_lent(const KeyRange& rng, uint32_t limit, Version version, LentPage& out) {
  if (rng.first > rng.second || !backend_->has_lent_scan()) return false;
  KVS_TR_SPAN("scan");
  event_rng_limit_version("Scan", rng, limit, version);
  return backend_->scan_lent(rng, limit, version, out);
}

EngineResult<std::vector<KeyVal>> KvTransactor::scanr(KeyRange rng, uint32_t limit, Version version) {
  KVS_TR_SPAN("scanr");
  event_rng_limit_version("Scanr", rng, limit, version);
  if (rng.first > rng.second) return std::vector<KeyVal>();
  return backend_->scanr(std::move(rng), limit, version);
}

EngineResult<Batch<Key>> KvTransactor::batch_keys(KeyRange rng, uint32_t batch, Version version) {
  KVS_TR_SPAN("batch_keys");
  event_rng_version("Batch", rng, version);
  return backend_->batch_keys(std::move(rng), batch, version);
}

EngineResult<Batch<KeyVal>> KvTransactor::batch_keys_vals(KeyRange rng, uint32_t batch, Version version) {
  KVS_TR_SPAN("batch_keys_vals");
  event_rng_version("Batch", rng, version);
  return backend_->batch_keys_vals(std::move(rng), batch, version);
}

EngineResult<Batch<VersionedEntry>> KvTransactor::batch_keys_vals_versions(KeyRange rng, uint32_t batch) {
  KVS_TR_SPAN("batch_keys_vals_versions");
  event_rng_version("BatchVersions", rng, std::nullopt);
  return backend_->batch_keys_vals_versions(std::move(rng), batch);
}

EngineResult<uint64_t> KvTransactor::count(KeyRange rng) {
  KVS_TR_SPAN("count");
  event_rng_version("Count", rng, std::nullopt);
  return backend_->count(std::move(rng));
}

EngineResult<void> KvTransactor::cancel() {
  KVS_TR_SPAN("cancel");
  KVS_TR_EVENT("Cancel");
  return backend_->cancel();
}

// Gathered change-feed mutations are not flushed here; they have to be written by
// write_change_feed_entries beforehand to be part of the commit.
EngineResult<void> KvTransactor::commit() {
  KVS_TR_SPAN("commit");
  KVS_TR_EVENT("Commit");
  return backend_->commit();
}

// The generators are copied, not moved, since the transaction keeps drawing ids from the live map.
// One rollback or one release takes the snapshot off again.
void KvTransactor::new_save_point() {
  backend_->new_save_point();
  save_points_.push_back(SavePoint{change_feed_->mark(), id_generators_});
}

EngineResult<void> KvTransactor::rollback_to_save_point() {
  // The gathered state goes back even when the backend refuses: a refusal
  // means it took no savepoint, and no write was made under it.
  if (!save_points_.empty()) {
    // The snapshot is popped right after, so its map can be moved out. A generator first used
    // under the savepoint is missing from that map, and the next id_generator call reads its
    // sequence from the store again.
    change_feed_->truncate(save_points_.back().change_feed);
    id_generators_ = std::move(save_points_.back().id_generators);
    save_points_.pop_back();
  }
  return backend_->rollback_to_save_point();
}

void KvTransactor::release_last_save_point() {
  backend_->release_last_save_point();
  if (!save_points_.empty()) save_points_.pop_back();
}

EngineResult<Versionstamp> KvTransactor::get_timestamp(Key key) { return backend_->get_timestamp(std::move(key)); }

EngineResult<void> KvTransactor::set_versionstamp(Key ts_key, Key prefix, Key suffix, Val val) {
  return backend_->set_versionstamp(std::move(ts_key), std::move(prefix), std::move(suffix), std::move(val));
}

// The two values are tested differently: current for nullish, previous only for NONE. With
// store_diff on, a previous NULL therefore still yields a patch; with it off, previous is not
// looked at.
void KvTransactor::record_document_change(std::string_view ns, std::string_view db, std::string_view tb,
                                          const sql::Thing& id, DocumentValue previous, DocumentValue current,
                                          bool store_diff) {
  TableMutation m;
  if (!current.read().is_nullish()) {
    if (!store_diff || previous.read().is_none()) {
      m = TableMutation::write(id, std::move(current).take());
    } else {
      // diff runs on current against previous, so the operations lead backwards: with previous {a:
      // 1} and current {a: 2} they set a to 1. It must finish before take moves the current value
      // out.
      std::vector<sql::Operation> patches = current.read().diff(previous.read(), sql::Idiom());
      m = TableMutation::write_with_patch(id, std::move(current).take(), std::move(patches));
    }
  } else if (!store_diff) {
    m = TableMutation::remove(id);
  } else {
    m = TableMutation::remove_with_previous(id, std::move(previous).take());
  }
  change_feed_->push(std::string(ns), std::string(db), std::string(tb), std::move(m));
}

// The definition joins the same writer as the document changes, so a savepoint rollback drops it
// as well.
void KvTransactor::record_table_definition(std::string_view ns, std::string_view db, std::string_view tb,
                                           const sql::DefineTableStatement& definition) {
  change_feed_->push(std::string(ns), std::string(db), std::string(tb), TableMutation::define_table(definition));
}

EngineResult<void> KvTransactor::write_change_feed_entries() {
  std::vector<ChangeFeedEntry> entries = QLR_TRY(change_feed_->entries());
  for (ChangeFeedEntry& e : entries) {
    // Entries written before a failure stay in the transaction, so committing after an error would
    // store a partial feed.
    QLR_TRY_VOID(set_versionstamp(std::move(e.ts_key), std::move(e.prefix), std::move(e.suffix), std::move(e.value)));
  }
  return {};
}

// Finds the greatest timestamp key below an excluded end and decodes the stamp held in its value.
// With keys at 10, 20 and 30 and ts 25, the end is built from 26 and the key at 20 matches. No
// match gives an empty optional; a value that is not a versionstamp is an error.
EngineResult<std::optional<Versionstamp>> KvTransactor::db_timestamp_scan(const std::string& ns, const std::string& db,
                                                                          uint64_t ts) {
  Key base;
  // The encoder appends to base itself, so raw bytes and encoded strings land in the order of
  // these calls. That order has to match the layout of the stored timestamp keys, or the scan
  // finds nothing.
  key::Encoder enc(base);
  base.push_back('/');
  base.push_back('*');
  if (auto r = enc.str(ns); !r) return fail(key::to_engine(r.error()));
  base.push_back('*');
  if (auto r = enc.str(db); !r) return fail(key::to_engine(r.error()));
  for (char c : std::string_view("!ts")) base.push_back(static_cast<uint8_t>(c));
  Key start = base;
  start.push_back(0x00);
  Key end = base;
  if (ts == UINT64_MAX) {
    // ts + 1 would wrap; the family's end bounds every timestamp key.
    end.push_back(0xFF);
  } else {
    // The end is excluded, so ts + 1 is what lets a key at ts itself count.
    key::Encoder(end).u64(ts + 1);
  }
  std::optional<KeyVal> candidate;
  // A backward scan limited to one pair gives the greatest key directly; otherwise the range is
  // paged forward to its end.
  if (is_rocksdb()) {
    auto page = QLR_TRY(scanr(KeyRange(std::move(start), std::move(end)), 1));
    if (!page.empty()) candidate = std::move(page.front());
  } else {
    std::optional<Key> last;
    std::optional<KeyRange> pending = KeyRange(std::move(start), std::move(end));
    const uint32_t page_size = normal_fetch_size();
    // Each page hands back the rest of the range, and its absence ends the loop. Only a page with
    // keys replaces last, so an empty final page does not lose the greatest key seen.
    while (pending) {
      auto page = QLR_TRY(batch_keys(std::move(*pending), page_size));
      if (!page.result.empty()) last = std::move(page.result.back());
      pending = std::move(page.next);
    }
    if (last) {
      auto v = QLR_TRY(get(*last));
      if (v) candidate = KeyVal(std::move(*last), std::move(*v));
    }
  }
  if (!candidate) return std::optional<Versionstamp>();
  auto stamp = Versionstamp::try_from_slice(candidate->second);
  if (!stamp) return fail(EngineError::make(ErrorCode::CorruptedVersionstampInKey, "Invalid version stamp conversion"));
  return std::optional<Versionstamp>(*stamp);
}

// Returns a copy and leaves the map alone, so advancing the result does not affect later ids;
// next_id is what stores the advanced generator. The key is copied for get because create takes it
// over afterwards.
EngineResult<U32IdGenerator> KvTransactor::id_generator(Key key) {
  if (auto it = id_generators_.find(key); it != id_generators_.end()) return it->second;
  auto stored = QLR_TRY(get(key));
  return U32IdGenerator::create(std::move(key), stored);
}

EngineResult<uint32_t> KvTransactor::next_id(Key key) {
  // Works on a copy, so an overflow leaves both the map and the store as they were. With the
  // counter at 4294967295 the error text reads "4294967295 + 1".
  U32IdGenerator generator = QLR_TRY(id_generator(key));
  const std::optional<uint32_t> id = generator.next_id();
  if (!id) {
    return fail(EngineError::make(ErrorCode::ArithmeticOverflow, std::to_string(generator.counter()) + " + 1"));
  }
  // The state to store must be taken before the generator moves into the map. The map advances
  // ahead of the write, so when replace fails the caller gets an error and the id is skipped, not
  // handed out again.
  auto state = generator.finish();
  id_generators_.insert_or_assign(std::move(key), std::move(generator));
  QLR_TRY_VOID(replace(std::move(state->first), std::move(state->second)));
  return *id;
}

EngineResult<uint32_t> KvTransactor::next_namespace_id() { return next_id(key::NsIdSequenceKey::encode()); }

// The sequence key carries the namespace, so databases in different namespaces may share an id;
// the number identifies a database only together with ns.
EngineResult<uint32_t> KvTransactor::next_database_id(uint32_t ns) {
  return next_id(key::DbIdSequenceKey{ns}.encode());
}

EngineResult<uint32_t> KvTransactor::next_table_id(uint32_t ns, uint32_t db) {
  return next_id(key::TbIdSequenceKey{ns, db}.encode());
}

}  // namespace qlr::engine::kvs

#undef KVS_TR_EVENT
#undef KVS_TR_SPAN
