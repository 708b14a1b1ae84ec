// Table types, with the settings of relation tables.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/sql/syntax/kind.h"

namespace qlr::engine::sql {

struct Relation {
  std::optional<Kind> from;  // IN
  std::optional<Kind> to;    // OUT
  bool enforced = false;
  [[nodiscard]] Result<void, std::string> serialize_key(std::vector<uint8_t>& out, IdiomKeyWriter idiom = nullptr) const;
  friend bool operator==(const Relation&, const Relation&) = default;
};

struct TableType {
  enum class Kind : uint8_t { Any, Normal, Relation };
  Kind kind = Kind::Any;
  sql::Relation relation;  // Relation

  // "ANY", "NORMAL", "RELATION IN a | b OUT c ENFORCED".
  [[nodiscard]] std::string to_string() const;
  [[nodiscard]] Result<void, std::string> serialize_key(std::vector<uint8_t>& out, IdiomKeyWriter idiom = nullptr) const;
  friend bool operator==(const TableType& a, const TableType& b);
};

}  // namespace qlr::engine::sql
