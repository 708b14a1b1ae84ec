/*
 * Checks the argument count and moves the arguments into a fixed tuple, so the vector's values are
 * spent afterwards.
 */
#include "engine/kvs/highlight_args.h"

#include <string>
#include <utility>

namespace qlr::engine {

EngineResult<ValueValueValueOptValue> from_args_value_value_value_opt_value(std::string_view name,
                                                                            std::vector<sql::Value> args) {
  if (args.size() < 3 || args.size() > 4) {
    return fail(EngineError::make(ErrorCode::InvalidArguments, std::string(name), "Expected 3 or 4 arguments."));
  }
  std::optional<sql::Value> fourth;
  // Three arguments leave this as nullopt, which stays distinct from a fourth argument that holds
  // NONE.
  if (args.size() == 4) fourth = std::move(args[3]);
  return ValueValueValueOptValue(std::move(args[0]), std::move(args[1]), std::move(args[2]), std::move(fourth));
}

}  // namespace qlr::engine
