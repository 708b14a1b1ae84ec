// The query executor of one table: construction (MATCHES preparation and
// nearest-neighbour searches), the lookups evaluation makes on it, and the
// index iterators it builds.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <numeric>
#include <span>
#include <unordered_set>
#include <utility>

#include "engine/cnf/settings.h"
#include "engine/dbs/options.h"
#include "engine/key/index_keys.h"
#include "engine/eval/eval.h"
#include "engine/eval/plain_record.h"
#include "engine/idx/ft/ft_index.h"
#include "engine/idx/vec/vec_index.h"
#include "engine/idx/vec/vector.h"
#include "engine/key/record_keys.h"
#include "engine/key/table_keys.h"
#include "engine/key/value_key.h"
#include "engine/kvs/backend_transaction.h"
#include "engine/kvs/scanner.h"
#include "engine/kvs/transaction.h"
#include "engine/kvs/transaction_catalog.h"
#include "engine/planner/entry_record.h"
#include "engine/planner/internal.h"
#include "engine/planner/knn_candidate.h"
#include "engine/planner/row_batch.h"
#include "engine/sql/stored/stored_field_bytes.h"
#include "engine/sql/stored/stored_object_fields.h"
#include "engine/sql/stored/stored_value.h"
#include "platform/saturating.h"

