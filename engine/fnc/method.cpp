// Method calls resolve in two stages: the table of the receiver's kind,
// then the methods of any value. Each table maps a method name to the
// builtin it stands for; the builtin runs with the receiver first and with
// the method's name on its conversion errors. An InvalidFunction from the
// first stage, whatever raised it, moves the call to the second.
#include "engine/fnc/method.h"

#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "engine/dbs/options.h"
#include "engine/eval/eval.h"
#include "engine/fnc/args.h"
#include "engine/fnc/method_invoke.h"
#include "engine/sql/syntax/closure.h"
#include "engine/sql/syntax/function.h"
#include "engine/sql/value/geometry.h"
#include "engine/sql/value/thing.h"

namespace qlr::engine::fnc {

namespace {

using sql::Value;
using sql::ValueKind;
using MethodTable = std::unordered_map<std::string, std::string>;

// Joins the prefix to each name to get the builtin: "abs" under "math::" becomes "math::abs".
// Names and prefix are copied into owned strings, so the table does not depend on the views passed
// in. A name listed twice keeps its first entry, since emplace does not overwrite.
MethodTable prefixed(std::initializer_list<std::string_view> names, std::string_view prefix) {
  MethodTable t;
  for (std::string_view n : names) t.emplace(std::string(n), std::string(prefix) + std::string(n));
  return t;
}

// Like the other tables below, this one is a function-local static: it is built on the first call,
// exactly once even with several threads, and then only read. The reference stays valid
// afterwards, so call_method can hold pointers and iterators into it.
const MethodTable& number_table() {
  static const MethodTable t = prefixed({"abs", "acos", "acot", "asin", "atan", "ceil", "cos", "cot", "deg2rad", "floor",
                                   "ln", "log", "log10", "log2", "rad2deg", "round", "sign", "sin", "tan"},
                                  "math::");
  return t;
}

const MethodTable& string_table() {
  static const MethodTable t = [] {
    MethodTable m = prefixed({"concat", "contains", "ends_with", "join", "len", "lowercase", "matches", "repeat",
                        "replace", "reverse", "slice", "slug", "split", "starts_with", "trim", "uppercase", "words"},
                       "string::");
    // Order matters, because the first matching prefix wins. The two longer semver prefixes must
    // stand before "semver_": otherwise "semver_inc_major" would match the short one and become
    // "string::semver::inc_major" instead of "string::semver::inc::major".
    const std::pair<std::string_view, std::string_view> families[] = {
        {"distance_", "string::distance::"}, {"html_", "string::html::"},
        {"is_", "string::is::"},             {"similarity_", "string::similarity::"},
        {"semver_inc_", "string::semver::inc::"}, {"semver_set_", "string::semver::set::"},
        {"semver_", "string::semver::"},
    };
    const std::string_view names[] = {
        "distance_damerau_levenshtein", "distance_hamming", "distance_levenshtein",
        "distance_normalized_damerau_levenshtein", "distance_normalized_levenshtein", "html_encode",
        "html_sanitize", "is_alphanum", "is_alpha", "is_ascii", "is_datetime", "is_domain", "is_email",
        "is_hexadecimal", "is_ip", "is_ipv4", "is_ipv6", "is_latitude", "is_longitude", "is_numeric", "is_semver",
        "is_url", "is_ulid", "is_uuid", "is_record", "similarity_fuzzy", "similarity_jaro",
        "similarity_jaro_winkler", "similarity_smithwaterman", "similarity_sorensen_dice", "semver_compare",
        "semver_major", "semver_minor", "semver_patch", "semver_inc_major", "semver_inc_minor", "semver_inc_patch",
        "semver_set_major", "semver_set_minor", "semver_set_patch",
    };
    // A name gets its builtin by swapping its family prefix for the builtin path: "is_ipv4"
    // matches "is_" and becomes "string::is::ipv4". A name that matches no family is left out of
    // the table without notice, so a new name needs a family above.
    for (std::string_view n : names) {
      for (const auto& [prefix, builtin] : families) {
        if (n.starts_with(prefix)) {
          m.emplace(std::string(n), std::string(builtin) + std::string(n.substr(prefix.size())));
          break;
        }
      }
    }
    return m;
  }();
  return t;
}

const MethodTable& duration_table() {
  static const MethodTable t =
      prefixed({"days", "hours", "micros", "millis", "mins", "nanos", "secs", "weeks", "years"}, "duration::");
  return t;
}

const MethodTable& datetime_table() {
  static const MethodTable t = [] {
    MethodTable m = prefixed({"ceil", "day", "floor", "format", "group", "hour", "micros", "millis", "minute", "month",
                        "nano", "round", "second", "unix", "wday", "week", "yday", "year"},
                       "time::");
    // Added by hand because its builtin has a nested path; prefixed would have produced
    // "time::is_leap_year".
    m.emplace("is_leap_year", "time::is::leap_year");
    return m;
  }();
  return t;
}

const MethodTable& array_table() {
  static const MethodTable t = [] {
    MethodTable m = prefixed(
        {"boolean_not", "distinct", "first", "flatten", "group", "is_empty", "last", "len", "max", "min", "pop",
         "reverse", "shuffle", "transpose", "add", "append", "filter", "filter_index", "find", "find_index",
         "index_of", "matches", "prepend", "push", "all", "any", "every", "includes", "some", "sort",
         "sort_lexical", "sort_natural", "sort_natural_lexical", "at", "clump", "remove", "windows", "boolean_and",
         "boolean_or", "boolean_xor", "combine", "complement", "difference", "intersect", "logical_and",
         "logical_or", "logical_xor", "union", "join", "map", "reduce", "fold", "swap", "insert", "slice", "fill",
         "concat"},
        "array::");
    // These two map to a nested path, while "sort_lexical" and the other sort names above keep a
    // flat one, such as "array::sort_lexical".
    m.emplace("sort_asc", "array::sort::asc");
    m.emplace("sort_desc", "array::sort::desc");
    const std::string_view vectors[] = {
        "vector_magnitude", "vector_normalize", "vector_add", "vector_angle", "vector_cross", "vector_divide",
        "vector_dot", "vector_multiply", "vector_project", "vector_subtract", "vector_distance_chebyshev",
        "vector_distance_euclidean", "vector_distance_hamming", "vector_distance_mahalanobis",
        "vector_distance_manhattan", "vector_similarity_cosine", "vector_similarity_jaccard",
        "vector_similarity_pearson", "vector_similarity_spearman", "vector_scale", "vector_distance_minkowski",
        "vector_distance_knn",
    };
    for (std::string_view n : vectors) {
      // The fixed offsets are prefix lengths: 7 for "vector_", 9 for "distance_" and 11 for
      // "similarity_". So "vector_distance_knn" gives "distance_knn" and then
      // "vector::distance::knn", while "vector_add" goes straight to "vector::add". Each name
      // added to the list must begin with "vector_".
      std::string_view rest = n.substr(7);
      std::string builtin = "vector::";
      if (rest.starts_with("distance_")) builtin += "distance::" + std::string(rest.substr(9));
      else if (rest.starts_with("similarity_")) builtin += "similarity::" + std::string(rest.substr(11));
      else builtin += std::string(rest);
      m.emplace(std::string(n), std::move(builtin));
    }
    return m;
  }();
  return t;
}

const MethodTable& object_table() {
  static const MethodTable t = prefixed({"entries", "is_empty", "keys", "len", "values"}, "object::");
  return t;
}

const MethodTable& geometry_table() {
  // Written out in full because three of the builtins sit one level deeper, under hash and is, and
  // a single prefix cannot express that.
  static const MethodTable t = {
      {"area", "geo::area"},           {"bearing", "geo::bearing"},         {"centroid", "geo::centroid"},
      {"distance", "geo::distance"},   {"hash_decode", "geo::hash::decode"}, {"hash_encode", "geo::hash::encode"},
      {"is_valid", "geo::is::valid"},
  };
  return t;
}

const MethodTable& bytes_table() {
  static const MethodTable t = {{"len", "bytes::len"}};
  return t;
}

// "table" and "tb" must be listed for the lookup in call_method to succeed, but call_method then
// answers both itself and does not run the builtin they map to.
const MethodTable& record_table() {
  static const MethodTable t = prefixed({"exists", "id", "refs", "table", "tb"}, "record::");
  return t;
}

// The kind's table, or nullptr for the kinds that have none.
const MethodTable* table_for(const Value& v) {
  // A kind that reaches the default has no first stage, and its calls go straight to the methods
  // of any value.
  switch (v.kind()) {
    case ValueKind::Number: return &number_table();
    case ValueKind::Strand: return &string_table();
    case ValueKind::Duration: return &duration_table();
    case ValueKind::Datetime: return &datetime_table();
    case ValueKind::Array: return &array_table();
    case ValueKind::Object: return &object_table();
    case ValueKind::Geometry: return &geometry_table();
    case ValueKind::Bytes: return &bytes_table();
    case ValueKind::Thing: return &record_table();
    default: return nullptr;
  }
}

EngineError no_such_method(std::string_view name, const Value& receiver) {
  return EngineError::make(ErrorCode::InvalidFunction, std::string(name),
                           "no such method found for the " + std::string(receiver.kind_name()) + " type");
}

// Bundles the evaluation state that the second stage passes along. It holds references, so it must
// not outlive the call_method frame that builds it. doc may be null.
struct MethodEnv {
  eval::Stk& stk;
  const dbs::FrozenContext& ctx;
  const dbs::Options& opt;
  const eval::CursorDoc* doc;
};

// chain: the closure called with the receiver alone.
EngineResult<Value> chain(std::string_view name, std::vector<Value> args, const MethodEnv& env) {
  // The arguments arrive as receiver, then closure. A wrong count or kind fails here, under the
  // method's name, before anything is evaluated.
  auto [v, closure] = QLR_TRY((from_args<arg::Any, arg::Func>(name, std::move(args))));
  // The call is built as an anonymous function expression, with the closure as callee and the
  // receiver as its one argument, and then evaluated. The result of chain is therefore whatever
  // the closure returns.
  sql::Function f;
  f.kind = sql::Function::Kind::Anonymous;
  f.callee = std::move(closure);
  f.args.push_back(std::move(v));
  f.computed = true;
  return eval::compute(Value(std::move(f)), env.stk, env.ctx, env.opt, env.doc);
}

// The methods of any value, by method name: the builtin each stands for.
const MethodTable& any_table() {
  static const MethodTable t = [] {
    MethodTable m = prefixed({"array", "bool", "bytes", "collection", "datetime", "decimal", "duration", "float",
                        "geometry", "int", "line", "multiline", "multipoint", "multipolygon", "none", "null",
                        "number", "object", "point", "polygon", "range", "string", "uuid", "record"},
                       "type::is::");
    MethodTable renamed;
    // The keys built above are bare type names, so they are renamed while the builtin stays:
    // "array" becomes "is_array" and still maps to "type::is::array".
    for (auto& [k, v] : m) renamed.emplace("is_" + k, v);
    // The conversions cover fewer types than the tests above: "collection", for one, has an is_
    // method but no to_ method. "to_int" maps to "type::int".
    for (std::string_view n : {"array", "bool", "bytes", "datetime", "decimal", "duration", "float", "geometry",
                               "int", "number", "point", "range", "record", "string", "uuid"}) {
      renamed.emplace("to_" + std::string(n), "type::" + std::string(n));
    }
    renamed.emplace("diff", "value::diff");
    renamed.emplace("patch", "value::patch");
    // Strings have a "repeat" in their own table, which is tried first; this entry serves the
    // receivers whose table lacks one, arrays included.
    renamed.emplace("repeat", "array::repeat");
    renamed.emplace("chain", "");
    return renamed;
  }();
  return t;
}

// The second and last stage. args already starts with the receiver; the separate receiver
// parameter only supplies the kind name for the error message.
EngineResult<Value> any_value_method(std::string_view name, const Value& receiver, std::vector<Value> args,
                                     const MethodEnv& env) {
  const MethodTable& t = any_table();
  auto it = t.find(std::string(name));
  if (it == t.end()) return fail(no_such_method(name, receiver));
  // An entry without a builtin name is handled by chain, since there is nothing for invoke_builtin
  // to look up.
  if (it->second.empty()) return chain(name, std::move(args), env);
  // Final: an InvalidFunction of these bodies is not a missing method.
  return invoke_builtin(it->second, name, std::move(args), env.stk, env.ctx, env.opt, env.doc);
}

}  // namespace

EngineResult<Value> call_method(std::string_view name, Value receiver, std::vector<Value> args, eval::Stk& stk,
                                const dbs::FrozenContext& ctx, const dbs::Options& opt,
                                const eval::CursorDoc* doc) {
  std::vector<Value> list;
  list.reserve(args.size() + 1);
  // Copied, not moved: receiver is still needed below to choose the table, to recognise a record
  // id and to name the kind in an error.
  list.push_back(receiver);
  for (Value& a : args) list.push_back(std::move(a));
  const MethodEnv env{stk, ctx, opt, doc};

  if (const MethodTable* t = table_for(receiver)) {
    auto it = t->find(std::string(name));
    if (it != t->end()) {
      const std::string& builtin = it->second;
      // The lambda keeps a failed QLR_TRY from leaving call_method: the error lands in r and meets
      // the same test as an error of the builtin. Both calls inside copy list, because the second
      // stage may still need the arguments.
      EngineResult<Value> r = [&]() -> EngineResult<Value> {
        if (receiver.is_thing() && (name == "table" || name == "tb")) {
          // Answered here: the record id's table as a string.
          auto [rid] = QLR_TRY((from_args<arg::Rec>(name, list)));
          return Value::strand(rid.as_thing().tb);
        }
        return invoke_builtin(builtin, name, list, stk, ctx, opt, doc);
      }();
      // A kind's own method shadows the general one: "is_uuid" on a string runs
      // "string::is::uuid", and "type::is::uuid" is reached only if that fails with
      // InvalidFunction. In that case the first error is dropped and the second stage's result is
      // returned.
      if (r || !r.error().is(ErrorCode::InvalidFunction)) return r;
    }
  }
  return any_value_method(name, receiver, std::move(list), env);
}

}  // namespace qlr::engine::fnc
