// Steps shared by the walks of values and of statements: paths, graph
// subjects, orderings and permissions, which are reached without an
// operation of their own.
#pragma once

#include <vector>

#include "engine/sql/visit/visit.h"

namespace qlr::engine::sql {
struct GraphSubject;
struct Ordering;
struct Splits;
struct Groups;
}  // namespace qlr::engine::sql

namespace qlr::engine::visit {

[[nodiscard]] bool walk_parts(Visitor& v, const std::vector<sql::Part>& parts);
// The parts of each path in turn.
[[nodiscard]] bool walk_paths(Visitor& v, const std::vector<sql::Idiom>& paths);
[[nodiscard]] bool walk_paths(Visitor& v, const sql::Splits& s);
[[nodiscard]] bool walk_paths(Visitor& v, const sql::Groups& g);
// The bounded ids of each range subject; table subjects hold nothing.
[[nodiscard]] bool walk_graph_subjects(Visitor& v, const std::vector<sql::GraphSubject>& what);
// The path parts of each item; RANDOM holds nothing.
[[nodiscard]] bool walk_ordering(Visitor& v, const sql::Ordering& o);
// NONE and FULL hold nothing and are passed over without an operation.
[[nodiscard]] bool visit_permission_if_specific(Visitor& v, const sql::Permission& p);

}  // namespace qlr::engine::visit
