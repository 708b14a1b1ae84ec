// The ordered read of a standard index: its records in the order of their
// first column's value, ascending or descending, each record once, equal
// values in record-id order (the order a table scan and a stable sort
// give). The key order of an index follows the value order only in part,
// so the read is exact by construction:
// - values of one kind whose keys follow their order (none, null, booleans,
//   strings, durations, uuids, and integers or floats kept in one
//   representation) are handed out value by value while the index is read;
// - datetimes (their keys follow a text) are gathered second by second
//   and sorted (kind by kind when read backwards), numbers when integers,
//   floats or decimals are mixed, and decimals alone, kind by kind;
// - arrays sort after every scalar but are kept by their elements: an
//   ascending read holds the array-valued records back until the values
//   that sort after the scalars, which are gathered and sorted together.
//   A descending read is planned only where the field is declared scalar.
#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <unordered_set>

#include "engine/dbs/options.h"
#include "engine/key/record_keys.h"
#include "engine/key/value_key.h"
#include "engine/kvs/backend_transaction.h"
#include "engine/kvs/scanner.h"
#include "engine/kvs/transaction.h"
#include "engine/kvs/transaction_catalog.h"
#include "engine/planner/entry_record.h"
#include "engine/planner/internal.h"
#include "engine/sql/stored/stored_value.h"
#include "engine/sql/value/value_path.h"
#include "engine/sql/visit/field_reads.h"

namespace qlr::engine::idx {

namespace {

using VK = sql::ValueKind;

// Small first batches: a LIMIT query stops after a few records, and every
// record handed out has been read.
constexpr size_t kFirstOrderedBatch = 8;
constexpr uint32_t kOrderedPage = 100;
// The smallest page after the first.
constexpr uint32_t kGrownPage = 16;

struct Held {
  std::string key;  // the record's key: the order of equal values
  IndexRecord rec;
  sql::Value order;  // the record's own value of the ORDER idiom
};

enum class Mode : uint8_t { Values, Seconds, Kind, Tail };

// Whether some key lies between `beg` and `end` at `version`: one
// single-key read.
EngineResult<bool> holds_key(kvs::KvTransaction& tx, kvs::Key beg, kvs::Key end, const kvs::Version& version) {
  kvs::KeyScanner sc(tx, 1, kvs::KeyRange{std::move(beg), std::move(end)}, version, uint64_t{1},
                     kvs::ScanDirection::Forward);
  auto next = sc.next();
  if (!next) return false;
  if (!*next) return fail(std::move(*next).error());
  return true;
}

// The least key above every key that starts with `prefix`. A number's first
// byte after its kind may be 0xFF (integers from 2^63 - 2^56, the float
// infinity and NaN), so appending 0xFF to a prefix does not bound it.
kvs::Key past_prefix(kvs::Key prefix) {
  while (!prefix.empty() && prefix.back() == 0xFF) prefix.pop_back();
  if (!prefix.empty()) ++prefix.back();
  return prefix;
}

// Whether the index holds an entry whose first value starts like `sample`
// (same kind and number representation).
EngineResult<bool> holds_like(kvs::KvTransaction& tx, std::string_view ns, std::string_view db,
                              const sql::DefineIndexStatement& ix, size_t base, const sql::Value& sample,
                              const kvs::Version& version) {
  kvs::Key beg = QLR_TRY(key::IndexEntryKey::values_start(ns, db, ix.what, ix.name, sql::Array{sample}));
  if (beg.size() < base + kKindAndRepresentation) return fail(EngineError::make(ErrorCode::Unreachable, "index key"));
  beg.resize(base + kKindAndRepresentation);
  kvs::Key end = past_prefix(beg);
  return holds_key(tx, std::move(beg), std::move(end), version);
}

class OrderedIterator final : public IndexIterator {
 public:
  OrderedIterator(std::shared_ptr<kvs::KvTransaction> tx, std::string ns, std::string db,
                  const sql::DefineIndexStatement& ix, sql::Idiom path, bool reverse, kvs::Version version,
                  kvs::Key value_base, uint32_t first_batch, std::vector<kvs::KeyRange> spans, RecordFields fields)
      : tx_(std::move(tx)),
        ns_(std::move(ns)),
        db_(std::move(db)),
        ix_(ix),
        path_(std::move(path)),
        reverse_(reverse),
        version_(version),
        base_(value_base.size()),
        value_base_(std::move(value_base)),
        // A LIMIT is read in one page when it is small; one more entry
        // shows that the value after it changes. Later pages double, so a
        // WHERE that passes over many entries does not read them in tiny
        // pages.
        page_(first_batch == 0 ? kOrderedPage
                               : static_cast<uint32_t>(std::min<uint64_t>(uint64_t{first_batch} + 1, kOrderedPage))),
        spans_(spans.begin(), spans.end()),
        fields_(std::move(fields)),
        want_(first_batch == 0 ? kFirstOrderedBatch : first_batch),
        shortcuts_(tx_->shortcuts()),
        boundary_unread_(first_batch != 0 && shortcuts_.on(dbs::Shortcut::IndexReads)) {}

