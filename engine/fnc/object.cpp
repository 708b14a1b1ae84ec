// The object family: keys, values and entries in key order, size tests,
// and an object built from [key, value] pairs.
#include "engine/fnc/body_util.h"
#include "engine/sql/value/value_error.h"

namespace qlr::engine::fnc {

namespace {

using sql::Value;

// Bodies that take a non-const object move its values into the result and copy only the keys,
// which is possible because each body holds its argument as a local.
const Route kObjectRoutes[] = {
    QLR_FNC_ROUTE("object::entries", {
      sql::Object o = QLR_FNC_ARG1(arg::Obj);
      sql::Array out;
      out.reserve(o.size());
      for (auto& [k, v] : o.entries_mut()) out.emplace_back(sql::Array{Value::strand(k), std::move(v)});
      return Value(std::move(out));
    }),
    QLR_FNC_ROUTE("object::from_entries", {
      sql::Array list = QLR_FNC_ARG1(arg::Arr);
      sql::Object out;
      for (auto& e : list) {
        // The size test must come before pair[0] and pair[1] are read. One bad element fails the
        // whole call, and since the error names only the kind, a three-element array is reported
        // by its array kind.
        if (!e.is_array() || e.as_array().size() != 2)
          return fail(body_error(c.builtin, "Expected entries, found " + std::string(e.kind_name())));
        auto& pair = e.as_array_mut();
        // A strand key is used as its bare text, without the quoting to_sql would add; a key of
        // another kind becomes its SQL text.
        std::string key = pair[0].is_strand() ? pair[0].as_text() : pair[0].to_sql();
        // Object keys may not hold NUL; the key comes from the query.
        QLR_TRY_VOID(sql::check_text(key));
        out.insert(std::move(key), std::move(pair[1]));
      }
      return Value(std::move(out));
    }),
    QLR_FNC_ROUTE("object::is_empty", { return Value(QLR_FNC_ARG1(arg::Obj).empty()); }),
    QLR_FNC_ROUTE("object::keys", {
      const sql::Object o = QLR_FNC_ARG1(arg::Obj);
      sql::Array out;
      out.reserve(o.size());
      for (const auto& [k, v] : o) out.push_back(Value::strand(k));
      return Value(std::move(out));
    }),
    QLR_FNC_ROUTE("object::len", { return Value(static_cast<int64_t>(QLR_FNC_ARG1(arg::Obj).size())); }),
    QLR_FNC_ROUTE("object::values", {
      sql::Object o = QLR_FNC_ARG1(arg::Obj);
      sql::Array out;
      out.reserve(o.size());
      for (auto& [k, v] : o.entries_mut()) out.push_back(std::move(v));
      return Value(std::move(out));
    }),
};

}  // namespace

// The span views an array with static storage, so it stays valid after the call.
std::span<const Route> object_routes() { return kObjectRoutes; }

}  // namespace qlr::engine::fnc
