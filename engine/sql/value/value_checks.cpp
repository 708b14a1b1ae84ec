/*
 * Walks a Value by kind to test containment, to look for unevaluated or writing parts, and to turn
 * values into record ids, integer ranges, idioms or typed contents. The list tests contains_all
 * and contains_any search for substrings when a text meets a list of texts, and otherwise go
 * element by element through element_test, which falls back on contains for geometries.
 * id_from_value and id_range_from call each other, so the bounds of an id range obey the same
 * rules as a plain id. No state is kept between calls, and a refused conversion comes back as a
 * failed Result, or as an empty optional from record_id.
 */
#include "engine/sql/value/value_checks.h"

#include "engine/sql/statements/statement.h"

#include <cctype>

#include "engine/sql/value/fuzzy_matcher.h"
#include "engine/sql/value/geometry.h"
#include "engine/sql/value/range.h"
#include "engine/sql/value/regex.h"
#include "engine/sql/syntax/syntax_nodes.h"
#include "engine/sql/value/thing.h"
#include "engine/sql/value/value_error.h"
#include "engine/sql/visit/visit_closures.h"

namespace qlr::engine::sql {

namespace {

bool fuzzy_text(std::string_view text, std::string_view pattern) {
  // Any score counts: only whether the pattern was found matters here.
  return fuzzy_matcher().score(text, pattern).has_value();
}

// True for an empty array as well, so a text tested against [] takes the substring branch of both
// callers: there contains_all ends in true and contains_any in false.
bool all_strands(const Array& a) {
  for (const auto& v : a)
    if (!v.is_strand()) return false;
  return true;
}

// Callers must have checked that value is an array or a geometry; any other kind would reach
// contains and be judged by its rules for texts, objects or ranges.
bool element_test(const Value& value, const Value& elem) {
  if (value.is_array()) {
    for (const auto& x : value.as_array())
      if (x.equal(elem)) return true;
    return false;
  }
  return contains(value, elem);  // a geometry
}

}  // namespace

// Texts and uuids accept only a text as pattern, so a right side of another kind gives false. Left
// sides of every other kind fall back to plain equal.
bool fuzzy(const Value& left, const Value& right) {
  if (left.is_strand()) return right.is_strand() && fuzzy_text(left.as_text(), right.as_text());
  if (left.is(ValueKind::Uuid)) return right.is_strand() && fuzzy_text(left.as_uuid().to_string(), right.as_text());
  return left.equal(right);
}

bool contains(const Value& c, const Value& item) {
  switch (c.kind()) {
    // find returns 0 for an empty needle, so an empty text is contained in every text.
    case ValueKind::Strand: return item.is_strand() && c.as_text().find(item.as_text()) != std::string::npos;
    case ValueKind::Uuid:
      return item.is_strand() && c.as_uuid().to_string().find(item.as_text()) != std::string::npos;
    case ValueKind::Array:
      // equal rather than eq is used, so a regex item matches a text element: ["abc"] contains
      // /b/.
      for (const auto& x : c.as_array())
        if (x.equal(item)) return true;
      return false;
    case ValueKind::Object: return item.is_strand() && c.as_object().contains(item.as_text());
    case ValueKind::Range: return c.as_range().contains(item);
    case ValueKind::Geometry:
      return item.is(ValueKind::Geometry) && geometry_contains(c.as_geometry(), item.as_geometry());
    default: return false;
  }
}

bool contains_all(const Value& value, const Value& other) {
  if (other.is_array()) {
    const Array& o = other.as_array();
    // A text is searched for each listed text: "hello world" holds all of ["hello", "world"]. One
    // element that is not a text, as in ["hello", 1], skips this branch, and the text is then
    // refused below because it is neither array nor geometry.
    if (value.is_strand() && all_strands(o)) {
      for (const auto& e : o)
        if (value.as_text().find(e.as_text()) == std::string::npos) return false;
      return true;
    }
    // Must come before the kind test: with nothing to look for, the answer is true even for a
    // value that can hold no elements, such as the number 5.
    if (o.empty()) return true;
    if (!value.is_array() && !value.is(ValueKind::Geometry)) return false;
    for (const auto& e : o)
      if (!element_test(value, e)) return false;
    return true;
  }
  // Without a list on the right, only text in text can succeed; an array on the left tested
  // against a single text gives false, even when the text is one of its elements.
  if (other.is_strand()) return value.is_strand() && value.as_text().find(other.as_text()) != std::string::npos;
  return false;
}

bool contains_any(const Value& value, const Value& other) {
  if (other.is_array()) {
    const Array& o = other.as_array();
    if (value.is_strand() && all_strands(o)) {
      for (const auto& e : o)
        if (value.as_text().find(e.as_text()) != std::string::npos) return true;
      return false;
    }
    // The opposite of contains_all: an empty list offers no element that could be found, so the
    // answer is false for every left side.
    if (o.empty()) return false;
    if (!value.is_array() && !value.is(ValueKind::Geometry)) return false;
    for (const auto& e : o)
      if (element_test(value, e)) return true;
    return false;
  }
  if (other.is_strand()) return value.is_strand() && value.as_text().find(other.as_text()) != std::string::npos;
  return false;
}

// Containers are descended into and the first failing element ends the walk with its error. A kind
// missing from the list is refused by the default, so a new data kind has to be added here to
// pass.
Result<void, EngineError> validate_computed(const Value& v) {
  switch (v.kind()) {
    case ValueKind::None:
    case ValueKind::Null:
    case ValueKind::Bool:
    case ValueKind::Number:
    case ValueKind::Strand:
    case ValueKind::Duration:
    case ValueKind::Datetime:
    case ValueKind::Uuid:
    case ValueKind::Geometry:
    case ValueKind::Bytes:
    case ValueKind::Thing: return {};
    case ValueKind::Array:
      for (const auto& x : v.as_array()) QLR_TRY_VOID(validate_computed(x));
      return {};
    case ValueKind::Object:
      for (const auto& [k, x] : v.as_object()) QLR_TRY_VOID(validate_computed(x));
      return {};
    case ValueKind::Range: {
      const Range& r = v.as_range();
      // A bound is looked at only when its kind says it exists; an unbounded side has no value to
      // judge.
      if (r.beg_kind != BoundKind::Unbounded) QLR_TRY_VOID(validate_computed(r.beg));
      if (r.end_kind != BoundKind::Unbounded) QLR_TRY_VOID(validate_computed(r.end));
      return {};
    }
    default: return fail(EngineError(ErrorCode::NonComputed));
  }
}

// Follows the leftmost piece of the written form. NONE + 1 is a binary expression whose left
// operand is NONE, so it gives true, while [NONE] begins with a bracket and gives false.
bool starts_with_none_or_null(const Value& v) {
  switch (v.kind()) {
    case ValueKind::None:
    case ValueKind::Null: return true;
    case ValueKind::Idiom: {
      const auto& parts = v.as_idiom().parts;
      return !parts.empty() && parts[0].kind == Part::Kind::Start && starts_with_none_or_null(parts[0].values.at(0));
    }
    case ValueKind::Range:
      return v.as_range().beg_kind != BoundKind::Unbounded && starts_with_none_or_null(v.as_range().beg);
    case ValueKind::Expression:
      // In a unary expression the operator is written first, so only binary ones can begin with
      // their left operand.
      return v.as_expression().is_binary() && starts_with_none_or_null(v.as_expression().l);
    default: return false;
  }
}

namespace {

// The answer travels in found, which the caller reads after the walk; the return value of
// visit_value is dropped.
class FutureFinder final : public visit::Visitor {
 public:
  bool found = false;
  bool visit_future(const Future&) override {
    found = true;
    return true;
  }
};

}  // namespace

bool has_futures(const Value& v) {
  FutureFinder finder;
  (void)finder.visit_value(v);
  return finder.found;
}

bool has_closures(const Value& v) {
  // The value itself counts here, unlike the store's check of a document.
  visit::ClosureFinder finder;
  (void)finder.visit_value(v);
  return finder.found;
}

// Arrays are unwrapped recursively, so [[t:1]] and [{ id: t:1 }] both give t:1, whereas an array
// of two gives nothing. An object's id must itself be a Thing and is not unwrapped further.
std::optional<Thing> record_id(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Thing: return v.as_thing();
    case ValueKind::Object: {
      const Value* id = v.as_object().get("id");
      if (id && id->is_thing()) return id->as_thing();
      return std::nullopt;
    }
    case ValueKind::Array:
      if (v.as_array().size() == 1) return record_id(v.as_array()[0]);
      return std::nullopt;
    default: return std::nullopt;
  }
}

