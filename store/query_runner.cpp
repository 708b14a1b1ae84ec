#include "store/query_runner.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include "engine/dbs/options.h"
#include "engine/err/engine_error.h"
#include "engine/eval/plain_record.h"
#include "engine/exe/query.h"
#include "engine/key/codec.h"
#include "engine/key/record_keys.h"
#include "engine/key/table_keys.h"
#include "engine/key/value_key.h"
#include "engine/kvs/datastore_cache.h"
#include "engine/kvs/transaction.h"
#include "engine/sql/stored/stored_object_fields.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/statements/query.h"
#include "platform/env.h"
#include "platform/trace.h"
#include "store/memory_store.h"
#include "store/row_fields.h"

namespace qlr::store {

namespace {

using engine::ErrorCode;
using engine::sql::Id;
using engine::sql::Value;

constexpr std::string_view kSlowTarget = "quorin.store.query";
constexpr std::string_view kSlowMessage = "requête lente dans la preview";
constexpr std::string_view kSlowEnv = "QUORIN_PREVIEW_MODEL_ONLY";

std::uint64_t millis_since(std::chrono::steady_clock::time_point started,
                           std::optional<std::chrono::steady_clock::time_point> ended = std::nullopt) {
  auto elapsed = ended.value_or(std::chrono::steady_clock::now()) - started;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Whether the datastore's shortcut group `s` is on for this store.
bool shortcut_on(const StoreShared& shared, engine::dbs::Shortcut s) { return shared.datastore.shortcuts().on(s); }

// The JSON form of each answer, as answers_json gives it.
std::vector<json::Value> answers_json_taken(std::vector<Value>&& answers) {
  std::vector<json::Value> results;
  results.reserve(answers.size());
  for (Value& answer : answers) results.push_back(answer.moved_into_json());
  return results;
}

// The variable is read after every query that took long enough (the preview
// toggles it at run time): reading the clock costs far less than looking the
// variable up, and only their conjunction reports.
// `ended`, when given, is when the query ended (otherwise now).
void report_if_slow(std::string_view text, std::chrono::steady_clock::time_point started,
                    std::optional<std::chrono::steady_clock::time_point> ended = std::nullopt) {
  const std::uint64_t elapsed = millis_since(started, ended);
  if (elapsed < kSlowQueryMillis) return;
  if (!platform::env_get(kSlowEnv)) return;
  QLR_EVENT(platform::trace::Level::info, kSlowTarget, kSlowMessage, {"elapsed_ms", elapsed}, {"sql", text});
}

// Depth kept back for what the statement would spend before its first
// record read; deeper rows are left to the statement.
constexpr std::uint8_t kStatementDepthCost = 32;

// What a field read answers for the value `at` it ended on; none when
// only the statement can tell.
std::optional<json::Value> field_answer(const Value* at) {
  if (at == nullptr || at->is_none() || at->is_null()) return json::Value();
  if (at->is_strand()) return json::Value(std::string(at->as_text()));
  if (at->is_number() && at->as_number().kind() == engine::sql::Number::Kind::Int) {
    return json::Value(at->as_number().as_i64());
  }
  return std::nullopt;
}

// What the field read answers when the rows on its way are plain records:
// null where a row or field is missing (the statement gives NONE), the
// value of a text or integer field; none when only the statement can tell.
std::optional<json::Value> plain_field_read(const StoreShared& shared, const Value& id,
                                            std::initializer_list<std::string_view> fields) {
  if (!id.is_thing() || shared.session.expired()) return std::nullopt;
  auto opt = shared.datastore.session_options(shared.session).dive(kStatementDepthCost);
  if (!opt) return std::nullopt;
  auto tx = shared.datastore.transaction(engine::kvs::TransactionMode::Read, engine::kvs::LockMode::Optimistic);
  if (!tx) return std::nullopt;
  std::optional<json::Value> answer;
  // The rows read so far own the values `at` points into.
  std::vector<std::shared_ptr<const Value>> rows;
  rows.reserve(fields.size());
  const Value* at = &id;
  bool walked = true;
  for (std::string_view field : fields) {
    if (at->is_none() || at->is_null()) break;
    // A record's "id" part has readings of its own.
    if (!at->is_thing() || field == "id") {
      walked = false;
      break;
    }
    auto row = engine::eval::read_plain_record(**tx, at->as_thing(), *opt);
    if (!row || !*row) {
      walked = false;
      break;
    }
    if (!**row) {
      at = nullptr;
      break;
    }
    rows.push_back(std::move(**row));
    at = rows.back()->as_object().get(field);
    if (at == nullptr) break;
  }
  if (walked) answer = field_answer(at);
  (void)(*tx)->cancel();
  return answer;
}

// The part of a table's record keys before the id, by namespace, database
// and table: the table's records prefix less the range's closing NUL. It
// depends on the three names alone, so it is kept for the process; the
// store reads a handful of tables (past kMaxHeads the list starts again).
class KeyHeads {
 public:
  // `key` set to the head with room for an id after it; false when the
  // names cannot be encoded.
  bool head_into(std::string_view ns, std::string_view db, std::string_view tb, engine::kvs::Key& key) {
    {
      std::lock_guard lock(mutex_);
      for (const Head& h : heads_) {
        if (h.tb == tb && h.db == db && h.ns == ns) return copy(h.head, key);
      }
    }
    auto head = find(ns, db, tb);
    if (!head) return false;
    std::lock_guard lock(mutex_);
    if (heads_.size() >= kMaxHeads) heads_.clear();
    heads_.push_back(Head{std::string(ns), std::string(db), std::string(tb), std::move(*head)});
    return copy(heads_.back().head, key);
  }

 private:
  static constexpr std::size_t kMaxHeads = 64;
  // Room kept after a head for the ids the store writes (a ULID text, a
  // logical key), so that appending one seldom grows the key.
  static constexpr std::size_t kIdRoom = 48;

  struct Head {
    std::string ns;
    std::string db;
    std::string tb;
    engine::kvs::Key head;
  };

  static bool copy(const engine::kvs::Key& head, engine::kvs::Key& key) {
    key.reserve(head.size() + kIdRoom);
    key.assign(head.begin(), head.end());
    return true;
  }

  static std::optional<engine::kvs::Key> find(std::string_view ns, std::string_view db, std::string_view tb) {
    auto head = engine::key::TableRootKey::records_prefix(ns, db, tb);
    if (!head || head->empty()) return std::nullopt;
    head->pop_back();  // the range's NUL: a record key goes on with its id
    return std::move(*head);
  }

  std::mutex mutex_;
  std::vector<Head> heads_;
};

KeyHeads key_heads;

// Whether two ids of number or text are the same id.
bool same_id(const Id& a, const Id& b) {
  if (a.kind() != b.kind()) return false;
  if (a.kind() == Id::Kind::Number) return a.as_number() == b.as_number();
  return a.kind() == Id::Kind::String && a.as_string() == b.as_string();
}

// How a walk over rows read from their bytes ended.
enum class RowWalk { answered, statement, whole_rows };

// What every read from rows' bytes checks once, as read_plain_record checks
// it before each get (none of it depends on the row), and the transaction
// the rows are read in. Closed (cancelled) when it goes.
class RowReads {
 public:
  // None when the session does not allow the one-get read; the statement
  // then answers.
  static std::optional<RowReads> begin(const StoreShared& shared) {
    auto opt = session_checked(shared);
    if (!opt) return std::nullopt;
    auto tx = shared.datastore.transaction(engine::kvs::TransactionMode::Read, engine::kvs::LockMode::Optimistic);
    if (!tx) return std::nullopt;
    std::string ns(*opt->ns());
    std::string db(*opt->db());
    RowReads reads(std::move(*opt), std::move(ns), std::move(db), std::move(*tx));
    if (!reads.names_defined()) return std::nullopt;
    return reads;
  }

  // Whether these reads may serve another read as new ones would: their
  // transaction still reads the latest state, in which the namespace and
  // database they found are still there. The store's session and its
  // datastore's settings are fixed when it opens, so the options taken at
  // begin stand; only the session's expiry is checked again.
  bool resume(const StoreShared& shared) const { return current() && !shared.session.expired(); }
  // Reads of many rows keep the tables found (table_defined).
  void keep_tables() { keep_tables_ = true; }
  // Whether a transaction begun now would read what this one reads.
  [[nodiscard]] bool current() const { return tx_->reads_latest(); }

  RowReads(RowReads&&) = default;
  RowReads& operator=(RowReads&&) = delete;
  ~RowReads() {
    if (tx_) (void)tx_->cancel();
  }

  // The walk of `fields` from `id` as run_field_read answers it; with
  // `first_missing`, a missing first row is told apart (set true, nothing
  // answered) from a row without the field.
  RowWalk walk(const Value& id, std::initializer_list<std::string_view> fields, json::Value& answer,
               bool* first_missing = nullptr) {
    const Value* at = &id;
    Value held;
    std::size_t left = fields.size();
    for (std::string_view field : fields) {
      --left;
      if (at->is_none() || at->is_null()) break;
      if (!at->is_thing() || field == "id") return RowWalk::statement;
      auto bytes = row(at->as_thing());
      if (!bytes) return RowWalk::statement;
      if (!*bytes) {
        if (first_missing != nullptr && at == &id) {
          *first_missing = true;
          return RowWalk::answered;
        }
        at = nullptr;
        break;
      }
      auto found = plain_row_field(row_view(**bytes), field, opt_.depth);
      if (!found) return RowWalk::whole_rows;
      if (!found->found) {
        at = nullptr;
        break;
      }
      // The last field's text is taken where it lies.
      if (left == 0) {
        if (auto text = stored_strand(found->bytes)) {
          answer = json::Value(std::string(*text));
          return RowWalk::answered;
        }
      }
      if (auto next = stored_thing(found->bytes)) {
        held = Value(std::move(*next));
      } else {
        auto value = engine::sql::decode_stored_record<Value>(found->bytes);
        if (!value) return RowWalk::whole_rows;
        held = std::move(*value);
      }
      at = &held;
    }
    auto known = field_answer(at);
    if (!known) return RowWalk::statement;
    answer = std::move(*known);
    return RowWalk::answered;
  }

  // What walk answers for the one field `field` of the row behind `thing`
  // where that is a text or nothing: the text handed to `use` while the
  // row's bytes live (text), or no row or no such field (absent). Any other
  // value, and any row walk would leave to the whole row or the statement,
  // is left to them (elsewhere).
  RowText text_in_place(const engine::sql::Thing& thing, std::string_view field,
                        void (*use)(void* context, std::string_view text), void* context) {
    if (field == "id") return RowText::elsewhere;
    auto bytes = row(thing);
    if (!bytes) return RowText::elsewhere;
    if (!*bytes) return RowText::absent;
    auto found = plain_row_field(row_view(**bytes), field, opt_.depth);
    if (!found) return RowText::elsewhere;
    if (!found->found) return RowText::absent;
    auto text = stored_strand(found->bytes);
    if (!text) return RowText::elsewhere;
    use(context, *text);
    return RowText::text;
  }

  // What walk answers for `fields` from `id` where it answers a text or
  // null: the last row's text handed to `use` while the row's bytes, lent
  // by the transaction, live (text), or null (absent). Elsewhere for any
  // other answer and wherever walk would not answer from the rows.
  RowText walk_to_text(const Value& id, std::initializer_list<std::string_view> fields,
                       void (*use)(void* context, std::string_view text), void* context) {
    const Value* at = &id;
    Value held;
    std::size_t left = fields.size();
    for (std::string_view field : fields) {
      --left;
      if (at->is_none() || at->is_null()) return RowText::absent;
      if (!at->is_thing() || field == "id") return RowText::elsewhere;
      RowText read = RowText::elsewhere;
      auto lent = row_lent(at->as_thing(), [&](std::string_view bytes) {
        auto found = plain_row_field(bytes, field, opt_.depth);
        if (!found) return;
        if (!found->found) {
          read = RowText::absent;
          return;
        }
        if (left == 0) {
          if (auto text = stored_strand(found->bytes)) {
            use(context, *text);
            read = RowText::text;
          }
          return;
        }
        if (auto next = stored_thing(found->bytes)) {
          held = Value(std::move(*next));
        } else {
          auto value = engine::sql::decode_stored_record<Value>(found->bytes);
          if (!value) return;
          held = std::move(*value);
        }
        read = RowText::text;
      });
      if (!lent) return RowText::elsewhere;
      if (!*lent) return RowText::absent;
      if (read != RowText::text || left == 0) return read;
      at = &held;
    }
    return RowText::elsewhere;
  }

  // The text `field` of the row behind `id` (`text` set, true), when the
  // row stores that very record id as its `id`; nothing set and true when
  // the row is missing. False where only the statement can tell.
  bool own_text(const engine::sql::Thing& id, std::string_view field, std::optional<std::string>& text) {
    text.reset();
    auto bytes = row(id);
    if (!bytes) return false;
    if (!*bytes) return true;
    const std::string_view stored = row_view(**bytes);
    // The row's own id and the field, in one walk.
    const std::string_view names[] = {"id", field};
    RowField got[2];
    if (!plain_row_fields(stored, names, got, opt_.depth)) return false;
    const RowField& own = got[0];
    const RowField& found = got[1];
    if (!own.found) return false;
    auto thing = stored_thing(own.bytes);
    if (!thing || thing->tb != id.tb || !same_id(thing->id, id.id)) return false;
    if (!found.found) return false;
    auto value = stored_strand(found.bytes);
    if (!value) return false;
    text.emplace(*value);
    return true;
  }

  // The rows of `table` in key order after the row `after` (from the first
  // without one), read `batch` at a time: `each` takes each row's bytes and
  // answers whether to go on (1), stop (0) or give up (-1). False where
  // only the statement can tell, or `each` gave up.
  template <class Each>
  bool scan_table(std::string_view table, const Id* after, std::uint32_t batch, Each each) {
    if (!table_defined(table)) return false;
    auto beg = engine::key::TableRootKey::records_prefix(ns_, db_, table);
    auto end = engine::key::TableRootKey::records_suffix(ns_, db_, table);
    if (!beg || !end) return false;
    engine::kvs::KeyRange rng{std::move(*beg), std::move(*end)};
    if (after != nullptr) {
      auto key = engine::key::Thing::encode(ns_, db_, table, *after);
      if (!key) return false;
      rng.first = std::move(*key);
      rng.first.push_back(0x00);
    }
    for (;;) {
      auto rows = tx_->scan(rng, batch, opt_.version);
      if (!rows) return false;
      for (const auto& [key, value] : *rows) {
        const int go = each(row_view(value));
        if (go < 0) return false;
        if (go == 0) return true;
      }
      if (rows->size() < batch) return true;
      rng.first = rows->back().first;
      rng.first.push_back(0x00);
    }
  }

  // The plain field `name` of a row's bytes, as plain_row_field gives it.
  [[nodiscard]] std::optional<RowField> field(std::string_view row, std::string_view name) const {
    return plain_row_field(row, name, opt_.depth);
  }

 private:
  RowReads(engine::dbs::Options opt, std::string ns, std::string db, std::shared_ptr<engine::kvs::KvTransaction> tx)
      : opt_(std::move(opt)), ns_(std::move(ns)), db_(std::move(db)), tx_(std::move(tx)) {}

  // The session's options for a one-get read, with a namespace and a
  // database; none when the session does not allow it.
  static std::optional<engine::dbs::Options> session_checked(const StoreShared& shared) {
    if (shared.session.expired()) return std::nullopt;
    auto opt = shared.datastore.session_options(shared.session).dive(kStatementDepthCost);
    if (!opt || !opt->perms) return std::nullopt;
    auto denied = opt->check_perms(engine::iam::Action::View);
    if (!denied || *denied) return std::nullopt;
    if (!opt->ns() || !opt->db()) return std::nullopt;
    return std::move(*opt);
  }

  // Namespace and database are the same for every row: strict mode finds
  // them once per transaction.
  bool names_defined() {
    return !opt_.strict ||
           (engine::kvs::shared_ns(*tx_, ns_) && engine::kvs::shared_get_db(*tx_, ns_, db_));
  }

  // What strict mode asks of every row's table, as read_plain_record asks
  // it: a definition. One read transaction sees one catalog, so the tables
  // found last are not looked up again.
  bool table_defined(std::string_view table) {
    if (!opt_.strict) return true;
    const bool kept = keep_tables_ && tx_->shortcuts().on(engine::dbs::Shortcut::Caches);
    const std::size_t known = std::min(found_, defined_.size());
    if (kept && std::find(defined_.begin(), defined_.begin() + known, table) != defined_.begin() + known) return true;
    if (!engine::kvs::shared_tb(*tx_, ns_, db_, table)) return false;
    if (kept) defined_[found_++ % defined_.size()].assign(table);
    return true;
  }

  // The key of the row `thing`, as Thing::encode writes it: its table's key
  // head and the id appended, into one buffer.
  std::optional<engine::kvs::Key> row_key(const engine::sql::Thing& thing) const {
    engine::kvs::Key key;
    if (!key_heads.head_into(ns_, db_, thing.tb, key)) return std::nullopt;
    engine::key::Encoder out(key);
    if (!engine::key::encode_id(out, thing.id)) return std::nullopt;
    return key;
  }

  static std::string_view row_view(const engine::kvs::Val& v) {
    return {reinterpret_cast<const char*>(v.data()), v.size()};
  }

  // The stored bytes of the row `thing`, null when it is missing; none
  // where only the statement can tell (an id kind of its own, a failed
  // strict-mode check or get).
  std::optional<std::optional<engine::kvs::Val>> row(const engine::sql::Thing& thing) {
    const auto kind = thing.id.kind();
    if (kind != Id::Kind::Number && kind != Id::Kind::String && kind != Id::Kind::Uuid) return std::nullopt;
    if (!table_defined(thing.tb)) return std::nullopt;
    auto key = row_key(thing);
    if (!key) return std::nullopt;
    auto bytes = tx_->get(std::move(*key), opt_.version);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
  }

  // row() with the stored bytes lent to `each` for the call instead of
  // copied: true when the row is there, false when it is missing, none as
  // row() gives none.
  template <class Each>
  std::optional<bool> row_lent(const engine::sql::Thing& thing, Each&& each) {
    const auto kind = thing.id.kind();
    if (kind != Id::Kind::Number && kind != Id::Kind::String && kind != Id::Kind::Uuid) return std::nullopt;
    if (!table_defined(thing.tb)) return std::nullopt;
    auto key = row_key(thing);
    if (!key) return std::nullopt;
    auto found = tx_->get_view(
        std::move(*key),
        [&](std::span<const std::uint8_t> v) { each(std::string_view(reinterpret_cast<const char*>(v.data()), v.size())); },
        opt_.version);
    if (!found) return std::nullopt;
    return *found;
  }

  engine::dbs::Options opt_;
  std::string ns_;
  std::string db_;
  std::shared_ptr<engine::kvs::KvTransaction> tx_;
  // The last tables whose definition this transaction has found (a list
  // read walks key rows and node rows by turns), `found_` of them so far.
  std::array<std::string, 2> defined_;
  std::size_t found_ = 0;
  // Whether to keep them: a read of one row by a field walk meets each
  // table once.
  bool keep_tables_ = false;
};

struct HeldReads final : KeptReads::Held {
  explicit HeldReads(RowReads r) : reads(std::move(r)) {}
  [[nodiscard]] bool current() const override { return reads.current(); }
  RowReads reads;
};

}  // namespace

KeptReads::KeptReads() = default;
KeptReads::~KeptReads() = default;

std::unique_ptr<KeptReads::Held> KeptReads::take() {
  std::lock_guard lock(mutex_);
  return std::move(held_);
}

void KeptReads::keep(std::unique_ptr<Held> held, const std::atomic<bool>& closed) {
  {
    // Under the lock, a text that wrote and then drops the slot either
    // finds these reads there or has committed before they are checked.
    std::lock_guard lock(mutex_);
    if (!held_ && writing_ == 0 && !closed.load(std::memory_order_acquire) && held->current()) {
      held_ = std::move(held);
      return;
    }
  }
  held.reset();
}

void KeptReads::drop() {
  std::unique_ptr<Held> gone = take();
}

KeptReads::Writing::Writing(KeptReads& slot) : slot_(slot) {
  std::unique_ptr<Held> gone;
  std::lock_guard lock(slot_.mutex_);
  ++slot_.writing_;
  gone = std::move(slot_.held_);
}

KeptReads::Writing::~Writing() {
  std::unique_ptr<Held> gone;
  std::lock_guard lock(slot_.mutex_);
  --slot_.writing_;
  gone = std::move(slot_.held_);
}

namespace {

// Reads for one read outside a SharedReads: those the store kept, when
// they still read the latest state, or new ones; none where the session
// does not allow the one-get read. Handed back with give_back.
std::unique_ptr<HeldReads> taken_reads(StoreShared& shared) {
  if (std::unique_ptr<KeptReads::Held> held = shared.kept_reads.take()) {
    // Only this file keeps reads there.
    std::unique_ptr<HeldReads> reads(static_cast<HeldReads*>(held.release()));
    if (reads->reads.resume(shared)) return reads;
  }
  auto reads = RowReads::begin(shared);
  if (!reads) return nullptr;
  return std::make_unique<HeldReads>(std::move(*reads));
}

void give_back(StoreShared& shared, std::unique_ptr<HeldReads> held) {
  shared.kept_reads.keep(std::move(held), shared.closed);
}

// `read` on the reads of one read outside a SharedReads: the kept ones
// (handed back after) where the switch has them, else reads of its own;
// none where the session does not allow the one-get read.
template <class Read>
auto one_read(StoreShared& shared, Read&& read) -> std::optional<decltype(read(std::declval<RowReads&>()))> {
  if (shortcut_on(shared, engine::dbs::Shortcut::ReusedReads)) {
    auto held = taken_reads(shared);
    if (!held) return std::nullopt;
    auto out = read(held->reads);
    give_back(shared, std::move(held));
    return out;
  }
  auto reads = RowReads::begin(shared);
  if (!reads) return std::nullopt;
  return read(*reads);
}

// The read transaction a thread's SharedReads share: the store it reads,
// how many stand, and the reads once the first has begun them.
struct SharedRowReads {
  const StoreShared* shared = nullptr;
  int depth = 0;
  std::optional<RowReads> reads;
};
thread_local SharedRowReads shared_row_reads_slot;

// The reads to share for `shared` on this thread, begun at the first
// call; none outside a SharedReads of that store, or where the session
// does not allow the one-get read.
RowReads* shared_row_reads(const StoreShared& shared) {
  SharedRowReads& slot = shared_row_reads_slot;
  if (slot.depth == 0 || slot.shared != &shared) return nullptr;
  if (!slot.reads) {
    auto reads = RowReads::begin(shared);
    if (!reads) return nullptr;
    slot.reads.emplace(std::move(*reads));
  }
  return &*slot.reads;
}

// Ends the shared transaction, if any, of `shared`; a later read begins
// another.
void end_shared_reads(const StoreShared& shared) {
  SharedRowReads& slot = shared_row_reads_slot;
  if (slot.shared == &shared) slot.reads.reset();
}

// plain_field_read with each row's field taken from the row's bytes
// (row_fields.h): one get per row, no record cache, nothing of a row built
// but the field. A row the byte reader cannot vouch for sends the whole
// read to plain_field_read (`whole_rows`), whose answer stands.
RowWalk row_field_read(StoreShared& shared, const Value& id, std::initializer_list<std::string_view> fields,
                       json::Value& answer) {
  if (!id.is_thing()) return RowWalk::statement;
  if (RowReads* kept = shared_row_reads(shared)) {
    const RowWalk walked = kept->walk(id, fields, answer);
    // Whatever did not answer from the rows leaves the next read a
    // transaction of its own, as it had before.
    if (walked != RowWalk::answered) end_shared_reads(shared);
    return walked;
  }
  return one_read(shared, [&](RowReads& reads) { return reads.walk(id, fields, answer); })
      .value_or(RowWalk::statement);
}

// The field read without the statement when the rows allow it.
std::optional<json::Value> field_read(StoreShared& shared, const Value& id,
                                      std::initializer_list<std::string_view> fields) {
  if (shortcut_on(shared, engine::dbs::Shortcut::StoreRewrites)) {
    json::Value answer;
    switch (row_field_read(shared, id, fields, answer)) {
      case RowWalk::answered: return answer;
      case RowWalk::statement: return std::nullopt;
      case RowWalk::whole_rows: break;
    }
  }
  return plain_field_read(shared, id, fields);
}

// Runs `text` as run_query describes, each answer the engine's value;
// `reads_only` tells whether the text provably wrote nothing (false until
// its parse is known).
ports::Result<std::vector<Value>> run_text_values(const MemoryStore& store, std::string_view text,
                                                  std::optional<BindList> binds, bool& reads_only) {
  reads_only = false;
  StoreShared& shared = store.shared();
  if (shared.closed.load(std::memory_order_acquire)) return fail(ports::PortError::store("magasin fermé"));

  // What the text writes must be seen by the reads after it.
  end_shared_reads(shared);
  auto started = std::chrono::steady_clock::now();
  engine::exe::Variables vars;
  if (binds) vars = std::move(*binds);
  auto query = shared.parsed.get(shared.datastore, text, &reads_only);
  if (!query) return fail(ports::from_engine_error_ref(query.error()));
  std::optional<KeptReads::Writing> writing;
  if (!reads_only) writing.emplace(shared.kept_reads);
  auto responses =
      engine::exe::process(shared.datastore, std::move(*query), shared.session, std::move(vars), &shared.frame);
  // After what it may have committed: nothing read before it stays kept.
  writing.reset();
  report_if_slow(text, started);
  if (!responses) return fail(ports::from_engine_error_ref(responses.error()));

  // The statements of a failed transaction answer "not executed"; the one
  // that made it fail tells the caller what went wrong.
  const engine::EngineError* first_failure = nullptr;
  for (const auto& response : *responses) {
    if (response.result) continue;
    const engine::EngineError& error = response.result.error();
    if (!error.is(ErrorCode::QueryNotExecuted)) return fail(ports::from_engine_error_ref(error));
    if (first_failure == nullptr) first_failure = &error;
  }
  if (first_failure != nullptr) return fail(ports::from_engine_error_ref(*first_failure));

  std::vector<Value> results;
  results.reserve(responses->size());
  for (auto& response : *responses) results.push_back(std::move(*response.result));
  return results;
}

ports::Result<std::vector<json::Value>> run_text(const MemoryStore& store, std::string_view text,
                                                 std::optional<BindList> binds, bool& reads_only) {
  return answers_json_taken(QLR_TRY(run_text_values(store, text, std::move(binds), reads_only)));
}

}  // namespace


SharedReads::SharedReads(const MemoryStore& store) {
  SharedRowReads& slot = shared_row_reads_slot;
  const StoreShared* shared = &store.shared();
  if (slot.depth > 0) {
    joined_ = slot.shared == shared;
  } else {
    joined_ = store.shortcut(engine::dbs::Shortcut::ReusedReads);
    if (joined_) slot.shared = shared;
  }
  if (joined_) ++slot.depth;
}

SharedReads::~SharedReads() {
  if (!joined_) return;
  SharedRowReads& slot = shared_row_reads_slot;
  if (--slot.depth > 0) return;
  slot.reads.reset();
  slot.shared = nullptr;
}

ports::Result<std::vector<Value>> run_read_values(const MemoryStore& store, std::string_view text,
                                                  std::optional<BindList> binds) {
  bool reads_only = false;
  auto results = run_text_values(store, text, std::move(binds), reads_only);
  // A text that could write ends the kept answers as run_query does.
  if (!reads_only) store.shared().answers.note_write();
  return results;
}

ports::Result<std::vector<json::Value>> run_read_query(const MemoryStore& store, std::string_view text,
                                                       std::optional<BindList> binds) {
  return answers_json_taken(QLR_TRY(run_read_values(store, text, std::move(binds))));
}

std::vector<json::Value> answers_json(const std::vector<Value>& answers) {
  std::vector<json::Value> results;
  results.reserve(answers.size());
  for (const Value& answer : answers) results.push_back(answer.into_json());
  return results;
}

ports::Result<std::vector<json::Value>> run_query(const MemoryStore& store, std::string_view text,
                                                  std::optional<BindList> binds) {
  bool reads_only = false;
  auto results = run_text(store, text, std::move(binds), reads_only);
  // After the statements ran, so that a search reading the generation
  // anew sees what they wrote.
  store.shared().answers.note_write();
  return results;
}

ports::Result<std::vector<json::Value>> run_field_read(const MemoryStore& store, std::string_view text, Value id,
                                                       std::initializer_list<std::string_view> fields) {
  StoreShared& shared = store.shared();
  if (shared.closed.load(std::memory_order_acquire)) return fail(ports::PortError::store("magasin fermé"));
  auto started = std::chrono::steady_clock::now();
  if (auto answer = field_read(shared, id, fields)) {
    report_if_slow(text, started);
    std::vector<json::Value> results;
    results.push_back(std::move(*answer));
    return results;
  }
  BindList binds;
  binds.emplace("id", std::move(id));
  return run_read_query(store, text, std::move(binds));
}

RowText row_text_in_place(const MemoryStore& store, const engine::sql::Thing& id, std::string_view field,
                          void (*use)(void* context, std::string_view text), void* context) {
  StoreShared& shared = store.shared();
  if (!shortcut_on(shared, engine::dbs::Shortcut::StoreRewrites) || shared.closed.load(std::memory_order_acquire)) {
    return RowText::elsewhere;
  }
  if (RowReads* kept = shared_row_reads(shared)) {
    const RowText read = kept->text_in_place(id, field, use, context);
    // As after a field read the rows did not answer: the next read begins anew.
    if (read == RowText::elsewhere) end_shared_reads(shared);
    return read;
  }
  return one_read(shared, [&](RowReads& reads) { return reads.text_in_place(id, field, use, context); })
      .value_or(RowText::elsewhere);
}

RowText field_text_in_place(const MemoryStore& store, std::string_view text, const Value& id,
                            std::initializer_list<std::string_view> fields,
                            void (*use)(void* context, std::string_view text), void* context) {
  StoreShared& shared = store.shared();
  if (!shortcut_on(shared, engine::dbs::Shortcut::StoreRewrites) || shared.closed.load(std::memory_order_acquire) ||
      !id.is_thing()) {
    return RowText::elsewhere;
  }
  // The read ends where its text is handed on: the time `use` takes is
  // not the query's.
  struct Timed {
    void (*use)(void*, std::string_view);
    void* context;
    std::optional<std::chrono::steady_clock::time_point> ended;
  } timed{use, context, std::nullopt};
  auto handed = [](void* c, std::string_view t) {
    auto& on = *static_cast<Timed*>(c);
    on.ended = std::chrono::steady_clock::now();
    on.use(on.context, t);
  };
  auto started = std::chrono::steady_clock::now();
  RowText read = RowText::elsewhere;
  if (RowReads* kept = shared_row_reads(shared)) {
    read = kept->walk_to_text(id, fields, handed, &timed);
    // As after a field read the rows did not answer: the next read begins anew.
    if (read == RowText::elsewhere) end_shared_reads(shared);
  } else {
    read = one_read(shared, [&](RowReads& reads) { return reads.walk_to_text(id, fields, handed, &timed); })
               .value_or(RowText::elsewhere);
  }
  if (read != RowText::elsewhere) report_if_slow(text, started, timed.ended);
  return read;
}

// The list reads' one transaction: none while the switch is off or the
// store closed, or where the session does not allow the one-get read.
std::optional<RowReads> list_reads(const StoreShared& shared) {
  if (!shortcut_on(shared, engine::dbs::Shortcut::StoreRewrites) || shared.closed.load(std::memory_order_acquire)) {
    return std::nullopt;
  }
  auto reads = RowReads::begin(shared);
  if (reads) reads->keep_tables();
  return reads;
}

std::optional<json::Array> rows_field_read(const MemoryStore& store, std::string_view text,
                                           const std::vector<Value>& ids,
                                           std::initializer_list<std::string_view> fields) {
  const auto started = std::chrono::steady_clock::now();
  auto reads = list_reads(store.shared());
  if (!reads) return std::nullopt;
  json::Array answers;
  answers.reserve(ids.size());
  for (const Value& id : ids) {
    if (!id.is_thing()) return std::nullopt;
    json::Value answer;
    bool missing = false;
    if (reads->walk(id, fields, answer, &missing) != RowWalk::answered) return std::nullopt;
    if (!missing) answers.push_back(std::move(answer));
  }
  report_if_slow(text, started);
  return answers;
}

std::optional<std::vector<std::pair<std::size_t, std::string>>> rows_text_read(
    const MemoryStore& store, std::string_view text, const std::vector<engine::sql::Thing>& ids,
    std::string_view field) {
  const auto started = std::chrono::steady_clock::now();
  auto reads = list_reads(store.shared());
  if (!reads) return std::nullopt;
  std::vector<std::pair<std::size_t, std::string>> texts;
  texts.reserve(ids.size());
  std::optional<std::string> held;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (!reads->own_text(ids[i], field, held)) return std::nullopt;
    if (held) texts.emplace_back(i, std::move(*held));
  }
  report_if_slow(text, started);
  return texts;
}

std::optional<std::vector<std::string>> table_texts_read(const MemoryStore& store, std::string_view text,
                                                         std::string_view table, const Id* after,
                                                         std::string_view field, bool live_only,
                                                         std::uint64_t limit) {
  const auto started = std::chrono::steady_clock::now();
  auto reads = list_reads(store.shared());
  if (!reads) return std::nullopt;
  std::vector<std::string> texts;
  if (limit == 0) return texts;
  // The statement reads the tombstone and the field alone: the engine's
  // reader of kept fields vouches that the rest of the row reads soundly
  // and holds them as the full read would.
  const std::string kept[] = {"tombstoned", std::string(field)};
  engine::sql::Object row_fields;
  // Rows in batches of at most the page, so that a page reads little more
  // than it gives.
  const auto batch = static_cast<std::uint32_t>(std::min<std::uint64_t>(limit, 64));
  const bool read = reads->scan_table(table, after, batch, [&](std::string_view row) {
    if (!engine::sql::read_object_fields_into(row, kept, row_fields)) return -1;
    if (live_only) {
      // `tombstoned = false` holds for a stored false alone; only a
      // boolean is decided here.
      const Value* tombstoned = row_fields.get("tombstoned");
      if (tombstoned == nullptr || !tombstoned->is_bool()) return -1;
      if (tombstoned->as_bool()) return 1;
    }
    Value* value = row_fields.get_mut(field);
    if (value == nullptr || !value->is_strand()) return -1;
    texts.push_back(std::move(value->as_text_mut()));
    return texts.size() < limit ? 1 : 0;
  });
  if (!read) return std::nullopt;
  report_if_slow(text, started);
  return texts;
}

// The field of a text "SELECT VALUE <field> FROM ONLY $id;" whose field is
// a plain name; none for any other text.
std::optional<std::string_view> selected_field(std::string_view text) {
  constexpr std::string_view kHead = "SELECT VALUE ";
  constexpr std::string_view kTail = " FROM ONLY $id;";
  if (!text.starts_with(kHead) || !text.ends_with(kTail) || text.size() <= kHead.size() + kTail.size()) {
    return std::nullopt;
  }
  std::string_view field = text.substr(kHead.size(), text.size() - kHead.size() - kTail.size());
  const bool plain = std::all_of(field.begin(), field.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
  if (!plain) return std::nullopt;
  return field;
}

ports::Result<std::optional<std::uint64_t>> read_u64_by_id(const MemoryStore& store, std::string_view text,
                                                           Value id) {
  std::vector<json::Value> results;
  if (auto field = selected_field(text)) {
    results = QLR_TRY(run_field_read(store, text, std::move(id), {*field}));
  } else {
    BindList binds;
    binds.emplace("id", std::move(id));
    results = QLR_TRY(run_query(store, text, std::move(binds)));
  }
  if (results.empty()) return fail(ports::PortError::store("réponse de lecture absente"));
  const json::Value& last = results.back();
  if (last.is_null()) return std::optional<std::uint64_t>();
  // Only integers count: a whole number held as a float is refused too.
  std::uint64_t n = 0;
  if (last.is_integer() && last.get_u64(n)) return std::optional<std::uint64_t>(n);
  return fail(ports::PortError::store("compteur illisible"));
}

Value record_id(std::string_view table, Id id) {
  return Value(engine::sql::Thing{std::string(table), std::move(id)});
}
Value record_id(std::string_view table, std::string_view id) {
  return record_id(table, Id::string(std::string(id)));
}
Value record_id(std::string_view table, const char* id) { return record_id(table, std::string_view(id)); }
Value record_id(std::string_view table, std::string id) { return record_id(table, Id::string(std::move(id))); }
Value record_id(std::string_view table, std::int64_t id) { return record_id(table, Id(id)); }

ports::Result<Value> record_range(std::string_view table, Id start, Id end) {
  // A bound is a single id; a range inside a range is not an id range.
  for (const Id* bound : {&start, &end}) {
    if (bound->kind() == Id::Kind::Range) {
      return fail(ports::from_engine_error_ref(
          engine::EngineError::make(ErrorCode::InvalidRangeValue, std::string("an id"), bound->to_sql())));
    }
  }
  engine::sql::IdRange range;
  range.beg_kind = engine::sql::BoundKind::Excluded;
  range.beg = std::move(start);
  range.end_kind = engine::sql::BoundKind::Included;
  range.end = std::move(end);
  return record_id(table, Id(std::move(range)));
}

ports::Result<Value> int_value(std::uint64_t n) {
  if (n > static_cast<std::uint64_t>(INT64_MAX)) return fail(ports::from_int_conversion_error());
  return Value(static_cast<long long>(n));
}

BindList bind_list(std::initializer_list<std::pair<std::string_view, Value>> pairs) {
  BindList binds;
  for (const auto& [name, value] : pairs) binds.insert_or_assign(std::string(name), value);
  return binds;
}

}  // namespace qlr::store
