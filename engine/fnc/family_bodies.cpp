/*
 * Maps the full name of an array, geometry, time or record-type builtin to the function that runs
 * it. A lookup walks one constant table from the top and hands back the function pointer of the
 * entry whose name is equal, or null. The table is fixed at compile time and nothing here changes
 * at run time, so lookups share no mutable state.
 */
#include "engine/fnc/body.h"

#include <array>
#include <utility>

#include "engine/fnc/array_fn.h"
#include "engine/fnc/array_sort.h"
#include "engine/fnc/geo_fn.h"
#include "engine/fnc/time_fn.h"
#include "engine/fnc/type_record_fn.h"

namespace qlr::engine::fnc {

namespace {

// The name views a string literal and the body points at a function, so an entry owns nothing.
struct FamilyRoute {
  std::string_view name;
  SyncBody body;
};

// Names and functions do not always match letter for letter: "array::sort::asc" leads to sort_asc
// and "geo::hash::decode" to hash_decode. The names are distinct, so the order of entries does not
// affect a result.
constexpr FamilyRoute kFamilyRoutes[] = {
    {"array::add", array::add},
    {"array::at", array::at},
    {"array::boolean_and", array::boolean_and},
    {"array::boolean_not", array::boolean_not},
    {"array::boolean_or", array::boolean_or},
    {"array::boolean_xor", array::boolean_xor},
    {"array::concat", array::concat},
    {"array::fill", array::fill},
    {"array::first", array::first},
    {"array::insert", array::insert},
    {"array::is_empty", array::is_empty},
    {"array::join", array::join},
    {"array::last", array::last},
    {"array::len", array::len},
    {"array::logical_and", array::logical_and},
    {"array::logical_or", array::logical_or},
    {"array::logical_xor", array::logical_xor},
    {"array::pop", array::pop},
    {"array::repeat", array::repeat},
    {"array::reverse", array::reverse},
    {"array::shuffle", array::shuffle},
    {"array::sort", array::sort},
    {"array::sort::asc", array::sort_asc},
    {"array::sort::desc", array::sort_desc},
    {"array::sort_lexical", array::sort_lexical},
    {"array::sort_natural", array::sort_natural},
    {"array::sort_natural_lexical", array::sort_natural_lexical},
    {"array::swap", array::swap},
    {"geo::area", geo::area},
    {"geo::bearing", geo::bearing},
    {"geo::centroid", geo::centroid},
    {"geo::distance", geo::distance},
    {"geo::hash::decode", geo::hash_decode},
    {"geo::hash::encode", geo::hash_encode},
    {"time::ceil", time::ceil},
    {"time::day", time::day},
    {"time::floor", time::floor},
    {"time::format", time::format},
    {"time::group", time::group},
    {"time::hour", time::hour},
    {"time::micros", time::micros},
    {"time::minute", time::minute},
    {"time::month", time::month},
    {"time::nano", time::nano},
    {"time::round", time::round},
    {"time::second", time::second},
    {"time::wday", time::wday},
    {"time::week", time::week},
    {"time::yday", time::yday},
    {"time::year", time::year},
    {"type::is::record", type::is_record},
    {"type::record", type::record},
};

}  // namespace

// The whole name must match, case included: "array::sort" does not find "array::sort::asc".
SyncBody find_family_body(std::string_view builtin) {
  for (const FamilyRoute& r : kFamilyRoutes) {
    if (r.name == builtin) return r.body;
  }
  // A caller has to test for null before calling the result.
  return nullptr;
}

}  // namespace qlr::engine::fnc
