// Shared by the stored forms that hold one statement of a known kind (block
// entries, subqueries): the statement's own record, written from and read
// into the shared statement node.
#pragma once

#include <memory>
#include <string_view>

#include "engine/sql/statements/statement.h"
#include "engine/sql/stored/stored_codec.h"

namespace qlr::engine::sql {

template <class S>
[[nodiscard]] RevisionResult<void> write_boxed_statement(const std::shared_ptr<const Statement>& s, Sink& out,
                                                         std::string_view holder) {
  const S* record = s ? s->get<S>() : nullptr;
  if (!record) {
    return fail(RevisionError::serialize(std::string(holder) + " does not hold the statement its kind names"));
  }
  return Stored<S>::write(*record, out);
}

template <class S>
[[nodiscard]] RevisionResult<std::shared_ptr<const Statement>> read_boxed_statement(Source& in) {
  S record = QLR_TRY(Stored<S>::read(in));
  return std::make_shared<const Statement>(Box<S>(std::make_shared<const S>(std::move(record))));
}

}  // namespace qlr::engine::sql