namespace qlr::engine::idx {

namespace {

using K = IndexOperator::Kind;
constexpr uint32_t kFetchSize = 500;

EngineResult<kvs::KeyRange> table_range(std::string_view ns, std::string_view db, std::string_view tb) {
  auto beg = QLR_TRY(key::TableRootKey::records_prefix(ns, db, tb));
  auto end = QLR_TRY(key::TableRootKey::records_suffix(ns, db, tb));
  return kvs::KeyRange{std::move(beg), std::move(end)};
}

// Calls `fn(id, value)` for every record of the table, in id order.
template <class F>
EngineResult<void> scan_records(const dbs::FrozenContext& ctx, const dbs::Options& opt, kvs::KvTransaction& tx,
                                std::string_view ns, std::string_view db, std::string_view tb, F&& fn) {
  kvs::KeyRange rng = QLR_TRY(table_range(ns, db, tb));
  kvs::PairScanner sc(tx, kFetchSize, std::move(rng), opt.version, std::nullopt, kvs::ScanDirection::Forward);
  uint64_t n = 0;
  while (auto next = sc.next()) {
    if (ctx->check_done_with_budget(n++)) break;
    if (!*next) return fail(std::move(*next).error());
    auto kv = std::move(**next);
    auto k = QLR_TRY(key::Thing::decode(kv.first));
    auto id = std::make_shared<const sql::Thing>(sql::Thing{std::string(k.tb), std::move(k.id)});
    auto v = kvs::catalog::decode<sql::Value>(kv.second);
    if (!v) return fail(std::move(v).error());
    QLR_TRY_VOID(fn(std::move(id), std::make_shared<const sql::Value>(std::move(*v))));
  }
  return {};
}

// Whether the KNN condition holds for a candidate record.
EngineResult<bool> check_candidate(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                   const std::optional<sql::Value>& cond, const std::shared_ptr<const sql::Thing>& id,
                                   const std::shared_ptr<const sql::Value>& value) {
  if (!cond) return true;
  eval::CursorDoc doc(id, *value);
  return QLR_TRY(eval::compute(*cond, stk, ctx, opt, &doc)).is_truthy();
}

// The k nearest records by scanning the table, ties kept in id order.
EngineResult<std::vector<KnnHit>> brute_force(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                              kvs::KvTransaction& tx, std::string_view ns, std::string_view db,
                                              std::string_view tb, const sql::Idiom& path,
                                              const std::vector<sql::Number>& query, uint32_t k,
                                              const sql::Distance& dist, const std::optional<sql::Value>& cond) {
  std::vector<KnnHit> best;
  if (k == 0) return best;
  auto q = QLR_TRY(vec::vector_from_numbers(query, sql::VectorType::F64));
  QLR_TRY_VOID(scan_records(ctx, opt, tx, ns, db, tb, [&](auto id, auto value) -> EngineResult<void> {
    eval::CursorDoc doc(id, *value);
    sql::Value field = QLR_TRY(eval::compute(sql::Value(path), stk, ctx, opt, &doc));
    auto v = vec::vector_from_value(field, sql::VectorType::F64);
    if (!v || vec::vector_len(*v) != vec::vector_len(q)) return {};
    const double d = vec::compute_distance(dist, q, *v);
    if (std::isnan(d)) return {};
    if (best.size() == k && !(d < best.back().distance)) return {};
    if (!QLR_TRY(check_candidate(stk, ctx, opt, cond, id, value))) return {};
    auto at = std::upper_bound(best.begin(), best.end(), d, [](double x, const KnnHit& h) { return x < h.distance; });
    best.insert(at, KnnHit{std::move(id), d, std::move(value)});
    if (best.size() > k) best.pop_back();
    return {};
  }));
  return best;
}

// `where_exact`: on its hits, the condition with this search's comparison
// made true is the statement's WHERE (one search, plain operands).
// `input` tells the fields the statement reads the hits in, when known.
EngineResult<std::vector<KnnHit>> vector_search(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                kvs::KvTransaction& tx, std::string_view ns, std::string_view db,
                                                const IndexOption& o, const std::optional<sql::Value>& cond,
                                                bool where_exact, const PlanInput& input,
                                                std::vector<std::string>* keys) {
  const sql::DefineIndexStatement& ix = o.ref.def();
  const IndexOperator& op = *o.op;
  const bool hnsw = ix.index.kind == sql::Index::Kind::Hnsw;
  auto shared = QLR_TRY(vec::VectorIndex::get(ctx, opt, ix));
  // The accepted candidates by record key: the whole record where it was
  // read whole, and whether the verdict stands for the statement's WHERE.
  struct Accepted {
    std::shared_ptr<const sql::Value> value;
    bool where_passed = false;
    std::shared_ptr<const sql::Value> projected;
  };
  std::unordered_map<std::string, Accepted> accepted;
  std::optional<EngineError> failure;
  vec::VectorConditionChecker checker;
  std::optional<std::vector<std::string>> fields;
  bool verdict_stands = false;
  // Verdicts shared with later searches of the same stored state, and
  // whether the checker's last one may be.
  std::optional<SharedCondition> sharing;
  bool shareable = false;
  // The fields the statement reads its hits in, where the check reads them too.
  std::shared_ptr<const std::vector<std::string>> projected_in;
  std::shared_ptr<const sql::Value> projection;
  if (cond) {
    // Permissions run conditions on the whole record.
    if (auto perms = opt.check_perms(iam::Action::View); perms && !*perms) fields = knn_condition_fields(ctx, *cond);
    // Only a condition of plain field reads gives the same answer again.
    // Kept verdicts, their sharing with later searches and the hits handed
    // out as read are one shortcut: off, every hit is read whole and its
    // WHERE computed again.
    const bool kept = ctx->shortcuts().on(dbs::Shortcut::VectorSearch);
    verdict_stands = where_exact && fields && kept;
    if (verdict_stands && input.knn_fields) {
      if (auto f = input.knn_fields(input.knn_fields_of)) {
        projected_in = std::make_shared<const std::vector<std::string>>(std::move(*f));
      }
    }
    if (fields && !opt.version && kept) sharing = knn_shared_condition(ctx, *cond);
    // Kept projections are of these fields.
    if (sharing && projected_in) {
      sharing->name += "\nprojected";
      for (const std::string& f : *projected_in) sharing->name += '\n' + std::to_string(f.size()) + ':' + f;
    }
    checker = [&](const sql::Thing& rid) -> EngineResult<bool> {
      shareable = false;
      projection = nullptr;
      auto id = std::make_shared<const sql::Thing>(rid);
      CandidateRecord rec;
      std::shared_ptr<const sql::Value> projected;
      if (projected_in) {
        auto both = QLR_TRY(read_candidate_projected(tx, ns, db, rid, opt.version, *fields, *projected_in));
        rec = std::move(both.record);
        projected = std::move(both.projection);
      } else {
        rec = QLR_TRY(read_candidate(tx, ns, db, rid, opt.version, fields ? &*fields : nullptr));
      }
      if (rec.value->is_none()) {
        shareable = true;
        return false;
      }
      // What the check's reads of linked records found answers whether they are plain.
      std::optional<eval::PlainRecordNotes> notes;
      if (sharing && !rec.whole) notes.emplace();
      const bool ok = QLR_TRY(check_candidate(stk, ctx, opt, cond, id, rec.value));
      // Fields read alone are plain data; records reached through them must be too.
      if (sharing && !rec.whole) {
        shareable = QLR_TRY(links_read_plain(tx, opt, *rec.value, sharing->link_fields, &*notes));
      }
      if (ok && (rec.whole || verdict_stands)) {
        accepted[QLR_TRY(record_key(ns, db, rid))] = Accepted{rec.whole ? rec.value : nullptr, verdict_stands,
                                                              rec.whole ? nullptr : projected};
      }
      if (ok && !rec.whole) projection = std::move(projected);
      return ok;
    };
  }
  auto found = sharing ? QLR_TRY(shared->knn_search_shared(op.vector, op.k, hnsw ? op.ef : 0, checker,
                                                           vec::SharedVerdicts{sharing->name, &shareable,
                                                                               projected_in ? &projection : nullptr}))
                       : QLR_TRY(shared->knn_search(op.vector, op.k, hnsw ? op.ef : 0, checker));
  std::vector<KnnHit> hits;
  for (auto& h : found) {
    auto key = QLR_TRY(record_key(ns, db, h.rid));
    auto it = accepted.find(key);
    const bool kept = it != accepted.end();
    // A kept verdict is the one this search's checker would have given.
    const bool passed = kept ? it->second.where_passed : h.shared_verdict && verdict_stands;
    auto projected = kept ? it->second.projected : passed && projected_in ? std::move(h.projection) : nullptr;
    hits.push_back(KnnHit{std::make_shared<const sql::Thing>(std::move(h.rid)), h.distance,
                          kept ? it->second.value : nullptr, passed, projected,
                          projected ? projected_in : nullptr});
    if (keys) keys->push_back(std::move(key));
  }
  return hits;
}

// `keys`, when given, are the hits' record keys, one a hit.
EngineResult<KnnResults> results_of(std::string_view ns, std::string_view db, ExprKey expr, std::vector<KnnHit> hits,
                                    std::vector<std::string> keys = {}) {
  KnnResults r;
  r.expr = std::move(expr);
  // The hits' ids tell a row the search handed out from any other row with
  // the same id, whatever way the keys are built.
  r.by_hit.reserve(hits.size());
  for (size_t i = 0; i < hits.size(); ++i) {
    const KnnHit& h = hits[i];
    std::string key = i < keys.size() ? std::move(keys[i]) : QLR_TRY(record_key(ns, db, *h.id));
    const auto at = r.by_id.emplace(std::move(key), h.distance).first;
    r.by_hit.emplace_back(h.id.get(), at->second);
  }
  std::sort(r.by_hit.begin(), r.by_hit.end(),
            [](const auto& a, const auto& b) { return std::less<>{}(a.first, b.first); });
  r.hits = std::move(hits);
  return r;
}

// One equality lookup: the entries whose leading values are `values`, or,
// with `decimals`, every decimal that follows them (decimal keys follow the
// decimal's text, so 1.5 and 1.50 sit apart: a number is looked up as an
// integer, as a float, and over the whole decimal region), or, with
// `patterns`, every regex that follows them (a stored regex equals the
// texts, uuids and record ids it matches, whose keys are not its own).
struct Lookup {
  sql::Array values;
  bool decimals = false;
  // With `decimals`: the numbers the column's decimals are to equal.
  std::vector<sql::Number> numbers;
  bool patterns = false;
  // With `patterns`: the values the column's regexes are to match.
  std::vector<sql::Value> matched;
};

// Number bounds in the integer representation, taken from the number
// itself: through a float, an integer beyond 2^53 (or a decimal) would
// move to a neighbour and the span would leave it out.
int64_t clamp_i64(__int128 v) {
  if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(v);
}

// The greatest integer at or below `n`, clamped to the i64 range (NaN: the
// least).
int64_t int_floor(const sql::Number& n) {
  if (n.is_int()) return n.as_i64();
  if (n.is_decimal()) return clamp_i64(n.as_decimal().floor().trunc_i128().value_or(0));
  const double f = n.as_f64();
  if (std::isnan(f)) return std::numeric_limits<int64_t>::min();
  return platform::saturating_cast<int64_t>(std::floor(f));
}

// The least integer at or above `n`, clamped to the i64 range (NaN: the
// greatest).
int64_t int_ceil(const sql::Number& n) {
  if (n.is_int()) return n.as_i64();
  if (n.is_decimal()) return clamp_i64(-n.as_decimal().negated().floor().trunc_i128().value_or(0));
  const double f = n.as_f64();
  if (std::isnan(f)) return std::numeric_limits<int64_t>::max();
  return platform::saturating_cast<int64_t>(std::ceil(f));
}

// The integer equal to `n`, where one is.
std::optional<int64_t> exact_int(const sql::Number& n) {
  if (n.is_int()) return n.as_i64();
  if (!n.is_integer_valued()) return std::nullopt;
  if (n.is_decimal()) return n.as_decimal().to_i64();
  return platform::exact_cast<int64_t>(n.as_f64());
}

// The integer and float forms of a number; any other value unchanged.
std::vector<sql::Value> exact_forms(const sql::Value& v) {
  if (!v.is_number()) return {v};
  const sql::Number& n = v.as_number();
  std::vector<sql::Value> out;
  // The float nearest to the number: the one float equal to it, if any.
  const double f = n.to_f64();
  if (auto i = exact_int(n)) out.emplace_back(sql::Number(*i));
  out.emplace_back(sql::Number(f));
  // The two float zeros equal every zero but are kept under keys of their own.
  if (f == 0.0) out.emplace_back(sql::Number(std::signbit(f) ? 0.0 : -0.0));
  return out;
}

// Whether a stored regex may equal `v`: it matches texts, uuids and record
// ids.
bool matched_by_regex(const sql::Value& v) {
  using VK = sql::ValueKind;
  return v.is_strand() || v.is(VK::Uuid) || v.is_thing();
}

// The values an index entry may hold for a column whose value equals `v`:
// its number forms, and for an array each element's (an index keeps one
// entry per element, NULL for an empty array). `numbers`: those of them
// that are numbers, whose decimal forms are looked up apart; `matched`:
// those a regex may equal, whose regexes are looked up apart.
std::vector<sql::Value> column_forms(const sql::Value& v, std::vector<sql::Number>& numbers,
                                     std::vector<sql::Value>& matched) {
  std::vector<sql::Value> forms = exact_forms(v);
  numbers.clear();
  matched.clear();
  if (v.is_number()) numbers.push_back(v.as_number());
  if (matched_by_regex(v)) matched.push_back(v);
  if (v.is_array()) {
    for (const sql::Value& e : v.as_array()) {
      for (auto& f : exact_forms(e)) forms.push_back(std::move(f));
      if (e.is_number()) numbers.push_back(e.as_number());
      if (matched_by_regex(e)) matched.push_back(e);
    }
    if (v.as_array().empty()) forms.push_back(sql::Value::null());
  }
  return forms;
}

// Every lookup for one equality value: numbers widened, array values by
// their elements. With `leading_columns` the value is the array of the
// leading columns' values, each expanded so.
void equality_lookups(const sql::Value& v, bool leading_columns, std::vector<Lookup>& out) {
  std::vector<sql::Number> numbers;
  std::vector<sql::Value> matched;
  if (!leading_columns) {
    for (auto& f : column_forms(v, numbers, matched)) out.push_back(Lookup{sql::Array{std::move(f)}, false});
    if (!numbers.empty()) out.push_back(Lookup{{}, true, std::move(numbers)});
    if (!matched.empty()) out.push_back(Lookup{.patterns = true, .matched = std::move(matched)});
    return;
  }
  std::vector<sql::Array> open{sql::Array{}};
  const sql::Array single{v};
  const sql::Array& columns = v.is_array() ? v.as_array() : single;
  for (const sql::Value& e : columns) {
    const std::vector<sql::Value> forms = column_forms(e, numbers, matched);
    std::vector<sql::Array> next;
    for (const auto& p : open) {
      for (const auto& f : forms) {
        sql::Array a = p;
        a.push_back(f);
        next.push_back(std::move(a));
      }
      if (!numbers.empty()) out.push_back(Lookup{p, true, numbers});
      if (!matched.empty()) out.push_back(Lookup{.values = p, .patterns = true, .matched = matched});
    }
    open = std::move(next);
  }
  for (auto& p : open) out.push_back(Lookup{std::move(p), false});
}

// A lookup none of whose entries lies among the integers: a float form, or
// every decimal.
bool beyond_integers(const Lookup& l) {
  return l.decimals || (l.values.size() == 1 && l.values.front().is_number() && !l.values.front().as_number().is_int());
}

struct Span {
  kvs::Key beg, end;
  // A decimal lookup's region holds every decimal at value `column`: only
  // the entries whose decimal there equals one of `decimals` are wanted.
  std::shared_ptr<const std::vector<sql::Number>> decimals = nullptr;
  // A regex lookup's region holds every regex at value `column`: only the
  // entries whose regex matches one of `matched` are wanted.
  std::shared_ptr<const std::vector<sql::Value>> matched = nullptr;
  size_t column = 0;
  [[nodiscard]] bool filtered() const { return decimals || matched; }
};

// Whether the entry `key` of a span is wanted (`base`: the entry key bytes
// before the values). An entry whose value does not decode is kept, for
// the read of its record to meet.
bool wanted_entry(const Span& s, std::string_view key, size_t base) {
  if (!s.filtered() || key.size() < base) return true;
  key::Reader rd(key.substr(base));
  for (size_t c = 0; c < s.column; ++c) {
    if (!key::skip_value(rd)) return true;
  }
  const auto v = key::decode_value(rd);
  if (!v) return true;
  if (s.matched) {
    return !v->is(sql::ValueKind::Regex) ||
           std::any_of(s.matched->begin(), s.matched->end(), [&](const sql::Value& m) { return m.equal(*v); });
  }
  if (!v->is_number()) return true;
  return std::any_of(s.decimals->begin(), s.decimals->end(),
                     [&](const sql::Number& n) { return n.eq(v->as_number()); });
}

// Record keys one after another in one buffer: a list of many entries costs
// no allocation of its own per key.
class KeyList {
 public:
  [[nodiscard]] size_t size() const { return ends_.size(); }
  [[nodiscard]] std::string_view operator[](size_t i) const {
    const size_t from = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(from, ends_[i] - from);
  }
  // Whether every key is a record's and above the one before: each key
  // viewed once, beside the last.
  [[nodiscard]] bool rises() const {
    std::string_view last;
    size_t from = 0;
    for (size_t i = 0; i < ends_.size(); ++i) {
      const std::string_view k(bytes_.data() + from, ends_[i] - from);
      if (k.empty() || (i > 0 && !(last < k))) return false;
      last = k;
      from = ends_[i];
    }
    return true;
  }
  // Keys [from, from + n) viewed into out[0, n), each from the end of the last.
  void view_run(size_t from, size_t n, std::string_view* out) const {
    size_t at = from == 0 ? 0 : ends_[from - 1];
    for (size_t i = 0; i < n; ++i) {
      const size_t end = ends_[from + i];
      out[i] = std::string_view(bytes_.data() + at, end - at);
      at = end;
    }
  }
  void push_back(std::string_view key) {
    bytes_.append(key);
    ends_.push_back(bytes_.size());
  }
  // The key `append(bytes)` appends to the buffer, written there in place;
  // where it answers false, nothing is kept.
  template <class Append>
  bool push_with(Append&& append) {
    const size_t from = bytes_.size();
    if (!append(bytes_)) {
      bytes_.resize(from);
      return false;
    }
    ends_.push_back(bytes_.size());
    return true;
  }
  // Empty keys (never a record's) up to `n`.
  void pad(size_t n) {
    while (ends_.size() < n) ends_.push_back(bytes_.size());
  }

 private:
  std::string bytes_;
  std::vector<size_t> ends_;
};

class Reader {
 public:
  Reader(const dbs::FrozenContext& ctx, const dbs::Options& opt, std::string ns, std::string db,
         const sql::DefineIndexStatement& ix)
      : ctx_(ctx), opt_(opt), ns_(std::move(ns)), db_(std::move(db)), ix_(ix) {}

  EngineResult<Span> prefix_span(const sql::Array& values) const {
    Span s{QLR_TRY(prefix(values)), {}};
    s.end = s.beg;
    s.beg.back() = 0x00;
    s.end.back() = 0xFF;
    return s;
  }