  EngineResult<std::vector<IndexRecord>> next_batch(const dbs::FrozenContext& ctx, const dbs::Options&,
                                                    size_t size) override {
    std::vector<IndexRecord> out;
    const size_t want = std::max<size_t>(1, std::min(size, want_));
    want_ = std::min(size, want_ * 2);
    while (out.size() < want) {
      if (!ready_.empty()) {
        out.push_back(std::move(ready_.front()));
        ready_.pop_front();
        continue;
      }
      if (done_) break;
      if (ctx->check_done_with_budget(read_++)) {
        done_ = true;
        break;
      }
      QLR_TRY_VOID(step());
    }
    return out;
  }

 private:
  struct Entry {
    kvs::KeyVal kv;
    std::optional<sql::Thing> rid;
    std::string rkey;
    std::shared_ptr<const sql::Value> value;
  };

  // One page of index entries, with the records they name read together
  // where they lie close together.
  EngineResult<void> read_page() {
    if (!span_) {
      if (spans_.empty()) {
        finish();
        return {};
      }
      // The spans come in key order: a backward read takes the last first.
      span_ = reverse_ ? std::move(spans_.back()) : std::move(spans_.front());
      if (reverse_) {
        spans_.pop_back();
      } else {
        spans_.pop_front();
      }
    }
    const uint32_t asked = page_;
    page_ = std::min<uint32_t>(std::max<uint32_t>(page_ * 2, kGrownPage), kOrderedPage);
    auto page = QLR_TRY(reverse_ ? tx_->scanr(*span_, asked, version_) : tx_->scan(*span_, asked, version_));
    if (page.empty()) {
      span_.reset();
      return {};
    }
    if (page.size() < asked) {
      span_.reset();
    } else if (reverse_) {
      span_->second = page.back().first;
    } else {
      // Right after the last key, so keys extending it are still read.
      span_->first = kvs::key_successor(page.back().first);
    }
    // The entry one past a LIMIT's first page only shows where the values
    // change: its record is read if it is reached, which a read of integers
    // that stops at the LIMIT never does.
    const size_t fetched = boundary_unread_ && page.size() == asked ? page.size() - 1 : page.size();
    boundary_unread_ = false;
    std::vector<std::string> wanted;
    if (!names_) {
      names_.emplace(QLR_TRY(EntryRecord::make(ns_, db_, ix_, base_)));
    }
    for (size_t i = 0; i < page.size(); ++i) {
      Entry e{std::move(page[i]), std::nullopt, {}, nullptr};
      const bool fetch = i < fetched;
      if (named_in_place(e)) {
        if (fetch && !seen_.contains(e.rkey)) wanted.push_back(e.rkey);
      } else if (auto rid = kvs::catalog::decode<sql::Thing>(e.kv.second)) {
        // An id that does not decode is reported when its entry is reached.
        auto rkey = record_key(ns_, db_, *rid);
        if (rkey) {
          e.rid = std::move(*rid);
          e.rkey = std::move(*rkey);
          if (fetch && !seen_.contains(e.rkey)) wanted.push_back(e.rkey);
        }
      }
      entries_.push_back(std::move(e));
    }
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    auto values = QLR_TRY(fetch_records(*tx_, version_, wanted, fields_.get()));
    for (Entry& e : entries_) {
      if (!e.rid || e.value) continue;
      auto at = std::lower_bound(wanted.begin(), wanted.end(), e.rkey);
      if (at != wanted.end() && *at == e.rkey) e.value = values[static_cast<size_t>(at - wanted.begin())];
    }
    return {};
  }