// Every break leads to the one refusal at the end, which still needs id for its message; table is
// moved from only on paths that return.
Result<Thing, EngineError> generate_record_id(Value id, std::string_view tb) {
  std::string table(tb);
  switch (id.kind()) {
    case ValueKind::None: return Thing{std::move(table), Id::random()};
    case ValueKind::Number: {
      const Number& n = id.as_number();
      // Decimals are refused, while the remaining numbers go through as_int. id_from_value is
      // stricter and requires is_int.
      if (n.is_decimal()) break;
      return Thing{std::move(table), Id(n.as_int())};
    }
    case ValueKind::Strand:
      if (id.as_text().empty()) break;
      return Thing{std::move(table), Id::string(id.as_text())};
    case ValueKind::Uuid: return Thing{std::move(table), Id(id.as_uuid())};
    case ValueKind::Array: return Thing{std::move(table), Id(id.as_array())};
    case ValueKind::Object: return Thing{std::move(table), Id(id.as_object())};
    // Only the id part is kept and the table is replaced: person:1 given for table user becomes
    // user:1.
    case ValueKind::Thing: return Thing{std::move(table), id.as_thing().id};
    default: break;
  }
  return fail(id_invalid_error(id.to_sql()));
}

// By-value recursion partner of id_range_from: a range goes there, and each of its bounds comes
// back here.
Result<Id, EngineError> id_from_value(Value v) {
  switch (v.kind()) {
    case ValueKind::Number:
      if (v.as_number().is_int()) return Id(v.as_number().as_i64());
      break;
    case ValueKind::Strand: return Id::string(v.as_text());
    case ValueKind::Array: return Id(v.as_array());
    case ValueKind::Object: return Id(v.as_object());
    case ValueKind::Range: return Id(QLR_TRY(id_range_from(v.as_range())));
    default: break;
  }
  return fail(id_invalid_error(std::string(v.kind_name())));
}

