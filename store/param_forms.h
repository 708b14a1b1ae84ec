// The serialised forms of the domain types that the store binds as query
// parameters: a payload-free variant is its text, a scope a record of its
// kind and, for subject and workspace, its id. host_to_value rebuilds from
// them exactly the values that the store writes through the records' JSON,
// which its queries compare them with.
//
// They live here, the lowest layer that sees both the model and the
// engine's content tree (the model stays free of the engine), but in the
// model's namespace so that host_to_value finds them by argument-dependent
// lookup, alone or inside lists.
#pragma once

#include <cstdint>

#include "engine/sql/value/host_value.h"

namespace qlr::model {

enum class NodeKind : uint8_t;
enum class NodeStatus : uint8_t;
enum class RelationType : uint8_t;
enum class WorkClass : uint8_t;
enum class EventClass : uint8_t;
class Scope;

[[nodiscard]] engine::sql::ContentResult to_content(NodeKind kind);
[[nodiscard]] engine::sql::ContentResult to_content(NodeStatus status);
[[nodiscard]] engine::sql::ContentResult to_content(RelationType type);
[[nodiscard]] engine::sql::ContentResult to_content(WorkClass work_class);
[[nodiscard]] engine::sql::ContentResult to_content(EventClass event_class);
[[nodiscard]] engine::sql::ContentResult to_content(const Scope& scope);

}  // namespace qlr::model
