// The in-memory and grouping result collectors, and their choice.
#include "engine/doc/results_memory.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <queue>
#include <span>

#include "engine/cnf/settings.h"
#include "engine/dbs/options.h"
#include "engine/doc/internal.h"
#include "engine/eval/arith.h"
#include "engine/eval/fields.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/function.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/order.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/value/value_checks.h"
#include "engine/sql/value/value_path.h"
#include "engine/syn/utf8.h"
#include "platform/random.h"
#include "platform/saturating.h"

namespace qlr::engine::doc {

namespace {

using ResultValues = std::vector<sql::Value>;

// Natural order of texts: runs of digits compare by their number.
std::strong_ordering natural_cmp(std::string_view a, std::string_view b) {
  // Two indexes are needed because equal stretches can differ in length: in "a007" and "a7" the
  // runs have the same number but end at 4 and 2. Such texts compare as equal here, so whichever
  // sort is used leaves them tied.
  size_t i = 0, j = 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      // Leading zeros are skipped so that they add no weight. A run made of zeros alone shrinks to
      // length 0, which puts "0" and "00" level and below any other number.
      size_t si = i, sj = j;
      while (si < a.size() && a[si] == '0') ++si;
      while (sj < b.size() && b[sj] == '0') ++sj;
      size_t ei = si, ej = sj;
      while (ei < a.size() && digit(a[ei])) ++ei;
      while (ej < b.size() && digit(b[ej])) ++ej;
      // With no leading zeros left, the longer run is the greater number: "file10" has a run of 2
      // against 1 in "file9" and comes after it. No number is ever built, so a run of any length
      // cannot overflow.
      if (ei - si != ej - sj) return ei - si <=> ej - sj;
      // Runs of the same length order by their digits as they do by number, so a plain text
      // comparison is enough.
      if (auto c = a.substr(si, ei - si) <=> b.substr(sj, ej - sj); c != 0) return c;
      i = ei;
      j = ej;
      continue;
    }
    // Compared as unsigned bytes, so that bytes from 0x80 up order after ASCII whether or not char
    // is signed.
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) <=> static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  // What is left over decides, not the full sizes: a text that is used up first is a prefix of the
  // other and comes first. The full sizes would wrongly part "a07" and "a7".
  return (a.size() - i) <=> (b.size() - j);
}

