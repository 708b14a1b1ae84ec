// Stored forms of the configuration records of DEFINE CONFIG (and the
// ApiConfig that API definitions carry too). Every record here is at
// revision 1; enums write their variant index after the revision.
//
// Middleware arguments and a WHERE permission are Values: syntax-tree
// values among them fail with the Value writer's error.
#pragma once

#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

#define QLR_STORED(T)                                                       \
  template <>                                                               \
  struct Stored<T> {                                                        \
    static constexpr uint16_t current_revision = 1;                         \
    [[nodiscard]] static RevisionResult<void> write(const T& v, Sink& out); \
    [[nodiscard]] static RevisionResult<T> read(Source& in);                \
  };
QLR_STORED(TableConfig)
QLR_STORED(TablesConfig)
QLR_STORED(FunctionsConfig)
QLR_STORED(GraphQLConfig)
QLR_STORED(RequestMiddleware)
QLR_STORED(ApiConfig)
QLR_STORED(ConfigInner)
QLR_STORED(DefineConfigStatement)
#undef QLR_STORED

}  // namespace qlr::engine::sql