Result<IdRange, EngineError> id_range_from(Range r) {
  IdRange out;
  out.beg_kind = r.beg_kind;
  out.end_kind = r.end_kind;
  // Only existing bounds are converted; an unbounded side keeps the default id, which must not be
  // read without checking the kind first.
  if (r.beg_kind != BoundKind::Unbounded) out.beg = QLR_TRY(id_from_value(std::move(r.beg)));
  if (r.end_kind != BoundKind::Unbounded) out.end = QLR_TRY(id_from_value(std::move(r.end)));
  // A range of ids never nests another range.
  if ((out.beg_kind != BoundKind::Unbounded && out.beg.kind() == Id::Kind::Range) ||
      (out.end_kind != BoundKind::Unbounded && out.end.kind() == Id::Kind::Range))
    return fail(id_invalid_error("range"));
  return out;
}

// Normalises both bounds to a half-open pair. An excluded start 1 and an included end 4 become 2
// and 5, that is 2, 3 and 4. A start beyond the end is returned unchanged, so callers must expect
// an empty range in that form.
Result<std::pair<int64_t, int64_t>, EngineError> to_integer_range(const Range& r, uint64_t limit) {
  auto bound = [](const Value& v) -> Result<int64_t, EngineError> {
    if (!v.is_number() || !v.as_number().is_int())
      return fail(EngineError::make(ErrorCode::InvalidRangeValue, "int", v.kind_name()));
    return v.as_number().as_i64();
  };
  // The +1 of an excluded start or an included end saturates at the top of
  // the integer range: the range then simply ends there.
  auto inc = [](int64_t x) { return x == INT64_MAX ? x : x + 1; };
  int64_t start = INT64_MIN, end = INT64_MAX;
  if (r.beg_kind != BoundKind::Unbounded) {
    start = QLR_TRY(bound(r.beg));
    if (r.beg_kind == BoundKind::Excluded) start = inc(start);
  }
  if (r.end_kind != BoundKind::Unbounded) {
    end = QLR_TRY(bound(r.end));
    if (r.end_kind == BoundKind::Included) end = inc(end);
  }
  // The sum is made in 128 bits because start plus an unsigned 64-bit limit can leave the int64_t
  // range. For [2, 5) a limit of 3 reaches 5 and passes, while a limit of 2 reaches 4 and fails.
  __int128 reach = static_cast<__int128>(start) + static_cast<__int128>(limit);
  if (reach <= INT64_MAX && reach < end)
    return fail(EngineError::make(ErrorCode::RangeTooBig, limit));
  return std::pair{start, end};
}