  // The index's entry key bytes up to and with the closing 0x01 of
  // `values`; the bytes before the values are built once per reader.
  EngineResult<kvs::Key> prefix(const sql::Array& values) const {
    return key::IndexEntryKey::values_prefix_on(*QLR_TRY(head()), values);
  }
  // The entry key bytes before the values, built once per reader.
  EngineResult<const kvs::Key*> head() const {
    if (!head_) {
      kvs::Key all = QLR_TRY(key::IndexEntryKey::values_prefix(ns_, db_, ix_.what, ix_.name, {}));
      all.pop_back();
      head_.emplace(std::move(all));
    }
    return &*head_;
  }
  // Whether some entry's first value is a float or a decimal, which lie
  // together after the integers.
  EngineResult<bool> holds_floats_or_decimals() const {
    auto tx = QLR_TRY(ctx_->transaction_handle());
    const auto& heads = representation_heads();
    return holds_between(*tx, *QLR_TRY(head()), heads[1], heads[2], opt_.version);
  }
  // Whether some entry's first value is a regex.
  EngineResult<bool> holds_regexes() const {
    auto tx = QLR_TRY(ctx_->transaction_handle());
    kvs::Key head;
    key::Encoder(head).variant(static_cast<uint32_t>(sql::ValueKind::Regex));
    return holds_between(*tx, *QLR_TRY(this->head()), head, head, opt_.version);
  }
  // Every entry whose value array begins with `values`: from start to end.
  EngineResult<kvs::Key> start(const sql::Array& values) const { return bound(values, 0x00); }
  EngineResult<kvs::Key> end(const sql::Array& values) const { return bound(values, 0xFF); }
  // The prefix with its closing 0x01 replaced by `last`.
  EngineResult<kvs::Key> bound(const sql::Array& values, uint8_t last) const {
    kvs::Key k = QLR_TRY(prefix(values));
    k.back() = last;
    return k;
  }

  // A superset of the entries between the bounds: key order matches value
  // order only within one kind (and not across number representations), so
  // a bound narrows the scan only where that is safe.
  EngineResult<Span> range_span(const sql::Array& prefix, const RangeValue& from, const RangeValue& to) const {
    Span all = QLR_TRY(prefix_span(prefix));
    auto with = [&](sql::Value v) {
      sql::Array a = prefix;
      a.push_back(std::move(v));
      return a;
    };
    // An array orders above every number and text, so it passes such a
    // lower bound whatever its elements, which are all the index keeps of
    // it: the lower bound narrows the scan only when the upper bound keeps
    // every array out.
    if (admits_arrays(to)) return all;
    if (from.value.is_number()) {
      all.beg = QLR_TRY(start(with(sql::Value(sql::Number(int_floor(from.value.as_number()))))));
    } else if (from.value.is_strand()) {
      all.beg = QLR_TRY(start(with(from.value)));
    }
    if (to.value.is_number()) {
      all.end = QLR_TRY(start(with(sql::Value::strand(""))));
    } else if (to.value.is_strand()) {
      all.end = QLR_TRY(end(with(to.value)));
    }
    return all;
  }

  // Numbers between two numeric bounds, one span per representation: the
  // integers and floats between them, and every decimal (decimal keys follow
  // their text, not their value).
  EngineResult<std::optional<std::vector<Span>>> numeric_spans(const sql::Array& prefix, const RangeValue& from,
                                                               const RangeValue& to) const {
    if (!from.value.is_number() || !to.value.is_number()) return std::optional<std::vector<Span>>();
    const double lo = from.value.as_number().to_f64();
    const double hi = to.value.as_number().to_f64();
    if (std::isnan(lo) || std::isnan(hi)) return std::optional<std::vector<Span>>();
    auto with = [&](sql::Value v) {
      sql::Array a = prefix;
      a.push_back(std::move(v));
      return a;
    };
    auto start = [&](sql::Value v) { return this->start(with(std::move(v))); };
    auto end = [&](sql::Value v) { return this->end(with(std::move(v))); };
    std::vector<Span> out;
    auto int_from = QLR_TRY(start(sql::Value(sql::Number(int_floor(from.value.as_number())))));
    auto int_to = QLR_TRY(end(sql::Value(sql::Number(int_ceil(to.value.as_number())))));
    out.push_back(Span{std::move(int_from), std::move(int_to)});
    // Each bound's nearest float is within half a step of it: one step
    // further out holds every float between the bounds.
    const double flo = std::nextafter(lo, -std::numeric_limits<double>::infinity());
    const double fhi = std::nextafter(hi, std::numeric_limits<double>::infinity());
    auto float_from = QLR_TRY(start(sql::Value(sql::Number(flo))));
    auto float_to = QLR_TRY(end(sql::Value(sql::Number(fhi))));
    out.push_back(Span{std::move(float_from), std::move(float_to)});
    out.push_back(QLR_TRY(decimal_region(prefix)));
    return std::optional<std::vector<Span>>(std::move(out));
  }

  // Every entry whose value after `prefix` is a decimal: the common bytes of
  // the decimal keys there (the value kind, then the representation).
  EngineResult<Span> decimal_region(const sql::Array& prefix) const {
    sql::Array a = prefix;
    a.emplace_back(sql::Number(sql::Number(int64_t{0}).to_decimal()));
    kvs::Key any = QLR_TRY(start(a));
    const size_t base = QLR_TRY(this->prefix(prefix)).size() - 1;
    if (any.size() < base + kKindAndRepresentation) return fail(EngineError::make(ErrorCode::Unreachable, "decimal key"));
    any.resize(base + kKindAndRepresentation);
    kvs::Key stop = any;
    stop.push_back(0xFF);
    return Span{std::move(any), std::move(stop)};
  }

  // Every entry whose first value is a record of table `tb`: the record
  // kind, then the table's name and its closing 0x00, raised to 0x01 to
  // pass every id.
  EngineResult<Span> records_of(std::string_view tb) const {
    kvs::Key k = *QLR_TRY(head());
    key::Encoder e(k);
    e.variant(static_cast<uint32_t>(sql::ValueKind::Thing));
    if (auto r = e.str(tb); !r) return fail(key::to_engine(r.error()));
    Span s{k, k};
    s.end.back() = 0x01;
    return s;
  }

  // Every entry whose value after `prefix` is a regex: the key bytes of
  // that value kind, up to those of the next one.
  EngineResult<Span> regex_region(const sql::Array& prefix) const {
    kvs::Key base = QLR_TRY(this->prefix(prefix));
    base.pop_back();
    Span s{base, base};
    key::Encoder(s.beg).variant(static_cast<uint32_t>(sql::ValueKind::Regex));
    key::Encoder(s.end).variant(static_cast<uint32_t>(sql::ValueKind::Regex) + 1);
    return s;
  }

  EngineResult<Span> lookup_span(const Lookup& l) const {
    if (l.patterns) {
      Span s = QLR_TRY(regex_region(l.values));
      s.matched = std::make_shared<const std::vector<sql::Value>>(l.matched);
      s.column = l.values.size();
      return s;
    }
    if (!l.decimals) return prefix_span(l.values);
    Span s = QLR_TRY(decimal_region(l.values));
    s.decimals = std::make_shared<const std::vector<sql::Number>>(l.numbers);
    s.column = l.values.size();
    return s;
  }

  // The records of the entries in `s`; with `keys`, their record keys too,
  // one for each record.
  EngineResult<void> read(const Span& s, std::vector<IndexRecord>& out, KeyList* keys = nullptr) const {
    auto tx = QLR_TRY(ctx_->transaction_handle());
    if (!(s.beg < s.end)) return {};
    kvs::PairScanner sc(*tx, kFetchSize, kvs::KeyRange{s.beg, s.end}, opt_.version, std::nullopt,
                        kvs::ScanDirection::Forward);
    uint64_t n = 0;
    // Records named by their keys alone, not added yet: the next record
    // built otherwise, or the end, adds them at once, empty (no id, no
    // value), where one push each would regrow the list as it goes.
    size_t blank = 0;
    const auto add_blank = [&] {
      if (blank != 0) out.resize(out.size() + std::exchange(blank, 0));
    };
    // Entries are read where they lie; only one whose key names no record
    // is copied out to have its value decoded.
    while (auto next = sc.next_ref()) {
      if (ctx_->check_done_with_budget(n++)) break;
      // A failed read's records are dropped with it.
      if (!*next) return fail(std::move(*next).error());
      if (s.filtered() && unwanted(s, (**next).key)) [[unlikely]] continue;
      if (keys) {
        if (!names_) names_.emplace(QLR_TRY(EntryRecord::make(ns_, db_, ix_)));
        const auto& k = (**next).key;
        // The id is made from the key when the record is handed out.
        const std::string_view entry(reinterpret_cast<const char*>(k.data()), k.size());
        if (keys->push_with([&](std::string& to) { return names_->append_key(entry, to); })) {
          ++blank;
          continue;
        }
      }
      add_blank();
      const kvs::KeyVal kv = sc.take();
      auto rid = QLR_TRY(kvs::catalog::decode<sql::Thing>(kv.second));
      out.push_back(IndexRecord{std::make_shared<const sql::Thing>(std::move(rid)), nullptr});
      if (keys) keys->push_back(QLR_TRY(record_key(ns_, db_, *out.back().id)));
    }
    add_blank();
    return {};
  }

 private:
  // Whether an entry of a decimal or regex lookup's region holds another
  // value than those looked up.
  [[gnu::noinline]] bool unwanted(const Span& s, std::span<const uint8_t> key) const {
    auto base = head();
    return base && !wanted_entry(s, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()),
                                 (*base)->size());
  }

  const dbs::FrozenContext& ctx_;
  const dbs::Options& opt_;
  std::string ns_, db_;
  const sql::DefineIndexStatement& ix_;
  // Read from the entry keys of the index, made at the first entry.
  mutable std::optional<EntryRecord> names_;
  mutable std::optional<kvs::Key> head_;  // the entry key bytes before the values
};

// Batches start small and double: a LIMIT stops the statement after a few
// records, and every record handed out is read by the statement.
constexpr size_t kFirstBatch = 16;
size_t next_want(size_t& want, size_t size) {
  const size_t now = std::max<size_t>(1, std::min(want, size));
  want = std::min(size, want * 2);
  return now;
}

// A list already cut to the statement's LIMIT is read whole by the
// statement, so no LIMIT stops it early: left this short, it goes out in one
// batch, its records read by one page.
constexpr size_t kWholeCutList = 64;

}  // namespace