  // The record an entry's key names, as EntryRecord::read gives it (false
  // where the key names none): the record key written in one growth where
  // the usual entry has it at a fixed place, and the id read back from it.
  bool named_in_place(Entry& e) const {
    const std::string_view entry(reinterpret_cast<const char*>(e.kv.first.data()), e.kv.first.size());
    if (!names_->append_key(entry, e.rkey)) return false;
    auto id = names_->id_of(e.rkey);
    if (!id) {
      e.rkey.clear();
      return false;
    }
    e.rid = std::move(*id);
    return true;
  }

  EngineResult<void> step() {
    if (entries_.empty()) return read_page();
    bool wait = false;
    // Read where it lies, dropped once taken.
    auto taken = take(entries_.front(), wait);
    if (!wait) entries_.pop_front();
    return taken;
  }

  // The next entry `e`; `wait`: it is to be reached again.
  EngineResult<void> take(Entry& e, bool& wait) {
    const kvs::KeyVal& kv = e.kv;
    if (kv.first.size() < base_) return {};
    const std::string_view rest(reinterpret_cast<const char*>(kv.first.data()) + base_, kv.first.size() - base_);
    const auto quick = key_integer(rest);
    key::Reader r(rest);
    auto decoded = quick ? key::DecodeResult<sql::Value>(sql::Value(sql::Number(*quick))) : key::decode_value(r);
    if (!decoded) return fail(key::to_engine(decoded.error()));
    const sql::Value& column = *decoded;
    const std::string_view column_bytes = rest.substr(0, quick ? kIntegerKeyValue : rest.size() - r.remaining());
    if (!e.value && closes_integer_run(column)) {
      // The held records are complete without this entry's unread record:
      // they go out first, and the entry waits to be reached again.
      flush();
      wait = true;
      return {};
    }
    sql::Thing rid = e.rid ? std::move(*e.rid) : QLR_TRY(kvs::catalog::decode<sql::Thing>(kv.second));
    std::string rkey = e.rid ? std::move(e.rkey) : QLR_TRY(record_key(ns_, db_, rid));
    if (seen_.contains(rkey)) return {};
    auto value = e.value ? std::move(e.value) : QLR_TRY(tx_->get_record(ns_, db_, rid.tb, rid.id, version_));
    if (value->is_none()) return {};
    sql::Value v = sql::pick(*value, path_.parts);
    const VK kind = column.kind();
    if (v.is_array()) {
      if (!reverse_ && !in_tail_ && kind < VK::Array) {
        seen_.insert(rkey);
        arrays_.push_back(Held{std::move(rkey), IndexRecord{std::make_shared<const sql::Thing>(std::move(rid)), value},
                               std::move(v)});
        return {};
      }
    } else {
      // Only the record's own entry places it; an entry left by another
      // value of the record is passed over. Two integers have the same key
      // bytes exactly when they are equal.
      if (v.is_number() && v.as_number().is_int() &&
          column.is_number() && column.as_number().is_int()) {
        if (v.as_number().as_int() != column.as_number().as_int()) return {};
      } else {
        auto own = key::value_key_bytes(v);
        if (!own) return {};
        if (std::string_view(reinterpret_cast<const char*>(own->data()), own->size()) != column_bytes) return {};
      }
    }
    // A scalar has one entry in an index of one column, the only one that
    // passes the check above: its record cannot come again.
    if (!shortcuts_.on(dbs::Shortcut::SkippedChecks) || ix_.cols.size() != 1 || v.is_array()) seen_.insert(rkey);
    return place(kind,
                 Held{std::move(rkey), IndexRecord{std::make_shared<const sql::Thing>(std::move(rid)), value},
                      std::move(v)},
                 column_bytes);
  }

