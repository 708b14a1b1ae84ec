// Plan selection: a table scan, one index use, one merged range, or the
// union of several index uses; the merged ranges and multi-column options.
#include <algorithm>

#include "engine/planner/internal.h"
#include "engine/sql/syntax/view.h"

namespace qlr::engine::idx {

namespace {

using K = IndexOperator::Kind;

std::string cmp_text(Tag t) {
  switch (t) {
    case Tag::LessThan: return "<";
    case Tag::LessThanOrEqual: return "<=";
    case Tag::MoreThan: return ">";
    case Tag::MoreThanOrEqual: return ">=";
    default: return "=";
  }
}

std::optional<std::strong_ordering> compare(const sql::Value& a, const sql::Value& b) { return a.partial_cmp(b); }

// The best multi-column option of one index: the number of columns it
// covers and the option.
std::optional<std::pair<size_t, IndexOption>> compound_option(
    const ConditionTree& tree, const IndexReference& ref,
    const std::vector<std::vector<std::shared_ptr<const IndexOperator>>>& columns) {
  // When the statement names its indexes, one outside that list gives no option, however many
  // columns it would cover.
  if (tree.with_indexes &&
      std::none_of(tree.with_indexes->begin(), tree.with_indexes->end(), [&](const auto& w) { return w.pos == ref.pos; })) {
    return std::nullopt;
  }
  // The leading columns are walked in index order: each one with a non-nullish equality extends
  // the prefix, and the first one without stops the walk, since an index key can only be narrowed
  // from its front. With a = 1, b > 5 and c = 2, equal_columns ends at 1, ranges holds b > 5, and
  // c is not looked at.
  std::vector<std::pair<Tag, sql::Value>> ranges;
  size_t equal_columns = 0;
  for (const auto& col : columns) {
    if (col.empty()) break;
    bool equality = false;
    for (const auto& op : col) {
      if (op->kind == K::Equality) {
        // An equality with NONE or NULL does not lengthen the prefix, so a column that has only
        // such equalities ends the walk.
        if (!op->value.is_nullish()) equality = true;
      } else if (op->kind == K::RangePart) {
        if (!op->value.is_nullish()) ranges.emplace_back(op->cmp, op->value);
      } else {
        // An operator other than an equality or a range part on a column the walk reaches drops
        // this index for the multi-column option altogether.
        return std::nullopt;
      }
    }
    if (!equality) break;
    ++equal_columns;
  }
  auto option = [&](IndexOperator op) {
    return IndexOption{ref, std::make_shared<const IndexOperator>(std::move(op)), nullptr};
  };
  if (equal_columns == 0) {
    if (ranges.empty()) return std::nullopt;
    return std::make_pair(size_t{1}, option(IndexOperator{.kind = K::Range, .ranges = std::move(ranges)}));
  }
  // Builds the cross product of the operators on the equality columns, one array per combination
  // with one value per column. Starting from a single empty array matters: from an empty list
  // nothing would ever be extended. Equalities 1 and 2 on the first column and 5 on the second
  // give [1, 5] and [2, 5].
  std::vector<sql::Array> combos{sql::Array{}};
  for (size_t c = 0; c < equal_columns; ++c) {
    std::vector<sql::Array> next;
    for (const auto& combo : combos) {
      for (const auto& op : columns[c]) {
        sql::Array extended = combo;
        extended.push_back(op->kind == K::Equality ? op->value : sql::Value::none());
        next.push_back(std::move(extended));
      }
    }
    combos = std::move(next);
  }
  // A single combination means each prefix column carried exactly one operator, its equality. The
  // ranges therefore all belong to the column right after the prefix, which is why that column
  // adds one to the count: a = 1 and b > 5 give prefix [1], range > 5 and a count of 2.
  if (combos.size() == 1 && !ranges.empty()) {
    return std::make_pair(equal_columns + 1,
                          option(IndexOperator{.kind = K::Range, .prefix = std::move(combos[0]), .ranges = std::move(ranges)}));
  }
  if (combos.size() == 1) {
    return std::make_pair(equal_columns, option(IndexOperator{.kind = K::Equality, .value = sql::Value(std::move(combos[0]))}));
  }
  // Ranges are not carried into a union. It may then hand out more records than the condition
  // accepts, which the check of WHERE on each record sorts out.
  sql::Array all;
  for (auto& c : combos) all.emplace_back(std::move(c));
  return std::make_pair(equal_columns, option(IndexOperator{.kind = K::Union, .value = sql::Value(std::move(all))}));
}

bool holds(const std::vector<size_t>& positions, const IndexReference& ref) {
  return std::find(positions.begin(), positions.end(), ref.pos) != positions.end();
}

// A lower bound alone holds for every array value (arrays order after every
// scalar), while the index keeps an array's elements: such a range is read
// over the whole index, and planned only where the field is declared scalar
// (which does not bind older records, so the read still admits arrays).
bool servable(const ConditionTree& tree, const IndexReference& ref, const RangeQueryBuilder& r) {
  // A range with an upper bound, or with no bound at all, passes for any field: a < 9 and a > 5
  // AND a < 9 do, while a > 5 alone needs the field among scalar_columns.
  return r.from.value.is_none() || !r.to.value.is_none() || holds(tree.scalar_columns, ref);
}

bool is_unique(const IndexReference& ref) { return ref.def().index.kind == sql::Index::Kind::Uniq; }

// A unique index keeps no entry for NONE, NULL or an array of nothing but
// NONE and NULL (all its columns nullish): a range that can hold one of
// them would miss it, whatever the field's declared type (it does not bind
// older records). Such arrays all sort below [false], above every scalar.
bool unique_range_misses(const RangeValue& from, const RangeValue& to) {
  // No lower bound, or >= NULL, lets NULL itself into the range; > NULL does not.
  if (from.value.is_none() || (from.value.is_null() && from.inclusive)) return true;
  if (!admits_arrays(to)) return false;
  // With arrays admitted above, the lower bound decides: 5 sorts below [false], so a > 5 can hold
  // [NULL] and misses it, while >= [false] starts past all such arrays. Values that cannot be
  // compared count as a miss.
  const auto c = from.value.partial_cmp(sql::Value(sql::Array{sql::Value(false)}));
  return !c || *c == std::strong_ordering::less;
}

bool unique_servable(const IndexReference& ref, const RangeQueryBuilder& r) {
  return !is_unique(ref) || !unique_range_misses(r.from, r.to);
}

bool all_nullish(const sql::Array& a) {
  return std::all_of(a.begin(), a.end(), [](const sql::Value& v) { return v.is_nullish(); });
}

// Whether a column holding `v` gives only NONE or NULL entry values: an
// array gives its elements (NULL when empty).
bool nullish_entries(const sql::Value& v) { return v.is_nullish() || (v.is_array() && all_nullish(v.as_array())); }

bool all_nullish_entries(const sql::Array& columns) { return std::all_of(columns.begin(), columns.end(), nullish_entries); }

// Whether a unique index would miss records the option must find: those
// whose looked-up values give only nullish entries.
bool unique_misses(const IndexOption& o) {
  const IndexOperator& op = *o.op;
  // A join misses records as soon as one of its member options does, so the members are checked
  // recursively.
  if (op.kind == K::Join) return std::any_of(op.joins.begin(), op.joins.end(), unique_misses);
  if (!is_unique(o.ref)) return false;
  // Without a path, an array value is read as one value per index column, and a single non-nullish
  // column is enough for an entry: [NULL, 5] is found, [NULL, NONE] is missed. With a path, the
  // array is the value of one column.
  const bool leading = o.path == nullptr;
  auto misses = [&](const sql::Value& v) {
    if (leading && v.is_array()) return all_nullish_entries(v.as_array());
    return nullish_entries(v);
  };
  switch (op.kind) {
    case K::Equality: return misses(op.value);
    case K::Union:
      // A union that is not a list is taken as a miss; otherwise one missed member condemns the
      // whole union, and an empty list misses nothing.
      return !op.value.is_array() || std::any_of(op.value.as_array().begin(), op.value.as_array().end(), misses);
    case K::Range: {
      // One prefix column with a real value means the entries exist, whatever the range holds. An
      // empty prefix counts as all nullish, so the range then decides alone.
      if (!all_nullish_entries(op.prefix)) return false;
      // The bounds are merged by the same builder the plans use, which keeps the loosest of each
      // side, so the test covers at least the range that is read.
      RangeQueryBuilder b;
      for (const auto& [t, v] : op.ranges) {
        b.add(nullptr, IndexOption{o.ref, std::make_shared<const IndexOperator>(
                                              IndexOperator{.kind = K::RangePart, .value = v, .cmp = t}),
                                   nullptr});
      }
      return unique_range_misses(b.from, b.to);
    }
    case K::RangePart: {
      RangeQueryBuilder b;
      b.add(nullptr, o);
      return op.value.is_nullish() || unique_range_misses(b.from, b.to);
    }
    default: return false;
  }
}

// Merges range options into one builder; an empty list gives no range rather than an unbounded
// one.
std::optional<RangeQueryBuilder> from_options(const std::vector<std::pair<const sql::Expression*, IndexOption>>& list) {
  if (list.empty()) return std::nullopt;
  RangeQueryBuilder b;
  for (const auto& [e, o] : list) b.add(e, o);
  return b;
}

}  // namespace

bool admits_arrays(const RangeValue& to) {
  // The empty array is the lowest of all arrays, so comparing the upper bound with it settles the
  // matter: < 9 and < [] keep arrays out, <= [] lets one in. No upper bound, or one that cannot be
  // compared, counts as admitting them.
  if (to.value.is_none()) return true;
  const auto c = to.value.partial_cmp(sql::Value(sql::Array{}));
  if (!c) return true;
  return !(*c == std::strong_ordering::less || (*c == std::strong_ordering::equal && !to.inclusive));
}

sql::Value RangeValue::to_value() const {
  sql::Object o;
  o.insert("inclusive", sql::Value(inclusive));
  o.insert("value", value);
  return sql::Value(std::move(o));
}

// Folds one range condition into the bounds, keeping the loosest bound on each side: > 5 followed
// by > 3 leaves > 3. The result covers each comparable condition added, so it can only yield too
// many candidates. Returns false, with nothing changed, for an operator that is not a range part
// or not an inequality.
bool RangeQueryBuilder::add(const sql::Expression* e, const IndexOption& o) {
  const IndexOperator& op = *o.op;
  if (op.kind != K::RangePart) return false;
  const sql::Value& v = op.value;
  auto widen = [&](RangeValue& bound, bool inclusive, bool lower) {
    // A bound whose value is NONE counts as not set yet, so the first condition on that side is
    // taken as it is.
    if (bound.value.is_none()) {
      bound.value = v;
      if (inclusive) bound.inclusive = true;
      return;
    }
    auto c = compare(bound.value, v);
    // A value that cannot be ordered against the present bound leaves that bound alone.
    if (!c) return;
    const bool outside = lower ? *c == std::strong_ordering::greater : *c == std::strong_ordering::less;
    if (inclusive && bound.inclusive) {
      if (outside) bound.value = v;
    } else if (inclusive) {
      // At equal values the inclusive bound is the looser one and wins in either order: > 5 then
      // >= 5 becomes >= 5, and >= 5 then > 5 stays as it is.
      if (outside || *c == std::strong_ordering::equal) bound = RangeValue{v, true};
    } else if (outside) {
      bound = RangeValue{v, false};
    }
  };
  switch (op.cmp) {
    case Tag::LessThan: widen(to, false, false); break;
    case Tag::LessThanOrEqual: widen(to, true, false); break;
    case Tag::MoreThan: widen(from, false, true); break;
    case Tag::MoreThanOrEqual: widen(from, true, true); break;
    default: return false;
  }
  // Expressions are told apart by address, and each is recorded once even when it gives both
  // bounds.
  if (std::find(expressions.begin(), expressions.end(), e) == expressions.end()) expressions.push_back(e);
  return true;
}

sql::Value explain_option(const IndexOption& o) {
  sql::Object out;
  out.insert("index", sql::Value::strand(o.ref.def().name));
  const IndexOperator& op = *o.op;
  auto numbers = [&] {
    sql::Array a;
    for (const auto& n : op.vector) a.emplace_back(n);
    return sql::Value(std::move(a));
  };
  switch (op.kind) {
    case K::Equality:
      out.insert("operator", sql::Value::strand("="));
      // A one-element array is shown as its bare element, so [5] appears as 5; longer arrays are
      // shown whole.
      out.insert("value", op.value.is_array() && op.value.as_array().size() == 1 ? op.value.as_array()[0] : op.value);
      break;
    case K::Union:
      out.insert("operator", sql::Value::strand("union"));
      out.insert("value", op.value);
      break;
    case K::Join: {
      sql::Array joins;
      for (const IndexOption& j : op.joins) joins.push_back(explain_option(j));
      out.insert("joins", sql::Value(std::move(joins)));
      out.insert("operator", sql::Value::strand("join"));
      break;
    }
    case K::RangePart:
      out.insert("operator", sql::Value::strand(cmp_text(op.cmp)));
      out.insert("value", op.value);
      break;
    case K::Range: {
      out.insert("prefix", sql::Value(sql::Array(op.prefix)));
      sql::Array ranges;
      for (const auto& [t, v] : op.ranges) {
        sql::Object r;
        r.insert("operator", sql::Value::strand(cmp_text(t)));
        r.insert("value", v);
        ranges.emplace_back(std::move(r));
      }
      out.insert("ranges", sql::Value(std::move(ranges)));
      break;
    }
    case K::Matches:
      // A MATCHES with reference 1 is shown as @1@, one without a reference as @@.
      out.insert("operator", sql::Value::strand(op.match_ref ? "@" + std::to_string(*op.match_ref) + "@" : "@@"));
      out.insert("value", op.value);
      break;
    case K::Knn:
      out.insert("operator", sql::Value::strand("<|" + std::to_string(op.k) + "|>"));
      out.insert("value", numbers());
      break;
    case K::Ann:
      // For k = 3 and ef = 40 this reads <|3,40|>.
      out.insert("operator", sql::Value::strand("<|" + std::to_string(op.k) + "," + std::to_string(op.ef) + "|>"));
      out.insert("value", numbers());
      break;
    case K::Order: out.insert("operator", sql::Value::strand(op.reverse ? "ReverseOrder" : "Order")); break;
    case K::Count: out.insert("operator", sql::Value::strand("Count")); break;
  }
  return sql::Value(std::move(out));
}

namespace {

// Tries the choices in a fixed order and returns at the first that can serve. For a condition
// joined by AND alone, one index use is enough, because WHERE is checked again on each candidate;
// otherwise every branch must have its own index use. A plan returned without a kind set here
// means the table scan.
Plan select_plan(const PlanInput& input, ConditionTree& tree) {
  Plan p;
  if (input.with != nullptr && input.with->kind == sql::With::Kind::NoIndex) {
    p.reason = "WITH NOINDEX";
    return p;
  }
  if (tree.unsupported) {
    p.reason = tree.unsupported;
    return p;
  }
  if (tree.all_and) {
    std::optional<std::pair<size_t, IndexOption>> best;
    for (const auto& [ref, cols] : tree.compound) {
      auto c = compound_option(tree, ref, cols);
      // Fewer than two covered columns are left to the single-column choices below. The strict
      // comparison keeps the earlier index when two cover equally many columns.
      if (c && c->first >= 2 && (!best || c->first > best->first)) best = std::move(c);
    }
    // If the best option would miss records in a unique index, the runner-up is not tried; the
    // choice moves on to the ranges.
    if (best && !unique_misses(best->second)) {
      p.kind = Plan::Kind::SingleIndex;
      p.options.emplace_back(nullptr, std::move(best->second));
      return p;
    }
    if (!tree.groups.empty()) {
      auto& first = tree.groups.begin()->second;
      if (!first.empty()) {
        if (auto r = from_options(first.front().second);
            r && servable(tree, first.front().first, *r) && unique_servable(first.front().first, *r)) {
          p.kind = Plan::Kind::SingleIndexRange;
          // Read backwards, a range that admits arrays starts among them,
          // which the index keeps by their elements (a declared type does
          // not bind older records): it is read whole and sorted instead.
          p.ordered = tree.order_option && tree.order_option->ref.pos == first.front().first.pos &&
                      !(tree.order_option->op->reverse && admits_arrays(r->to));
          p.ranges.emplace_back(first.front().first, std::move(*r));
          return p;
        }
      }
    }
    // Of the accepted single options only the last one is considered.
    if (!tree.accepted.empty() && !unique_misses(tree.accepted.back().second)) {
      p.kind = Plan::Kind::SingleIndex;
      p.options.push_back(tree.accepted.back());
      return p;
    }
    if (tree.order_option && tree.order_whole) {
      p.kind = Plan::Kind::SingleIndex;
      p.options.emplace_back(nullptr, *tree.order_option);
    }
    return p;
  }
  if (tree.all_indexed) {
    // Built apart from p, so that a failed check further down can still return p as the table
    // scan.
    Plan m;
    m.kind = Plan::Kind::MultiIndex;
    m.options = tree.accepted;
    for (auto& [group, list] : tree.groups) {
      // Only a group joined by AND throughout may be merged into one range. For a < 3 OR a > 8,
      // merging would set the lower bound to 8 and the upper to 3, a range that holds nothing, so
      // each condition gets a builder of its own.
      const bool merged = tree.all_and_groups.contains(group) && tree.all_and_groups.at(group);
      for (auto& [ref, opts] : list) {
        if (merged) {
          if (auto r = from_options(opts)) m.ranges.emplace_back(ref, std::move(*r));
        } else {
          for (const auto& pair : opts) {
            RangeQueryBuilder b;
            if (b.add(pair.first, pair.second)) m.ranges.emplace_back(ref, std::move(b));
          }
        }
      }
    }
    // One range or option that cannot serve rejects the whole union: records matching only that
    // branch would otherwise never be handed out.
    const bool ranges_ok = std::all_of(m.ranges.begin(), m.ranges.end(), [&](const auto& r) {
      return servable(tree, r.first, r.second) && unique_servable(r.first, r.second);
    });
    const bool options_ok =
        std::none_of(m.options.begin(), m.options.end(), [](const auto& o) { return unique_misses(o.second); });
    if (ranges_ok && options_ok) return m;
    return p;
  }
  return p;
}

}  // namespace

Plan build_plan(const PlanInput& input, ConditionTree& tree) {
  Plan p = select_plan(input, tree);
  // The tree's own reason is used only for a table scan that has none yet, so WITH NOINDEX or an
  // unsupported condition keeps its more specific text.
  if (p.kind == Plan::Kind::TableIterator && !p.reason) p.reason = tree.unready;
  return p;
}

}  // namespace qlr::engine::idx
