// Shared by the writers of the migration pass only: the canonical text of
// a syntax node, and the name escapes under the names the writers use.
#pragma once

#include <string>
#include <string_view>

#include "engine/sql/text/escape.h"
#include "engine/sql/value/node_ops.h"

namespace qlr::engine::kvs::migration_text {

// The node's canonical (compact) text.
template <class T>
std::string canonical(const T& node) {
  std::string out;
  sql::SqlWriter w(out, false);
  node_fmt(node, w);
  return out;
}

// Names of definitions, tables, parameters and grants: reserved words and
// non-plain names in backticks.
inline std::string reserved_ident(std::string_view name) { return sql::escape_ident(name); }
// Names after a prefix or a dot: backticks only for non-plain names.
inline std::string plain_ident(std::string_view name) { return sql::escape_bare_ident(name); }
// "a::b-c" as a::`b-c`.
inline std::string escape_path(std::string_view path) { return sql::escape_path(path); }

}  // namespace qlr::engine::kvs::migration_text
