/*
 * Converts a value to a record id, or tests whether it is one, optionally for a single table. An
 * unusable table argument is an error, while a tested value of another kind is merely false.
 */
#include "engine/fnc/type_record_fn.h"

#include <string>
#include <utility>

#include "engine/fnc/args.h"
#include "engine/sql/value/convert.h"
#include "engine/sql/syntax/kind.h"
#include "engine/sql/value/thing.h"

namespace qlr::engine::fnc::type {

using sql::Value;

EngineResult<Value> record(std::string_view name, std::vector<Value> args) {
  auto [v, table] = QLR_TRY((from_args_opt<1, arg::Any, arg::Any>(name, std::move(args))));
  sql::Kind kind(sql::Kind::Tag::Record);
  if (table) {
    if (!table->is_strand() && !table->is(sql::ValueKind::Table)) {
      return fail(invalid_arguments("type::record", "The second argument must be a table name or a string."));
    }
    const std::string& tb = table->as_text();
    if (tb.empty()) return fail(EngineError::make(ErrorCode::TbInvalid, tb));
    // Without a table argument names stays empty and the kind is a record of no particular table.
    kind.names.push_back(tb);
  }
  return sql::convert_to(std::move(v), kind);
}

EngineResult<Value> is_record(std::string_view name, std::vector<Value> args) {
  auto [v, table] = QLR_TRY((from_args_opt_bare<1, arg::Any, arg::Str>(name, std::move(args))));
  // Tested first, so a value that is no record id gives false whatever the table.
  if (!v.is_thing()) return Value(false);
  if (!table) return Value(true);
  return Value(v.as_thing().tb == *table);
}

}  // namespace qlr::engine::fnc::type