// Folds the ASCII letters A to Z and leaves other bytes alone, so UTF-8 sequences pass through
// unchanged and the length stays the same.
std::string fold_case(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Gives a missing key an address, so that "missing" and "cannot be borrowed" (nullptr) stay apart.
// It lives at namespace scope because OrderKeys holds pointers to it for as long as the rows are
// kept.
const sql::Value kMissing;

// What pick gives, where it lies in `v` already (objects walked by field
// name; &kMissing for a missing field); nullptr where pick builds a value.
const sql::Value* pick_in_place(const sql::Value& v, std::span<const sql::Part> path) {
  // An empty path never enters the loop and gives `v` itself, which value_ordering relies on when
  // it clears a term's parts.
  const sql::Value* at = &v;
  for (const sql::Part& p : path) {
    // A step that is not a plain field, or a field asked of something other than an object, is
    // left to pick: the caller must then build the key.
    if (!at->is_object() || p.kind != sql::Part::Kind::Field) return nullptr;
    at = at->as_object().get(p.name);
    // The walk ends at the first missing field, even with steps left: for the path a.b on a row
    // without a, the key is the missing value.
    if (at == nullptr) return &kMissing;
  }
  return at;
}

std::weak_ordering compare_one(const sql::Order& o, const sql::Value& a, const sql::Value& b) {
  // Both sides must be strings for collate or numeric to apply; a string against a number falls
  // through to the general comparison. With both flags set, case is folded first and the digit
  // runs are compared after.
  if ((o.collate || o.numeric) && a.is_strand() && b.is_strand()) {
    std::string x = o.collate ? fold_case(a.as_text()) : a.as_text();
    std::string y = o.collate ? fold_case(b.as_text()) : b.as_text();
    return o.numeric ? natural_cmp(x, y) : x <=> y;
  }
  auto c = a.partial_cmp(b);
  // Values with no order between them count as equal, so the next ORDER BY term or the arrival
  // order decides.
  return c ? std::weak_ordering(*c) : std::weak_ordering::equivalent;
}

// ---------------------------------------------------------------------------

class MemoryResults : public Results {
 public:
  // Just the view is stored, so the text passed in must outlive the collector; the subclasses here
  // pass string literals.
  explicit MemoryResults(std::string_view name = "Memory") : name_(name) {}
  std::string_view name() const override { return name_; }
  EngineResult<void> push(eval::Stk&, const dbs::FrozenContext&, const dbs::Options&, const StatementRef&,
                          RecordStrategy, sql::Value&& v) override {
    values_.push_back(std::move(v));
    return {};
  }
  size_t len() const override { return values_.size(); }
  sql::Object* object_slot() override {
    // The row is appended, and counted by len, before the caller fills it. The pointer is good
    // until values_ next grows or is reordered, so the object has to be filled before another row
    // is added.
    return &values_.emplace_back(std::in_place_type<sql::Object>).as_object_mut();
  }
  // Room made once for a known run of rows, up to a bound: rows a WHERE
  // drops would otherwise leave their room in the answer array.
  void expect(size_t n) override {
    constexpr size_t kMostExpected = 4096;
    // Skipped once rows are present, since reserving then could move them and leave a pointer from
    // object_slot dangling.
    if (values_.empty()) values_.reserve(std::min(n, kMostExpected));
  }
  EngineResult<void> sort(eval::Stk&, const dbs::FrozenContext&, const dbs::Options&,
                          const StatementRef&) override {
    return {};
  }
  void start_limit(std::optional<uint32_t> start, std::optional<uint32_t> limit) override {
    page(values_, start, limit);
  }
  EngineResult<ResultValues> take() override { return std::exchange(values_, {}); }

  static void page(ResultValues& v, std::optional<uint32_t> start, std::optional<uint32_t> limit) {
    // The start is cut before the limit is applied, because the limit counts from the first row
    // kept: start 2 and limit 3 over ten rows leave the third to the fifth. A start past the end
    // is clamped and empties the list.
    if (start) v.erase(v.begin(), v.begin() + static_cast<ptrdiff_t>(std::min<size_t>(*start, v.size())));
    if (limit && v.size() > *limit) v.resize(*limit);
  }

 protected:
  std::string_view name_;
  ResultValues values_;
};

// Keeps every row and shuffles in sort. Paging has to follow sort: cut earlier, the page would be
// a fixed stretch of the arrival order, merely mixed.
class RandomResults final : public MemoryResults {
 public:
  RandomResults() : MemoryResults("MemoryRandom") {}
  EngineResult<void> sort(eval::Stk&, const dbs::FrozenContext&, const dbs::Options&,
                          const StatementRef&) override {
    platform::FastRng rng;
    std::shuffle(values_.begin(), values_.end(), rng);
    return {};
  }
};

class OrderedResults final : public MemoryResults {
 public:
  explicit OrderedResults(sql::Ordering order) : MemoryResults("MemoryOrdered"), order_(std::move(order)) {}
  EngineResult<void> sort(eval::Stk&, const dbs::FrozenContext&, const dbs::Options&,
                          const StatementRef&) override {
    // Stable, so rows equal under all terms keep their arrival order, the same tie rule that
    // OrderedLimitResults gets from its sequence numbers. Both collectors thus give the same page
    // for the same rows.
    std::stable_sort(values_.begin(), values_.end(),
                     [&](const sql::Value& a, const sql::Value& b) { return order_compare(order_, a, b) < 0; });
    return {};
  }

 private:
  sql::Ordering order_;
};

// Where a value's sort keys lie, found once when it is taken in instead of
// at every comparison. A key is a pointer into the value's own storage,
// which stays put when the value moves (an object's entries are on the
// heap), or the value itself; an ORDER BY of more terms than kept here, or
// a key pick has to build, leaves the value unkeyed and compared as before.
class OrderKeys {
 public:
  // Kept small because the pointers sit inside each stored row; an ordering of three terms goes
  // through order_compare instead.
  static constexpr size_t kTerms = 2;

  OrderKeys() = default;
  OrderKeys(const sql::Ordering& order, const sql::Value& v) {
    // keyed_ is still false on this return and on the one in the loop, so a partly filled at_ is
    // never read by keyed_compare.
    if (order.list.size() > kTerms) return;
    for (size_t i = 0; i < order.list.size(); ++i) {
      const auto& parts = order.list[i].value.parts;
      if (parts.empty()) continue;  // the value itself: left null
      at_[i] = pick_in_place(v, parts);
      if (at_[i] == nullptr) return;
    }
    keyed_ = true;
  }
  [[nodiscard]] bool keyed() const { return keyed_; }
  // A null entry in a keyed value means the value itself is the key. It is passed in rather than
  // stored, because its own address changes whenever the heap moves it; `v` must be the value
  // these keys were built from.
  [[nodiscard]] const sql::Value& key(size_t i, const sql::Value& v) const { return at_[i] ? *at_[i] : v; }

 private:
  std::array<const sql::Value*, kTerms> at_{};
  bool keyed_ = false;
};

// order_compare on values whose keys are already found.
std::weak_ordering keyed_compare(const sql::Ordering& order, const sql::Value& a, const OrderKeys& ka,
                                 const sql::Value& b, const OrderKeys& kb) {
  // One unkeyed side is enough to take the slow path. Both ways apply the same terms through
  // compare_one, so mixing them within one heap keeps a single consistent order. The ordering must
  // be the one the keys were made with, since terms and keys are matched by index.
  if (!ka.keyed() || !kb.keyed()) return order_compare(order, a, b);
  for (size_t i = 0; i < order.list.size(); ++i) {
    const sql::Order& o = order.list[i];
    auto c = compare_one(o, ka.key(i, a), kb.key(i, b));
    // `0 <=> c` turns the result around for a descending term: less becomes greater.
    if (c != 0) return o.direction ? c : 0 <=> c;
  }
  return std::weak_ordering::equivalent;
}

// Keeps only the first `limit` values of the order in a bounded heap.
class OrderedLimitResults final : public Results {
  // The keys point into `value`, so the two travel together; changing or replacing the value would
  // need new keys.
  struct Item {
    sql::Value value;
    uint64_t seq;
    OrderKeys keys;
  };
  // Breaking ties by arrival number makes this a strict order with no equal items. That gives the
  // unstable heap and sort_heap the result of a stable sort, and makes the later of two equal rows
  // the one to drop.
  struct Less {
    const sql::Ordering* order;
    bool operator()(const Item& a, const Item& b) const {
      auto c = keyed_compare(*order, a.value, a.keys, b.value, b.keys);
      return c != 0 ? c < 0 : a.seq < b.seq;
    }
  };

 public:
  OrderedLimitResults(sql::Ordering order, uint64_t limit) : order_(std::move(order)), limit_(limit) {}
  std::string_view name() const override { return "MemoryOrderedLimit"; }
  void explain_details(sql::Object& detail) const override {
    detail.insert("limit", sql::Value(static_cast<int64_t>(limit_)));
  }
  EngineResult<void> push(eval::Stk&, const dbs::FrozenContext&, const dbs::Options&, const StatementRef&,
                          RecordStrategy, sql::Value&& v) override {
    // Arrival numbers keep equal values in arrival order. A value that
    // does not order before the greatest one kept would be the one dropped
    // again (its number is the greatest): it is not taken in.
    const OrderKeys keys(order_, v);
    // The check for an empty heap is needed for a limit of 0, where greatest() would otherwise
    // read from an empty vector.
    if (!heap_.empty() && heap_.size() >= limit_ &&
        keyed_compare(order_, v, keys, greatest().value, greatest().keys) >= 0) {
      ++seq_;
      return {};
    }
    if (heap_.empty() && heap_.capacity() == 0) {
      // Room for the bound and the one value past it, at once.
      constexpr uint64_t kMostReserved = 1024;
      // Capped so that a large limit does not claim memory for rows that may never come; past the
      // cap the vector grows as usual.
      heap_.reserve(static_cast<size_t>(std::min<uint64_t>(limit_ + 1, kMostReserved)));
    }
    if (run_) {
      // Ordering at or after every value kept, it is the greatest with the
      // greatest number: the run stays sorted.
      if (heap_.empty() || keyed_compare(order_, v, keys, heap_.back().value, heap_.back().keys) >= 0) {
        heap_.push_back(Item{std::move(v), seq_++, keys});
        // Reached over the bound just when the limit is 0, as a full run has already turned such a
        // value away above. The value is dropped at once and the heap stays empty.
        if (heap_.size() > limit_) heap_.pop_back();
        return {};
      }
      make_heap_of_run();
    }
    // From here on heap_ is a max-heap, its front the next value to drop. With limit 2 and the
    // values 5, 3, 4 ascending: 5 starts the run, 3 breaks it and makes the heap, 4 orders before
    // 5 and is pushed, then 5 is popped and 3 and 4 remain.
    heap_.push_back(Item{std::move(v), seq_++, keys});
    std::push_heap(heap_.begin(), heap_.end(), Less{&order_});
    if (heap_.size() > limit_) {
      std::pop_heap(heap_.begin(), heap_.end(), Less{&order_});
      heap_.pop_back();
    }
    return {};
  }
  // sort moves the values from heap_ to result_, so the place to count changes with it.
  size_t len() const override { return sorted_ ? result_.size() : heap_.size(); }
  EngineResult<void> sort(eval::Stk&, const dbs::FrozenContext&, const dbs::Options&,
                          const StatementRef&) override {
    // sort_heap needs a valid heap, which a run is not; the run is already in ascending order and
    // is used as it stands.
    if (!run_) std::sort_heap(heap_.begin(), heap_.end(), Less{&order_});
    result_.clear();
    result_.reserve(heap_.size());
    for (auto& it : heap_) result_.push_back(std::move(it.value));
    heap_.clear();
    sorted_ = true;
    return {};
  }
  void start_limit(std::optional<uint32_t> start, std::optional<uint32_t> limit) override {
    // Before sort there is no order to cut a page from, so the call does nothing; sort has to come
    // first. The heap holds start plus limit values, so the skipped rows are still there for page
    // to remove.
    if (sorted_) MemoryResults::page(result_, start, limit);
  }
  EngineResult<ResultValues> take() override {
    if (!sorted_) {
      // Unsorted values come in the heap's own order.
      if (run_) make_heap_of_run();
      ResultValues out;
      for (auto& it : heap_) out.push_back(std::move(it.value));
      heap_.clear();
      return out;
    }
    return std::exchange(result_, {});
  }

 private:
  // The value that would be dropped next: last in a sorted run, first in a max-heap. The heap must
  // not be empty.
  const Item& greatest() const { return run_ ? heap_.back() : heap_.front(); }
  // The heap the values of the run would have made when taken in one by
  // one: the same places, so what follows is what it was without the run.
  void make_heap_of_run() {
    // Grows the heap by one item at a time, since make_heap could lay the same items out
    // differently, and take shows the layout when nothing was sorted.
    for (size_t n = 2; n <= heap_.size(); ++n) std::push_heap(heap_.begin(), heap_.begin() + n, Less{&order_});
    run_ = false;
  }

  sql::Ordering order_;
  uint64_t limit_;
  std::vector<Item> heap_;
  ResultValues result_;
  uint64_t seq_ = 0;
  bool sorted_ = false;
  // While every value taken in has ordered after those kept (rows read in
  // the statement's order), they are kept as a sorted run: no heap moves,
  // and nothing left to sort. The first out of order makes the heap.
  bool run_ = true;
};

// ---------------------------------------------------------------------------
// Grouping.

using eval::AggregateKind;

// Running state of one output column within one group. An engaged optional means that the
// statement needs this aggregation; push updates those and skips the rest, so the cost follows the
// use.
struct Aggregator {
  std::optional<ResultValues> array;
  std::optional<sql::Value> first_val;
  std::optional<uint64_t> count;
  std::optional<sql::Function> count_function;
  uint64_t count_function_n = 0;
  std::optional<std::pair<sql::Value, uint64_t>> math_mean;
  std::optional<sql::Value> math_max, math_min, math_sum, time_max, time_min;

  // Copies which aggregations are wanted but not their state. Sums start at 0 and extremes at
  // none, which min_max reads as "nothing seen yet".
  [[nodiscard]] Aggregator new_instance() const {
    Aggregator a;
    if (array) a.array = ResultValues{};
    if (first_val) a.first_val = sql::Value::none();
    if (count) a.count = 0;
    if (count_function) a.count_function = count_function;
    if (math_mean) a.math_mean = std::pair<sql::Value, uint64_t>{sql::Value(0), 0};
    if (math_max) a.math_max = sql::Value::none();
    if (math_min) a.math_min = sql::Value::none();
    if (math_sum) a.math_sum = sql::Value(0);
    if (time_max) a.time_max = sql::Value::none();
    if (time_min) a.time_min = sql::Value::none();
    return a;
  }

  // Fails with TryAdd both for a side that is not a number and for an addition that gives no
  // result, naming the two operands.
  static EngineResult<sql::Value> add(const sql::Value& a, const sql::Value& b) {
    if (!a.is_number() || !b.is_number())
      return fail(EngineError::make(ErrorCode::TryAdd, a.to_sql(), b.to_sql()));
    auto r = a.as_number().add(b.as_number());
    if (!r) return fail(EngineError::make(ErrorCode::TryAdd, a.to_sql(), b.to_sql()));
    return sql::Value(*r);
  }

  static uint64_t as_count(const sql::Number& n) {
    // Negative counts become 0, as a plain cast would wrap them to huge unsigned numbers.
    if (n.is_int()) return n.as_i64() < 0 ? 0 : static_cast<uint64_t>(n.as_i64());
    return platform::saturating_cast<uint64_t>(n.to_f64());
  }

  EngineResult<void> push(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                          RecordStrategy rs, const sql::Value& v) {
    // Under the Count strategy a numeric value stands for that many records: 250 adds 250.
    // Anything else is one record and adds 1.
    if (count) *count += (rs == RecordStrategy::Count && v.is_number()) ? as_count(v.as_number()) : 1;
    if (count_function) {
      // Works on a copy because the first argument is replaced by the value at hand; further
      // arguments stay as written in the statement. The result counts when it is truthy.
      sql::Function f = *count_function;
      if (f.args.empty())
        f.args.push_back(v);
      else
        f.args[0] = v;
      sql::Value r = QLR_TRY(eval::compute(sql::Value(std::move(f)), stk, ctx, opt, nullptr));
      if (r.is_truthy()) ++count_function_n;
    }
    auto min_max = [&](std::optional<sql::Value>& mn, std::optional<sql::Value>& mx) {
      // Among equal values the minimum keeps the one seen first, while the maximum takes the one
      // seen last.
      if (mn && (mn->is_none() || v.partial_cmp(*mn) == std::strong_ordering::less)) *mn = v;
      if (mx && (mx->is_none() || v.partial_cmp(*mx) != std::strong_ordering::less)) *mx = v;
    };
    // Numbers feed the math aggregations and datetimes the time ones. Other kinds are passed over
    // without an error, and do not add to the divisor of the mean.
    if (v.is_number()) {
      if (math_sum) *math_sum = QLR_TRY(add(*math_sum, v));
      if (math_mean) {
        math_mean->first = QLR_TRY(add(math_mean->first, v));
        ++math_mean->second;
      }
      min_max(math_min, math_max);
    } else if (v.is(sql::ValueKind::Datetime)) {
      min_max(time_min, time_max);
    }
    if (array)
      array->push_back(v);
    else if (first_val && first_val->is_none())
      *first_val = v;
    return {};
  }

  sql::Value take(AggregateKind k) {
    auto out = [](std::optional<sql::Value>& o) { return o ? std::exchange(*o, sql::Value::none()) : sql::Value::none(); };
    switch (k) {
      case AggregateKind::None: return sql::Value::none();
      case AggregateKind::Count: return count ? sql::Value(static_cast<long long>(*count)) : sql::Value::none();
      case AggregateKind::CountFunction:
        return count_function ? sql::Value(static_cast<long long>(count_function_n)) : sql::Value::none();
      case AggregateKind::MathMax: return out(math_max);
      case AggregateKind::MathMin: return out(math_min);
      case AggregateKind::TimeMax: return out(time_max);
      case AggregateKind::TimeMin: return out(time_min);
      case AggregateKind::MathSum: return out(math_sum);
      case AggregateKind::MathMean: {
        if (!math_mean) return sql::Value::none();
        // The operator's division: the mean over 1 and 2 is 1.5, not 1.
        auto r = eval::value_try_div(math_mean->first, sql::Value(static_cast<long long>(math_mean->second)));
        // A division that gives no result becomes NaN instead of failing the whole statement.
        return r ? std::move(*r) : sql::Value(std::nan(""));
      }
    }
    return sql::Value::none();
  }

  // A lone first value is wrapped in an array of one, so that group_output can read both forms of
  // storage in the same way.
  sql::Value array_value() const {
    if (first_val) return sql::Value(ResultValues{*first_val});
    if (array) return sql::Value(*array);
    return sql::Value::none();
  }
};

bool same_idiom(const sql::Idiom& a, const sql::Idiom& b) {
  if (a.parts.size() != b.parts.size()) return false;
  for (size_t i = 0; i < a.parts.size(); ++i)
    if (!sql::node_eq(a.parts[i], b.parts[i])) return false;
  return true;
}

// Orders group keys term by term, and with it the order in which group_output walks the groups.
struct KeyLess {
  bool operator()(const ResultValues& a, const ResultValues& b) const {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
      auto c = a[i].partial_cmp(b[i]);
      // Terms that are equal or have no order between them leave the decision to the next term.
      if (c && *c != 0) return *c < 0;
    }
    return a.size() < b.size();
  }
};