namespace {

// Hands the stored bytes of the records of `keys` that one page of the
// records holds to `each(at, bytes)`, each key once: `filled(at)` tells one
// already handed out. One key is read by one get. Keys out of order (an
// index read in its own order) are walked in key order through their places;
// `rising`: the keys are known to rise, unchecked.
template <class Keys, class Filled, class Each>
EngineResult<void> scan_keyed(kvs::KvTransaction& tx, const kvs::Version& version, const Keys& keys, bool rising,
                              Filled&& filled, Each&& each) {
  if (keys.size() < 2) {
    // A lone record costs one get here instead of its read by the statement
    // (an empty key names none).
    if (keys.empty() || std::string_view(keys[0]).empty() || filled(0) ||
        !tx.shortcuts().on(dbs::Shortcut::RowPipeline))
      return {};
    const auto bytes = QLR_TRY(tx.get(kvs::Key(keys[0].begin(), keys[0].end()), version));
    if (!bytes) return {};
    return each(0, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  }
  const auto view = [&](size_t i) { return std::string_view(keys[i]); };
  // The walk over the keys in key order, `place(i)` naming the i-th.
  const auto walk = [&](auto place) -> EngineResult<void> {
    // An empty key names no record: those sort first.
    size_t at = 0;
    while (at < keys.size() && view(place(at)).empty()) ++at;
    if (at == keys.size()) return {};
    const std::string_view first = view(place(at));
    const std::string_view last = view(place(keys.size() - 1));
    kvs::Key beg(first.begin(), first.end());
    kvs::Key end = kvs::key_successor(kvs::Key(last.begin(), last.end()));
    if (!(beg < end)) return {};
    // One page of the records, read where they lie.
    const auto most = static_cast<uint32_t>(std::min<size_t>(2 * keys.size(), UINT32_MAX));
    kvs::PairScanner sc(tx, most, kvs::KeyRange{std::move(beg), std::move(end)}, version, most,
                        kvs::ScanDirection::Forward);
    size_t read = 0;
    while (read < most) {
      auto next = sc.next_ref();
      if (!next) break;
      if (!*next) return fail(std::move(*next).error());
      ++read;
      const auto& [k, v] = **next;
      const std::string_view got(reinterpret_cast<const char*>(k.data()), k.size());
      // One comparison a key: the first key not below the record's.
      int order = -1;
      while (at < keys.size() && (order = view(place(at)).compare(got)) < 0) ++at;
      if (at == keys.size()) break;
      if (order != 0 || filled(place(at))) continue;
      QLR_TRY_VOID(each(place(at), std::string_view(reinterpret_cast<const char*>(v.data()), v.size())));
    }
    return {};
  };
  for (size_t i = 1; !rising && i < keys.size(); ++i) {
    if (view(i) < view(i - 1)) {
      std::vector<uint32_t> places(keys.size());
      std::iota(places.begin(), places.end(), uint32_t{0});
      std::sort(places.begin(), places.end(), [&](uint32_t a, uint32_t b) { return view(a) < view(b); });
      return walk([&](size_t j) -> size_t { return places[j]; });
    }
  }
  return walk([](size_t j) { return j; });
}

}  // namespace

EngineResult<std::vector<std::shared_ptr<const sql::Value>>> fetch_records(kvs::KvTransaction& tx,
                                                                           const kvs::Version& version,
                                                                           const std::vector<std::string>& keys,
                                                                           const std::vector<std::string>* fields,
                                                                           bool rising) {
  std::vector<std::shared_ptr<const sql::Value>> out(keys.size());
  QLR_TRY_VOID(scan_keyed(
      tx, version, keys, rising, [&](size_t at) { return out[at] != nullptr; },
      [&](size_t at, std::string_view bytes) -> EngineResult<void> {
        out[at] = std::make_shared<const sql::Value>(QLR_TRY(sql::read_record_fields(bytes, fields)));
        return {};
      }));
  return out;
}

namespace {

// The plain fields of a record, by the iterator's reader where it has one.
bool plain_fields(sql::FieldsReader* reader, std::string_view bytes, const std::vector<std::string>& fields,
                  std::span<std::string_view> spans) {
  return reader != nullptr ? reader->plain_bytes(bytes, spans) : sql::plain_field_bytes(bytes, fields, spans);
}

// Reads a record's fields into slot `at` of `rows` without building the
// record: as plain field bytes where `rows.plain` asks for them, else as
// read_object_fields_into reads them. False, with read[at] left 0, for a
// record that needs the whole reader.
bool read_row_fields(RowBatch& rows, size_t at, std::string_view bytes, const std::vector<std::string>& fields,
                     sql::FieldsReader* reader, std::vector<std::string_view>& spans) {
  // Plain fields stay bytes, kept with the batch; the reader below would
  // read them (and would not fail on them).
  if (rows.plain && rows.held.size() + bytes.size() <= UINT32_MAX && plain_fields(reader, bytes, fields, spans)) {
    const auto base = static_cast<uint32_t>(rows.held.size());
    rows.held.append(bytes);
    rows.records[at] = {base, static_cast<uint32_t>(bytes.size())};
    for (size_t j = 0; j < spans.size(); ++j) {
      rows.fields[at * spans.size() + j] =
          spans[j].data() == nullptr
              ? std::pair<uint32_t, uint32_t>{0, 0}
              : std::pair<uint32_t, uint32_t>{base + static_cast<uint32_t>(spans[j].data() - bytes.data()),
                                              static_cast<uint32_t>(spans[j].size())};
    }
    rows.read[at] = 2;
    return true;
  }
  // The reader gives read_object_fields_into's answers, record for record.
  if (reader != nullptr ? reader->read_into(bytes, rows.parts[at])
          : sql::read_object_fields_into(bytes, fields, rows.parts[at])) {
    rows.read[at] = 1;
    return true;
  }
  return false;
}

// fetch_records into a batch of rows. `reader` belongs to the iterator that
// owns `fields`, made here at its first batch of more than one record.
EngineResult<void> fetch_rows(kvs::KvTransaction& tx, const kvs::Version& version, RowBatch& rows,
                              const std::vector<std::string>& fields, std::unique_ptr<sql::FieldsReader>& reader,
                              bool rising = false) {
  const auto& keys = rows.keys;
  // A lone record has no last record's keys to meet again.
  if (!reader && keys.size() > 1) {
    reader = std::make_unique<sql::FieldsReader>(fields);
  }
  if (rows.plain) {
    rows.field_count = fields.size();
    if (rows.fields.size() < rows.size * fields.size()) rows.fields.resize(rows.size * fields.size());
  }
  // A lone record given with its value keeps it unread.
  if (keys.size() == 1 && rows.values[0] != nullptr) return {};
  std::vector<uint8_t> done(rows.size, 0);
  std::vector<std::string_view> spans(rows.plain ? fields.size() : 0);
  QLR_TRY_VOID(scan_keyed(
      tx, version, keys, rising, [&](size_t at) { return done[at] != 0; },
      [&](size_t at, std::string_view bytes) -> EngineResult<void> {
        done[at] = 1;
        // A record given with its value keeps it; its bytes are still read,
        // as fetch_records reads them (and fails on them).
        if (rows.values[at] != nullptr) {
          QLR_TRY_VOID(sql::read_record_fields(bytes, &fields));
          return {};
        }
        if (read_row_fields(rows, at, bytes, fields, reader.get(), spans)) return {};
        // What read_record_fields builds; a record it would read whole is
        // read by it.
        rows.values[at] = std::make_shared<const sql::Value>(QLR_TRY(sql::read_record_fields(bytes, &fields)));
        return {};
      }));
  if (keys.size() < 2 || !tx.shortcuts().on(dbs::Shortcut::RowPipeline)) return {};
  // Records the page did not reach (keys spread wide, as ranked hits are)
  // are got one by one for their fields, instead of being read whole by the
  // statement. Whatever does not read so, a failed get included, is left to
  // the statement as before, which reports it where it reads it.
  for (size_t at = 0; at < rows.size; ++at) {
    if (done[at] != 0 || rows.values[at] != nullptr || keys[at].empty()) continue;
    const auto found = tx.get_view(
        kvs::Key(keys[at].begin(), keys[at].end()),
        [&](std::span<const uint8_t> v) {
          (void)read_row_fields(rows, at, std::string_view(reinterpret_cast<const char*>(v.data()), v.size()), fields,
                                reader.get(), spans);
        },
        version);
    // A failed get means a failed transaction: the later ones would fail too.
    if (!found) break;
  }
  return {};
}

// Fills the values of a batch that `fetch_records` reaches; the others are
// read one by one by the statement.
EngineResult<void> fetch_values(kvs::KvTransaction& tx, const kvs::Version& version,
                                const std::vector<std::string>& keys, std::vector<IndexRecord>& batch,
                                const RecordFields& fields, bool rising = false) {
  if (keys.size() != batch.size()) return {};
  auto values = QLR_TRY(fetch_records(tx, version, keys, fields.get(), rising));
  for (size_t i = 0; i < batch.size(); ++i) {
    if (!batch[i].value) batch[i].value = std::move(values[i]);
  }
  return {};
}

// The entry reader of one index for a streamed read, made at its second
// entry: a lookup of one record costs no more than reading its entry's value.
struct EntryNames {
  const sql::DefineIndexStatement& ix;
  std::optional<EntryRecord> made;
  size_t entries = 0;

