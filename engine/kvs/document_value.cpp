/*
 * Holds a value inline or shared; a non-null shared handle wins, and a null one falls back to the
 * inline value.
 */
#include "engine/kvs/document_value.h"

namespace qlr::engine::kvs {

DocumentValue::DocumentValue(sql::Value v) : inline_(std::move(v)) {}
DocumentValue::DocumentValue(std::shared_ptr<const sql::Value> shared) : shared_(std::move(shared)) {}

const sql::Value& DocumentValue::read() const { return shared_ ? *shared_ : inline_; }

sql::Value DocumentValue::take() && {
  if (shared_) return *shared_;
  return std::move(inline_);
}

}  // namespace qlr::engine::kvs
