/*
 * Turns a Dir into its arrow, its variant name or its key bytes, each from the enumerator alone.
 */
#include "engine/sql/value/dir.h"

#include "engine/sql/syntax/syntax_key.h"

namespace qlr::engine::sql {

std::string_view dir_arrow(Dir d) {
  switch (d) {
    case Dir::In: return "<-";
    case Dir::Out: return "->";
    case Dir::Both: return "<->";
  }
  // Reached only by a value outside the three enumerators.
  return "";
}

void dir_serialize_key(Dir d, std::vector<uint8_t>& out) { key_be32(out, static_cast<uint32_t>(d)); }

std::string_view dir_name(Dir d) {
  switch (d) {
    case Dir::In: return "In";
    case Dir::Out: return "Out";
    case Dir::Both: return "Both";
  }
  return "";
}

}  // namespace qlr::engine::sql
