// Short builders of values for the value tests.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "engine/sql/value/value.h"

namespace qlr::engine::sql::test_values {

inline Value str(std::string s) { return Value::strand(std::move(s)); }
inline Value arr(std::initializer_list<Value> items) { return Value(Array(items)); }
inline Value obj(std::initializer_list<std::pair<std::string, Value>> entries) {
  Object o;
  // Entries are copied, since an initializer_list gives only const access to its items; the object
  // built from them can then be moved into the Value.
  for (const auto& [k, v] : entries) o.insert(k, v);
  return Value(std::move(o));
}

}  // namespace qlr::engine::sql::test_values