class GroupResults final : public Results {
 public:
  // Builds one template Aggregator per distinct output idiom. Fields that share an idiom share the
  // template, which then gathers the aggregations of them all. The statement is kept by reference
  // and must outlive the collector.
  explicit GroupResults(const sql::SelectStatement& s) : stm_(s) {
    for (const auto& f : s.expr.fields) {
      if (f.kind == sql::Field::Kind::All) continue;
      sql::Idiom id = field_idiom(f);
      size_t i = index_of(id);
      // index_of gives the size when nothing matches. base_ and idioms_ grow together here, since
      // index i must mean the same column in both and in every group's list.
      if (i == base_.size()) {
        base_.emplace_back();
        idioms_.push_back(id);
      }
      Aggregator& a = base_[i];
      if (f.expr.is(sql::ValueKind::Function)) {
        const auto& fn = f.expr.as_function();
        switch (eval::aggregate_kind(fn)) {
          case AggregateKind::Count:
            if (!a.count) a.count = 0;
            continue;
          case AggregateKind::CountFunction:
            if (!a.count_function) a.count_function = fn;
            continue;
          case AggregateKind::MathMax:
            if (!a.math_max) a.math_max = sql::Value::none();
            continue;
          case AggregateKind::MathMin:
            if (!a.math_min) a.math_min = sql::Value::none();
            continue;
          case AggregateKind::TimeMax:
            if (!a.time_max) a.time_max = sql::Value::none();
            continue;
          case AggregateKind::TimeMin:
            if (!a.time_min) a.time_min = sql::Value::none();
            continue;
          case AggregateKind::MathSum:
            if (!a.math_sum) a.math_sum = sql::Value(0);
            continue;
          case AggregateKind::MathMean:
            if (!a.math_mean) a.math_mean = std::pair<sql::Value, uint64_t>{sql::Value(0), 0};
            continue;
          case AggregateKind::None: break;
        }
      } else if (!a.array && !a.first_val) {
        // A field that is not a function needs one value per group, so storing a single one spares
        // keeping the whole array.
        a.first_val = sql::Value::none();
        continue;
      }
      // Reached by functions without a running aggregation of their own, and by a plain field
      // whose idiom is already collected. The full array takes over from the first value;
      // array_value looks at first_val first, so it has to be reset.
      if (!a.array) {
        a.array = ResultValues{};
        a.first_val.reset();
      }
    }
  }

