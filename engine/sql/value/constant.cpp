/*
 * Turns a Constant into its query-language name or its Value, using the enum's number as the index
 * into one table, so the rows have to stand in the enum's order. Floats come from the stored bits,
 * while datetimes and the duration are built by their own types.
 */
#include "engine/sql/value/constant.h"

#include <bit>

namespace qlr::engine::sql {

namespace {

struct Def {
  std::string_view name;
  uint64_t bits;  // the float's IEEE bits; 0 for the datetime and duration constants
};

// Bit patterns rather than decimal literals, so every float is exactly the
// one specified.
constexpr Def kDefs[kConstantCount] = {
    {"math::E", 0x4005BF0A8B145769},         {"math::FRAC_1_PI", 0x3FD45F306DC9C883},
    {"math::FRAC_1_SQRT_2", 0x3FE6A09E667F3BCD}, {"math::FRAC_2_PI", 0x3FE45F306DC9C883},
    {"math::FRAC_2_SQRT_PI", 0x3FF20DD750429B6D}, {"math::FRAC_PI_2", 0x3FF921FB54442D18},
    {"math::FRAC_PI_3", 0x3FF0C152382D7366},  {"math::FRAC_PI_4", 0x3FE921FB54442D18},
    {"math::FRAC_PI_6", 0x3FE0C152382D7366},  {"math::FRAC_PI_8", 0x3FD921FB54442D18},
    {"math::INF", 0x7FF0000000000000},        {"math::LN_10", 0x40026BB1BBB55516},
    {"math::LN_2", 0x3FE62E42FEFA39EF},       {"math::LOG10_2", 0x3FD34413509F79FF},
    {"math::LOG10_E", 0x3FDBCB7B1526E50E},    {"math::LOG2_10", 0x400A934F0979A371},
    {"math::LOG2_E", 0x3FF71547652B82FE},     {"math::NEG_INF", 0xFFF0000000000000},
    {"math::PI", 0x400921FB54442D18},         {"math::SQRT_2", 0x3FF6A09E667F3BCD},
    {"math::TAU", 0x401921FB54442D18},        {"time::EPOCH", 0},
    {"time::MINIMUM", 0},                     {"time::MAXIMUM", 0},
    {"duration::MAX", 0},
};

}  // namespace

std::string_view constant_text(Constant c) { return kDefs[static_cast<unsigned>(c)].name; }

// Only the four cases named here bypass the stored bits; every other constant falls to the default
// and becomes a float. A new constant that is no float needs its own case, or its 0 bits would
// come out as 0.0.
Value constant_value(Constant c) {
  switch (c) {
    case Constant::TimeEpoch: return Value(Datetime());
    case Constant::TimeMin: return Value(Datetime::min());
    case Constant::TimeMax: return Value(Datetime::max());
    case Constant::DurationMax: return Value(Duration::max());
    default: return Value(std::bit_cast<double>(kDefs[static_cast<unsigned>(c)].bits));
  }
}

}  // namespace qlr::engine::sql
