// The level at which a user or access method is defined.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/result.h"

namespace qlr::engine::sql {

struct Base {
  enum class Kind : uint8_t { Root, Ns, Db, Sc };
  Kind kind = Kind::Root;
  std::string name;  // Sc

  // "ROOT", "NAMESPACE", "DATABASE", "SCOPE name".
  [[nodiscard]] std::string to_string() const;
  // A scope name holding NUL is refused.
  [[nodiscard]] Result<void, std::string> serialize_key(std::vector<uint8_t>& out) const;
  friend bool operator==(const Base&, const Base&) = default;
};

}  // namespace qlr::engine::sql
