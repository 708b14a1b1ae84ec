// The built-in result collectors: values held in memory, sorted by the
// statement's ORDER BY when it has one, or grouped by its GROUP BY.
#include <algorithm>
#include <map>
#include <random>

#include "engine/doc/internal.h"
#include "engine/doc/iterator.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/function.h"
#include "engine/sql/syntax/order.h"
#include "engine/sql/statements/stmt_data.h"
#include "engine/sql/value/value_path.h"

namespace qlr::engine::doc {

namespace {

bool is_aggregate(const sql::Value& v) {
  static constexpr std::string_view kNames[] = {
      "array::distinct", "array::first",    "array::flatten",  "array::group",   "array::last",
      "count",           "math::bottom",    "math::interquartile", "math::max",  "math::mean",
      "math::median",    "math::midhinge",  "math::min",       "math::mode",     "math::nearestrank",
      "math::percentile", "math::sample",   "math::spread",    "math::stddev",   "math::sum",
      "math::top",       "math::trimean",   "math::variance",  "time::max",      "time::min"};
  if (!v.is(sql::ValueKind::Function)) return false;
  const sql::Function& f = v.as_function();
  if (f.kind != sql::Function::Kind::Normal) return false;
  return std::find(std::begin(kNames), std::end(kNames), f.name) != std::end(kNames);
}

// The value order, with values that do not compare treated as equal.
int compare(const sql::Value& a, const sql::Value& b) {
  auto c = a.partial_cmp(b);
  if (!c || *c == std::strong_ordering::equal) return 0;
  return *c == std::strong_ordering::less ? -1 : 1;
}

void cut_start_limit(std::vector<sql::Value>& v, std::optional<uint32_t> start, std::optional<uint32_t> limit) {
  if (start) v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(*start, v.size())));
  if (limit && v.size() > *limit) v.resize(*limit);
}

class MemoryResults final : public Results {
 public:
  explicit MemoryResults(bool ordered) : ordered_(ordered) {}
  [[nodiscard]] std::string_view name() const override { return ordered_ ? "MemoryOrdered" : "Memory"; }
  EngineResult<void> push(eval::Stk&, const dbs::FrozenContext&, const dbs::Options&, const StatementRef&,
                          RecordStrategy, sql::Value v) override {
    values_.push_back(std::move(v));
    return {};
  }
  [[nodiscard]] size_t len() const override { return values_.size(); }
  EngineResult<void> sort(eval::Stk&, const dbs::FrozenContext&, const dbs::Options&,
                          const StatementRef& stm) override {
    const sql::Ordering* o = stm.order();
    if (o == nullptr) return {};
    if (o->kind == sql::Ordering::Kind::Random) {
      std::mt19937_64 rng{std::random_device{}()};
      std::shuffle(values_.begin(), values_.end(), rng);
      return {};
    }
    std::stable_sort(values_.begin(), values_.end(), [&](const sql::Value& a, const sql::Value& b) {
      for (const sql::Order& e : o->list) {
        const int c = compare(sql::pick(a, e.value.parts), sql::pick(b, e.value.parts));
        if (c != 0) return e.direction ? c < 0 : c > 0;
      }
      return false;
    });
    return {};
  }
  void start_limit(std::optional<uint32_t> start, std::optional<uint32_t> limit) override {
    cut_start_limit(values_, start, limit);
  }
  EngineResult<std::vector<sql::Value>> take() override { return std::exchange(values_, {}); }

 private:
  bool ordered_;
  std::vector<sql::Value> values_;
};

struct KeyLess {
  bool operator()(const sql::Array& a, const sql::Array& b) const {
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
      const int c = compare(a[i], b[i]);
      if (c != 0) return c < 0;
    }
    return a.size() < b.size();
  }
};

class GroupResults final : public Results {
 public:
  [[nodiscard]] std::string_view name() const override { return "Group"; }
  EngineResult<void> push(eval::Stk&, const dbs::FrozenContext&, const dbs::Options&, const StatementRef& stm,
                          RecordStrategy rs, sql::Value v) override {
    sql::Array key;
    // A counted scan hands over the number of records it counted.
    if (rs == RecordStrategy::Count && v.is_number()) {
      counted_[key] += v.as_number().as_int();
      groups_[std::move(key)];
      ++count_;
      return {};
    }
    for (const sql::Group& g : stm.group()->list) key.push_back(sql::pick(v, g.value.parts));
    groups_[std::move(key)].push_back(std::move(v));
    ++count_;
    return {};
  }
  [[nodiscard]] size_t len() const override { return count_; }
  EngineResult<void> sort(eval::Stk&, const dbs::FrozenContext&, const dbs::Options&, const StatementRef&) override {
    return {};
  }
  void start_limit(std::optional<uint32_t>, std::optional<uint32_t>) override {}
  EngineResult<std::vector<sql::Value>> take() override {
    std::vector<sql::Value> out;
    for (auto& [k, vs] : groups_) {
      for (auto& v : vs) out.push_back(std::move(v));
    }
    groups_.clear();
    count_ = 0;
    return out;
  }
  EngineResult<std::optional<std::vector<sql::Value>>> group_output(eval::Stk& stk, const dbs::FrozenContext& ctx,
                                                                   const dbs::Options& opt,
                                                                   const StatementRef& stm) override {
    std::vector<sql::Value> out;
    const sql::Fields* fields = stm.expr();
    for (auto& [key, values] : groups_) {
      sql::Value obj{sql::Object()};
      if (fields != nullptr) {
        for (const sql::Field& f : fields->fields) {
          if (f.kind == sql::Field::Kind::All) continue;
          const sql::Idiom idiom = field_idiom(f);
          sql::Array collected;
          collected.reserve(values.size());
          for (const sql::Value& v : values) collected.push_back(sql::pick(v, idiom.parts));
          sql::Value result;
          const auto counted = counted_.find(key);
          if (counted != counted_.end() && is_aggregate(f.expr) && f.expr.as_function().name == "count" &&
              f.expr.as_function().args.empty()) {
            result = sql::Value(counted->second + static_cast<int64_t>(values.size()));
          } else if (is_aggregate(f.expr)) {
            sql::Function call = f.expr.as_function();
            if (call.args.empty()) {
              call.args.emplace_back(std::move(collected));
            } else {
              call.args[0] = sql::Value(std::move(collected));
            }
            result = QLR_TRY(eval::compute(sql::Value(std::move(call)), stk, ctx, opt, nullptr));
          } else if (!collected.empty()) {
            result = std::move(collected.front());
          }
          sql::put(obj, idiom.parts, std::move(result));
        }
      }
      out.push_back(std::move(obj));
    }
    groups_.clear();
    counted_.clear();
    count_ = 0;
    return std::optional<std::vector<sql::Value>>(std::move(out));
  }

 private:
  std::map<sql::Array, std::vector<sql::Value>, KeyLess> groups_;
  std::map<sql::Array, int64_t, KeyLess> counted_;
  size_t count_ = 0;
};

}  // namespace

std::unique_ptr<Results> memory_results() { return std::make_unique<MemoryResults>(false); }

EngineResult<std::unique_ptr<Results>> default_results(const dbs::FrozenContext&, const StatementRef& stm,
                                                       std::optional<uint32_t>, std::optional<uint32_t>) {
  if (stm.group() != nullptr) return std::unique_ptr<Results>(std::make_unique<GroupResults>());
  return std::unique_ptr<Results>(std::make_unique<MemoryResults>(stm.order() != nullptr));
}

}  // namespace qlr::engine::doc