  explicit EntryNames(const sql::DefineIndexStatement& i) : ix(i) {}
  EngineResult<const EntryRecord*> get(std::string_view ns, std::string_view db) {
    if (entries++ == 0) return nullptr;
    if (!made) made.emplace(QLR_TRY(EntryRecord::make(ns, db, ix)));
    return &*made;
  }
};

// Hands out records collected up front, in slices; with their record keys,
// each slice's values are read together.
class ListIterator final : public IndexIterator {
 public:
  explicit ListIterator(std::vector<IndexRecord> records) : records_(std::move(records)) {}
  // `names`: makes the ids of the records read without one (their keys
  // named them), when handed out.
  ListIterator(std::vector<IndexRecord> records, KeyList keys,
               std::shared_ptr<kvs::KvTransaction> tx, RecordFields fields,
               std::shared_ptr<const EntryRecord> names = nullptr)
      : records_(std::move(records)),
        keys_(std::move(keys)),
        tx_(std::move(tx)),
        fields_(std::move(fields)),
        names_(std::move(names)) {}
  // The list holds no more than the records a LIMIT lets through.
  void cut_to_limit() { cut_ = true; }
  // The record keys rise: their page reads need not check it.
  void keys_rise() { rising_ = true; }
  EngineResult<std::vector<IndexRecord>> next_batch(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                    size_t size) override {
    std::vector<IndexRecord> out;
    std::vector<std::string> keys;
    const size_t want = take(size);
    while (pos_ < records_.size() && out.size() < want) {
      if (ctx->check_done_with_budget(pos_)) break;
      if (!records_[pos_].id) records_[pos_].id = QLR_TRY(id_of(pos_));
      if (tx_) keys.emplace_back(keys_[pos_]);
      out.push_back(std::move(records_[pos_++]));
    }
    if (tx_) QLR_TRY_VOID(fetch_values(*tx_, opt.version, keys, out, fields_, rising_));
    return out;
  }
  [[nodiscard]] bool gives_rows() const override { return tx_ != nullptr && fields_ != nullptr; }
  // next_batch's records and values, the values read into the batch's
  // storage; the ids not made yet are left to the batch to make.
  EngineResult<void> next_rows(const dbs::FrozenContext& ctx, const dbs::Options& opt, size_t size,
                               RowBatch& rows) override {
    const size_t want = take(size);
    size_t n = 0;
    const size_t from = pos_;
    while (pos_ < records_.size() && n < want) {
      if (ctx->check_done_with_budget(pos_)) break;
      ++pos_;
      ++n;
    }
    rows.reset(n);
    rows.names = names_.get();
    // The keys are viewed where this iterator's list holds them: the list
    // outlives the batch.
    const bool run = from + n <= keys_.size();
    if (run) keys_.view_run(from, n, rows.keys.data());
    for (size_t i = 0; i < n; ++i) {
      IndexRecord& r = records_[from + i];
      if (!run) rows.keys[i] = keys_[from + i];
      rows.ids[i] = std::move(r.id);
      rows.where_passed[i] = r.where_passed ? 1 : 0;
      rows.values[i] = std::move(r.value);
    }
    return fetch_rows(*tx_, opt.version, rows, *fields_, plain_reader_, rising_);
  }
  [[nodiscard]] size_t records_left() const override { return records_.size() - pos_; }
  // Counted without reading the records.
  EngineResult<uint64_t> next_count(const dbs::FrozenContext&, const dbs::Options&, size_t size) override {
    const size_t n = std::min(size, records_.size() - pos_);
    pos_ += n;
    return static_cast<uint64_t>(n);
  }

 private:
  std::vector<IndexRecord> records_;
  KeyList keys_;
  std::shared_ptr<kvs::KvTransaction> tx_;
  RecordFields fields_;
  std::unique_ptr<sql::FieldsReader> plain_reader_;  // of fields_, for next_rows
  std::shared_ptr<const EntryRecord> names_;
  size_t pos_ = 0;
  size_t want_ = kFirstBatch;
  bool cut_ = false;
  bool rising_ = false;

  size_t take(size_t size) {
    const size_t left = records_.size() - pos_;
    if (cut_ && left != 0 && left <= kWholeCutList) {
      return std::min(size, left);
    }
    return next_want(want_, size);
  }

  EngineResult<std::shared_ptr<const sql::Thing>> id_of(size_t at) const {
    auto id = names_ && at < keys_.size() ? names_->id_of(keys_[at]) : std::nullopt;
    if (!id) return fail(EngineError::make(ErrorCode::Unreachable, "an index entry's record key"));
    return std::make_shared<const sql::Thing>(std::move(*id));
  }
};

// Spans read one after another, each in key order, streamed: a record met
// again is not handed out twice. Serves the lookups of a one-column index
// (a value's number forms, an array's elements, a union's values, in the
// order given) and plans split into value runs.
class ChainIterator final : public IndexIterator {
  struct Source {
    std::optional<kvs::PairScanner> scanner;
    std::shared_ptr<EntryNames> names;  // of the scanned index
    Span wanted;                        // its decimals or regex filter, without keys
    size_t base = 0;                    // the entry key bytes before the values
  };

 public:
  ChainIterator(std::shared_ptr<kvs::KvTransaction> tx, std::string ns, std::string db, RecordFields fields,
                kvs::Version version)
      : tx_(std::move(tx)), ns_(std::move(ns)), db_(std::move(db)), fields_(std::move(fields)), version_(version) {}

  // `once`: the span holds each record at most once (the entries of one
  // value array).
  void add_span(Span s, std::shared_ptr<EntryNames> names, uint32_t page = kFetchSize, bool once = true) {
    if (!(s.beg < s.end)) return;
    Source src;
    src.names = std::move(names);
    src.scanner.emplace(*tx_, page, kvs::KeyRange{std::move(s.beg), std::move(s.end)}, version_,
                        std::nullopt, kvs::ScanDirection::Forward);
    src.wanted.decimals = std::move(s.decimals);
    src.wanted.matched = std::move(s.matched);
    src.wanted.column = s.column;
    sources_.push_back(std::move(src));
    repeats_ = repeats_ || !once || sources_.size() > 1;
  }

  EngineResult<std::vector<IndexRecord>> next_batch(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                    size_t size) override {
    std::vector<IndexRecord> out;
    std::vector<std::string> keys;
    QLR_TRY_VOID(gather(ctx, size, out, keys));
    QLR_TRY_VOID(fetch_values(*tx_, opt.version, keys, out, fields_));
    return out;
  }
  [[nodiscard]] bool gives_rows() const override { return fields_ != nullptr; }
  EngineResult<void> next_rows(const dbs::FrozenContext& ctx, const dbs::Options& opt, size_t size,
                               RowBatch& rows) override {
    std::vector<IndexRecord> out;
    std::vector<std::string> keys;
    QLR_TRY_VOID(gather(ctx, size, out, keys));
    rows.reset(out.size());
    rows.hold_keys(keys, 0);
    for (size_t i = 0; i < out.size(); ++i) {
      rows.ids[i] = std::move(out[i].id);
      rows.where_passed[i] = out[i].where_passed ? 1 : 0;
      rows.values[i] = std::move(out[i].value);
    }
    return fetch_rows(*tx_, opt.version, rows, *fields_, plain_reader_);
  }

 private:
  // The next records in source order, each once, with their keys.
  EngineResult<void> gather(const dbs::FrozenContext& ctx, size_t size, std::vector<IndexRecord>& out,
                            std::vector<std::string>& keys) {
    const size_t want = next_want(want_, size);
    while (out.size() < want && at_ < sources_.size()) {
      if (ctx->check_done_with_budget(read_++)) break;
      auto item = QLR_TRY(next(sources_[at_]));
      if (!item) {
        sources_[at_] = Source{};
        ++at_;
        continue;
      }
      if (repeats_ && !seen_.insert(item->first).second) continue;
      keys.push_back(std::move(item->first));
      out.push_back(std::move(item->second));
    }
    return {};
  }

  EngineResult<std::optional<std::pair<std::string, IndexRecord>>> next(Source& s) {
    using Item = std::optional<std::pair<std::string, IndexRecord>>;
    if (s.wanted.filtered() && s.base == 0) {
      const sql::DefineIndexStatement& ix = s.names->ix;
      s.base = QLR_TRY(key::IndexEntryKey::values_start(ns_, db_, ix.what, ix.name, {})).size() - 1;
    }
    auto next = s.scanner->next();
    for (; next && *next && s.wanted.filtered(); next = s.scanner->next()) {
      const auto& k = (**next).first;
      if (wanted_entry(s.wanted, std::string_view(reinterpret_cast<const char*>(k.data()), k.size()), s.base)) break;
    }
    if (!next) return Item();
    if (!*next) return fail(std::move(*next).error());
    if (auto* names = QLR_TRY(s.names->get(ns_, db_))) {
      if (auto own = names->read((**next).first)) {
        return Item(std::in_place, std::move(own->key),
                    IndexRecord{std::make_shared<const sql::Thing>(std::move(own->id)), nullptr});
      }
    }
    auto rid = QLR_TRY(kvs::catalog::decode<sql::Thing>((**next).second));
    std::string key = QLR_TRY(record_key(ns_, db_, rid));
    return Item(std::in_place, std::move(key),
                IndexRecord{std::make_shared<const sql::Thing>(std::move(rid)), nullptr});
  }

  std::shared_ptr<kvs::KvTransaction> tx_;
  std::string ns_, db_;
  RecordFields fields_;
  std::unique_ptr<sql::FieldsReader> plain_reader_;  // of fields_, for next_rows
  kvs::Version version_;  // the statement's, for the entries as for the records
  std::vector<Source> sources_;
  size_t at_ = 0;  // the source being read
  // Whether a record may be met twice, and the keys of those handed out.
  bool repeats_ = false;
  std::unordered_set<std::string> seen_;
  size_t want_ = kFirstBatch;
  uint64_t read_ = 0;
};

// The records a count index counts: its signed count entries added up.
class CountIterator final : public IndexIterator {
 public:
  CountIterator(std::string ns, std::string db, const sql::DefineIndexStatement& ix)
      : ns_(std::move(ns)), db_(std::move(db)), ix_(ix) {}
  EngineResult<std::vector<IndexRecord>> next_batch(const dbs::FrozenContext&, const dbs::Options&, size_t) override {
    return std::vector<IndexRecord>{};
  }
  EngineResult<uint64_t> next_count(const dbs::FrozenContext& ctx, const dbs::Options& opt, size_t) override {
    // The count's changes are applied later than the records': it cannot
    // answer at a version, and is never planned for one.
    if (opt.version) return fail(EngineError::make(ErrorCode::Unreachable, "count index at a version"));
    if (done_) return uint64_t{0};
    done_ = true;
    auto tx = QLR_TRY(ctx->transaction_handle());
    key::KeyRange r = QLR_TRY(key::IndexCountKey::range(ns_, db_, ix_.what, ix_.name));
    kvs::KeyRange rng{std::move(r.start), std::move(r.end)};
    kvs::KeyScanner sc(*tx, cnf::count_batch_size(), std::move(rng), std::nullopt, std::nullopt,
                       kvs::ScanDirection::Forward);
    int64_t total = 0;
    uint64_t n = 0;
    while (auto next = sc.next()) {
      if (ctx->check_done_with_budget(n++)) break;
      if (!*next) return fail(std::move(*next).error());
      auto k = QLR_TRY(key::IndexCountKey::decode(**next));
      total += k.positive ? static_cast<int64_t>(k.magnitude) : -static_cast<int64_t>(k.magnitude);
    }
    return static_cast<uint64_t>(std::max<int64_t>(total, 0));
  }

