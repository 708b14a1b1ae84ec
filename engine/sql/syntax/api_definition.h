// The catalog record of one HTTP endpoint of a database: what DEFINE API
// stores, with its route parsed into segments and the authority of the
// session that defined it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/sql/syntax/kind.h"
#include "engine/sql/statements/stmt_admin.h"
#include "engine/sql/statements/stmt_define.h"

namespace qlr::engine::sql {

// One piece of a route. The order is the variant index of the stored form.
struct Segment {
  enum class Tag : uint8_t { Fixed, Named, Rest };
  Tag tag = Tag::Fixed;
  std::string name;          // Fixed: the text matched; Named, Rest: the parameter
  std::optional<Kind> kind;  // Named: restricts the segment's value
};

struct Path {
  std::vector<Segment> segments;  // in route order
};

// A route's text form, the name its definition is stored under: "/" and
// the segments joined by "/"; "/" alone for the empty route. A fixed
// segment starting with ':' or '*' keeps its escape, so that it neither
// reads back as a named or rest segment nor shares its key with one.
[[nodiscard]] std::string path_text(const Path& p);

struct ApiDefinition {
  std::optional<uint32_t> id;  // DEFINE API leaves it absent
  Path path;
  std::vector<ApiAction> actions;
  std::optional<Value> fallback;
  std::optional<ApiConfig> config;
  AuthLimit auth_limit;
};

}  // namespace qlr::engine::sql