  std::string_view name() const override { return "Group"; }
  // Per aggregated idiom, the aggregations kept for it, in a fixed order.
  void explain_details(sql::Object& detail) const override {
    sql::Object idioms;
    for (size_t i = 0; i < idioms_.size(); ++i) {
      const Aggregator& a = base_[i];
      sql::Array kinds;
      const std::pair<bool, const char*> present[] = {
          {a.array.has_value(), "array"},           {a.first_val.has_value(), "first"},
          {a.count.has_value(), "count"},           {a.count_function.has_value(), "count+func"},
          {a.math_mean.has_value(), "math::mean"},  {a.math_max.has_value(), "math::max"},
          {a.math_min.has_value(), "math::min"},    {a.math_sum.has_value(), "math::sum"},
          {a.time_max.has_value(), "time::max"},    {a.time_min.has_value(), "time::min"},
      };
      for (const auto& [on, kind] : present) {
        if (on) kinds.push_back(sql::Value::strand(kind));
      }
      idioms.insert(sql::Value(idioms_[i]).to_sql(), sql::Value(std::move(kinds)));
    }
    detail.insert("idioms", sql::Value(std::move(idioms)));
  }

  EngineResult<void> push(eval::Stk& stk, const dbs::FrozenContext& ctx, const dbs::Options& opt,
                          const StatementRef&, RecordStrategy rs, sql::Value&& v) override {
    // A count of no records is no record: it must not open a group.
    if (rs == RecordStrategy::Count && v.is_number() && Aggregator::as_count(v.as_number()) == 0) return {};
    ResultValues key;
    if (stm_.group)
      for (const auto& g : stm_.group->list) key.push_back(sql::pick(v, g.value.parts));
    auto it = grp_.find(key);
    if (it == grp_.end()) {
      std::vector<Aggregator> aggs;
      // base_ itself never takes in a value; each group starts from fresh state made from it.
      for (const auto& b : base_) aggs.push_back(b.new_instance());
      it = grp_.emplace(std::move(key), std::move(aggs)).first;
    }
    const bool counted = rs == RecordStrategy::Count && v.is_number();
    for (size_t i = 0; i < idioms_.size(); ++i) {
      // A bare count has no fields to pick from, so the number itself goes to every column.
      // Otherwise the input is read from the row under the column's own output idiom, the same
      // path group_output writes to.
      sql::Value x = counted ? v : sql::pick(v, idioms_[i].parts);
      QLR_TRY_VOID(it->second[i].push(stk, ctx, opt, rs, x));
    }
    return {};
  }

