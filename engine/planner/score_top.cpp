// Recognises the SELECT shape a score-ordered full-text read serves.
#include <cstdint>
#include <limits>
#include <string_view>

#include "engine/planner/planner.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/function.h"
#include "engine/sql/syntax/idiom.h"
#include "engine/sql/syntax/order.h"
#include "engine/sql/value/value.h"

namespace qlr::engine::idx {

namespace {

// A plain integer literal, non-negative.
std::optional<uint64_t> plain_count(const sql::Value& v) {
  if (!v.is_number() || !v.as_number().is_int()) return std::nullopt;
  const int64_t n = v.as_number().as_int();
  if (n < 0) return std::nullopt;
  return static_cast<uint64_t>(n);
}

// search::score(<ref>) with a literal reference in 0..255.
std::optional<uint8_t> score_call(const sql::Value& v) {
  if (!v.is(sql::ValueKind::Function)) return std::nullopt;
  const sql::Function& f = v.as_function();
  if (f.kind != sql::Function::Kind::Normal || f.name != "search::score" || f.args.size() != 1) return std::nullopt;
  auto ref = plain_count(f.args.front());
  if (!ref || *ref > 255) return std::nullopt;
  return static_cast<uint8_t>(*ref);
}

// A plain single-step field path named `name`.
bool plain_field(const sql::Idiom& i, std::string_view name) {
  return i.parts.size() == 1 && i.parts.front().kind == sql::Part::Kind::Field && i.parts.front().name == name;
}

// The second ORDER item orders by the record id itself: a plain `id`, and
// every field that writes `id` is the record's own id, unrenamed.
std::optional<bool> id_order(const sql::Fields& fields, const sql::Ordering& order) {
  if (order.list.size() < 2) return std::nullopt;
  const sql::Order& by = order.list[1];
  if (by.collate || by.numeric || !plain_field(by.value, "id")) return std::nullopt;
  for (const sql::Field& x : fields.fields) {
    if (x.kind == sql::Field::Kind::All) continue;  // the record's id is the record id
    const sql::Idiom* out = x.alias ? &*x.alias : (x.expr.is(sql::ValueKind::Idiom) ? &x.expr.as_idiom() : nullptr);
    if (out == nullptr || out->parts.empty() || out->parts.front().kind != sql::Part::Kind::Field ||
        out->parts.front().name != "id") {
      continue;
    }
    if (x.alias || !plain_field(*out, "id")) return std::nullopt;
  }
  return by.direction;
}

}  // namespace

std::optional<ScoreTop> score_top(const sql::Fields* fields, const sql::Ordering* order, const sql::Value* start,
                                  std::optional<uint32_t> limit) {
  if (!limit || *limit == 0 || fields == nullptr || fields->single || order == nullptr) return std::nullopt;
  // Later ORDER items only order rows of equal scores: a row scoring below
  // the k-th best stays out of the first k whatever they say.
  if (order->kind != sql::Ordering::Kind::Order || order->list.empty()) return std::nullopt;
  const sql::Order& by = order->list.front();
  if (by.direction || by.collate || by.numeric) return std::nullopt;
  if (by.value.parts.size() != 1 || by.value.parts.front().kind != sql::Part::Kind::Field) return std::nullopt;
  const std::string& name = by.value.parts.front().name;
  uint64_t skip = 0;
  if (start != nullptr) {
    auto s = plain_count(*start);
    if (!s) return std::nullopt;
    skip = *s;
  }
  if (skip + *limit > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  std::optional<uint8_t> ref;
  for (const sql::Field& x : fields->fields) {
    // All fields written after the score could overwrite it.
    if (x.kind == sql::Field::Kind::All) {
      if (ref) return std::nullopt;
      continue;
    }
    const sql::Idiom* out = x.alias ? &*x.alias : (x.expr.is(sql::ValueKind::Idiom) ? &x.expr.as_idiom() : nullptr);
    if (out == nullptr) continue;  // named by its own text, never a plain field name
    if (out->parts.empty() || out->parts.front().kind != sql::Part::Kind::Field) return std::nullopt;
    if (out->parts.front().name != name) continue;
    // The one field writing the order key is the score, as a whole.
    if (ref || !x.alias || out->parts.size() != 1) return std::nullopt;
    ref = score_call(x.expr);
    if (!ref) return std::nullopt;
  }
  if (!ref) return std::nullopt;
  return ScoreTop{*ref, static_cast<uint32_t>(skip + *limit), id_order(*fields, *order)};
}

}  // namespace qlr::engine::idx