  // Whether the entry at hand, with its key value `column`, follows a run
  // of records held for one integer and holds another integer: in an index
  // of integers alone their keys are equal exactly when they are, and the
  // entries of one key lie together, so no later entry joins the run.
  bool closes_integer_run(const sql::Value& column) const {
    if (!shortcuts_.on(dbs::Shortcut::IndexReads) || held_.empty() || mode_ != Mode::Values ||
        kind_ != VK::Number || !column.is_number() || !column.as_number().is_int()) {
      return false;
    }
    const sql::Value& run = held_.front().order;
    return run.is_number() && run.as_number().is_int() && run.as_number().as_int() != column.as_number().as_int();
  }

  // Numbers follow their order only within one representation: checked
  // when the read first meets a number (`column_bytes`: its key value).
  EngineResult<bool> mixed_numbers(std::string_view column_bytes) {
    if (mixed_numbers_) return *mixed_numbers_;
    int representations = 0;
    const auto& heads = representation_heads();
    const auto starts = [&](const kvs::Key& head) {
      const std::string_view h(reinterpret_cast<const char*>(head.data()), head.size());
      return !h.empty() && column_bytes.starts_with(h);
    };
    const bool from_entry = shortcuts_.on(dbs::Shortcut::IndexReads);
    if (from_entry && starts(heads[0]) && adjacent(heads[1], heads[2])) {
      // An integer at hand: one probe over the floats and decimals, which
      // lie together after the integers.
      representations = 1 + (QLR_TRY(holds_between(*tx_, value_base_, heads[1], heads[2], version_)) ? 1 : 0);
    } else if (from_entry) {
      // The number at hand has an entry: its representation needs no probe.
      for (const kvs::Key& head : heads) {
        if (starts(head)) {
          ++representations;
        } else if (QLR_TRY(holds_between(*tx_, value_base_, head, head, version_))) {
          ++representations;
        }
        if (representations > 1) break;
      }
    } else {
      for (const sql::Value& sample : {sql::Value(sql::Number(int64_t{0})), sql::Value(sql::Number(0.0)),
                                       sql::Value(sql::Number(sql::Number(int64_t{0}).to_decimal()))}) {
        if (QLR_TRY(holds_like(*tx_, ns_, db_, ix_, base_, sample, version_))) ++representations;
        if (representations > 1) break;
      }
    }
    mixed_numbers_ = representations > 1;
    return *mixed_numbers_;
  }

  // Decimal keys follow the decimal's text, not its value: even alone,
  // decimals are gathered and sorted.
  static bool is_decimal(std::string_view column_bytes) {
    const kvs::Key& head = representation_heads()[2];
    const std::string_view h(reinterpret_cast<const char*>(head.data()), head.size());
    return !h.empty() && column_bytes.starts_with(h);
  }

  // Whether two representation heads differ in their last byte alone, by
  // one: every key value starting between them starts with one of them.
  static bool adjacent(const kvs::Key& a, const kvs::Key& b) {
    return !a.empty() && a.size() == b.size() && std::equal(a.begin(), a.end() - 1, b.begin()) &&
           a.back() != 0xFF && static_cast<uint8_t>(a.back() + 1) == b.back();
  }