 private:
  std::string ns_, db_;
  const sql::DefineIndexStatement& ix_;
  bool done_ = false;
};

}  // namespace

IndexIterator::~IndexIterator() = default;

EngineResult<void> IndexIterator::next_rows(const dbs::FrozenContext&, const dbs::Options&, size_t, RowBatch& rows) {
  rows.reset(0);
  return {};
}

EngineResult<uint64_t> IndexIterator::next_count(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                 size_t size) {
  auto batch = QLR_TRY(next_batch(ctx, opt, size));
  return static_cast<uint64_t>(batch.size());
}

EngineResult<std::string> record_key(std::string_view ns, std::string_view db, const sql::Thing& id) {
  auto k = QLR_TRY(key::Thing::encode(ns, db, id.tb, id.id));
  // Copied in one block: a range of the byte vector's iterators would be
  // copied one byte a step.
  return std::string(reinterpret_cast<const char*>(k.data()), k.size());
}

EngineResult<std::string> TableKeys::key(const sql::Thing& id) {
  if (!head_ || id.tb != tb_) {
    std::string whole = QLR_TRY(record_key(ns_, db_, id));
    key::KeyWriter w;
    const auto tail = w.id(id.id).finish();
    head_.reset();
    if (tail && tail->size() <= whole.size() &&
        std::memcmp(whole.data() + whole.size() - tail->size(), tail->data(), tail->size()) == 0) {
      head_.emplace(whole, 0, whole.size() - tail->size());
      tb_ = id.tb;
    }
    return whole;
  }
  key::KeyWriter w;
  const auto tail = QLR_TRY(w.id(id.id).finish());
  std::string out;
  out.reserve(head_->size() + tail.size());
  out.append(*head_).append(reinterpret_cast<const char*>(tail.data()), tail.size());
  return out;
}

const FullTextEntry* QueryExecutor::Impl::fulltext_for(const sql::Expression& e) const {
  for (const auto& f : fulltext) {
    if (f.expr.node == &e) return &f;
  }
  for (const auto& f : fulltext) {
    if (f.expr.matches(e)) return &f;
  }
  return nullptr;
}

const double* KnnResults::hit_distance(const sql::Thing* rid) const {
  const auto it = std::lower_bound(by_hit.begin(), by_hit.end(), rid,
                                   [](const auto& e, const sql::Thing* p) { return std::less<>{}(e.first, p); });
  return it != by_hit.end() && it->first == rid ? &it->second : nullptr;
}

const KnnResults* QueryExecutor::Impl::knn_for(const sql::Expression& e) const {
  for (const auto& k : knn) {
    if (k.expr.node == &e) return &k;
  }
  for (const auto& k : knn) {
    if (k.expr.matches(e)) return &k;
  }
  return nullptr;
}

std::shared_ptr<const ft::MatchEntry> QueryExecutor::Impl::match_entry(uint8_t ref) const {
  for (const auto& f : fulltext) {
    if (f.option.op->match_ref && *f.option.op->match_ref == ref) return f.entry;
  }
  return nullptr;
}

namespace {

// The record-link part of a MATCHES field reached through a link: the
// field's path less the linked table's indexed path (author of author.bio).
std::shared_ptr<const sql::Value> link_part(const sql::Expression& e, const IndexOption& option) {
  const sql::Value& side = e.l.is(sql::ValueKind::Idiom) ? e.l : e.r;
  if (!side.is(sql::ValueKind::Idiom) || !option.path) return nullptr;
  const auto& parts = side.as_idiom().parts;
  const size_t rest = option.path->parts.size();
  if (rest >= parts.size()) return nullptr;
  return std::make_shared<const sql::Value>(
      sql::Idiom{std::vector<sql::Part>(parts.begin(), parts.end() - static_cast<std::ptrdiff_t>(rest))});
}

}  // namespace

EngineResult<std::unique_ptr<QueryExecutor::Impl>> build_executor(eval::Stk& stk, const dbs::FrozenContext& ctx,
                                                                  const dbs::Options& opt, const std::string& table,
                                                                  ConditionTree& tree, const PlanInput& input) {
  auto impl = std::make_unique<QueryExecutor::Impl>();
  impl->table = table;
  impl->ns = std::string(QLR_TRY(opt.ns()));
  impl->db = std::string(QLR_TRY(opt.db()));
  auto tx = QLR_TRY(ctx->transaction_handle());
  // Keyed by table and index: the linked tables of a record link may hold
  // their search indexes at the same position.
  std::vector<std::pair<const sql::DefineIndexStatement*, std::shared_ptr<ft::FullTextIndex>>> opened;
  // One searched comparison and nothing else nearest-neighbour: its hits
  // are the only records for which it holds.
  const bool one_search = tree.knn_expressions.size() == 1 && tree.knn_brute_force.empty() &&
                          knn_operands_plain(ctx, *tree.knn_expressions.front().copy);
  for (const auto& [expr, option] : tree.options) {
    const IndexOperator& op = *option.op;
    if (op.kind == K::Matches) {
      // A record link to several tables keeps one entry per linked table
      // under its one comparison and reference.
      if (op.match_ref && impl->match_entry(*op.match_ref) && !impl->fulltext_for(*expr)) {
        return fail(EngineError::make(ErrorCode::DuplicatedMatchRef, uint64_t{*op.match_ref}));
      }
      std::shared_ptr<ft::FullTextIndex> index;
      const sql::DefineIndexStatement& def = option.ref.def();
      for (const auto& [d, fti] : opened) {
        if (d->what == def.what && d->name == def.name) index = fti;
      }
      if (!index) {
        index = QLR_TRY(ft::FullTextIndex::open(stk, ctx, opt, def, ft::OpenMode::Read));
        opened.emplace_back(&def, index);
      }
      auto entry = std::make_shared<ft::MatchEntry>();
      entry->index = index;
      entry->terms = QLR_TRY(index->extract_querying_terms(stk, ctx, opt, op.value));
      entry->docs = QLR_TRY(index->term_docs(entry->terms));
      entry->field = option.path;
      entry->scoring = index->bm25().has_value();
      impl->fulltext.push_back(FullTextEntry{ExprKey{expr, std::make_shared<const sql::Expression>(*expr)}, option, entry,
                                             def.what != table ? link_part(*expr, option) : nullptr});
    } else if (op.kind == K::Knn || op.kind == K::Ann) {
      ExprKey key{expr, std::make_shared<const sql::Expression>(*expr)};
      if (impl->knn_for(*expr)) continue;
      const bool where_exact = one_search && tree.knn_expressions.front().matches(*expr);
      std::vector<std::string> keys;
      auto hits = QLR_TRY(vector_search(stk, ctx, opt, *tx, impl->ns, impl->db, option, tree.knn_condition,
                                        where_exact, input,
                                        ctx->shortcuts().on(dbs::Shortcut::VectorSearch) ? &keys : nullptr));
      impl->knn.push_back(QLR_TRY(results_of(impl->ns, impl->db, std::move(key), std::move(hits), std::move(keys))));
    }
  }
  for (const auto& b : tree.knn_brute_force) {
    auto hits = QLR_TRY(brute_force(stk, ctx, opt, *tx, impl->ns, impl->db, table, b.path, b.vector, b.k, b.distance,
                                    tree.knn_condition));
    impl->knn.push_back(QLR_TRY(results_of(impl->ns, impl->db, b.expr, std::move(hits))));
  }
  return impl;
}

QueryExecutor::QueryExecutor(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
QueryExecutor::~QueryExecutor() = default;

const std::string& QueryExecutor::table() const { return impl_->table; }

sql::Value QueryExecutor::explain(IteratorRef ref) const {
  if (ref >= impl_->entries.size()) return sql::Value::none();
  const IteratorEntry& e = impl_->entries[ref];
  if (e.kind == IteratorEntry::Kind::ByOption) return explain_option(e.option);
  sql::Object o;
  o.insert("from", e.from.to_value());
  o.insert("index", sql::Value::strand(e.option.ref.def().name));
  o.insert("to", e.to.to_value());
  return sql::Value(std::move(o));
}

namespace {

// The key spans a planned index use reads: its range, or its lookups (each
// number form, each array element, each widened prefix). None for the
// kinds read otherwise (joins, MATCHES, nearest neighbours).
EngineResult<std::optional<std::vector<Span>>> entry_spans(const Reader& r, const IteratorEntry& e) {
  std::vector<Span> out;
  auto add_range = [&](const sql::Array& prefix, const RangeValue& from, const RangeValue& to) -> EngineResult<void> {
    if (auto spans = QLR_TRY(r.numeric_spans(prefix, from, to))) {
      for (Span& s : *spans) out.push_back(std::move(s));
      return {};
    }
    out.push_back(QLR_TRY(r.range_span(prefix, from, to)));
    return {};
  };
  auto some = [&]() { return std::optional<std::vector<Span>>(std::move(out)); };
  if (e.kind == IteratorEntry::Kind::ByRange) {
    QLR_TRY_VOID(add_range({}, e.from, e.to));
    return some();
  }
  const IndexOperator& op = *e.option.op;
  const bool leading = e.option.path == nullptr;
  switch (op.kind) {
    case K::Equality:
    case K::Union: {
      std::vector<Lookup> keys;
      if (op.kind == K::Equality) {
        equality_lookups(op.value, leading, keys);
      } else if (op.value.is_array()) {
        for (const sql::Value& v : op.value.as_array()) equality_lookups(v, leading, keys);
      }
      for (const auto& k : keys) out.push_back(QLR_TRY(r.lookup_span(k)));
      return some();
    }
    case K::Range: {
      RangeQueryBuilder b;
      for (const auto& [t, v] : op.ranges) {
        IndexOption part{e.option.ref, std::make_shared<const IndexOperator>(IndexOperator{.kind = K::RangePart, .value = v, .cmp = t}), nullptr};
        b.add(nullptr, part);
      }
      // Prefix numbers are widened like equalities.
      std::vector<Lookup> prefixes;
      equality_lookups(sql::Value(sql::Array(op.prefix)), true, prefixes);
      // A lower bound alone also holds for array values, whose elements the
      // index keeps: then only the prefix narrows the scan.
      const bool lower_only = !b.from.value.is_none() && b.to.value.is_none();
      for (const auto& p : prefixes) {
        if (lower_only || p.decimals || p.patterns) {
          out.push_back(QLR_TRY(r.lookup_span(p)));
        } else {
          QLR_TRY_VOID(add_range(p.values, b.from, b.to));
        }
      }
      return some();
    }
    case K::RangePart: {
      RangeQueryBuilder b;
      b.add(nullptr, e.option);
      QLR_TRY_VOID(add_range({}, b.from, b.to));
      return some();
    }
    default: return std::optional<std::vector<Span>>();
  }
}

// The records of the linked table's search index that a join's MATCHES
// finds: the entry planned under the join's comparison for that index.
EngineResult<std::vector<IndexRecord>> linked_matches(const QueryExecutor::Impl& impl, const IteratorEntry& e,
                                                      const IndexOption& inner) {
  std::vector<IndexRecord> out;
  if (e.expr == nullptr) return out;
  for (const auto& f : impl.fulltext) {
    if (f.option.ref.defs != inner.ref.defs || f.option.ref.pos != inner.ref.pos || !f.expr.matches(*e.expr)) continue;
    auto hits = QLR_TRY(f.entry->index->matches(f.entry->docs));
    for (auto& [doc, rid] : hits) out.push_back(IndexRecord{std::make_shared<const sql::Thing>(std::move(rid)), nullptr});
    break;
  }
  return out;
}

// The candidates of one planned index use, unordered. With `keys`, those
// read from key spans come with their record keys (one each; none for the
// other kinds).
EngineResult<std::vector<IndexRecord>> entry_records(const QueryExecutor::Impl& impl, const dbs::FrozenContext& ctx,
                                                     const dbs::Options& opt, const IteratorEntry& e, bool& ranked,
                                                     KeyList* keys = nullptr) {
  std::vector<IndexRecord> out;
  const sql::DefineIndexStatement& ix = e.option.ref.def();
  Reader r(ctx, opt, impl.ns, impl.db, ix);
  if (auto spans = QLR_TRY(entry_spans(r, e))) {
    for (const Span& s : *spans) QLR_TRY_VOID(r.read(s, out, keys));
    return out;
  }
  const IndexOperator& op = *e.option.op;
  switch (op.kind) {
    case K::Join: {
      // The linked records, then the records of this table that link to
      // each of them (once per linked record, whichever option found it).
      std::unordered_set<std::string> linked;
      for (const IndexOption& inner : op.joins) {
        std::vector<IndexRecord> found;
        bool unused = false;
        if (inner.op->kind == K::Matches) {
          // The linked table's search entry, kept under this comparison.
          found = QLR_TRY(linked_matches(impl, e, inner));
        } else {
          IteratorEntry lookup;
          lookup.option = inner;
          found = QLR_TRY(entry_records(impl, ctx, opt, lookup, unused));
        }
        for (const IndexRecord& l : found) {
          if (!linked.insert(QLR_TRY(record_key(impl.ns, impl.db, *l.id))).second) continue;
          QLR_TRY_VOID(r.read(QLR_TRY(r.prefix_span(sql::Array{sql::Value(*l.id)})), out));
        }
      }
      // A link written before the field's type can hold anything (another
      // table's record, an object): the entries outside the linked tables'
      // records are read too, for the condition to check. Where every link
      // names a linked record, these spans are empty.
      std::vector<Span> linked_tables;
      for (const IndexOption& inner : op.joins) linked_tables.push_back(QLR_TRY(r.records_of(inner.ref.def().what)));
      std::sort(linked_tables.begin(), linked_tables.end(), [](const Span& a, const Span& b) { return a.beg < b.beg; });
      Span rest = QLR_TRY(r.prefix_span({}));
      for (const Span& t : linked_tables) {
        QLR_TRY_VOID(r.read(Span{rest.beg, t.beg}, out));
        if (rest.beg < t.end) rest.beg = t.end;
      }
      QLR_TRY_VOID(r.read(rest, out));
      return out;
    }
    case K::Matches: {
      const FullTextEntry* f = e.expr ? impl.fulltext_for(*e.expr) : nullptr;
      if (!f) return out;
      const bool top = e.top_k != 0 && f->entry->scoring;
      auto hits = top ? QLR_TRY(f->entry->index->top_matches(f->entry->docs, e.top_k, e.top_ties_by_id))
                      : QLR_TRY(f->entry->index->matches(f->entry->docs));
      // The best hits' record keys, kept with the index's readers, name
      // their records for the list (made otherwise from their ids).
      if (top && keys != nullptr && ctx->shortcuts().on(dbs::Shortcut::ReusedReads)) {
        std::vector<std::string_view> rows;
        std::vector<std::string> made;
        if (f->entry->index->hit_row_keys(hits, impl.ns, impl.db, rows, made)) {
          for (std::string_view k : rows) keys->push_back(k);
        }
      }
      for (auto& [doc, rid] : hits) out.push_back(IndexRecord{std::make_shared<const sql::Thing>(std::move(rid)), nullptr});
      return out;
    }
    case K::Knn:
    case K::Ann: {
      const KnnResults* k = e.expr ? impl.knn_for(*e.expr) : nullptr;
      if (!k) return out;
      ranked = true;
      for (const auto& h : k->hits) out.push_back(IndexRecord{h.id, h.value, h.where_passed});
      return out;
    }
    default: return out;
  }
}

// At most this many runs of one value array are streamed while read; a
// plan over more is collected first.
constexpr size_t kMaxStreamedRuns = 64;
// The keys first read to tell runs of one entry each.
constexpr uint32_t kRunProbe = 8;

// Splits spans of one index into runs of one full value array: a run holds
// each record at most once. Each run is found by one single-key read
// that skips to the key after the previous run. None when the spans hold
// more runs than `room` or a key does not decode.
EngineResult<std::optional<std::vector<Span>>> value_runs(kvs::KvTransaction& tx, const kvs::Version& version,
                                                          const QueryExecutor::Impl& impl,
                                                          const sql::DefineIndexStatement& ix,
                                                          const std::vector<Span>& spans, size_t room) {
  using None = std::optional<std::vector<Span>>;
  const size_t base = QLR_TRY(key::IndexEntryKey::values_start(impl.ns, impl.db, ix.what, ix.name, {})).size() - 1;
  std::vector<Span> runs;
  // Keys are read a page at a time and split into runs where they stand;
  // the read then skips past the last run, which may go on beyond the page.
  const uint32_t page = static_cast<uint32_t>(std::min<size_t>(room + 1, kFetchSize));
  // Runs of one entry each stream no better than a list: a first read of
  // a few keys that each start a run ends the split.
  bool probe = page > kRunProbe;
  for (const Span& s : spans) {
    const size_t first = runs.size();
    kvs::Key at = s.beg;
    while (at < s.end) {
      const uint32_t want = probe ? kRunProbe : page;
      auto keys = QLR_TRY(tx.keys(kvs::KeyRange{at, s.end}, want, version));
      if (keys.empty()) break;
      for (const kvs::Key& k : keys) {
        if (runs.size() > first && !(k < runs.back().beg) && k < runs.back().end) continue;
        if (k.size() < base) return None();
        const std::string_view rest(reinterpret_cast<const char*>(k.data()) + base, k.size() - base);
        key::Reader rd(rest);
        for (size_t c = 0; c < std::max<size_t>(1, ix.cols.size()); ++c) {
          if (!key::skip_value(rd)) return None();
        }
        const size_t len = base + rest.size() - rd.remaining();
        if (runs.size() == room) return None();
        // The run's entries: its value array, its terminator, the record part.
        Span run{kvs::Key(k.begin(), k.begin() + static_cast<std::ptrdiff_t>(len)), {}};
        run.end = run.beg;
        run.beg.push_back(0x00);
        run.end.push_back(0xFF);
        if (run.beg < at) run.beg = at;
        if (s.end < run.end) run.end = s.end;
        run.decimals = s.decimals;
        run.matched = s.matched;
        run.column = s.column;
        runs.push_back(std::move(run));
      }
      if (probe && keys.size() == want && runs.size() - first == keys.size()) return None();
      probe = false;
      at = runs.back().end;
      if (keys.size() < want) break;
    }
  }
  return std::optional<std::vector<Span>>(std::move(runs));
}

// The members' candidates streamed while the index is read, member after
// member, each in key order, when every member reads key spans holding few
// value runs; null otherwise.
EngineResult<std::unique_ptr<IndexIterator>> streamed_runs(const QueryExecutor::Impl& impl,
                                                          const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                          const std::vector<IteratorRef>& members,
                                                          const RecordFields& fields) {
  auto tx = QLR_TRY(ctx->transaction_handle());
  std::vector<std::pair<Span, std::shared_ptr<EntryNames>>> all;
  for (IteratorRef m : members) {
    const IteratorEntry& e = impl.entries[m];
    const sql::DefineIndexStatement& ix = e.option.ref.def();
    Reader r(ctx, opt, impl.ns, impl.db, ix);
    auto spans = QLR_TRY(entry_spans(r, e));
    if (!spans) return std::unique_ptr<IndexIterator>();
    auto runs = QLR_TRY(value_runs(*tx, opt.version, impl, ix, *spans, kMaxStreamedRuns - all.size()));
    if (!runs) return std::unique_ptr<IndexIterator>();
    auto names = std::make_shared<EntryNames>(ix);
    for (Span& s : *runs) all.emplace_back(std::move(s), names);
  }
  auto chain = std::make_unique<ChainIterator>(std::move(tx), impl.ns, impl.db, fields, opt.version);
  for (auto& [s, names] : all) chain->add_span(std::move(s), std::move(names));
  return std::unique_ptr<IndexIterator>(std::move(chain));
}

// The candidates of the entries planned as `ref` (a union's first member
// reads every member, in plan order), each in the order its index gives
// them: streamed while read when they come from few value runs, else
// collected whole first.
EngineResult<std::unique_ptr<IndexIterator>> listed_iterator(const QueryExecutor::Impl& impl,
                                                            const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                            IteratorRef ref, const RecordFields& wanted) {
  const IteratorEntry& first = impl.entries[ref];
  std::vector<IteratorRef> members{ref};
  if (first.union_members) {
    // The first member of a union reads every member; the others are empty.
    if (first.union_members->front() != ref) return std::unique_ptr<IndexIterator>(new ListIterator({}));
    members = *first.union_members;
  }
  if (auto streamed = QLR_TRY(streamed_runs(impl, ctx, opt, members, wanted))) return streamed;
  std::vector<IndexRecord> all;
  KeyList all_keys;
  bool ranked = false;
  for (IteratorRef m : members) {
    KeyList keys;
    auto part = QLR_TRY(entry_records(impl, ctx, opt, impl.entries[m], ranked, &keys));
    // An empty key (never a record's) is one not read with the entry.
    keys.pad(part.size());
    if (all.empty()) {
      all_keys = std::move(keys);
      all = std::move(part);
      continue;
    }
    for (size_t i = 0; i < part.size(); ++i) {
      all_keys.push_back(keys[i]);
      all.push_back(std::move(part[i]));
    }
  }
  if (!ranked || members.size() > 1) {
    // In the order read, each record once. Entries whose keys rise strictly
    // (one value run, or values rising with the ids) hold no record twice.
    // Records whose entry keys named them get their ids from those keys.
    std::shared_ptr<const EntryRecord> names;
    if (std::any_of(all.begin(), all.end(), [](const IndexRecord& r) { return !r.id; })) {
      names = std::make_shared<const EntryRecord>(QLR_TRY(EntryRecord::make(impl.ns, impl.db, first.option.ref.def())));
    }
    // The best-scored hits a LIMIT lets through, no more.
    const bool cut = first.top_k != 0 && members.size() == 1;
    const auto listed = [&](KeyList keys, bool rising) -> EngineResult<std::unique_ptr<IndexIterator>> {
      auto list = std::make_unique<ListIterator>(std::move(all), std::move(keys), QLR_TRY(ctx->transaction_handle()),
                                                 wanted, names);
      if (cut) list->cut_to_limit();
      if (rising) list->keys_rise();
      return std::unique_ptr<IndexIterator>(std::move(list));
    };
    if (all_keys.rises()) {
      return listed(std::move(all_keys), true);
    }
    TableKeys made(impl.ns, impl.db);
    if (cut) {
      // Hits cut to the best scores a LIMIT lets through go in record-id
      // order: the cut leaves ties to that order, as a scan meets them.
      std::vector<std::pair<std::string, IndexRecord>> keyed;
      keyed.reserve(all.size());
      for (size_t i = 0; i < all.size(); ++i) {
        std::string key = all_keys[i].empty() ? QLR_TRY(made.key(*all[i].id)) : std::string(all_keys[i]);
        keyed.emplace_back(std::move(key), std::move(all[i]));
      }
      std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      all.clear();
      KeyList keys;
      for (auto& [key, record] : keyed) {
        if (keys.size() != 0 && keys[keys.size() - 1] == key) continue;
        all.push_back(std::move(record));
        keys.push_back(key);
      }
      return listed(std::move(keys), true);
    }
    // Each record once, where it is first met. The keys viewed stay where
    // they are: in all_keys, or among those made here.
    std::deque<std::string> made_keys;
    std::unordered_set<std::string_view> seen;
    seen.reserve(all.size());
    std::vector<IndexRecord> once;
    once.reserve(all.size());
    KeyList keys;
    for (size_t i = 0; i < all.size(); ++i) {
      std::string_view key = all_keys[i];
      if (key.empty()) key = made_keys.emplace_back(QLR_TRY(made.key(*all[i].id)));
      if (!seen.insert(key).second) continue;
      keys.push_back(key);
      once.push_back(std::move(all[i]));
    }
    all = std::move(once);
    return listed(std::move(keys), false);
  }
  return std::unique_ptr<IndexIterator>(new ListIterator(std::move(all)));
}

// The hits of a MATCHES that is the whole WHERE: counted from the index
// when only counted (each hit is one record), else collected on the first
// batch.
class MatchesIterator final : public IndexIterator {
 public:
  MatchesIterator(const QueryExecutor::Impl& impl, IteratorRef ref, const FullTextEntry& entry, RecordFields wanted)
      : impl_(impl), ref_(ref), entry_(entry), wanted_(std::move(wanted)) {}
  EngineResult<std::vector<IndexRecord>> next_batch(const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                    size_t size) override {
    if (!listed_) listed_ = QLR_TRY(listed_iterator(impl_, ctx, opt, ref_, wanted_));
    return listed_->next_batch(ctx, opt, size);
  }
  EngineResult<uint64_t> next_count(const dbs::FrozenContext& ctx, const dbs::Options& opt, size_t size) override {
    if (listed_) return listed_->next_count(ctx, opt, size);
    if (!left_) left_ = QLR_TRY(entry_.entry->index->count_matches(entry_.entry->docs));
    const uint64_t n = std::min<uint64_t>(size, *left_);
    *left_ -= n;
    return n;
  }

 private:
  const QueryExecutor::Impl& impl_;
  IteratorRef ref_;
  const FullTextEntry& entry_;
  RecordFields wanted_;
  std::unique_ptr<IndexIterator> listed_;
  std::optional<uint64_t> left_;
};

// The hits of one nearest-neighbour search in rank order, those whose WHERE
// is known to hold read in the fields the rest of the statement reads.
EngineResult<std::unique_ptr<IndexIterator>> knn_iterator(const QueryExecutor::Impl& impl,
                                                          const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                                          const IteratorEntry& e,
                                                          const std::vector<std::string>& fields) {
  bool ranked = false;
  auto records = QLR_TRY(entry_records(impl, ctx, opt, e, ranked));
  auto tx = QLR_TRY(ctx->transaction_handle());
  // The search's hits, one for each record in turn.
  const KnnResults* k = e.expr ? impl.knn_for(*e.expr) : nullptr;
  const bool paired = k && k->hits.size() == records.size();
  for (size_t i = 0; i < records.size(); ++i) {
    IndexRecord& r = records[i];
    if (!r.where_passed || r.value) continue;
    // Read in these same fields while its search checked it.
    if (paired && k->hits[i].id == r.id && k->hits[i].projected && *k->hits[i].projected_in == fields) {
      r.value = k->hits[i].projected;
      note_knn_projection_taken();
      continue;
    }
    auto rec = read_candidate(*tx, impl.ns, impl.db, *r.id, opt.version, &fields);
    // A record that does not read is left to the pipeline, which reports it.
    if (!rec || rec->value->is_none()) {
      r.where_passed = false;
      continue;
    }
    r.value = std::move(rec->value);
  }
  return std::unique_ptr<IndexIterator>(new ListIterator(std::move(records)));
}

}  // namespace

EngineResult<std::unique_ptr<IndexIterator>> QueryExecutor::build_iterator(const dbs::FrozenContext& ctx,
                                                                          const dbs::Options& opt, IteratorRef ref,
                                                                          const std::vector<std::string>* fields,
                                                                          const std::vector<std::string>* knn_fields) const {
  if (ref >= impl_->entries.size()) return std::unique_ptr<IndexIterator>();
  const IteratorEntry& first = impl_->entries[ref];
  const RecordFields wanted = fields ? std::make_shared<const std::vector<std::string>>(*fields) : nullptr;
  if (first.kind == IteratorEntry::Kind::ByOption && first.option.op->kind == K::Count) {
    return std::unique_ptr<IndexIterator>(new CountIterator(impl_->ns, impl_->db, first.option.ref.def()));
  }
  if (first.kind == IteratorEntry::Kind::ByOption && first.option.op->kind == K::Order) {
    return ordered_iterator(ctx, opt, *impl_, first.option, first.first_batch, {}, wanted);
  }
  if (first.kind == IteratorEntry::Kind::ByRange && first.ordered) {
    // The spans of the range, in key order: a range with an upper bound
    // holds no array, so every record it matches has its own entry inside
    // them; one open above spans the whole index, read ascending only (the
    // read holds arrays back), as a declared type does not keep them out.
    Reader r(ctx, opt, impl_->ns, impl_->db, first.option.ref.def());
    std::vector<Span> spans;
    if (auto numeric = QLR_TRY(r.numeric_spans({}, first.from, first.to))) {
      spans = std::move(*numeric);
    } else {
      spans.push_back(QLR_TRY(r.range_span({}, first.from, first.to)));
    }
    std::vector<kvs::KeyRange> ranges;
    for (auto& s : spans) {
      if (s.beg < s.end) ranges.push_back(kvs::KeyRange{std::move(s.beg), std::move(s.end)});
    }
    return ordered_iterator(ctx, opt, *impl_, first.option, first.first_batch, std::move(ranges), wanted);
  }
  if (first.kind == IteratorEntry::Kind::ByOption && !first.union_members && first.option.path != nullptr &&
      first.option.ref.def().cols.size() == 1 &&
      (first.option.op->kind == K::Equality || first.option.op->kind == K::Union)) {
    const IndexOperator& op = *first.option.op;
    std::vector<Lookup> keys;
    if (op.kind == K::Equality) {
      equality_lookups(op.value, false, keys);
    } else if (op.value.is_array()) {
      for (const sql::Value& v : op.value.as_array()) equality_lookups(v, false, keys);
    }
    Reader r(ctx, opt, impl_->ns, impl_->db, first.option.ref.def());
    // An index of integers alone, the usual one, holds nothing in the spans
    // of the other forms: one probe spares reading each of them. The probe
    // sees the index as it is now, so a read at a version reads every form.
    if (ctx->shortcuts().on(dbs::Shortcut::IndexReads) && !opt.version &&
        std::any_of(keys.begin(), keys.end(), beyond_integers) && !QLR_TRY(r.holds_floats_or_decimals())) {
      std::erase_if(keys, beyond_integers);
    }
    // Nor does it hold a regex, as a rule: one probe spares reading their
    // region.
    const auto patterns = [](const Lookup& l) { return l.patterns; };
    if (ctx->shortcuts().on(dbs::Shortcut::IndexReads) && !opt.version && std::any_of(keys.begin(), keys.end(), patterns) &&
        !QLR_TRY(r.holds_regexes())) {
      std::erase_if(keys, patterns);
    }
    auto chain =
        std::make_unique<ChainIterator>(QLR_TRY(ctx->transaction_handle()), impl_->ns, impl_->db, wanted, opt.version);
    auto names = std::make_shared<EntryNames>(first.option.ref.def());
    // A record may hold several of the decimals or regexes a lookup of
    // their region reads.
    for (const Lookup& k : keys)
      chain->add_span(QLR_TRY(r.lookup_span(k)), names, kFetchSize, !k.decimals && !k.patterns);
    return std::unique_ptr<IndexIterator>(std::move(chain));
  }
  if (knn_fields && first.kind == IteratorEntry::Kind::ByOption && !first.union_members &&
      (first.option.op->kind == K::Knn || first.option.op->kind == K::Ann)) {
    return knn_iterator(*impl_, ctx, opt, first, *knn_fields);
  }
  if (first.kind == IteratorEntry::Kind::ByOption && !first.union_members && first.option.op->kind == K::Matches &&
      first.top_k == 0) {
    if (const FullTextEntry* f = first.expr ? impl_->fulltext_for(*first.expr) : nullptr) {
      return std::unique_ptr<IndexIterator>(new MatchesIterator(*impl_, ref, *f, wanted));
    }
  }
  return listed_iterator(*impl_, ctx, opt, ref, wanted);
}

}  // namespace qlr::engine::idx