bool is_write(const Value& v) {
  auto any = [](const Array& a) {
    for (const auto& x : a)
      if (is_write(x)) return true;
    return false;
  };
  switch (v.kind()) {
    case ValueKind::Array: return any(v.as_array());
    case ValueKind::Object:
      for (const auto& [k, x] : v.as_object())
        if (is_write(x)) return true;
      return false;
    case ValueKind::Idiom:
      for (const auto& p : v.as_idiom().parts)
        if (any(p.values)) return true;
      return false;
    case ValueKind::Cast: return is_write(v.as_cast().value);
    // A block's answer comes from writeable, which judges its contents.
    case ValueKind::Block: return writeable(v.as_block());
    case ValueKind::Function: {
      const Function& f = v.as_function();
      switch (f.kind) {
        // Custom and script calls count as writing whatever their arguments are, since their
        // bodies are not examined here.
        case Function::Kind::Custom:
        case Function::Kind::Script: return true;
        case Function::Kind::Normal: return f.name == "api::invoke" || any(f.args);
        case Function::Kind::Anonymous: return false;
      }
      return false;
    }
    case ValueKind::Subquery:
      switch (v.as_subquery().kind) {
        case Subquery::Kind::Value: return is_write(v.as_subquery().value);
        case Subquery::Kind::Ifelse:
        case Subquery::Kind::Select:
        case Subquery::Kind::Output: {
          // The statement pointer may be null; the subquery's value is then judged in its place.
          const auto& st = v.as_subquery().statement;
          return st ? is_write(*st) : is_write(v.as_subquery().value);
        }
        // Subquery kinds not named above count as writing, so a newly added kind is treated as a
        // write until it is listed.
        default: return true;
      }
    case ValueKind::Expression: return is_write(v.as_expression().l) || is_write(v.as_expression().r);
    case ValueKind::Model: return any(v.as_model().args);
    default: return false;
  }
}

Idiom to_idiom(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Strand: return Idiom{{Part::field(v.as_text())}};
    case ValueKind::Datetime: return Idiom{{Part::field(v.as_datetime().to_display())}};
    case ValueKind::Param: return Idiom{{Part::field(v.as_text())}};
    case ValueKind::Idiom: {
      Idiom out;
      // Parts of other kinds are dropped and the rest keep their order, so the name keeps the path
      // but not what was applied along it.
      for (const auto& p : v.as_idiom().parts)
        if (p.kind == Part::Kind::Field || p.kind == Part::Kind::Graph || p.kind == Part::Kind::Start)
          out.parts.push_back(p);
      return out;
    }
    case ValueKind::Future: return Idiom{{Part::field("future")}};
    case ValueKind::Function: {
      const Function& f = v.as_function();
      if (f.kind == Function::Kind::Normal) return Idiom{{Part::field(f.name)}};
      // The prefix is put back because the name is stored without it: greet becomes the field
      // fn::greet.
      if (f.kind == Function::Kind::Custom) return Idiom{{Part::field("fn::" + f.name)}};
      return Idiom{{Part::field("function")}};
    }
    default: return Idiom{{Part::field(v.to_sql())}};
  }
}

Result<std::string, EngineError> take_string(Value v) {
  // v is this function's own parameter, so its text can be moved out instead of copied.
  if (v.is_strand()) return std::move(v.as_text_mut());
  return fail(try_from_error(v, "String"));
}

Result<Number, EngineError> take_number(Value v) {
  if (v.is_number()) return v.as_number();
  return fail(try_from_error(v, "Number"));
}

Result<Datetime, EngineError> take_datetime(Value v) {
  if (v.is(ValueKind::Datetime)) return v.as_datetime();
  return fail(try_from_error(v, "Datetime"));
}

Result<Array, EngineError> take_array(Value v) {
  if (v.is_array()) return std::move(v.as_array_mut());
  return fail(try_from_error(v, "Vec<Value>"));
}

Array array_sub(Array left, const Array& right) {
  for (const auto& v : right) {
    for (auto it = left.begin(); it != left.end(); ++it) {
      // eq is stricter than equal: a regex on the right removes only a regex with the same source,
      // not the texts it matches. [1, 2, 1] minus [1] gives [2, 1].
      if (it->eq(v)) {
        left.erase(it);
        // Needed for two reasons: erase invalidates it, and one element on the right may remove
        // only one on the left.
        break;
      }
    }
  }
  return left;
}

}  // namespace qlr::engine::sql