  EngineResult<Mode> mode_of(VK kind, std::string_view column_bytes) {
    if (kind >= VK::Array) return Mode::Tail;
    if (kind == VK::Datetime) return reverse_ ? Mode::Kind : Mode::Seconds;
    if (kind == VK::Number && (is_decimal(column_bytes) || QLR_TRY(mixed_numbers(column_bytes)))) return Mode::Kind;
    return Mode::Values;
  }

  // Datetime keys hold the UTC text: for years 0 to 9999 its first 19
  // characters (up to the seconds) follow the value order, the fraction
  // does not. Texts of other years start with a sign and come first: those
  // with '-' are the earliest, those with '+' the latest.
  static std::string second_of(std::string_view column_bytes) {
    constexpr size_t kVariant = 4;
    constexpr size_t kSecond = 19;
    std::string_view text = column_bytes.size() > kVariant + 1 ? column_bytes.substr(kVariant) : std::string_view();
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) return std::string(1, text[0]);
    return std::string(text.substr(0, std::min(kSecond, text.size())));
  }

  EngineResult<void> place(VK kind, Held h, std::string_view column_bytes) {
    const Mode m = QLR_TRY(mode_of(kind, column_bytes));
    std::string group;
    if (m == Mode::Seconds) {
      group = second_of(column_bytes);
      if (group == "+") {
        if (!held_.empty() && mode_ != Mode::Seconds) flush();
        mode_ = m;
        kind_ = kind;
        late_.push_back(std::move(h));
        return {};
      }
    }
    if (!held_.empty()) {
      bool boundary = m != mode_;
      if (!boundary && m != Mode::Tail) boundary = kind != kind_;
      if (!boundary && m == Mode::Values) {
        auto c = held_.front().order.partial_cmp(h.order);
        boundary = !c || *c != std::strong_ordering::equal;
      }
      if (!boundary && m == Mode::Seconds) boundary = group != group_;
      if (boundary) flush();
    }
    if (mode_ == Mode::Seconds && m != Mode::Seconds) flush_late();
    group_ = std::move(group);
    if (m == Mode::Tail && !in_tail_) {
      in_tail_ = true;
      for (auto& a : arrays_) held_.push_back(std::move(a));
      arrays_.clear();
    }
    mode_ = m;
    kind_ = kind;
    held_.push_back(std::move(h));
    return {};
  }

  void flush() {
    std::sort(held_.begin(), held_.end(), [&](const Held& a, const Held& b) {
      auto c = a.order.partial_cmp(b.order);
      if (c && *c != std::strong_ordering::equal) {
        return reverse_ ? *c == std::strong_ordering::greater : *c == std::strong_ordering::less;
      }
      return a.key < b.key;
    });
    for (auto& h : held_) ready_.push_back(std::move(h.rec));
    held_.clear();
  }

  // The datetimes of years past 9999, held until the region ends.
  void flush_late() {
    if (late_.empty()) return;
    std::vector<Held> rest = std::move(held_);
    held_ = std::move(late_);
    late_.clear();
    flush();
    held_ = std::move(rest);
  }

  void finish() {
    done_ = true;
    flush();
    flush_late();
    // No value sorted after the scalars: the arrays come last.
    held_ = std::move(arrays_);
    arrays_.clear();
    flush();
  }

  std::shared_ptr<kvs::KvTransaction> tx_;
  std::string ns_, db_;
  const sql::DefineIndexStatement& ix_;
  sql::Idiom path_;
  bool reverse_;
  kvs::Version version_;
  size_t base_;
  kvs::Key value_base_;  // the entry key bytes before the first value
  std::optional<bool> mixed_numbers_;
  uint32_t page_;
  std::deque<kvs::KeyRange> spans_;
  RecordFields fields_;
  std::optional<EntryRecord> names_;
  std::optional<kvs::KeyRange> span_;
  std::deque<Entry> entries_;
  std::deque<IndexRecord> ready_;
  std::vector<Held> held_;
  std::vector<Held> arrays_;
  std::vector<Held> late_;
  std::string group_;
  std::unordered_set<std::string> seen_;
  Mode mode_ = Mode::Values;
  VK kind_ = VK::None;
  bool in_tail_ = false;
  bool done_ = false;
  size_t want_;
  // The datastore's shortcuts, as the read's transaction began with them.
  dbs::Shortcuts shortcuts_;
  bool boundary_unread_;  // the first page's last entry is left unread
  uint64_t read_ = 0;
};

}  // namespace

