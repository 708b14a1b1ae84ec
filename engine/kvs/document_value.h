// One side of a record's change as the document pipeline hands it over:
// an engine value held inline or through a shared read-only handle.
#pragma once

#include <memory>

#include "engine/sql/value/value.h"

namespace qlr::engine::kvs {

class DocumentValue {
 public:
  DocumentValue() = default;
  explicit DocumentValue(sql::Value v);
  explicit DocumentValue(std::shared_ptr<const sql::Value> shared);

  // The shared value when there is one, else the inline one.
  [[nodiscard]] const sql::Value& read() const;
  // A copy of the shared value when there is one (others may still hold
  // it), else the inline value itself.
  [[nodiscard]] sql::Value take() &&;

 private:
  sql::Value inline_;
  std::shared_ptr<const sql::Value> shared_;
};

}  // namespace qlr::engine::kvs