  // Counts the groups so far, not the rows pushed.
  size_t len() const override { return grp_.size(); }
  EngineResult<void> sort(eval::Stk&, const dbs::FrozenContext&, const dbs::Options&,
                          const StatementRef&) override {
    return {};
  }
  void start_limit(std::optional<uint32_t>, std::optional<uint32_t>) override {}
  // Always empty: the grouped rows come from group_output, which also does the ordering that sort
  // leaves out.
  EngineResult<ResultValues> take() override { return ResultValues{}; }

  EngineResult<std::optional<ResultValues>> group_output(eval::Stk& stk, const dbs::FrozenContext& ctx,
                                                   const dbs::Options& opt, const StatementRef&) override {
    ResultValues rows;
    for (auto& [key, aggs] : grp_) {
      sql::Value row{sql::Object()};
      for (const auto& f : stm_.expr.fields) {
        if (f.kind == sql::Field::Kind::All) continue;
        sql::Idiom id = field_idiom(f);
        size_t i = index_of(id);
        if (i == idioms_.size()) continue;
        Aggregator& a = aggs[i];
        sql::Value x;
        if (f.expr.is(sql::ValueKind::Function) && eval::is_aggregate(f.expr.as_function())) {
          const auto& fn = f.expr.as_function();
          auto kind = eval::aggregate_kind(fn);
          // Kinds with running state are read off directly. An aggregate function of kind None is
          // called now, with the array collected for the group as its first argument and its other
          // arguments unchanged.
          if (kind != AggregateKind::None) {
            x = a.take(kind);
          } else {
            sql::Function call = fn;
            if (call.args.empty())
              call.args.push_back(a.array_value());
            else
              call.args[0] = a.array_value();
            x = QLR_TRY(eval::compute(sql::Value(std::move(call)), stk, ctx, opt, nullptr));
          }
        } else {
          sql::Value arr = a.array_value();
          // A field that is no aggregate shows the first value collected for its group.
          x = arr.is_array() && !arr.as_array().empty() ? arr.as_array()[0] : sql::Value::none();
        }
        sql::put(row, id.parts, std::move(x));
      }
      rows.push_back(std::move(row));
    }
    grp_.clear();
    // Grouped rows follow the ORDER clause too, not only the group order.
    if (stm_.order) {
      if (stm_.order->kind == sql::Ordering::Kind::Random) {
        platform::FastRng rng;
        std::shuffle(rows.begin(), rows.end(), rng);
      } else {
        // Rows that tie under the ORDER clause stay in group key order, as the sort is stable and
        // the map was walked in that order.
        std::stable_sort(rows.begin(), rows.end(),
                         [&](const sql::Value& a, const sql::Value& b) { return order_compare(*stm_.order, a, b) < 0; });
      }
    }
    return std::optional<ResultValues>(std::move(rows));
  }

