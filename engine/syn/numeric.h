// What the number lexers learn about a numeric literal.
#pragma once

#include <cstdint>
#include <variant>

#include "engine/sql/value/duration.h"
#include "engine/sql/value/number.h"

namespace qlr::engine::syn {

enum class NumberKind : uint8_t { Integer, Float, Decimal };

// The glue step keeps only a number's kind: its value is read later from the
// token's text.
using NumericKind = std::variant<NumberKind, sql::Duration>;
using Numeric = std::variant<sql::Number, sql::Duration>;

}  // namespace qlr::engine::syn