const std::array<kvs::Key, 3>& representation_heads() {
  static const std::array<kvs::Key, 3> heads = [] {
    std::array<kvs::Key, 3> out;
    const sql::Value samples[] = {sql::Value(sql::Number(int64_t{0})), sql::Value(sql::Number(0.0)),
                                  sql::Value(sql::Number(sql::Number(int64_t{0}).to_decimal()))};
    for (size_t i = 0; i < out.size(); ++i) {
      auto bytes = key::value_key_bytes(samples[i]);
      if (bytes && bytes->size() >= kKindAndRepresentation)
        out[i] = kvs::Key(bytes->begin(), bytes->begin() + kKindAndRepresentation);
    }
    return out;
  }();
  return heads;
}

std::optional<int64_t> key_integer(std::string_view bytes) {
  const kvs::Key& head = representation_heads()[0];
  if (head.size() != kKindAndRepresentation || bytes.size() < kIntegerKeyValue ||
      std::memcmp(bytes.data(), head.data(), head.size()) != 0) {
    return std::nullopt;
  }
  key::Reader r(bytes.substr(kKindAndRepresentation, kIntegerKeyValue - kKindAndRepresentation));
  auto v = r.i64();
  return v ? std::optional<int64_t>(*v) : std::nullopt;
}

EngineResult<bool> holds_between(kvs::KvTransaction& tx, const kvs::Key& value_base, const kvs::Key& first,
                                 const kvs::Key& last, const kvs::Version& version) {
  if (first.empty() || last.empty()) return fail(EngineError::make(ErrorCode::Unreachable, "index key"));
  kvs::Key beg = value_base;
  beg.insert(beg.end(), first.begin(), first.end());
  kvs::Key end = value_base;
  end.insert(end.end(), last.begin(), last.end());
  return holds_key(tx, std::move(beg), past_prefix(std::move(end)), version);
}

EngineResult<std::unique_ptr<IndexIterator>> ordered_iterator(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                              const QueryExecutor::Impl& impl, const IndexOption& o,
                                                              uint32_t first_batch, std::vector<kvs::KeyRange> spans,
                                                              RecordFields fields) {
  const sql::DefineIndexStatement& ix = o.ref.def();
  auto tx = QLR_TRY(ctx->transaction_handle());
  const std::string_view ns = impl.ns, db = impl.db;
  // The index's bounds differ from its values' prefix in the last byte.
  kvs::Key end = QLR_TRY(key::IndexEntryKey::values_prefix(ns, db, ix.what, ix.name, {}));
  kvs::Key beg = end;
  beg.back() = 0x00;
  end.back() = 0xFF;
  kvs::Key value_base(beg.begin(), beg.end() - 1);
  if (spans.empty()) spans.push_back(kvs::KeyRange{std::move(beg), std::move(end)});
  sql::Idiom path = o.path ? *o.path : ix.cols.at(0);
  // The order value is read from the record: its field must be built.
  const std::string* root = sql::plain_path_root(path);
  if (fields && (root == nullptr || std::find(fields->begin(), fields->end(), *root) == fields->end())) fields = nullptr;
  return std::unique_ptr<IndexIterator>(new OrderedIterator(tx, impl.ns, impl.db, ix, std::move(path), o.op->reverse,
                                                            opt.version, std::move(value_base), first_batch, std::move(spans),
                                                            std::move(fields)));
}

}  // namespace qlr::engine::idx