 private:
  size_t index_of(const sql::Idiom& id) const {
    for (size_t i = 0; i < idioms_.size(); ++i)
      if (same_idiom(idioms_[i], id)) return i;
    return idioms_.size();
  }

  const sql::SelectStatement& stm_;
  std::vector<Aggregator> base_;
  std::vector<sql::Idiom> idioms_;
  std::map<ResultValues, std::vector<Aggregator>, KeyLess> grp_;
};

}  // namespace

std::weak_ordering order_compare(const sql::Ordering& order, const sql::Value& a, const sql::Value& b) {
  for (const auto& o : order.list) {
    // Sort keys are borrowed where they lie; built only where pick builds.
    sql::Value xs;
    // Declared inside the loop so that built keys live until compare_one has read them through the
    // pointers.
    sql::Value ys;
    const sql::Value* x = pick_in_place(a, o.value.parts);
    if (x == nullptr) x = &(xs = sql::pick(a, o.value.parts));
    const sql::Value* y = pick_in_place(b, o.value.parts);
    if (y == nullptr) y = &(ys = sql::pick(b, o.value.parts));
    auto c = compare_one(o, *x, *y);
    // The first term that tells the two apart decides; later ones are not looked at, nor their
    // keys built.
    if (c != 0) return o.direction ? c : 0 <=> c;
  }
  return std::weak_ordering::equivalent;
}

