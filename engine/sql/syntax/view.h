// Table views, index hints and user token/session durations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/sql/value/duration.h"
#include "engine/sql/syntax/field.h"
#include "engine/sql/syntax/idiom.h"

namespace qlr::engine::sql {

struct View {
  Fields expr;
  std::vector<std::string> what;              // source tables
  std::optional<Value> cond;                  // WHERE
  std::optional<std::vector<Idiom>> group;    // GROUP BY

  // "AS SELECT a FROM t WHERE x GROUP BY a".
  [[nodiscard]] std::string to_string() const;
};

// The index hint of a SELECT.
struct With {
  enum class Kind : uint8_t { NoIndex, Index };
  Kind kind = Kind::NoIndex;
  std::vector<std::string> indexes;  // Index

  // "WITH NOINDEX", "WITH INDEX a, b".
  [[nodiscard]] std::string to_string() const;
  // Index names are NUL-terminated list elements: one holding NUL, or
  // starting with the list terminator 0x01, is refused.
  [[nodiscard]] Result<void, std::string> serialize_key(std::vector<uint8_t>& out) const;
  friend bool operator==(const With&, const With&) = default;
};

struct UserDuration {
  std::optional<Duration> token;
  std::optional<Duration> session;
  friend bool operator==(const UserDuration&, const UserDuration&) = default;
};

[[nodiscard]] bool node_eq(const View& a, const View& b);

}  // namespace qlr::engine::sql