// Adapts the ORDER terms to rows that are the projected value itself. If the one field is age, the
// rows are 30 and 25 with no age inside, so the term age gets an empty path and compares the rows
// directly. The statement must have an ORDER clause, since it is dereferenced unchecked.
sql::Ordering value_ordering(const sql::SelectStatement& s) {
  sql::Ordering order = *s.order;
  if (!s.expr.single || s.expr.fields.size() != 1 || s.expr.fields.front().kind != sql::Field::Kind::Single)
    return order;
  const sql::Field& f = s.expr.fields.front();
  std::string projected;
  // An alias replaces the expression as the name to match, so a term written as the original
  // expression is then left as it is.
  if (f.alias) {
    projected = sql::Value(*f.alias).to_sql();
  } else if (f.expr.is(sql::ValueKind::Idiom)) {
    projected = f.expr.to_sql();
  } else {
    // Any other expression without an alias has no name that a term could match, so the ordering
    // is returned unchanged.
    return order;
  }
  for (sql::Order& term : order.list) {
    if (sql::Value(term.value).to_sql() == projected) term.value.parts.clear();
  }
  return order;
}

EngineResult<std::unique_ptr<Results>> default_results(const dbs::FrozenContext&, const StatementRef& stm,
                                                       std::optional<uint32_t> start, std::optional<uint32_t> limit) {
  const sql::SelectStatement* s = stm.select();
  // Grouping is tested before order, because GroupResults applies the ORDER clause itself once the
  // groups are complete.
  if (s && s->group) return std::unique_ptr<Results>(std::make_unique<GroupResults>(*s));
  if (s && s->order) {
    if (s->order->kind == sql::Ordering::Kind::Random)
      return std::unique_ptr<Results>(std::make_unique<RandomResults>());
    if (limit && !s->split) {
      // 64 bits: a 32-bit sum wraps and would pick a tiny bound.
      const uint64_t n = uint64_t{*limit} + uint64_t{start.value_or(0)};
      if (n <= cnf::max_order_limit_priority_queue_size())
        return std::unique_ptr<Results>(std::make_unique<OrderedLimitResults>(value_ordering(*s), n));
    }
    // Taken when there is no limit, when the statement splits, or when the bound is above the
    // configured size: every row is kept and sorted at the end.
    return std::unique_ptr<Results>(std::make_unique<OrderedResults>(value_ordering(*s)));
  }
  return std::unique_ptr<Results>(std::make_unique<MemoryResults>());
}

std::unique_ptr<Results> memory_results() { return std::make_unique<MemoryResults>(); }

}  // namespace qlr::engine::doc
